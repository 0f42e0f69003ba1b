#include "common/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "fake_files.h"

namespace common {
namespace {

constexpr PrivateFileKind kSecret{"the secret", "the secret's text", 5000};

TEST(PrivateFile, TakesTheWholeOfAFileOnlyItsOwnerMayUse) {
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
  } cases[] = {
      {"read-write", "line one\nline two\n", 0600},
      {"read-only", "key", 0400},
      {"empty", "", 0600},
      {"longest", std::string(kSecret.maxBytes, 's'), 0600},  // more than one read
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    writeWholeFile(c.name, c.text, c.mode);
    const auto contents = readPrivateFile(c.name, kSecret);
    ASSERT_TRUE(contents) << c.name << ": " << contents.error();
    EXPECT_EQ(*contents, c.text) << c.name;
  }
}

TEST(PrivateFile, RefusalsSayWhyAfterThePath) {
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    std::string says;
  } cases[] = {
      {"group", "x", 0640, "group: the secret is open to other users (mode 640); chmod 600 it"},
      {"others", "x", 0602, "others: the secret is open to other users (mode 602); chmod 600 it"},
      {"owner-exec-group-read", "x", 0740,
       "owner-exec-group-read: the secret is open to other users (mode 740); chmod 600 it"},
      {"too-long", std::string(kSecret.maxBytes + 1, 's'), 0600, "too-long: cannot read the secret's text"},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    writeWholeFile(c.name, c.text, c.mode);
    const auto contents = readPrivateFile(c.name, kSecret);
    EXPECT_FALSE(contents) << c.name;
    EXPECT_EQ(contents.error(), c.says);
  }
  EXPECT_EQ(readPrivateFile("missing", kSecret).error(), "missing: No such file or directory");
  EXPECT_EQ(readPrivateFile(dir.path(), kSecret).error(), dir.path() + ": not a regular file");
}

// A FIFO named as the key or token is refused at once: opening it must not wait
// for a writer, which would hang the host's start with its stop signals blocked.
TEST(PrivateFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  ScopedTempDir dir;
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  auto read = std::async(std::launch::async, [] {
    const auto contents = readPrivateFile("fifo", kSecret);
    return std::make_pair(contents.ok(), contents.error());
  });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open go on, so that the test ends.
    const int writer = ::open("fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    read.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "readPrivateFile waited in open() for a writer of the FIFO";
  }
  const auto [got, error] = read.get();
  EXPECT_FALSE(got);
  EXPECT_EQ(error, "fifo: not a regular file");
}

}  // namespace
}  // namespace common
