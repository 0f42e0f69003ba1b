/*
 * Runs the client side of TLS over a socket that stays the caller's. connect builds a context,
 * sets the name or address the certificate must carry, and repeats the handshake until it
 * succeeds, fails or runs out of time. read and write then make one attempt each: a count is
 * progress, 0 means wait as the wait argument says and call again, -1 means the connection has
 * ended. They share ssl_, which is null while there is no connection. The socket should be
 * non-blocking, or SSL_connect could wait past the deadline.
 */
#include "platform/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "platform/deadline_wait.h"
#include "platform/net_address.h"

namespace {

using std::chrono::steady_clock;

// The socket BIO writes with write(2), which raises SIGPIPE on a connection
// the peer has closed; this one sends with MSG_NOSIGNAL, so a lost
// connection is an error return like any other.
int sendNoSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  // Without the retry flag OpenSSL would take a full socket buffer for a broken connection instead
  // of reporting SSL_ERROR_WANT_WRITE.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

// Borrows the functions of the stock socket BIO and replaces only the write. It is built on the
// first call and kept for later connections.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    BIO_meth_set_write(m, sendNoSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

std::string verifyReason(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "certificate is for another name";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate not valid yet";
    case X509_V_ERR_CERT_REVOKED: return "certificate revoked";
    default: return "certificate not trusted";
  }
}

// A context for one connection: the trust store (NEB_TLS_CA or the system's),
// peer verification on, TLS 1.2 at least, no renegotiation.
SSL_CTX* newContext(std::string& reason) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    reason = "TLS is not available";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A write may finish with only part of the data sent, the count telling how much. A repeated
  // write may pass the same bytes from another address, which OpenSSL would otherwise refuse as a
  // bad retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const char* caFile = std::getenv("NEB_TLS_CA");
  // An empty NEB_TLS_CA counts as unset.
  bool loaded = caFile != nullptr && *caFile != '\0' ? SSL_CTX_load_verify_locations(ctx, caFile, nullptr) == 1
                                                     : SSL_CTX_set_default_verify_paths(ctx) == 1;
  if (!loaded) {
    reason = caFile != nullptr && *caFile != '\0' ? "cannot read the CA file in NEB_TLS_CA" : "no trust store";
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// After an SSL_read_ex or SSL_write_ex that did not go through: 0 with what
// the call must wait for before it is made again, or -1 when the connection
// has ended.
long waitOrEnd(SSL* ssl, NetWait& wait) {
  // SSL_get_error consults the error queue, so it must run before the queue is cleared. Entries
  // left behind could make a later call look failed.
  int error = SSL_get_error(ssl, 0);
  ERR_clear_error();
  wait = NetWait::None;
  // The direction need not match the call: a read may first have to send protocol data and so wait
  // for Writable.
  if (error == SSL_ERROR_WANT_READ) wait = NetWait::Readable;
  if (error == SSL_ERROR_WANT_WRITE) wait = NetWait::Writable;
  return wait == NetWait::None ? -1 : 0;
}

}  // namespace

TlsClient::~TlsClient() { close(); }

bool TlsClient::connect(int fd, const std::string& host, steady_clock::time_point deadline, std::string& reason) {
  close();
  ERR_clear_error();
  SSL_CTX* ctx = newContext(reason);
  if (ctx == nullptr) return false;
  ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection holds its own reference
  BIO* bio = ssl_ != nullptr ? BIO_new(socketMethod()) : nullptr;
  if (bio == nullptr) {
    reason = "TLS is not available";
    close();
    return false;
  }
  // With BIO_NOCLOSE, freeing the connection leaves the descriptor open for the caller to close.
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is checked against the certificate's IP entries and not sent as SNI, which carries
  // only DNS names. A host name is both sent and checked.
  bool named = isIpLiteral(host)
                   ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1
                   : SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
  if (!named) {
    reason = "bad host name";
    close();
    return false;
  }
  for (;;) {
    int r = SSL_connect(ssl_);
    if (r == 1) return true;
    int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      int left = msLeft(deadline);
      // With no time left the poll is skipped and ready is 0, which ends in the same reason as a
      // poll that timed out.
      int ready = left > 0 ? ::poll(&p, 1, left) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) continue;
      reason = "no answer to the TLS handshake";
    } else if (long verified = SSL_get_verify_result(ssl_); verified != X509_V_OK) {
      reason = verifyReason(verified);
    } else {
      reason = "TLS handshake failed";
    }
    ERR_clear_error();
    SSL_free(ssl_);  // no closing alert after a failed handshake
    ssl_ = nullptr;
    return false;
  }
}

long TlsClient::read(std::uint8_t* data, std::size_t size, NetWait& wait) {
  wait = NetWait::None;
  if (ssl_ == nullptr) return -1;
  std::size_t got = 0;
  if (SSL_read_ex(ssl_, data, size, &got) == 1) return static_cast<long>(got);
  return waitOrEnd(ssl_, wait);
}

long TlsClient::write(const std::uint8_t* data, std::size_t size, NetWait& wait) {
  wait = NetWait::None;
  if (ssl_ == nullptr) return -1;
  std::size_t put = 0;
  if (SSL_write_ex(ssl_, data, size, &put) == 1) return static_cast<long>(put);
  return waitOrEnd(ssl_, wait);
}

// Bytes already decrypted do not show in a poll on the socket. If a 100-byte record is read 40
// bytes at a time, 60 wait here after the first read, so check this before waiting.
bool TlsClient::pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

void TlsClient::close() {
  if (ssl_ == nullptr) return;
  // Called once, this sends the closing alert without waiting for the peer's, so the socket must
  // still be open.
  SSL_shutdown(ssl_);
  ERR_clear_error();
  SSL_free(ssl_);
  ssl_ = nullptr;
}
