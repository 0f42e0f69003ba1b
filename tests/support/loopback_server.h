#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

struct ssl_st;
struct ssl_ctx_st;

// The server's end of one connection, plain or TLS, with blocking calls that
// give up after their time-out.
class LoopbackPeer {
 public:
  LoopbackPeer(int fd, ssl_st* ssl) : fd_(fd), ssl_(ssl) {}
  // Up to n bytes: waits up to timeoutMs for the first, then takes what has
  // come. Empty at the time-out or when the caller has closed.
  std::string read(std::size_t n, int timeoutMs);
  // Bytes up to and including end, or what came before the time-out.
  std::string readUntil(char end, int timeoutMs);
  void write(std::string_view bytes);
  // True once the caller has closed its end (waits up to timeoutMs).
  bool callerClosed(int timeoutMs);

 private:
  int fd_;
  ssl_st* ssl_;
};

// A server on a free loopback port for network line tests. A thread takes one
// connection at a time, completes the TLS handshake when a certificate is
// given, runs the handler on it and closes it when the handler returns.
class LoopbackServer {
 public:
  using Handler = std::function<void(LoopbackPeer&)>;
  struct Options {
    std::string bindAddress = "127.0.0.1";
    std::string certFile;  // set: TLS with this certificate and key
    std::string keyFile;
    int maxTlsVersion = 0;  // e.g. TLS1_1_VERSION for a server too old to talk to
  };
  explicit LoopbackServer(Handler handler) : LoopbackServer(std::move(handler), Options{}) {}
  LoopbackServer(Handler handler, const Options& options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // scheme://host:port, e.g. url("tls", "localhost").
  std::string url(const std::string& scheme, const std::string& host = "127.0.0.1") const;
  // Connections accepted so far, and how many of them failed the handshake.
  int accepted() const { return accepted_; }
  int failedHandshakes() const { return failedHandshakes_; }

 private:
  void serve();
  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  ssl_ctx_st* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> failedHandshakes_{0};
  std::thread thread_;
};

// A port on which nothing listens (bound once, then closed): connecting to it
// is refused.
int closedLoopbackPort();

// A temporary folder with the CA and certificates of tests/support/test_certs.sh.
class TestCerts {
 public:
  // sourceDir: the checkout, where the script lives.
  explicit TestCerts(const std::string& sourceDir);
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;
  // path("localhost.pem") and so on.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};
