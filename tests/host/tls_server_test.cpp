#include "line/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "crowd.h"
#include "host_child.h"

namespace nebhost {
namespace {

// The CA and certificates of tests/support/test_certs.sh, made once for the file.
class Certs {
 public:
  Certs() {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nebhost-tls.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string command = "bash '" NEB_SOURCE_DIR "/tests/support/test_certs.sh' '" + dir_ + "'";
    // Throwing leaves the static in certs() unmade, so a test cannot go on without its files, and
    // the next use tries again.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test_certs.sh failed");
  }
  ~Certs() { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Certs& certs() {
  static Certs made;
  return made;
}

// A connected pair of loopback TCP sockets: the caller's end and the host's.
void tcpPair(int& caller, int& host) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then puts it into a for the
  // connect below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The connection completes in the listen queue before it is accepted, so one thread can set up
  // both ends in turn.
  ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  host = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(host, 0);
}

// The caller's TLS end, blocking, trusting the test CA and checking "localhost".
class Caller {
 public:
  // Takes over fd, which the destructor closes. SSL_set_fd does not make SSL_free close it.
  explicit Caller(int fd) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, certs().path("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set1_host(ssl_, "localhost");
    SSL_set_fd(ssl_, fd);
    // A read waits at most 5 s, in the handshake too, so a silent host fails the test instead of
    // hanging it.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Caller() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool handshake() { return SSL_connect(ssl_) == 1; }
  void send(const std::string& text) { SSL_write(ssl_, text.data(), static_cast<int>(text.size())); }
  // n bytes, or what came before the other end closed (empty then).
  std::string receive(std::size_t n) {
    std::string out;
    char buffer[256];
    while (out.size() < n) {
      // One read returns data from at most one TLS record, hence the loop. It never asks for more
      // than is missing, so later bytes stay for the next call.
      const int got = SSL_read(ssl_, buffer, static_cast<int>(std::min(sizeof buffer, n - out.size())));
      // A close, an error and the 5 s limit all end the loop, with what has come so far.
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Sends the closing alert but leaves the socket open until the destructor, so the relay has to
  // act on the alert and not on the end of the TCP stream.
  void close() { SSL_shutdown(ssl_); }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
};

// What the host reads on the relay's plain end: n bytes, or fewer at its end.
std::string hostReads(int plain, std::size_t n) {
  std::string out;
  char buffer[256];
  while (out.size() < n) {
    // The 5 s count anew for each piece, so bytes that trickle in can take longer in all.
    pollfd p{plain, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t got = ::read(plain, buffer, std::min(sizeof buffer, n - out.size()));
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// A read of 0 is the end of the stream. A byte still unread gives 1 and so false, which means that
// all expected data has to be read before this is called.
bool hostSeesEnd(int plain) {
  pollfd p{plain, POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 5000) == 1 && ::read(plain, &byte, 1) == 0;
}

TEST(TlsServer, AKeyOpenToOtherUsersIsRefused) {
  const std::string key = certs().path("mode-test.key");
  std::filesystem::copy_file(certs().path("localhost.key"), key, std::filesystem::copy_options::overwrite_existing);
  for (mode_t mode : {0600, 0400}) {
    ::chmod(key.c_str(), mode);
    const auto loaded = TlsServer::load(certs().path("localhost.pem"), key);
    EXPECT_TRUE(loaded) << std::oct << mode << ": " << loaded.error();
  }
  for (mode_t mode : {0640, 0644, 0604, 0620, 0602, 0660, 0610}) {
    ::chmod(key.c_str(), mode);
    const auto loaded = TlsServer::load(certs().path("localhost.pem"), key);
    EXPECT_FALSE(loaded) << "mode " << std::oct << mode << " accepted";
    EXPECT_NE(loaded.error().find("the private key is open to other users"), std::string::npos) << loaded.error();
  }
}

TEST(TlsServer, FilesThatAreNoCertificateOrKeyAreRefused) {
  const std::string garbage = certs().path("garbage.pem");
  std::ofstream(garbage) << "not a certificate\n";
  ::chmod(garbage.c_str(), 0600);
  struct Case {
    std::string cert, key;
    const char* says;
  } cases[] = {
      {certs().path("localhost.pem"), certs().path("other.key"), "not the key of"},
      {certs().path("localhost.pem"), certs().path("missing.key"), "No such file"},
      {certs().path("localhost.pem"), garbage, "not a PEM private key"},
      {garbage, certs().path("localhost.key"), "not a PEM certificate"},
      {certs().path("localhost.pem"), certs().path(""), "not a regular file"},
  };
  for (const Case& c : cases) {
    const auto loaded = TlsServer::load(c.cert, c.key);
    EXPECT_FALSE(loaded) << c.cert << " with " << c.key << " accepted";
    EXPECT_NE(loaded.error().find(c.says), std::string::npos) << loaded.error();
  }
}

TEST(TlsServer, TheRelayCarriesBothWaysAndEndsWithEitherSide) {
  auto loaded = TlsServer::load(certs().path("localhost.pem"), certs().path("localhost.key"));
  ASSERT_TRUE(loaded) << loaded.error();
  TlsServer& server = **loaded;
  for (bool callerEnds : {true, false}) {
    int callerFd = -1, hostFd = -1;
    tcpPair(callerFd, hostFd);
    Caller caller(callerFd);
    auto shaken = std::async(std::launch::async, [&] { return caller.handshake(); });
    const auto wrapped = server.wrap(hostFd, "test");
    ASSERT_TRUE(wrapped) << wrapped.error();
    const int plain = *wrapped;
    ASSERT_TRUE(shaken.get());
    caller.send("ATDT5550100\r");
    EXPECT_EQ(hostReads(plain, 12), "ATDT5550100\r");
    const std::string big(40000, 'x');  // more than the relay's buffers at once
    ASSERT_EQ(::write(plain, "CONNECT 2400\r\n", 14), 14);
    EXPECT_EQ(caller.receive(14), "CONNECT 2400\r\n");
    caller.send(big);
    EXPECT_EQ(hostReads(plain, big.size()), big);
    if (callerEnds) {
      caller.close();
      EXPECT_TRUE(hostSeesEnd(plain));
    } else {
      ::close(plain);
      EXPECT_EQ(caller.receive(1), "");  // the closing alert, then the end
    }
    if (callerEnds) ::close(plain);
  }
}

// The handshake is made before the connection is given to the host: a caller
// that speaks no TLS is refused with the reason and never reaches a line.
TEST(TlsServer, AFailedHandshakeIsRefusedBeforeTheHostGetsTheConnection) {
  auto loaded = TlsServer::load(certs().path("localhost.pem"), certs().path("localhost.key"));
  ASSERT_TRUE(loaded) << loaded.error();
  int callerFd = -1, hostFd = -1;
  tcpPair(callerFd, hostFd);
  const char hello[] = "ATZ\r\n";  // a caller speaking no TLS
  ASSERT_EQ(::write(callerFd, hello, 5), 5);
  const auto wrapped = (*loaded)->wrap(hostFd, "tls:test");
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().rfind("TLS handshake on tls:test failed: ", 0), 0u) << wrapped.error();
  EXPECT_TRUE(hostSeesEnd(callerFd)) << "the caller's connection is closed";
  ::close(callerFd);
}

// nebhost --listen-tls on a free loopback port; the port from its log.
class TlsHost : public hosttest::HostChild {
 public:
  explicit TlsHost(const std::vector<std::string>& extra)
      : HostChild(withExtra({"--listen-tls", "127.0.0.1:0", "--cert", certs().path("localhost.pem"), "--key",
                             certs().path("localhost.key"), "--db", certs().path("lines.db")},
                            extra),
                  certs().path("host-" + std::to_string(::getpid()) + ".log"), "serving tls:127.0.0.1:") {}
  // A connected socket to the host.
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "no connection";
    return fd;
  }

 private:
  static std::vector<std::string> withExtra(std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST(TlsServer, TheHostServesAsManyTlsCallersAtOnceAsItHasLines) {
  TlsHost host({"--lines", "2", "--peer-connections", "3"});
  ASSERT_NE(host.port(), 0);
  Caller first(host.connect()), second(host.connect()), third(host.connect());
  // A caller is given its place once the host's end of its handshake is done,
  // in whatever order the host's threads finish them: each is answered as a
  // modem, and so placed, before the next one shakes hands.
  for (Caller* caller : {&first, &second, &third}) {
    ASSERT_TRUE(caller->handshake());
    caller->send("ATE0V0\r");
    EXPECT_EQ(caller->receive(9), "ATE0V0\r0\r");
  }
  // Each answers as a modem of its own, while the others stay connected.
  second.send("AT\r");
  EXPECT_EQ(second.receive(2), "0\r");
  first.send("ATDT5550100\r");
  EXPECT_EQ(first.receive(2), "1\r");  // CONNECT
  // Beyond the lines, the next number of the hunt group is busy.
  third.send("ATDT5550100\r");
  EXPECT_EQ(third.receive(2), "7\r");  // BUSY
}

// A stop ends a TLS call whose line sleeps in its read, waiting for the caller.
TEST(TlsServer, SigtermEndsATlsCallThatWaitsForItsCaller) {
  TlsHost host({"--lines", "2"});
  ASSERT_NE(host.port(), 0);
  Caller caller(host.connect());
  ASSERT_TRUE(caller.handshake());
  caller.send("ATE0V0\rATDT5550100\r");
  EXPECT_EQ(caller.receive(11), "ATE0V0\r0\r1\r");  // the echo, OK, CONNECT
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 3.0);
  EXPECT_NE(host.log().find("ended: host-stopped"), std::string::npos) << host.log();
}

// Connections that never start the handshake take no line: of 200 from
// 127.0.0.2, the address holds its share of one in the handshake and one more
// that would hear BUSY, the others are closed at once, and a caller from
// 127.0.0.1 makes its handshake and dials at once, on a line of its own.
TEST(TlsServer, ConnectionsThatNeverShakeHandsLeaveTheLinesFree) {
  TlsHost host({"--lines", "1"});
  ASSERT_NE(host.port(), 0);
  hosttest::Crowd::Options crowdOptions;
  hosttest::Crowd crowd(host.port(), crowdOptions);
  ASSERT_EQ(crowd.connected(), 200);
  for (int i = 0; i < 100 && crowd.closedByHost() < 198; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(crowd.closedByHost(), 198) << "--lines 1: a share of one connection and one BUSY answer";

  Caller caller(caller::connectLoopback(host.port()));
  ASSERT_TRUE(caller.handshake());
  caller.send("ATE0V0\r");
  EXPECT_EQ(caller.receive(9), "ATE0V0\r0\r");
  caller.send("ATDT5550100\r");
  EXPECT_EQ(caller.receive(2), "1\r") << "CONNECT: the one line was free";
}

TEST(HostCommandLine, TheTlsListenerNeedsItsCertificateAndKey) {
  // Status -1 stands for a command line that is accepted and leaves its values in options, 2 for
  // one that is refused. The refused ones lack a file or a port, give TLS files to a plain
  // listener, or ask for both listeners.
  struct Case {
    std::vector<const char*> args;
    int status;
  } cases[] = {
      {{"--listen-tls", "2323", "--cert", "c.pem", "--key", "k.pem"}, -1},
      {{"--listen-tls", "0.0.0.0:2323", "--cert", "c.pem", "--key", "k.pem"}, -1},
      {{"--listen-tls", "2323"}, 2},
      {{"--listen-tls", "2323", "--cert", "c.pem"}, 2},
      {{"--listen-tls", "2323", "--key", "k.pem"}, 2},
      {{"--listen-tls", "host:", "--cert", "c.pem", "--key", "k.pem"}, 2},
      {{"--listen", "2323", "--cert", "c.pem", "--key", "k.pem"}, 2},
      {{"--listen", "2323", "--listen-tls", "2324", "--cert", "c.pem", "--key", "k.pem"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    // The program name goes in front, as in argv, so args[1] and args[2] in the message are the
    // first two words of the case.
    args.insert(args.begin(), "nebhost");
    HostOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(parseCommandLine(static_cast<int>(args.size()), args.data(), options, out, err), c.status)
        << args[1] << " " << args[2] << " " << err.str();
    if (c.status == -1) {
      EXPECT_EQ(options.certFile, "c.pem");
      EXPECT_EQ(options.keyFile, "k.pem");
    }
  }
}

}  // namespace
}  // namespace nebhost
