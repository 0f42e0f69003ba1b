// Waits of the real lines that end for something besides the line: a key on
// the keyboard's descriptor, a time, a signal, and a watch that gives up a
// network connection that does not come.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "case_name.h"
#include "loopback_server.h"
#include "platform/port/socket_serial_device.h"
#include "platform/port/termios_serial_device.h"
#include "platform/signal_wake.h"
#include "platform/wait_wake.h"
#include "pty_pair.h"
#include "wait_until.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A loopback listener that never says a word. With a full queue (one
// connection waits in it, never accepted) a connection to it is never made;
// otherwise the kernel makes it and nothing ever comes on it.
class SilentListener {
 public:
  explicit SilentListener(bool queueFull) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, queueFull ? 0 : 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(a.sin_port);
    if (queueFull) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no filler");
    }
  }
  ~SilentListener() {
    if (filler_ >= 0) ::close(filler_);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// A pipe standing for the keyboard: press() makes its descriptor readable.
class Keyboard {
 public:
  Keyboard() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    in_ = ends[0];
    out_ = ends[1];
  }
  ~Keyboard() {
    if (presser_.joinable()) presser_.join();
    ::close(in_);
    ::close(out_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  int fd() const { return in_; }
  void press() { (void)!::write(out_, "k", 1); }
  void pressAfter(milliseconds delay) {
    presser_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      press();
    });
  }
  // Takes a pressed key; false when none was pressed.
  bool take() {
    char k = 0;
    return ::read(in_, &k, 1) == 1;
  }

 private:
  int in_ = -1;
  int out_ = -1;
  std::thread presser_;
};

// SIGUSR1 wakes the waits, as the program's own handlers do (signal_wake.h).
class WakingSignal {
 public:
  WakingSignal() {
    openSignalWake();
    struct sigaction sa {};
    sa.sa_handler = [](int) { wakeFromSignal(); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old_);
  }
  ~WakingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }
  WakingSignal(const WakingSignal&) = delete;
  WakingSignal& operator=(const WakingSignal&) = delete;

 private:
  struct sigaction old_ {};
};

double msSince(steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
}

struct GiveUpCase {
  const char* scheme;
  bool queueFull;  // the connection itself never comes; else the TLS handshake is never answered
  bool byKey;      // the watch gives up at a key; else at its third wake, 100 ms apart
};

std::string giveUpName(const ::testing::TestParamInfo<GiveUpCase>& info) {
  const GiveUpCase& c = info.param;
  return caseName(std::string(c.scheme) + (c.queueFull ? " never connected" : " handshake unanswered") +
                  (c.byKey ? " key" : " wakes"));
}

class ConnectGivenUp : public ::testing::TestWithParam<GiveUpCase> {};

// The connection is given up at once when the watch says so, long before the
// ten seconds that an unanswered connection is waited for.
TEST_P(ConnectGivenUp, EndsTheOpenAsCancelled) {
  const GiveUpCase& c = GetParam();
  SilentListener host(c.queueFull);
  Keyboard keyboard;
  int awakes = 0;
  WaitHook watch;
  // From before the key's thread starts: its 300 ms count from then, not from the open.
  const auto start = steady_clock::now();
  if (c.byKey) {
    watch.wake = [&] { return WaitWake{keyboard.fd(), -1}; };
    watch.awake = [&] {
      ++awakes;
      return keyboard.take();
    };
    keyboard.pressAfter(milliseconds(300));
  } else {
    watch.wake = [] { return WaitWake{-1, 100}; };
    watch.awake = [&] { return ++awakes == 3; };
  }
  SocketSerialDevice device;
  EXPECT_FALSE(device.open(host.url(c.scheme), 2400, watch));
  const double ms = msSince(start);
  EXPECT_EQ(device.openFailure(), "cancelled");
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(awakes, c.byKey ? 1 : 3);
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 0.5 * SocketSerialDevice::kConnectTimeoutMs);
}

const GiveUpCase kGiveUps[] = {
    {"tls", true, true}, {"tls", false, true}, {"tls", false, false}, {"tcp", true, true}, {"tcp", true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ConnectGivenUp, ::testing::ValuesIn(kGiveUps), giveUpName);

// Wakes that the watch does not give up on leave the connection as it was.
TEST(ConnectWatched, WakesThatDoNotGiveUpLeaveTheConnectionAlone) {
  LoopbackServer server([](LoopbackPeer& peer) {
    if (peer.read(1, 2000) == "?") peer.write("!");
  });
  int awakes = 0;
  WaitHook watch;
  watch.wake = [] { return WaitWake{-1, 0}; };
  watch.awake = [&] { return ++awakes < 0; };
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(server.url("tcp"), 2400, watch)) << device.openFailure();
  const std::uint8_t ask = '?';
  ASSERT_EQ(device.write(&ask, 1, 1000), WriteResult::Written);
  EXPECT_EQ(device.readByte(2000), '!');
}

// The two real lines, each with a peer that can send it a byte.
struct LineUnderTest {
  virtual ~LineUnderTest() = default;
  virtual SerialDevice& device() = 0;
  virtual void send(const std::string& bytes) = 0;
};

struct PtyLine final : LineUnderTest {
  PtyLine() { EXPECT_TRUE(line.open(pty.slavePath(), 2400)); }
  SerialDevice& device() override { return line; }
  void send(const std::string& bytes) override { pty.write(bytes); }
  PtyPair pty;
  TermiosSerialDevice line;
};

struct TcpLine final : LineUnderTest {
  TcpLine()
      : server([this](LoopbackPeer& peer) {
          for (;;) {
            const std::string asked = peer.read(16, 100);
            if (!asked.empty()) peer.write(asked);
            if (done) return;
          }
        }) {
    EXPECT_TRUE(line.open(server.url("tcp"), 2400)) << line.openFailure();
  }
  ~TcpLine() override {
    done = true;
    line.close();
  }
  SerialDevice& device() override { return line; }
  // The server sends back what it is sent.
  void send(const std::string& bytes) override {
    ASSERT_EQ(line.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1000),
              WriteResult::Written);
  }
  std::atomic<bool> done{false};
  LoopbackServer server;
  SocketSerialDevice line;
};

class ReadWake : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      line = std::make_unique<TcpLine>();
    else
      line = std::make_unique<PtyLine>();
  }
  std::unique_ptr<LineUnderTest> line;
};

// A read waits for the line, the keyboard's descriptor, a time and a signal
// at once, and tells which came: a byte, or kWoken. A byte that is there wins.
TEST_P(ReadWake, EndsForTheFirstOfTheLineAKeyATimeOrASignal) {
  SerialDevice& device = line->device();
  Keyboard keyboard;
  const WakingSignal signal;

  // The time is taken before the key's thread starts, which may run first.
  auto start = steady_clock::now();
  keyboard.pressAfter(milliseconds(100));
  EXPECT_EQ(device.readByte(5000, WaitWake{keyboard.fd(), -1}), kWoken);
  EXPECT_GE(msSince(start), 90);
  EXPECT_LT(msSince(start), 2500);
  ASSERT_TRUE(keyboard.take());

  start = steady_clock::now();
  EXPECT_EQ(device.readByte(5000, WaitWake{keyboard.fd(), 100}), kWoken);
  EXPECT_GE(msSince(start), 99);
  EXPECT_LT(msSince(start), 2500);

  // A signal that came just before the wait began still ends it.
  ::raise(SIGUSR1);
  start = steady_clock::now();
  EXPECT_EQ(device.readByte(5000, WaitWake{}), kWoken);
  EXPECT_LT(msSince(start), 2500);

  line->send("Z");
  EXPECT_EQ(device.readByte(2000, WaitWake{keyboard.fd(), -1}), 'Z');  // the signal's wake was taken
  line->send("Y");
  ASSERT_TRUE(waitUntil([&] { return device.byteWaiting(); }));  // a wake that ends the wait at once finds it
  EXPECT_EQ(device.readByte(2000, WaitWake{-1, 0}), 'Y');
  EXPECT_EQ(device.readByte(50, WaitWake{}), -1);  // nothing else: the time-out
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadWake, ::testing::Values(false, true),
                         [](const auto& tp) { return std::string(tp.param ? "Tcp" : "Pty"); });

// A wait that does not watch signals (a send to a line that takes no more)
// leaves a signal's wake for the wait on the line that follows.
TEST(SignalWake, IsLeftByAWaitThatDoesNotWatchSignals) {
  PtyLine line;
  const WakingSignal signal;
  ::raise(SIGUSR1);
  WaitWake noSignals;
  noSignals.signals = false;
  EXPECT_EQ(pollWithWake(-1, 0, steady_clock::now() + milliseconds(50), noSignals), PollResult::TimedOut);
  const auto start = steady_clock::now();
  EXPECT_EQ(line.line.readByte(5000, WaitWake{}), kWoken);
  EXPECT_LT(msSince(start), 2500);
}

// A line that has gone waits out its time-out as a silent one does, and a
// wake ends that wait too.
TEST(ReadWakeOnAGoneLine, EndsAtTheWake) {
  PtyLine line;
  line.pty.closeMaster();
  const auto start = steady_clock::now();
  EXPECT_EQ(line.line.readByte(5000, WaitWake{-1, 100}), kWoken);
  EXPECT_GE(msSince(start), 99);
  EXPECT_LT(msSince(start), 2500);
  EXPECT_EQ(line.line.modemStatus(), 0);
}

}  // namespace
