// A caller and an inbox reader beside a crowd from one other address: the
// nebhost program on loopback, the time from a caller's connection to its
// CONNECT (on TCP, beside 200 connections from 127.0.0.2 that send a byte every
// two seconds; on TLS, beside 200 that never start the handshake), and the time
// of the inbox's newest page (beside 300 connections from 127.0.0.2 that send
// a header line every two seconds), each beside the same without the crowd,
// measured in the same run. The target of each is 100 ms.

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/crowd.h"
#include "../tests/host/host_child.h"

namespace {

constexpr double targetMs = 100;
constexpr int runs = 20;

using Clock = std::chrono::steady_clock;

// Reads from `read` until `want` has come (or 5 s have passed); whether it came.
bool readUntil(const std::function<int(char*, int)>& read, const std::string& want) {
  std::string got;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (got.find(want) == std::string::npos && Clock::now() < end) {
    char buffer[256];
    const int n = read(buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got.find(want) != std::string::npos;
}

void setReadTimeout(int fd) {
  timeval t{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// One caller on plain TCP from 127.0.0.1: connection to CONNECT, in ms; negative when it failed.
double tcpCall(int port) {
  const auto began = Clock::now();
  const int fd = caller::connectLoopback(port);
  if (fd < 0) return -1;
  setReadTimeout(fd);
  auto read = [fd](char* b, int n) { return static_cast<int>(::recv(fd, b, static_cast<std::size_t>(n), 0)); };
  bool ok = ::send(fd, "ATE0V0\r", 7, MSG_NOSIGNAL) == 7 && readUntil(read, "0\r") &&
            ::send(fd, "ATDT5550100\r", 12, MSG_NOSIGNAL) == 12 && readUntil(read, "1\r");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  ::close(fd);
  return ok ? ms : -1;
}

// The same over TLS, the handshake included.
double tlsCall(int port, SSL_CTX* ctx) {
  const auto began = Clock::now();
  const int fd = caller::connectLoopback(port);
  if (fd < 0) return -1;
  setReadTimeout(fd);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  auto read = [ssl](char* b, int n) { return SSL_read(ssl, b, n); };
  bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, "ATE0V0\r", 7) == 7 && readUntil(read, "0\r") &&
            SSL_write(ssl, "ATDT5550100\r", 12) == 12 && readUntil(read, "1\r");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  SSL_free(ssl);
  ::close(fd);
  return ok ? ms : -1;
}

// The inbox's newest page on a connection of its own: request to the end of the answer.
double inboxPage(int port) {
  const auto began = Clock::now();
  const int fd = caller::connectLoopback(port);
  if (fd < 0) return -1;
  setReadTimeout(fd);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  ::close(fd);
  return answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.find("</html>") != std::string::npos ? ms : -1;
}

struct Figure {
  double median = 0, slowest = 0;
  bool ok = true;
};

Figure measure(const std::function<double()>& once) {
  std::vector<double> times;
  Figure f;
  for (int i = 0; i < runs; ++i) {
    const double ms = once();
    if (ms < 0) f.ok = false;
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.slowest = times.back();
  return f;
}

// Prints the figure beside its peer without the crowd; true when it is within the target.
bool report(const char* what, const Figure& alone, const Figure& crowded) {
  const bool ok = alone.ok && crowded.ok && crowded.slowest <= targetMs;
  std::printf("%s: median %.2f ms, slowest %.2f ms (alone: median %.2f ms, slowest %.2f ms; target %.0f ms)%s\n", what,
              crowded.median, crowded.slowest, alone.median, alone.slowest, targetMs,
              ok ? "" : (alone.ok && crowded.ok ? "  OVER THE TARGET" : "  FAILED"));
  return ok;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/neb-bench-crowds.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const std::string dir = pattern;
  const std::string certs = "bash '" NEB_SOURCE_DIR "/tests/support/test_certs.sh' '" + dir + "' >/dev/null";
  if (std::system(certs.c_str()) != 0) return 2;
  bool ok = true;

  {
    hosttest::HostChild h({"--listen", "127.0.0.1:0", "--db", dir + "/tcp.db"}, dir + "/host.log",
                          "serving tcp:127.0.0.1:");
    const Figure alone = measure([&] { return tcpCall(h.port()); });
    hosttest::Crowd::Options trickle;
    trickle.opening = "AT\r";
    trickle.trickle = "A";
    hosttest::Crowd crowd(h.port(), trickle);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Figure crowded = measure([&] { return tcpCall(h.port()); });
    ok = report("TCP caller, connection to CONNECT, beside 200 connections from 127.0.0.2", alone, crowded) && ok;
    h.stop();
  }
  {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    hosttest::HostChild h({"--listen-tls", "127.0.0.1:0", "--cert", dir + "/localhost.pem", "--key",
                           dir + "/localhost.key", "--db", dir + "/tls.db"},
                          dir + "/host.log", "serving tls:127.0.0.1:");
    const Figure alone = measure([&] { return tlsCall(h.port(), ctx); });
    hosttest::Crowd silent(h.port(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Figure crowded = measure([&] { return tlsCall(h.port(), ctx); });
    ok =
        report("TLS caller, connection to CONNECT, beside 200 silent connections from 127.0.0.2", alone, crowded) && ok;
    h.stop();
    SSL_CTX_free(ctx);
  }
  {
    hosttest::HostChild h({"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--db", dir + "/inbox.db"},
                          dir + "/host.log", "inbox on http://127.0.0.1:");
    const Figure alone = measure([&] { return inboxPage(h.port()); });
    hosttest::Crowd::Options slow;
    slow.count = 300;
    slow.opening = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    slow.trickle = "X-Slow: 1\r\n";
    hosttest::Crowd crowd(h.port(), slow);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Figure crowded = measure([&] { return inboxPage(h.port()); });
    ok = report("inbox page beside 300 slow clients from 127.0.0.2", alone, crowded) && ok;
    h.stop();
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
