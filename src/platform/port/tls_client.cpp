#include "platform/port/tls_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "platform/port/net_address.h"
#include "platform/port/tls_library.h"

namespace {

using std::chrono::steady_clock;

// The library of the connection that is being made or used (one at a time).
const TlsLibrary* tls = nullptr;

// The socket BIO writes with write(2), which raises SIGPIPE on a connection
// the peer has closed; this one sends with MSG_NOSIGNAL, so a lost
// connection is an error return like any other.
int sendNoSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  tls->BIO_ctrl(bio, BIO_C_GET_FD, 0, &fd);  // BIO_get_fd
  tls->BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    tls->BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);  // BIO_set_retry_write
  return static_cast<int>(n);
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = tls->BIO_s_socket();
    BIO_METHOD* m = tls->BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    tls->BIO_meth_set_write(m, sendNoSignal);
    tls->BIO_meth_set_read(m, tls->BIO_meth_get_read(base));
    tls->BIO_meth_set_puts(m, tls->BIO_meth_get_puts(base));
    tls->BIO_meth_set_ctrl(m, tls->BIO_meth_get_ctrl(base));
    tls->BIO_meth_set_create(m, tls->BIO_meth_get_create(base));
    tls->BIO_meth_set_destroy(m, tls->BIO_meth_get_destroy(base));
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
  SSL_CTX* ctx = tls->SSL_CTX_new(tls->TLS_client_method());
  if (ctx == nullptr) {
    reason = "TLS is not available";
    return nullptr;
  }
  tls->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  tls->SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  tls->SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  tls->SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  const char* caFile = std::getenv("NEB_TLS_CA");
  bool loaded = caFile != nullptr && *caFile != '\0' ? tls->SSL_CTX_load_verify_locations(ctx, caFile, nullptr) == 1
                                                     : tls->SSL_CTX_set_default_verify_paths(ctx) == 1;
  if (!loaded) {
    reason = caFile != nullptr && *caFile != '\0' ? "cannot read the CA file in NEB_TLS_CA" : "no trust store";
    tls->SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// After an SSL_read_ex or SSL_write_ex that did not go through: 0 with what
// the call must wait for before it is made again, or -1 when the connection
// has ended.
long waitOrEnd(SSL* ssl, NetWait& wait) {
  int error = tls->SSL_get_error(ssl, 0);
  tls->ERR_clear_error();
  wait = NetWait::None;
  if (error == SSL_ERROR_WANT_READ) wait = NetWait::Readable;
  if (error == SSL_ERROR_WANT_WRITE) wait = NetWait::Writable;
  return wait == NetWait::None ? -1 : 0;
}

}  // namespace

TlsClient::~TlsClient() { close(); }

bool TlsClient::connect(int fd, const std::string& host, steady_clock::time_point deadline, std::string& reason,
                        const WaitHook& watch) {
  close();
  tls = tlsLibrary(reason);
  if (tls == nullptr) return false;
  tls->ERR_clear_error();
  SSL_CTX* ctx = newContext(reason);
  if (ctx == nullptr) return false;
  ssl_ = tls->SSL_new(ctx);
  tls->SSL_CTX_free(ctx);  // the connection holds its own reference
  BIO* bio = ssl_ != nullptr ? tls->BIO_new(socketMethod()) : nullptr;
  if (bio == nullptr) {
    reason = "TLS is not available";
    close();
    return false;
  }
  tls->BIO_int_ctrl(bio, BIO_C_SET_FD, BIO_NOCLOSE, fd);  // BIO_set_fd
  tls->SSL_set_bio(ssl_, bio, bio);
  tls->SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The host name goes out in the handshake (SNI, SSL_set_tlsext_host_name).
  auto* name = const_cast<char*>(host.c_str());
  bool named = isIpLiteral(host)
                   ? tls->X509_VERIFY_PARAM_set1_ip_asc(tls->SSL_get0_param(ssl_), host.c_str()) == 1
                   : tls->SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name) == 1 &&
                         tls->SSL_set1_host(ssl_, host.c_str()) == 1;
  if (!named) {
    reason = "bad host name";
    close();
    return false;
  }
  for (;;) {
    int r = tls->SSL_connect(ssl_);
    if (r == 1) return true;
    int error = tls->SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const PollResult ready = pollWatched(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, watch);
      if (ready == PollResult::Ready) continue;
      reason = ready == PollResult::GaveUp ? "cancelled" : "no answer to the TLS handshake";
    } else if (long verified = tls->SSL_get_verify_result(ssl_); verified != X509_V_OK) {
      reason = verifyReason(verified);
    } else {
      reason = "TLS handshake failed";
    }
    tls->ERR_clear_error();
    tls->SSL_free(ssl_);  // no closing alert after a failed handshake
    ssl_ = nullptr;
    return false;
  }
}

long TlsClient::read(std::uint8_t* data, std::size_t size, NetWait& wait) {
  wait = NetWait::None;
  if (ssl_ == nullptr) return -1;
  std::size_t got = 0;
  if (tls->SSL_read_ex(ssl_, data, size, &got) == 1) return static_cast<long>(got);
  return waitOrEnd(ssl_, wait);
}

long TlsClient::write(const std::uint8_t* data, std::size_t size, NetWait& wait) {
  wait = NetWait::None;
  if (ssl_ == nullptr) return -1;
  std::size_t put = 0;
  if (tls->SSL_write_ex(ssl_, data, size, &put) == 1) return static_cast<long>(put);
  return waitOrEnd(ssl_, wait);
}

bool TlsClient::pending() const { return ssl_ != nullptr && tls->SSL_pending(ssl_) > 0; }

void TlsClient::close() {
  if (ssl_ == nullptr) return;
  tls->SSL_shutdown(ssl_);
  tls->ERR_clear_error();
  tls->SSL_free(ssl_);
  ssl_ = nullptr;
}
