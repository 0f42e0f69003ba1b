// What the host sends to a line: paced to the line's rate, never more than it
// holds, and a write error told in errno's words.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "line/paced_writer.h"

namespace nebhost {
namespace {

struct SocketPair {
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) ADD_FAILURE() << std::strerror(errno);
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::string take() {
    char buffer[4096];
    const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  int fds[2] = {-1, -1};
};

// 2400 baud: 240 bytes a second, one every 4166 us; a byte late by one
// interval or more is sent with the next, later than that the line was quiet
// and saved no credit.
TEST(PacedWriter, SendsWhatTheLineRateAllowsAndSavesNoCreditWhileQuiet) {
  constexpr std::int64_t interval = 10'000'000 / 2400;
  constexpr std::int64_t start = 5'000'000;
  SocketPair pair;
  PacedWriter writer(2400, true);
  writer.queue("ABCDEFGHIJ");
  const struct {
    std::int64_t atUs;
    const char* sent;
  } steps[] = {
      {start, "A"},                     // the first byte at once
      {start + interval / 2, ""},       // the next not before its time
      {start + interval * 3 / 2, "B"},  // late by half an interval
      {start + 3 * interval, "CD"},     // late by one: the two that are due
      {start + 100 * interval, "E"},    // a quiet line saved no credit
      {start + 101 * interval, "F"},
  };
  for (const auto& s : steps) {
    const auto written = writer.flush(pair.fds[0], s.atUs);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, s.sent) << "at " << s.atUs;
    EXPECT_EQ(pair.take(), s.sent);
  }
  EXPECT_EQ(writer.nextDueUs(start + 101 * interval), start + 102 * interval);
  EXPECT_TRUE(writer.pending());
}

TEST(PacedWriter, HoldsNoMoreThanItsBoundAndCountsWhatItDrops) {
  PacedWriter writer(0);
  writer.queue(std::string(PacedWriter::maxPending - 10, 'x'));
  writer.queue(std::string(25, 'y'));
  EXPECT_EQ(writer.dropped(), 15u);
  EXPECT_FALSE(writer.nextDueUs(0) == std::nullopt);
  writer.clear();
  EXPECT_FALSE(writer.pending());
  EXPECT_EQ(writer.nextDueUs(0), std::nullopt);
}

TEST(PacedWriter, AFullLineWaitsAndALineGoneIsAnErrorInErrnosWords) {
  SocketPair pair;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  PacedWriter writer(0, true);
  writer.queue(std::string(PacedWriter::maxPending, 'z'));
  std::size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto written = writer.flush(pair.fds[0], 0);
    ASSERT_TRUE(written) << written.error();
    if (written->empty()) break;  // the socket is full: nothing sent, nothing lost
    sent += written->size();
  }
  EXPECT_TRUE(writer.pending()) << "the socket's buffer holds less than " << PacedWriter::maxPending;
  EXPECT_GT(sent, 0u);
  ::close(pair.fds[1]);
  pair.fds[1] = -1;
  const auto written = writer.flush(pair.fds[0], 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(written.error(), std::strerror(EPIPE));
}

}  // namespace
}  // namespace nebhost
