#include "platform/port/socket_serial_device.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/loopback.h"
#include "platform/deadline_wait.h"
#include "platform/port/net_address.h"
#include "platform/port/tls_library.h"

namespace {

using std::chrono::steady_clock;

// How long a send may stay unacknowledged by the other machine before the
// connection counts as lost, rather than TCP's own quarter of an hour.
constexpr int kUnackedSendLimitMs = 30000;

// What connectOne sets errno to when the watch gave the connection up.
constexpr int kGivenUp = ECANCELED;

std::string connectReason(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer from the host";
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "host unreachable";
    case kGivenUp: return "cancelled";
    default: return std::strerror(error);
  }
}

// Connects to one address before the deadline, waiting with watch; the
// socket, or -1 with errno.
int connectOne(const addrinfo& a, steady_clock::time_point deadline, const WaitHook& watch) {
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  int error = 0;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    error = errno;
    while (error == EINPROGRESS || error == EINTR) {
      const PollResult ready = pollWatched(fd, POLLOUT, deadline, watch);
      if (ready != PollResult::Ready) {
        error = ready == PollResult::GaveUp ? kGivenUp : ETIMEDOUT;
        break;
      }
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const unsigned int limit = kUnackedSendLimitMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
  return fd;
}

// Resolves the address and connects to the first of its addresses that
// answers. tcp:// is refused before any connection is tried unless every
// address the name resolves to is this machine's own.
int connectTo(const NetAddress& address, steady_clock::time_point deadline, const WaitHook& watch,
              std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
    reason = rc == EAI_AGAIN ? "host name lookup failed" : "host not found";
    return -1;
  }
  if (!address.tls) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (!common::isLoopbackAddress(a->ai_addr)) {
        ::freeaddrinfo(found);
        reason = "tcp:// is only for this machine: use tls://";
        return -1;
      }
    }
  }
  int fd = -1;
  int error = EHOSTUNREACH;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = connectOne(*a, deadline, watch);
    if (fd < 0) error = errno;
    if (msLeft(deadline) == 0 || error == kGivenUp) break;
  }
  ::freeaddrinfo(found);
  if (fd < 0) reason = connectReason(error);
  return fd;
}

}  // namespace

SocketSerialDevice::~SocketSerialDevice() { close(); }

void SocketSerialDevice::setLineFormat(int dataBits, int parity, int stopBits) {
  bitsPerChar_ = 1 + dataBits + (parity != 0 ? 1 : 0) + stopBits;
}

void SocketSerialDevice::takeRate(int baud) {
  const char* pace = std::getenv("NEB_NET_PACE");
  bool paced = pace != nullptr && std::strcmp(pace, "1") == 0;
  byteTime_ = paced ? std::chrono::microseconds(1'000'000LL * bitsPerChar_ / baud) : std::chrono::microseconds(0);
  lineFree_ = steady_clock::now();
}

bool SocketSerialDevice::open(const std::string& path, int baud, const WaitHook& watch) {
  reason_.clear();
  NetAddress address;
  if (!parseNetAddress(path, address)) {
    reason_ = "not a network address: want tcp://HOST:PORT or tls://HOST:PORT";
    return false;
  }
  if (baud <= 0) {
    reason_ = "no baud rate";
    return false;
  }
  if (fd_ >= 0 && !gone_ && path == path_) {
    takeRate(baud);
    return true;
  }
  // Without OpenSSL no connection is tried.
  if (address.tls && tlsLibrary(reason_) == nullptr) return false;
  Deadline deadline = steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  int fd = connectTo(address, deadline, watch, reason_);
  if (fd < 0) return false;
  std::unique_ptr<TlsClient> tls;
  if (address.tls) {
    tls = std::make_unique<TlsClient>();
    if (!tls->connect(fd, address.host, deadline, reason_, watch)) {
      ::close(fd);
      return false;
    }
  }
  close();
  fd_ = fd;
  tls_ = std::move(tls);
  path_ = path;
  gone_ = false;
  takeRate(baud);
  return true;
}

void SocketSerialDevice::close() {
  if (fd_ < 0) return;
  if (tls_ != nullptr) tls_->close();
  tls_.reset();
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  gone_ = false;
  readAhead_.clear();
}

long SocketSerialDevice::readSome(std::uint8_t* data, std::size_t size, NetWait& wait) {
  if (tls_ != nullptr) return tls_->read(data, size, wait);
  wait = NetWait::None;
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait = NetWait::Readable;
      return 0;
    }
    return -1;  // closed by the other end, or broken
  }
}

long SocketSerialDevice::writeSome(const std::uint8_t* data, std::size_t size, NetWait& wait) {
  if (tls_ != nullptr) return tls_->write(data, size, wait);
  wait = NetWait::None;
  for (;;) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = NetWait::Writable;
      return 0;
    }
    return -1;
  }
}

PollResult SocketSerialDevice::waitFor(NetWait wait, Deadline deadline, const WaitWake& wake) const {
  // An error or hang-up counts as ready: the next call reports it.
  return pollWithWake(fd_, wait == NetWait::Writable ? POLLOUT : POLLIN, deadline, wake);
}

WriteResult SocketSerialDevice::writeAll(const std::uint8_t* data, std::size_t size, Deadline deadline) {
  while (size > 0 && !gone_) {
    NetWait wait = NetWait::None;
    long n = writeSome(data, size, wait);
    if (n < 0) gone_ = true;
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      // A peer that stopped reading: the send buffer stays full. A signal
      // is left for the wait on the line that follows.
      WaitWake noSignals;
      noSignals.signals = false;
      if (waitFor(wait, deadline, noSignals) == PollResult::TimedOut) return WriteResult::TimedOut;
    }
  }
  return size == 0 ? WriteResult::Written : WriteResult::LineGone;
}

WriteResult SocketSerialDevice::write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (fd_ < 0 || gone_) return WriteResult::LineGone;
  const Deadline deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  if (byteTime_.count() == 0) return writeAll(data, size, deadline);
  // Paced: each byte goes when the one before it would have left the UART.
  for (std::size_t i = 0; i < size; ++i) {
    sleepUntil(std::min(lineFree_, deadline));
    WriteResult result = writeAll(data + i, 1, deadline);
    if (result != WriteResult::Written) return result;
    lineFree_ = std::max(lineFree_, steady_clock::now() - byteTime_) + byteTime_;
  }
  return WriteResult::Written;
}

// Reads what the connection has, waiting up to the deadline for the first
// byte: the count, 0 when nothing came, -1 once the connection has ended,
// kWoken when the wake ended the wait.
long SocketSerialDevice::fill(std::uint8_t* data, std::size_t size, Deadline deadline, const WaitWake& wake) {
  while (!gone_) {
    NetWait wait = NetWait::None;
    long n = readSome(data, size, wait);
    if (n > 0) return n;
    if (n < 0) {
      gone_ = true;
      break;
    }
    const PollResult r = waitFor(wait, deadline, wake);
    if (r == PollResult::TimedOut) return 0;
    if (r == PollResult::Woken) return kWoken;
  }
  return -1;
}

int SocketSerialDevice::readByte(int timeoutMs, const WaitWake& wake) {
  if (fd_ < 0) return -1;
  return readAhead_.readByte(
      timeoutMs,
      [&](std::uint8_t* data, std::size_t size, Deadline deadline) { return fill(data, size, deadline, wake); }, wake);
}

long SocketSerialDevice::look(std::uint8_t* data, std::size_t size, Deadline deadline) {
  return fill(data, size, deadline, {});
}

bool SocketSerialDevice::byteWaiting() {
  if (fd_ < 0) return false;
  return readAhead_.byteWaiting(std::bind_front(&SocketSerialDevice::look, this));
}

std::uint8_t SocketSerialDevice::modemStatus() {
  if (fd_ < 0) return 0;
  // Looking for bytes also finds a connection the other end has closed.
  readAhead_.byteWaiting(std::bind_front(&SocketSerialDevice::look, this));
  if (gone_) return 0;
  return modem_line::Cts | modem_line::Dsr | modem_line::Dcd;
}
