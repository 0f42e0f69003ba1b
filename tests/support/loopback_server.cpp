/*
 * Runs a TCP or TLS server on a thread of its own, so that a test can talk to a real socket. The
 * constructor listens before it starts the thread, so a client may connect as soon as it returns.
 * serve polls the listener, lends each connection to the handler as a LoopbackPeer and closes it
 * afterwards. The counters and the stop flag are atomic because both threads use them.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// A hang-up or socket error also makes poll return above 0, so the caller goes on to a read that
// reports it. An interrupted poll starts again with the full time-out.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// The port stays 0 in the zeroed storage, which lets the kernel pick a free one; getsockname then
// tells which. A colon in the address selects IPv6.
int listenOn(const std::string& address, int& port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &in->sin_addr);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

}  // namespace

std::string LoopbackPeer::read(std::size_t n, int timeoutMs) {
  std::string out(n, '\0');
  // Bytes that OpenSSL has already decrypted no longer show on the socket: polling for them could
  // time out with data at hand.
  if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
    if (!waitReadable(fd_, timeoutMs)) return {};
  }
  long got = ssl_ != nullptr ? SSL_read(ssl_, out.data(), static_cast<int>(n)) : ::recv(fd_, out.data(), n, 0);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// Reads one byte at a time so that whatever follows end is left for the next read. The deadline
// covers the whole text, not each byte.
std::string LoopbackPeer::readUntil(char end, int timeoutMs) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.empty() || out.back() != end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::string piece = read(1, static_cast<int>(left.count()));
    if (piece.empty()) break;
    out += piece;
  }
  return out;
}

void LoopbackPeer::write(std::string_view bytes) {
  if (ssl_ != nullptr) {
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    return;
  }
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Bytes that still arrive are read and dropped on the way to the end of the stream, so read what
// matters first. A read error counts as closed too.
bool LoopbackPeer::callerClosed(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char byte;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!waitReadable(fd_, static_cast<int>(left.count()))) return false;
    long n = ssl_ != nullptr ? SSL_read(ssl_, &byte, 1) : ::recv(fd_, &byte, 1, 0);
    if (n <= 0) return true;
  }
}

LoopbackServer::LoopbackServer(Handler handler, const Options& options) : handler_(std::move(handler)) {
  listener_ = listenOn(options.bindAddress, port_);
  if (!options.certFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (options.maxTlsVersion != 0) {
      // OpenSSL's default security level can rule out old protocol versions and their ciphers, so
      // it is lowered first. A minimum of 0 means the lowest version the library supports.
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, 0);
      SSL_CTX_set_max_proto_version(ctx_, options.maxTlsVersion);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT@SECLEVEL=0");
    }
    if (SSL_CTX_use_certificate_chain_file(ctx_, options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The destructor does not run when the constructor throws, so what was acquired is released
      // here.
      SSL_CTX_free(ctx_);
      ::close(listener_);
      throw std::runtime_error("cannot load " + options.certFile);
    }
  }
  // Started last, because serve uses the listener and the context at once.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // serve sees the flag after its current 20 ms poll, but a running handler is waited for: one
  // that never returns hangs the join. The listener and context are released only once the thread
  // has ended.
  stop_ = true;
  thread_.join();
  ::close(listener_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::string LoopbackServer::url(const std::string& scheme, const std::string& host) const {
  bool v6 = host.find(':') != std::string::npos;
  // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" on port 4000 gives
  // "[::1]:4000".
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

void LoopbackServer::serve() {
  while (!stop_) {
    if (!waitReadable(listener_, 20)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    SSL* ssl = nullptr;
    bool ready = true;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A client that connects but stays silent would otherwise block SSL_accept, and with it the
      // destructor. The 5 s limit on each receive stays set while the handler runs.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ready = SSL_accept(ssl) == 1;
      if (!ready) ++failedHandshakes_;
      ERR_clear_error();
    }
    if (ready) {
      LoopbackPeer peer(fd, ssl);
      handler_(peer);
    }
    if (ssl != nullptr) {
      // Sends the TLS close notice, which makes sense only after a completed handshake. SSL_free
      // leaves the descriptor open, as SSL_set_fd does not hand over ownership.
      if (ready) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }
}

int closedLoopbackPort() {
  int port = 0;
  int fd = listenOn("127.0.0.1", port);
  ::close(fd);
  return port;
}

TestCerts::TestCerts(const std::string& sourceDir) {
  char pattern[] = "/tmp/neb-certs.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  std::string command = "bash '" + sourceDir + "/tests/support/test_certs.sh' '" + dir_ + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("test_certs.sh failed");
}

TestCerts::~TestCerts() {
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}
