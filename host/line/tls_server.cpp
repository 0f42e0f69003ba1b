#include "line/tls_server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/private_file.h"

namespace nebhost {

namespace {

constexpr std::size_t relayBufferBytes = 16 * 1024;

std::string sslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// A PEM key file of more than 1 MiB and 4 KiB is refused.
constexpr common::PrivateFileKind keyFileKind{"the private key", "the key", (1u << 20) + 4096};

common::Result<EVP_PKEY*> readPrivateKey(const std::string& path) {
  common::Result<std::string> pem = common::readPrivateFile(path, keyFileKind);
  if (!pem) return pem.failed();
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (key == nullptr)
    return common::failure(path + ": not a PEM private key without a passphrase (" + sslError() + ")");
  return key;
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One relay's loop, in steps: the bytes that TLS has decrypted go to the
// plain socket, the plain socket's bytes go out through TLS, each way while
// its buffer has room; then the loop waits for whichever side can move more.
// It ends when either side has closed and what it had sent is passed on, or
// when the host stops; then the TLS connection is closed (with its closing
// alert when it is still up) and both descriptors with it.
class RelayLoop {
 public:
  RelayLoop(SSL* ssl, int socket, int plain, int stopFd) : ssl_(ssl), socket_(socket), plain_(plain), stopFd_(stopFd) {}

  void run() {
    for (;;) {
      netWantsWrite_ = false;
      fromTls();
      toPlainSocket();
      fromPlainSocket();
      toTls();
      ERR_clear_error();
      if (over() || !waitForEitherSide()) break;
    }
    closeBoth();
  }

 private:
  // TLS in: everything that has been decrypted, while there is room.
  void fromTls() {
    while (!netClosed_ && toPlain_.size() < relayBufferBytes) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl_, buffer_, relayBufferBytes - toPlain_.size(), &n) == 1) {
        toPlain_.append(buffer_, n);
        continue;
      }
      noteTlsState();
      break;
    }
  }

  void toPlainSocket() {
    while (!toPlain_.empty()) {
      const ssize_t n = ::send(plain_, toPlain_.data(), toPlain_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        toPlain_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) plainClosed_ = netClosed_ = true, toPlain_.clear();
      break;
    }
  }

  void fromPlainSocket() {
    while (!plainClosed_ && toNet_.size() < relayBufferBytes) {
      const ssize_t n = ::recv(plain_, buffer_, relayBufferBytes - toNet_.size(), 0);
      if (n > 0) {
        toNet_.append(buffer_, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) plainClosed_ = true;
      break;
    }
  }

  void toTls() {
    while (!netClosed_ && !toNet_.empty()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, toNet_.data(), toNet_.size(), &n) == 1) {
        toNet_.erase(0, n);
        continue;
      }
      if (noteTlsState()) toNet_.clear();
      break;
    }
  }

  // After a TLS read or write that did not go through: whether TLS must write
  // before it can go on, or the connection is over (true then).
  bool noteTlsState() {
    const int e = SSL_get_error(ssl_, 0);
    if (e == SSL_ERROR_WANT_WRITE) netWantsWrite_ = true;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return false;
    netClosed_ = true;
    return true;
  }

  // A side has closed and what it sent has been passed on.
  bool over() const { return (netClosed_ && toPlain_.empty()) || (plainClosed_ && toNet_.empty()); }

  // False when the wait failed or the host stops.
  bool waitForEitherSide() {
    // Descriptors with nothing to wait for are left out (negative), so a
    // hang-up on them cannot make the wait spin.
    const short netEvents = static_cast<short>((!netClosed_ && toPlain_.size() < relayBufferBytes ? POLLIN : 0) |
                                               (!netClosed_ && netWantsWrite_ ? POLLOUT : 0));
    const short plainEvents = static_cast<short>((!plainClosed_ && toNet_.size() < relayBufferBytes ? POLLIN : 0) |
                                                 (!toPlain_.empty() ? POLLOUT : 0));
    pollfd fds[3] = {{netEvents != 0 ? socket_ : -1, netEvents, 0},
                     {plainEvents != 0 ? plain_ : -1, plainEvents, 0},
                     {stopFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return false;
    return fds[2].revents == 0;
  }

  void closeBoth() {
    if (!netClosed_) SSL_shutdown(ssl_);  // the closing alert, without waiting for its answer
    SSL_free(ssl_);
    ERR_clear_error();
    ::close(socket_);
    ::close(plain_);
  }

  SSL* ssl_;
  int socket_, plain_, stopFd_;
  std::string toPlain_, toNet_;
  bool netClosed_ = false, plainClosed_ = false;
  bool netWantsWrite_ = false;  // TLS wants to write before it can read or write on
  char buffer_[relayBufferBytes];
};

}  // namespace

common::Result<std::unique_ptr<TlsServer>> TlsServer::load(const std::string& certFile, const std::string& keyFile) {
  const common::Result<EVP_PKEY*> key = readPrivateKey(keyFile);
  if (!key) return key.failed();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    EVP_PKEY_free(*key);
    return common::failure("TLS: " + sslError());
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string problem;
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    problem = certFile + ": not a PEM certificate (" + sslError() + ")";
  } else if (SSL_CTX_use_PrivateKey(ctx, *key) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    problem = keyFile + ": not the key of " + certFile;
  }
  EVP_PKEY_free(*key);
  int stopPipe[2] = {-1, -1};
  if (problem.empty() && ::pipe2(stopPipe, O_CLOEXEC) != 0) problem = std::string("pipe: ") + std::strerror(errno);
  if (!problem.empty()) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return common::failure(problem);
  }
  return std::unique_ptr<TlsServer>(new TlsServer(ctx, stopPipe));
}

TlsServer::~TlsServer() {
  const char byte = 1;
  if (::write(stopPipe_[1], &byte, 1) < 0) {
    // Nothing more to do: the relays still end when their connections do.
  }
  for (Relay& r : relays_) r.thread.join();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(ctx_);
}

common::Result<int> TlsServer::wrap(int socket, const std::string& peer) {
  setNonBlocking(socket);
  SSL* ssl = SSL_new(ctx_);
  common::Result<> shaken = ssl == nullptr || SSL_set_fd(ssl, socket) != 1 ? common::failure("TLS: " + sslError())
                                                                           : handshake(ssl, socket, peer);
  if (!shaken) {
    SSL_free(ssl);
    ERR_clear_error();
    ::close(socket);
    return shaken.failed();
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    common::Failure failed = common::failure(std::string("socketpair: ") + std::strerror(errno));
    SSL_free(ssl);
    ::close(socket);
    return failed;
  }
  setNonBlocking(pair[1]);  // the relay's end; the host's stays blocking
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = relays_.begin(); it != relays_.end();) {
    if (it->done) {
      it->thread.join();
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
  Relay& r = relays_.emplace_back();
  r.thread = std::thread([this, ssl, socket, plain = pair[1], &r] { relay(ssl, socket, plain, r); });
  return pair[0];
}

// The handshake, within its time limit; the host stopping ends it too.
common::Result<> TlsServer::handshake(ssl_st* ssl, int socket, const std::string& peer) {
  const pollfd stop{stopPipe_[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshakeTimeoutMs);
  for (;;) {
    const int r = SSL_accept(ssl);
    if (r == 1) return {};
    const int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
      return common::failure("TLS handshake on " + peer + " failed: " + sslError());
    pollfd fds[2] = {{socket, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0}, stop};
    const int ready = ::poll(fds, 2, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0)
      return common::failure("TLS handshake on " + peer + ": no answer in " +
                             std::to_string(handshakeTimeoutMs / 1000) + " s");
    if (fds[1].revents != 0) return common::failure("TLS handshake on " + peer + ": the host stops");
  }
}

void TlsServer::relay(ssl_st* ssl, int socket, int plain, Relay& self) {
  RelayLoop(ssl, socket, plain, stopPipe_[0]).run();
  self.done = true;
}

}  // namespace nebhost
