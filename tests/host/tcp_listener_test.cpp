// The host's TCP listener: what an accepted connection is like, since a caller's
// line relies on it (its reads wait in the kernel, every byte goes at once).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "line/tcp_listener.h"
#include "scripted_caller.h"

namespace nebhost {
namespace {

TEST(TcpListener, AnAcceptedConnectionBlocksSendsAtOnceAndIsNotInherited) {
  auto listening = TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(listening) << listening.error();
  TcpListener& listener = **listening;
  const int port = std::stoi(listener.address().substr(listener.address().rfind(':') + 1));
  {
    const auto none = listener.accept();
    EXPECT_FALSE(none) << "nobody has called yet";
    EXPECT_EQ(errno, EAGAIN) << "accept's errno: none waits";
    EXPECT_EQ(none.error(), "accept: " + std::string(std::strerror(EAGAIN)));
  }
  const int caller = caller::connectLoopback(port);
  ASSERT_GE(caller, 0);
  auto accepted = listener.accept();
  for (int i = 0; i < 100 && !accepted; ++i) {
    ::usleep(10'000);
    accepted = listener.accept();
  }
  ASSERT_TRUE(accepted) << accepted.error();
  const int c = accepted->fd;
  EXPECT_EQ(accepted->peer.rfind("127.0.0.1:", 0), 0u) << accepted->peer;
  EXPECT_EQ(::fcntl(c, F_GETFL) & O_NONBLOCK, 0) << "in blocking mode: a read waits for the caller";
  EXPECT_NE(::fcntl(c, F_GETFD) & FD_CLOEXEC, 0);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(c, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0) << "Nagle off";
  ::close(c);
  ::close(caller);
}

TEST(TcpListener, AnAddressItCannotListenOnIsRefusedWithTheReason) {
  auto taken = TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(taken) << taken.error();
  const std::string inUse = (*taken)->address();
  const struct {
    std::string address, says;
  } cases[] = {
      {"127.0.0.1:http", "bad address 127.0.0.1:http (want HOST:PORT)"},
      {"127.0.0.1:65536", "bad address 127.0.0.1:65536 (want HOST:PORT)"},
      {inUse, inUse + ": " + std::strerror(EADDRINUSE)},
  };
  for (const auto& c : cases) {
    const auto listening = TcpListener::listen(c.address);
    EXPECT_FALSE(listening) << c.address;
    EXPECT_EQ(listening.error(), c.says);
  }
}

}  // namespace
}  // namespace nebhost
