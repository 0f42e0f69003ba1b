#include "line/tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/host_port.h"
#include "line/sys_error.h"

namespace nebhost {

namespace {

std::string addressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

common::Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& hostPort) {
  std::string host, port;
  if (!common::splitHostPort(hostPort, host, port))
    return common::failure("bad address " + hostPort + " (want HOST:PORT)");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return common::failure(hostPort + ": " + gai_strerror(rc));
  std::string why = "no address for " + hostPort;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Nagle off, as on a modem line every byte goes at once: set here once, since Linux
    // gives every accepted socket the listener's TCP_NODELAY.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 128) == 0) {
      fd = s;
    } else {
      why = sysError(hostPort);
      ::close(s);
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return common::failure(why);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, addressText(addr)));
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

common::Result<TcpListener::Accepted> TcpListener::accept() {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (c < 0) {
    const int error = errno;
    common::Failure failed = common::failure(sysError("accept"));
    errno = error;
    return failed;
  }
  return Accepted{c, addressText(addr)};
}

}  // namespace nebhost
