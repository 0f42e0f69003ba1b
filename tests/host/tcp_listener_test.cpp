// The host's TCP listener: what an accepted connection is like, since a caller's
// line relies on it (its reads wait in the kernel, every byte goes at once).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "line/tcp_listener.h"
#include "scripted_caller.h"

namespace nebhost {
namespace {

TEST(TcpListener, AnAcceptedConnectionBlocksSendsAtOnceAndIsNotInherited) {
  TcpListener listener("127.0.0.1:0");
  const int port = std::stoi(listener.address().substr(listener.address().rfind(':') + 1));
  std::string peer, note;
  EXPECT_LT(listener.accept(peer, note), 0) << "nobody has called yet";
  const int caller = caller::connectLoopback(port);
  ASSERT_GE(caller, 0);
  int c = -1;
  for (int i = 0; i < 100 && c < 0; ++i) {
    c = listener.accept(peer, note);
    if (c < 0) ::usleep(10'000);
  }
  ASSERT_GE(c, 0) << note;
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
  EXPECT_EQ(::fcntl(c, F_GETFL) & O_NONBLOCK, 0) << "in blocking mode: a read waits for the caller";
  EXPECT_NE(::fcntl(c, F_GETFD) & FD_CLOEXEC, 0);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(c, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0) << "Nagle off";
  ::close(c);
  ::close(caller);
}

}  // namespace
}  // namespace nebhost
