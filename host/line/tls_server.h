#pragma once
// TLS on the host's side of a network line. The server's certificate and key
// are loaded once at start; each accepted connection is then wrapped: the
// handshake is made before the connection is given a line, and a thread of
// its own then relays the bytes between the TLS connection and a plain local
// socket, which the host serves as it serves any connection. A caller whose
// handshake fails sees the connection closed and never takes a line.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"

struct ssl_ctx_st;
struct ssl_st;

namespace nebhost {

class TlsServer {
 public:
  static constexpr int handshakeTimeoutMs = 10000;

  // Loads the certificate chain (PEM) and its private key; a failure when
  // either cannot be read, when they do not belong together, or when the key
  // file is readable or writable by anyone but its owner.
  static common::Result<std::unique_ptr<TlsServer>> load(const std::string& certFile, const std::string& keyFile);
  // Ends every relay and waits for their threads.
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Takes an accepted socket (closed here on failure, the relay's from then on),
  // makes the handshake on the calling thread within handshakeTimeoutMs, and
  // returns the host's end of the plain local socket, in blocking mode (its line
  // sleeps in its reads, as a TCP caller's does); a failure when the handshake
  // failed or no relay could be started.
  common::Result<int> wrap(int socket, const std::string& peer);

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  TlsServer(ssl_ctx_st* ctx, const int (&stopPipe)[2]) : ctx_(ctx), stopPipe_{stopPipe[0], stopPipe[1]} {}
  common::Result<> handshake(ssl_st* ssl, int socket, const std::string& peer);
  void relay(ssl_st* ssl, int socket, int plain, Relay& self);

  ssl_ctx_st* ctx_ = nullptr;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::list<Relay> relays_;
};

}  // namespace nebhost
