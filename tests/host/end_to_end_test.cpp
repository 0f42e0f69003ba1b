// nebhost as a program: started on a pty and on TCP, called by the scripted
// caller that speaks the order program's side, then asked for its orders.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"
#include "env_guard.h"
#include "host_child.h"
#include "pty_pair.h"
#include "scripted_caller.h"
#include "wait_until.h"

namespace {

const std::string hostBinary = NEB_BINARY_DIR "/nebhost";

std::string runAndCapture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first: " << hostBinary;
    char pattern[] = "/tmp/nebhost_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    stop();
    if (!dir.empty()) runAndCapture("rm -rf '" + dir + "'");
  }
  // The host on this test's store, its standard error in dir/host.log.
  void start(std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(dir + "/orders.db");
    host.reset();
    host.emplace(std::move(args), dir + "/host.log");
    ASSERT_GT(host->pid(), 0);
  }
  int stop(int signal = SIGTERM) { return host ? host->stop(signal) : -1; }
  pid_t pid() const { return host->pid(); }
  static bool waitFor(const std::function<bool()>& ready) { return waitUntil(ready); }
  // The ports of --listen and --http on 127.0.0.1:0, from the log; 0 if it never names them.
  int tcpPort() { return host->loggedPort("serving tcp:127.0.0.1:"); }
  int inboxPort() { return host->loggedPort("inbox on http://127.0.0.1:"); }
  bool logSays(const std::string& text) { return host->logSays(text); }
  // One order over TCP, at full speed; its acknowledgement number, or the failure.
  caller::Result placeOrder(int port, int transmitSeq = 0) {
    const int fd = caller::connectLoopback(port);
    caller::Port line(fd);
    caller::Order o = caller::sampleOrder();
    o.transmitSeq = transmitSeq;
    caller::Timing fast;
    fast.realPauses = false;
    fast.hangUp = false;  // the line is dropped after EOT, without the modem's guard times
    caller::Result r = caller::placeOrder(line, o, fast);
    ::close(fd);
    return r;
  }
  std::string list(const char* how) { return runAndCapture(hostBinary + " " + how + " --db '" + dir + "/orders.db'"); }

  std::string dir;
  std::optional<hosttest::HostChild> host;
};

// The modem's numeric answer to a command line `text`, past its echo; "(nothing)" when none comes.
std::string modemReply(caller::Port& line, const char* text) {
  std::string reply;
  line.send(text);
  while (reply.empty() || reply == "ATE0V0") {
    if (line.receiveLine(reply, 80, 3000) != 0) return "(nothing)";
  }
  return reply;
}

// True once the host has closed the connection (end of file), within `ms`.
bool closedByHost(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[256];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
  return false;
}

int openPort(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

TEST_F(HostProcess, OrdersOverAPtyOneCallAfterAnother) {
  const std::string link = dir + "/com1";
  start({"--pty", link, "--call-timeout", "20"});
  ASSERT_TRUE(waitFor([&] { return ::access(link.c_str(), F_OK) == 0; })) << readFile(dir + "/host.log");

  // First call: the program's own pauses and guard times.
  int fd = openPort(link);
  ASSERT_GE(fd, 0);
  {
    caller::Port port(fd);
    const caller::Result r = caller::placeOrder(port, caller::sampleOrder());
    EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
    EXPECT_EQ(r.ackNumber, "NEB000000001");
  }
  ::close(fd);  // the program closes its port between transmissions

  // Second call on the same pty, after the port was closed and opened again.
  fd = openPort(link);
  ASSERT_GE(fd, 0);
  {
    caller::Port port(fd);
    caller::Order o = caller::sampleOrder();
    o.transmitSeq = 1;
    o.payment = 3;
    caller::Timing fast;
    fast.realPauses = false;
    const caller::Result r = caller::placeOrder(port, o, fast);
    EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
    EXPECT_EQ(r.ackNumber, "NEB000000002");
  }
  ::close(fd);

  const std::string json = list("--json");
  for (const char* part : {"\"ack_number\": \"NEB000000002\"", "\"ack_number\": \"NEB000000001\"",
                           "\"status\": \"accepted\"", "\"number\": \"************1111\"", "\"name\": \"Ada Lovelace\"",
                           "\"title\": \"The C Programming Lang\", \"qty\": 7"})
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  EXPECT_LT(json.find("NEB000000002"), json.find("NEB000000001")) << "newest first";
  EXPECT_NE(list("--list").find("NEB000000001  "), std::string::npos);

  EXPECT_EQ(stop(), 0);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link is removed when the host stops";
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("order NEB000000001 stored"), std::string::npos) << log;
  EXPECT_NE(log.find("ended: hang-up"), std::string::npos) << log;
}

TEST_F(HostProcess, TcpLineWithABusyModemThenTrace) {
  start({"--listen", "127.0.0.1:0", "--answer", "busy", "--trace"});
  std::string port;
  ASSERT_TRUE(waitFor([&] {
    const std::string log = readFile(dir + "/host.log");
    const auto at = log.find("serving tcp:127.0.0.1:");
    if (at == std::string::npos) return false;
    port = log.substr(at + 22, log.find_first_not_of("0123456789", at + 22) - (at + 22));
    return !port.empty();
  }));
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  caller::Port line(s);
  std::string reply;
  line.send("ATE0V0\r");
  EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "ATE0V0") << "echo is on at the start of a call";
  EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "0");
  line.send("ATDT9,1-800-555-0100\r");
  EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "7");
  ::close(s);
  EXPECT_TRUE(
      waitFor([&] { return readFile(dir + "/host.log").find("the caller closed the line") != std::string::npos; }));
  EXPECT_EQ(stop(), 0);
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("rx ATDT9,1-800-555-0100<CR>"), std::string::npos) << log;
  EXPECT_NE(log.find("tx 7<CR>"), std::string::npos) << log;
  EXPECT_NE(log.find("answered busy"), std::string::npos) << log;
  EXPECT_NE(log.find("tcp#1: call on tcp:127.0.0.1:" + port + " from 127.0.0.1:"), std::string::npos)
      << "the call names the listening line, then the caller: " << log;
}

// Several callers at once on TCP: one connects and says nothing, two place
// orders at the same time; the idle one is let go after --idle-timeout and
// does not hold a line.
TEST_F(HostProcess, TcpCallersAtOnceWithOneIdle) {
  start({"--listen", "127.0.0.1:0", "--lines", "3", "--peer-connections", "3", "--idle-timeout", "2"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  const int idle = caller::connectLoopback(port);
  ASSERT_GE(idle, 0);
  const auto began = std::chrono::steady_clock::now();

  std::vector<caller::Result> results(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&, i] {
      const int fd = caller::connectLoopback(port);
      caller::Port line(fd);
      caller::Order o = caller::sampleOrder();
      o.transmitSeq = 10 + i;
      caller::Timing fast;
      fast.realPauses = false;
      results[static_cast<std::size_t>(i)] = caller::placeOrder(line, o, fast);
      ::close(fd);
    });
  for (auto& c : callers) c.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
  EXPECT_NE(results[0].ackNumber, results[1].ackNumber);

  EXPECT_TRUE(closedByHost(idle, 5000)) << "the idle caller is disconnected";
  const double idleFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(idleFor, 1.9);
  ::close(idle);
  EXPECT_TRUE(logSays("idle in command mode for 2 s, line closed")) << readFile(dir + "/host.log");
  EXPECT_EQ(stop(), 0);
  const std::string json = list("--json");
  EXPECT_NE(json.find("\"transmit_seq\": 10"), std::string::npos) << json;
  EXPECT_NE(json.find("\"transmit_seq\": 11"), std::string::npos) << json;
}

// With --lines 2 taken, the next caller's modem answers the dial with BUSY and
// the connection is dropped; once a line is free again a caller gets through.
TEST_F(HostProcess, CallerBeyondTheLinesGetsBusy) {
  start({"--listen", "127.0.0.1:0", "--lines", "2", "--peer-connections", "4"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  const int first = caller::connectLoopback(port), second = caller::connectLoopback(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    // Both lines are taken once the host has answered on each.
    caller::Port a(first), b(second);
    std::string reply;
    a.send("AT\r");
    b.send("AT\r");
    ASSERT_EQ(a.receiveLine(reply, 80, 3000), 0);
    ASSERT_EQ(b.receiveLine(reply, 80, 3000), 0);
  }
  const int third = caller::connectLoopback(port);
  ASSERT_GE(third, 0);
  {
    caller::Port line(third);
    std::string reply;
    line.send("ATE0V0\r");
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "ATE0V0");
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "0");
    line.send("ATDT,1-800-555-0100\r");
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "7");
  }
  EXPECT_TRUE(closedByHost(third, 3000)) << readFile(dir + "/host.log");
  ::close(third);

  ::close(first);
  ASSERT_TRUE(logSays("tcp#1: the caller closed the line")) << readFile(dir + "/host.log");
  const int fourth = caller::connectLoopback(port);
  {
    caller::Port line(fourth);
    caller::Timing fast;
    fast.realPauses = false;
    const caller::Result r = caller::placeOrder(line, caller::sampleOrder(), fast);
    EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
  }
  ::close(fourth);
  ::close(second);
  EXPECT_EQ(stop(), 0);
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("tcp#3: all 2 lines taken"), std::string::npos) << log;
  EXPECT_NE(log.find("answered busy"), std::string::npos) << log;
}

// The thread that served a caller serves the next one: that caller finds the
// modem at its power-on settings. A line is counted as taken while it is
// served: a caller beyond --lines gets a modem that answers BUSY, and a caller
// beyond those modems too gets the word BUSY and is disconnected at once.
TEST_F(HostProcess, NextCallerOnAFreedLineFindsAFreshModem) {
  start({"--listen", "127.0.0.1:0", "--lines", "1", "--peer-connections", "3"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  std::string reply;
  const int first = caller::connectLoopback(port);
  {
    caller::Port line(first);
    line.send("ATE0V0\r");
    ASSERT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "ATE0V0");
    ASSERT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "0");
  }
  ::close(first);
  ASSERT_TRUE(logSays("tcp#1: the caller closed the line")) << readFile(dir + "/host.log");

  const int second = caller::connectLoopback(port);
  caller::Port line(second);
  line.send("AT\r");
  ASSERT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "AT") << "echo is on again";
  while (reply.empty() || reply == "AT") ASSERT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "OK") << "verbose results again";

  const int third = caller::connectLoopback(port);
  caller::Port busy(third);
  busy.send("ATE0V0\r");
  busy.receiveLine(reply, 80, 3000);  // the echo
  ASSERT_EQ(busy.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "0") << "the modem that answers BUSY takes commands";

  const int fourth = caller::connectLoopback(port);
  {
    caller::Port dropped(fourth);
    ASSERT_EQ(dropped.receiveLine(reply, 80, 3000), 0);
    ASSERT_EQ(dropped.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "BUSY") << "no modem left for the fourth caller";
  }
  EXPECT_TRUE(closedByHost(fourth, 3000)) << readFile(dir + "/host.log");
  ::close(fourth);

  busy.send("ATDT1\r");
  ASSERT_EQ(busy.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "7") << "BUSY: the one line is taken";
  EXPECT_TRUE(closedByHost(third, 3000)) << readFile(dir + "/host.log");
  ::close(third);
  ::close(second);
  EXPECT_EQ(stop(), 0);
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("tcp#3: all 1 lines taken"), std::string::npos) << log;
  EXPECT_NE(log.find("tcp#4: all lines taken, the caller from"), std::string::npos) << log;
}

// A crowd from one address cannot take the lines: of 200 connections from
// 127.0.0.2 that each send a byte every two seconds (so that the idle time-out
// never ends them), the address keeps its share of two and two modems that
// answer BUSY, the others are closed at once, and a caller from 127.0.0.1 gets
// a line and places an order. The four that hold on are let go once they have
// not dialled for --dial-timeout.
TEST_F(HostProcess, ACrowdFromOneAddressLeavesALineForAnother) {
  start({"--listen", "127.0.0.1:0", "--dial-timeout", "4"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  hosttest::Crowd::Options crowdOptions;
  crowdOptions.opening = "AT\r";
  crowdOptions.trickle = "A";
  hosttest::Crowd crowd(port, crowdOptions);
  ASSERT_EQ(crowd.connected(), 200);
  EXPECT_TRUE(waitFor([&] { return crowd.closedByHost() >= 196; })) << crowd.closedByHost();
  EXPECT_EQ(crowd.closedByHost(), 196) << "the address's share and as many BUSY answers hold on";

  const int fd = caller::connectLoopback(port);
  ASSERT_GE(fd, 0);
  {
    caller::Port line(fd);
    caller::Timing fast;
    fast.realPauses = false;
    const caller::Result r = caller::placeOrder(line, caller::sampleOrder(), fast);
    EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
  }
  ::close(fd);
  EXPECT_TRUE(waitFor([&] { return crowd.closedByHost() == 200; })) << "the dial time-out lets the share go";
  EXPECT_EQ(stop(), 0);
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("is disconnected: 2 connections from 127.0.0.2 already"), std::string::npos) << log;
  EXPECT_NE(log.find("is disconnected: 2 connections from 127.0.0.2 already (100 refused so far)"), std::string::npos)
      << "the 100th refusal is logged";
  EXPECT_EQ(log.find("(11 refused so far)"), std::string::npos) << "not every refusal";
  EXPECT_NE(log.find("no dial in 4 s, line closed"), std::string::npos) << log;
}

// Callers from one address beyond its share, with lines free: buyers behind one
// address, or a buyer who calls again before the host has seen the last call's
// connection gone. The next one hears BUSY from its modem (what the buyer's
// program shows as all lines busy) rather than a connection closed without a
// word; one beyond that too is closed at once; and once the first is gone, the
// address gets a line again.
TEST_F(HostProcess, ACallerBeyondItsAddressShareHearsBusy) {
  start({"--listen", "127.0.0.1:0", "--lines", "4", "--peer-connections", "1"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  const int first = caller::connectLoopback(port);
  ASSERT_GE(first, 0);
  caller::Port held(first);
  EXPECT_EQ(modemReply(held, "ATE0V0\r"), "0");

  const int second = caller::connectLoopback(port);
  ASSERT_GE(second, 0);
  {
    caller::Port line(second);
    EXPECT_EQ(modemReply(line, "ATE0V0\r"), "0") << readFile(dir + "/host.log");
    const int third = caller::connectLoopback(port);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(closedByHost(third, 3000)) << "beyond its share of BUSY answers too";
    ::close(third);
    EXPECT_EQ(modemReply(line, "ATDT5550100\r"), "7") << "BUSY, three lines free but none for the address";
    EXPECT_TRUE(closedByHost(second, 3000));
    ::close(second);
  }
  ::close(first);
  ASSERT_TRUE(logSays("tcp#1: the caller closed the line")) << readFile(dir + "/host.log");

  const int fourth = caller::connectLoopback(port);
  ASSERT_GE(fourth, 0);
  {
    caller::Port line(fourth);
    EXPECT_EQ(modemReply(line, "ATE0V0\r"), "0");
    EXPECT_EQ(modemReply(line, "ATDT5550100\r"), "1") << "CONNECT: the address's line is free again";
  }
  ::close(fourth);
  EXPECT_EQ(stop(), 0);
  const std::string log = readFile(dir + "/host.log");
  EXPECT_NE(log.find("tcp#2: 1 connections from 127.0.0.1 already, the caller from 127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("tcp#3: the caller from 127.0.0.1:"), std::string::npos) << log;
}

// A buyer who calls again the moment a call is over, from an address with a share
// of one line: the host has not always read the end of the last connection when
// the next one comes, and must not count the call that is over against the new
// one. Every call of the run reaches CONNECT.
TEST_F(HostProcess, ABuyerCallingAgainAtOnceGetsTheLine) {
  start({"--listen", "127.0.0.1:0", "--peer-connections", "1"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  int connected = 0, busy = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < until; ++i) {
    const int fd = caller::connectLoopback(port);
    ASSERT_GE(fd, 0);
    {
      caller::Port line(fd);
      std::string reply;
      line.send("ATE0V0\r");
      while (line.receiveLine(reply, 80, 3000) == 0 && reply != "0") {}
      line.send("ATDT5550100\r");
      while (line.receiveLine(reply, 80, 3000) == 0 && reply.empty()) {}
      if (reply == "1") ++connected;
      if (reply == "7") ++busy;
    }
    ::close(fd);
  }
  EXPECT_EQ(busy, 0) << connected << " calls connected";
  EXPECT_GT(connected, 0);
  EXPECT_EQ(stop(), 0);
}

// A buyer who dialled and hung up at once, while the host's thread of that call waits
// for the store (the host's first call takes its number from the store, and a
// transaction of another program holds the database), calls again and gets the host's
// one line: only the connection shows that the last caller is gone, and the call that
// is over holds neither the line nor the address's share of one.
TEST_F(HostProcess, ABuyerCallingAgainWhileTheLastCallWaitsForTheStoreGetsTheLine) {
  start({"--listen", "127.0.0.1:0", "--lines", "1", "--peer-connections", "1"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/orders.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);

  const int first = caller::connectLoopback(port);
  ASSERT_GE(first, 0);
  caller::Port last(first);
  EXPECT_EQ(modemReply(last, "ATE0V0\r"), "0");
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  last.send("ATDT5550100\r");
  ::close(first);

  const int second = caller::connectLoopback(port);
  ASSERT_GE(second, 0);
  {
    caller::Port line(second);
    EXPECT_EQ(modemReply(line, "ATE0V0\r"), "0");
    line.send("ATDT5550100\r");
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string reply;
    while (line.receiveLine(reply, 80, 5000) == 0 && reply.empty()) {}
    EXPECT_EQ(reply, "1") << "CONNECT\n" << readFile(dir + "/host.log");
  }
  ::close(second);
  sqlite3_close(other);
  EXPECT_TRUE(logSays("tcp#1: call ")) << "the first call waited for the store, then went on";
  EXPECT_EQ(stop(), 0);
}

// The inbox shares the process with the lines: 300 slow clients of the inbox from
// 127.0.0.2 leave both the lines and the inbox to a caller from 127.0.0.1, who places an
// order and then finds it on the inbox's page.
TEST_F(HostProcess, SlowInboxClientsLeaveTheLinesAndTheInboxToOthers) {
  start({"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  const int httpPort = inboxPort();
  ASSERT_NE(httpPort, 0) << readFile(dir + "/host.log");
  hosttest::Crowd::Options slow;
  slow.count = 300;
  slow.opening = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  slow.trickle = "X-Slow: 1\r\n";
  slow.every = std::chrono::milliseconds(1000);
  slow.lifetime = std::chrono::milliseconds(20000);
  hosttest::Crowd crowd(httpPort, slow);
  ASSERT_EQ(crowd.connected(), 300);

  const int fd = caller::connectLoopback(port);
  ASSERT_GE(fd, 0);
  std::string ack;
  {
    caller::Port line(fd);
    caller::Timing fast;
    fast.realPauses = false;
    const caller::Result r = caller::placeOrder(line, caller::sampleOrder(), fast);
    EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
    ack = r.ackNumber;
  }
  ::close(fd);
  ASSERT_FALSE(ack.empty());

  const int web = caller::connectLoopback(httpPort);
  ASSERT_GE(web, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(web, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string page;
  for (;;) {
    pollfd p{web, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(web, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    page.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(web);
  EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find(ack), std::string::npos) << "the order on the page";
  EXPECT_GE(crowd.closedByHost(), 284) << "the slow address beyond its share is refused";
}

// The machine-readable inbox of a serving host: /healthz once the lines listen, and
// /metrics counting a caller's order and a second caller answered BUSY while the one
// line was taken.
TEST_F(HostProcess, HealthAndMetricsOfTheServingHost) {
  start({"--listen", "127.0.0.1:0", "--lines", "1", "--http", "127.0.0.1:0"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  const int httpPort = inboxPort();
  ASSERT_NE(httpPort, 0) << readFile(dir + "/host.log");
  httplib::Client web("127.0.0.1", httpPort);
  auto text = [&](const char* path, int status) {
    const auto r = web.Get(path);
    if (!r) return std::string("no answer");
    EXPECT_EQ(r->status, status) << path;
    return r->body;
  };
  EXPECT_EQ(text("/healthz", 200), "store: ok\nlines: 1 listening\n");

  const int first = caller::connectLoopback(port);
  ASSERT_GE(first, 0);
  caller::Port line(first);
  std::string reply;
  line.send("ATE0V0\rATDT1\r");
  line.receiveLine(reply, 80, 3000);  // the echo of the first command
  line.receiveLine(reply, 80, 3000);
  ASSERT_EQ(reply, "0");
  line.receiveLine(reply, 80, 5000);
  ASSERT_EQ(reply.substr(0, 1), "1") << "CONNECT";
  // The line is taken: another address's caller dials and hears BUSY (7).
  const int second = caller::connectLoopback(port, "127.0.0.2");
  ASSERT_GE(second, 0);
  {
    caller::Port other(second);
    other.send("ATE0V0\rATDT1\r");
    other.receiveLine(reply, 80, 3000);
    other.receiveLine(reply, 80, 3000);
    other.receiveLine(reply, 80, 5000);
    EXPECT_EQ(reply, "7") << readFile(dir + "/host.log");
  }
  ::close(second);
  EXPECT_TRUE(waitFor([&] { return text("/metrics", 200).find("\nnebhost_lines_busy 1\n") != std::string::npos; }))
      << text("/metrics", 200);
  ::close(first);
  EXPECT_TRUE(waitFor([&] {
    const std::string m = text("/metrics", 200);
    return m.find("\nnebhost_lines_busy 0\n") != std::string::npos;
  }));
  const std::string metrics = text("/metrics", 200);
  for (const char* figure : {"\nnebhost_lines 1\n", "\nnebhost_busy_answers_total 1\n", "\nnebhost_store_up 1\n",
                             "\nnebhost_calls_total{outcome=\"busy\"} 1\n"})
    EXPECT_NE(metrics.find(figure), std::string::npos) << figure << "\n" << metrics;
}

// A call that falls silent ends with NO CARRIER, and the connection is closed.
TEST_F(HostProcess, CallTimeOutClosesTheConnection) {
  start({"--listen", "127.0.0.1:0", "--call-timeout", "1"});
  const int fd = caller::connectLoopback(tcpPort());
  ASSERT_GE(fd, 0);
  caller::Port line(fd);
  std::string reply;
  line.send("ATE0V0\rATDT1\r");
  line.receiveLine(reply, 80, 3000);  // the echo of the first command
  line.receiveLine(reply, 80, 3000);
  EXPECT_EQ(reply, "0");
  line.receiveLine(reply, 80, 3000);
  EXPECT_EQ(reply, "1");
  EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
  EXPECT_EQ(reply, "3") << "NO CARRIER";
  EXPECT_TRUE(closedByHost(fd, 3000));
  ::close(fd);
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(readFile(dir + "/host.log").find("ended: time-out"), std::string::npos);
}

// SIGTERM stops every line, with calls up on them, and the host exits 0.
TEST_F(HostProcess, SigtermStopsAllLines) {
  const std::string a = dir + "/com1", b = dir + "/com2";
  start({"--pty", a, "--pty", b, "--log", dir + "/own.log"});
  ASSERT_TRUE(waitFor([&] { return ::access(a.c_str(), F_OK) == 0 && ::access(b.c_str(), F_OK) == 0; }));
  std::vector<int> fds;
  for (const std::string& link : {a, b}) {
    const int fd = openPort(link);
    ASSERT_GE(fd, 0);
    caller::Port line(fd);
    std::string reply;
    line.send("ATE0V0\rATDT1\r");
    line.receiveLine(reply, 80, 3000);
    line.receiveLine(reply, 80, 3000);
    line.receiveLine(reply, 80, 3000);
    EXPECT_EQ(reply, "1") << link;
    fds.push_back(fd);
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 3.0);
  for (int fd : fds) ::close(fd);
  const std::string log = readFile(dir + "/own.log");
  EXPECT_NE(log.find("line1: call 1"), std::string::npos) << log;
  EXPECT_NE(log.find("line2: call 2"), std::string::npos) << log;
  int stopped = 0;
  for (auto at = log.find("ended: host-stopped"); at != std::string::npos; at = log.find("ended: host-stopped", at + 1))
    ++stopped;
  EXPECT_EQ(stopped, 2) << "both calls end: " << log;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/own.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log file is the host's own";
}

// A start that fails on a line says so under the program's name and leaves no database.
TEST_F(HostProcess, FailedStartCreatesNoDatabase) {
  start({"--pty", dir + "/no/such/dir/com1"});
  EXPECT_EQ(host->waitExit(), 1);
  EXPECT_EQ(readFile(dir + "/host.log").rfind("nebhost: ", 0), 0u) << readFile(dir + "/host.log");
  EXPECT_NE(::access((dir + "/orders.db").c_str(), F_OK), 0) << "no database file";
}

// A program that opens the pty exclusively keeps it so for as long as it holds
// it (a second program cannot open it during a call); once it has closed the
// line the flag is cleared for the next program, and a call it left is ended.
TEST_F(HostProcess, PtyStaysExclusiveWhileHeld) {
  const std::string link = dir + "/com1";
  start({"--pty", link});
  ASSERT_TRUE(waitFor([&] { return ::access(link.c_str(), F_OK) == 0; }));
  const int fd = openPort(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
  {
    caller::Port line(fd);
    std::string reply;
    line.send("ATE0V0\rATDT1\r");
    line.receiveLine(reply, 80, 3000);
    line.receiveLine(reply, 80, 3000);
    line.receiveLine(reply, 80, 3000);
    EXPECT_EQ(reply, "1");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the host's housekeeping ran twice
  int exclusive = -1;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "still held: still exclusive";
  ::close(fd);
  ASSERT_TRUE(logSays("the program closed")) << readFile(dir + "/host.log");
  const int again = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  exclusive = -1;
  ASSERT_EQ(::ioctl(again, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "closed: free for the next program";
  ::close(again);
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(readFile(dir + "/host.log").find("call 1 ended: line-closed"), std::string::npos)
      << readFile(dir + "/host.log");
}

// A --device line is held as the order program holds its port: flock, TIOCEXCL
// and a UUCP lock file with the host's pid; a stale lock file is replaced, a
// live one keeps the host off the device. A pty's slave stands in for the device.
TEST_F(HostProcess, DeviceIsLockedLikeTheProgramsPort) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char slave[128];
  ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
  const std::string lockDir = dir + "/lock";
  ASSERT_EQ(::mkdir(lockDir.c_str(), 0755), 0);
  std::string name = std::string(slave).substr(5);
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string lockFile = lockDir + "/LCK.." + name;
  {
    std::ofstream stale(lockFile);
    stale << "    999999\n";  // no such process
  }
  {
    const EnvGuard lock("NEB_LOCK_DIR", lockDir);
    start({"--device", slave});
  }
  ASSERT_TRUE(logSays("serving device:")) << readFile(dir + "/host.log");
  char hostPid[16];
  std::snprintf(hostPid, sizeof hostPid, "%10d\n", static_cast<int>(pid()));
  EXPECT_TRUE(waitFor([&] { return readFile(lockFile) == hostPid; })) << "'" << readFile(lockFile) << "'";
  const int other = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the host holds the flock";
  int exclusive = -1;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  ::close(other);
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(::access(lockFile.c_str(), F_OK), 0) << "the lock file goes with the host";

  // A lock file of a live process (this test) keeps the host off the device.
  {
    std::ofstream live(lockFile);
    live << pid_t{0} + ::getpid() << "\n";
  }
  {
    const EnvGuard lock("NEB_LOCK_DIR", lockDir);
    start({"--device", slave});
  }
  EXPECT_EQ(host->waitExit(), 1);
  EXPECT_NE(readFile(dir + "/host.log").find("is in use by process " + std::to_string(::getpid())), std::string::npos)
      << readFile(dir + "/host.log");
  ::close(master);
}

// A device named through a link is locked under both names, as the order
// program locks its port; a signal that ends the host without its own way out
// (SIGUSR1 here, as SIGQUIT or SIGALRM would) runs no destructor, and the lock
// files go all the same.
TEST_F(HostProcess, ASignalThatEndsTheHostTakesItsDeviceLocksAway) {
  const PtyPair pty;
  const std::string lockDir = dir + "/lock", link = dir + "/modem";
  ASSERT_EQ(::mkdir(lockDir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  std::string name = pty.slavePath().substr(5);
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string deviceLock = lockDir + "/LCK.." + name, linkLock = lockDir + "/LCK..modem";
  {
    const EnvGuard lock("NEB_LOCK_DIR", lockDir);
    start({"--device", link});
  }
  ASSERT_TRUE(logSays("serving device:")) << readFile(dir + "/host.log");
  char hostPid[16];
  std::snprintf(hostPid, sizeof hostPid, "%10d\n", static_cast<int>(pid()));
  EXPECT_TRUE(waitFor([&] { return readFile(deviceLock) == hostPid && readFile(linkLock) == hostPid; }))
      << "'" << readFile(deviceLock) << "' '" << readFile(linkLock) << "'";
  host->stop(SIGUSR1);
  const int status = host->waitStatus();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << "status " << status;
  EXPECT_NE(::access(deviceLock.c_str(), F_OK), 0);
  EXPECT_NE(::access(linkLock.c_str(), F_OK), 0);
}

// logrotate moves the log away and sends SIGHUP: the host opens --log again
// under its name and goes on as it was (its calls, its numbering); the next
// call is logged in the new file only. SIGINT still stops it.
TEST_F(HostProcess, SighupReopensTheLogAndChangesNothingElse) {
  const std::string logPath = dir + "/own.log", moved = dir + "/own.log.1";
  start({"--listen", "127.0.0.1:0", "--log", logPath});
  int port = 0;
  ASSERT_TRUE(waitFor([&] {
    const std::string log = readFile(logPath);
    const auto at = log.find("serving tcp:127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(log.c_str() + at + 22);
    return port != 0;
  })) << readFile(dir + "/host.log");
  const caller::Result first = placeOrder(port, 1);
  ASSERT_TRUE(first.ok) << first.failure;
  ASSERT_TRUE(waitFor([&] { return readFile(logPath).find("call 1 ended") != std::string::npos; }));
  ASSERT_EQ(::rename(logPath.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::kill(pid(), SIGHUP), 0);
  ASSERT_TRUE(waitFor([&] { return readFile(logPath).find("log reopened") != std::string::npos; }))
      << "old: " << readFile(moved) << "\nstderr: " << readFile(dir + "/host.log");
  const caller::Result second = placeOrder(port, 2);
  ASSERT_TRUE(second.ok) << second.failure;
  EXPECT_EQ(first.ackNumber, "NEB000000001");
  EXPECT_EQ(second.ackNumber, "NEB000000002") << "the same store, numbering on";
  ASSERT_TRUE(waitFor([&] { return readFile(logPath).find("call 2 ended") != std::string::npos; }));
  EXPECT_EQ(stop(SIGINT), 0);
  const std::string before = readFile(moved), after = readFile(logPath);
  EXPECT_NE(before.find("call 1 ended"), std::string::npos) << before;
  EXPECT_EQ(before.find("call 2"), std::string::npos) << "the second call is not in the moved file: " << before;
  EXPECT_NE(after.find("tcp#2: call 2 on tcp:127.0.0.1:"), std::string::npos) << after;
  EXPECT_EQ(after.find("call 1"), std::string::npos) << after;
  EXPECT_NE(after.find("stopped"), std::string::npos) << after;
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new log file is the host's own as well";
}

// Every log line opens with its time in UTC, "2027-01-02T09:15:29.194Z", whatever
// the local zone; not when standard error is the journal's stream (JOURNAL_STREAM
// names it), which stamps each line itself.
TEST_F(HostProcess, LogLinesAreStampedInUtcUnlessTheJournalTakesThem) {
  const std::string stderrPath = dir + "/host.log", other = dir + "/other";
  for (const std::string& path : {stderrPath, other}) std::ofstream created(path);
  auto streamOf = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const struct {
    const char* what;
    std::string journalStream;
    bool ownLog;
    bool stamped;
  } cases[] = {
      {"no journal", "", false, true},
      {"standard error is the journal", streamOf(stderrPath), false, false},
      {"the journal's stream is another file", streamOf(other), false, true},
      {"a --log file, standard error the journal", streamOf(stderrPath), true, true},
  };
  const std::regex stamp(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}Z [^ ])");
  const EnvGuard tz("TZ", "NEB-5");  // five hours east of UTC: a local time would show
  EnvGuard journal("JOURNAL_STREAM", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal.set(c.journalStream.empty() ? std::nullopt : std::optional<std::string>(c.journalStream));
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    if (c.ownLog) args.insert(args.end(), {"--log", dir + "/own.log"});
    const std::string logPath = c.ownLog ? dir + "/own.log" : stderrPath;
    std::ofstream emptied(logPath);  // the same file: the journal's stream names its inode
    emptied.close();
    start(args);
    ASSERT_TRUE(waitFor([&] { return readFile(logPath).find("serving tcp:") != std::string::npos; }))
        << readFile(stderrPath);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(stop(), 0);
    std::istringstream lines(readFile(logPath));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      std::smatch m;
      const bool hasStamp = std::regex_search(line, m, stamp);
      EXPECT_EQ(hasStamp, c.stamped) << line;
      if (!c.stamped) {
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line[0]))) << "the event's text opens the line: " << line;
        continue;
      }
      if (!hasStamp) continue;
      std::tm t{};
      t.tm_year = std::stoi(m[1]) - 1900;
      t.tm_mon = std::stoi(m[2]) - 1;
      t.tm_mday = std::stoi(m[3]);
      t.tm_hour = std::stoi(m[4]);
      t.tm_min = std::stoi(m[5]);
      t.tm_sec = std::stoi(m[6]);
      EXPECT_LE(std::abs(static_cast<long>(::timegm(&t) - now)), 60L) << "read as UTC, the stamp is now: " << line;
    }
    EXPECT_GE(count, 3) << "the store, the listener and the stop are logged";
  }
}

}  // namespace

namespace {

// Each thread of process `pid` and the times it has gone to sleep and been woken so far.
std::map<std::string, long> contextSwitches(pid_t pid) {
  std::map<std::string, long> switches;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    long count = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) count += std::atol(line.c_str() + line.find(':') + 1);
    switches[task.path().filename().string()] = count;
  }
  return switches;
}

std::string describeSwitches(const std::map<std::string, long>& switches) {
  std::string text;
  for (const auto& [task, count] : switches) text += task + ":" + std::to_string(count) + " ";
  return text;
}

}  // namespace

// An idle host sleeps: no thread of it wakes while nothing comes, neither the
// one that waits for signals, nor a line's (a pseudo-terminal's, a listener's,
// the inbox's), nor the log's or the store's, after a call as before it.
TEST_F(HostProcess, IdleHostWakesForNothing) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"two pseudo-terminals", {"--pty", "com1", "--pty", "com2"}},
      {"a TCP listener and the inbox", {"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--lines", "8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a.rfind("com", 0) == 0) a = dir + "/" + a;
    std::ofstream emptied(dir + "/host.log");
    emptied.close();
    start(args);
    ASSERT_TRUE(logSays("serving ")) << readFile(dir + "/host.log");
    if (args[0] == "--listen") {
      const caller::Result r = placeOrder(tcpPort());
      EXPECT_TRUE(r.ok) << r.failure;
      ASSERT_TRUE(logSays("ended: line-closed"));
    } else {
      const int fd = openPort(args[1]);
      ASSERT_GE(fd, 0);
      caller::Port line(fd);
      std::string reply;
      line.send("ATE0V0\rATDT1\r");
      for (int i = 0; i < 3; ++i) line.receiveLine(reply, 80, 3000);
      EXPECT_EQ(reply, "1");
      ::close(fd);
      ASSERT_TRUE(logSays("the program closed"));
    }
    // What a call leaves behind is written well within this (the store's writes that
    // wait for company wait a quarter of a second; the log's, a twentieth).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto before = contextSwitches(pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto after = contextSwitches(pid());
    EXPECT_GT(before.size(), 2u);
    EXPECT_EQ(describeSwitches(after), describeSwitches(before)) << "thread:switches, 1.5 s apart";
    EXPECT_EQ(stop(), 0);
  }
}

// A stop ends the calls whose threads sleep in the read of their connection, at once.
TEST_F(HostProcess, SigtermEndsCallsThatWaitForTheirCaller) {
  start({"--listen", "127.0.0.1:0", "--lines", "3", "--peer-connections", "2"});
  const int port = tcpPort();
  ASSERT_NE(port, 0);
  std::vector<int> fds;
  for (int i = 0; i < 2; ++i) {
    const int fd = caller::connectLoopback(port);
    ASSERT_GE(fd, 0);
    caller::Port line(fd);
    std::string reply;
    line.send("ATE0V0\rATDT1\r");
    for (int k = 0; k < 3; ++k) line.receiveLine(reply, 80, 3000);
    EXPECT_EQ(reply, "1") << "connected";
    fds.push_back(fd);
  }
  ASSERT_TRUE(logSays("call 2 on"));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 3.0);
  for (int fd : fds) ::close(fd);
  const std::string log = readFile(dir + "/host.log");
  int stopped = 0;
  for (auto at = log.find("ended: host-stopped"); at != std::string::npos; at = log.find("ended: host-stopped", at + 1))
    ++stopped;
  EXPECT_EQ(stopped, 2) << log;
}

// nebhost --backup copies the store while callers go on placing orders: the copy
// is a store of its own (one file, mode 0600) that lists every order acknowledged
// before the backup began. An existing file is not replaced; a PostgreSQL store
// is pg_dump's.
TEST_F(HostProcess, BackupUnderLoadHoldsEveryOrderAcknowledgedBeforeIt) {
  // Lines to spare: a caller's next call may come before the host has seen it hang up.
  start({"--listen", "127.0.0.1:0", "--lines", "8", "--peer-connections", "8"});
  const int port = tcpPort();
  ASSERT_NE(port, 0) << readFile(dir + "/host.log");
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::string firstFailure;
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&, c] {
      for (int i = 0; !done && i < 2000; ++i) {
        const caller::Result r = placeOrder(port, (c * 10 + i) % 100);
        std::lock_guard lock(mutex);
        if (!r.ok) {
          if (failed++ == 0) firstFailure = r.failure;
          continue;
        }
        acknowledged.push_back(r.ackNumber);
      }
    });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return acknowledged.size();
  };
  ASSERT_TRUE(waitFor([&] { return count() >= 30; })) << readFile(dir + "/host.log");
  std::vector<std::string> before;
  {
    std::lock_guard lock(mutex);
    before = acknowledged;
  }
  const std::string backup = dir + "/backup.db";
  const std::string said =
      runAndCapture(hostBinary + " --backup '" + backup + "' --db '" + dir + "/orders.db' 2>&1; echo \"exit $?\"");
  const std::size_t afterBackup = count();
  // The callers go on for a moment after it: the backup held nothing up.
  EXPECT_TRUE(waitFor([&] { return count() >= afterBackup + 10; }));
  done = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed, 0) << firstFailure << "\n" << readFile(dir + "/host.log");
  EXPECT_NE(said.find(" copied from "), std::string::npos) << said;
  EXPECT_NE(said.find("exit 0"), std::string::npos) << said;
  EXPECT_EQ(stop(), 0);

  auto listBackup = [&](const char* how) { return runAndCapture(hostBinary + " " + how + " --db '" + backup + "'"); };
  const std::string json = listBackup("--json");
  for (const std::string& ack : before) EXPECT_NE(json.find("\"" + ack + "\""), std::string::npos) << ack;
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy holds the buyers' addresses";
  for (const char* other : {".partial", "-wal", "-journal"})
    EXPECT_NE(::access((backup + other).c_str(), F_OK), 0) << "the copy is one file; no " << other;
  const std::string integrity =
      runAndCapture("sqlite3 '" + backup + "' 'PRAGMA integrity_check' 2>&1 || echo 'no sqlite3 shell'");
  if (integrity.find("no sqlite3 shell") == std::string::npos) {
    EXPECT_EQ(integrity, "ok\n");
  }

  const struct {
    const char* what;
    std::string args, says;
  } refused[] = {
      {"an existing file", "--backup '" + backup + "' --db '" + dir + "/orders.db'", "exists"},
      {"a PostgreSQL store", "--backup '" + dir + "/pg.db' --db 'postgresql://seller@127.0.0.1:1/neb'", "pg_dump"},
      {"a file without the host's tables", "--backup '" + dir + "/x.db' --db '" + dir + "/host.log'", ""},
  };
  const std::string listed = listBackup("--csv");
  for (const auto& r : refused) {
    const std::string out = runAndCapture(hostBinary + " " + r.args + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 1"), std::string::npos) << r.what << ": " << out;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.what << ": " << out;
  }
  EXPECT_EQ(listBackup("--csv"), listed) << "the existing copy is left as it was";
  EXPECT_NE(::access((dir + "/pg.db").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir + "/x.db").c_str(), F_OK), 0);
}

// Under systemd (Type=notify) the host says READY=1 once its lines listen, with
// a status line that names them, and STOPPING=1 when asked to stop.
TEST_F(HostProcess, TellsTheServiceManagerWhenItsLinesListen) {
  const std::string socketPath = dir + "/notify";
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto next = [&] {
    pollfd p{notify, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::string("(nothing within 5 s)");
    char text[512];
    const ssize_t n = ::recv(notify, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  };
  {
    const EnvGuard notifySocket("NOTIFY_SOCKET", socketPath);
    start({"--listen", "127.0.0.1:0"});
  }
  const std::string ready = next();
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
  const auto at = ready.find("tcp:127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << ready;
  const int port = std::atoi(ready.c_str() + at + 14);
  EXPECT_EQ(port, tcpPort()) << "the status names the listener";
  const int fd = caller::connectLoopback(port);
  EXPECT_GE(fd, 0) << "the line listens once the host says it is ready";
  if (fd >= 0) ::close(fd);
  ASSERT_EQ(::kill(pid(), SIGTERM), 0);
  EXPECT_EQ(next().rfind("STOPPING=1", 0), 0u);
  EXPECT_EQ(stop(), 0);
  ::close(notify);
}
