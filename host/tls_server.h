#pragma once
// TLS on the host's side of a network line. The server's certificate and key
// are loaded once at start; each accepted connection is then wrapped: a
// thread of its own does the handshake and relays the bytes between the TLS
// connection and a plain local socket, which the host serves as it serves any
// connection. A caller whose handshake fails sees the connection closed; the
// host sees a line that closed without a word.

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

struct ssl_ctx_st;

namespace nebhost {

class TlsServer {
 public:
  static constexpr int handshakeTimeoutMs = 10000;

  using Notes = std::function<void(const std::string&)>;

  // Loads the certificate chain (PEM) and its private key; throws LineError
  // when either cannot be read, when they do not belong together, or when the
  // key file is readable or writable by anyone but its owner. `notes` hears
  // of failed handshakes, from the relays' threads.
  TlsServer(const std::string& certFile, const std::string& keyFile, Notes notes = {});
  // Ends every relay and waits for their threads.
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Takes an accepted socket (the relay owns it from here) and returns the
  // host's end of the plain local socket, non-blocking; -1 with `note` when
  // no relay could be started.
  int wrap(int socket, const std::string& peer, std::string& note);

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void relay(int socket, int plain, const std::string& peer, Relay& self);
  void note(const std::string& text);

  ssl_ctx_st* ctx_ = nullptr;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::list<Relay> relays_;
  Notes notes_;
};

}  // namespace nebhost
