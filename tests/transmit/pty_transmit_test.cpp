// Whole transmissions over a real pseudo-terminal on real time: the termios
// device, the driver's time-outs in real milliseconds and a peer thread that
// plays the modem and the host.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "env_guard.h"
#include "program_state.h"
#include "pty_pair.h"
#include "transmit/transmit_sequence.h"
#include "transmit_test_support.h"

namespace {

std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs a ModemHostPeer on the master side of a pty in a thread of its own.
class PtyPeer final : public ReplySink {
 public:
  explicit PtyPeer(ModemHostPeer& peer) : peer_(peer), thread_([this] { run(); }) {}
  ~PtyPeer() override { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& slavePath() const { return pty_.slavePath(); }
  // Called from the peer thread only.
  void deliver(std::string_view bytes, std::int64_t atMs) override { queue_.push_back({atMs, std::string(bytes)}); }

  // Time at which each byte arrived from the program (read after stop()).
  std::vector<std::pair<std::int64_t, std::uint8_t>> arrivals;

 private:
  void run() {
    while (!stop_) {
      std::int64_t now = steadyMs();
      while (!queue_.empty() && queue_.front().first <= now) {
        pty_.write(queue_.front().second);
        queue_.erase(queue_.begin());
      }
      int waitMs = 20;
      if (!queue_.empty()) waitMs = static_cast<int>(std::clamp<std::int64_t>(queue_.front().first - now, 0, 20));
      pollfd p{pty_.masterFd(), POLLIN, 0};
      int r = ::poll(&p, 1, waitMs);
      if (r > 0 && (p.revents & POLLIN) != 0) {
        char buf[256];
        ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
          arrivals.push_back({steadyMs(), static_cast<std::uint8_t>(buf[i])});
          peer_.received(static_cast<std::uint8_t>(buf[i]), steadyMs(), *this);
        }
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (r > 0) {
        // No slave open (before the open, after the close): nothing to read.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  ModemHostPeer& peer_;
  PtyPair pty_;
  std::vector<std::pair<std::int64_t, std::string>> queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PtyTransmit : public ::testing::Test {
 protected:
  void SetUp() override {
    term.promptsOnly = true;
    term.repeatAnswer = key::Enter;
    setTerminal(&term);
    setClock(nullptr);
    setSerialDevice(nullptr);
    resetProgramState();
    fillCompleteOrder(order);
    order.setup.baudChoice = 3;
    term.keys = {key::Down, key::Enter};
  }
  void TearDown() override {
    comClose();
    setTerminal(nullptr);
  }
  FakeTerminal term;
  ModemHostPeer peer;
};

TEST_F(PtyTransmit, SucceedsOverARealLine) {
  std::int64_t elapsed = 0;
  {
    PtyPeer line(peer);
    const EnvGuard com1("NEB_COM1", line.slavePath());
    const std::int64_t start = steadyMs();
    runTransmit();
    elapsed = steadyMs() - start;
  }
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(term.alerts[0].lines,
            (std::vector<std::string>{"Acknowledgement number is: A1B2C3", "Order successfully transmitted to NEB"}));
  EXPECT_EQ(peer.frames.size(), 17u);
  EXPECT_EQ(peer.acksFromSystem, 1);
  EXPECT_EQ(peer.eots, 1);
  EXPECT_EQ(peer.commands.back(), "ATH0");
  EXPECT_EQ(order.transmitSeq, 1);
  EXPECT_EQ(comClose(), comm::NotInitialized);
  // Two pauses of up to 1 s, then the hang-up's 2 s silence, guards of 1 to 2
  // s before and after "+++" (the first at least 2 s after EOT), the modem's
  // 1 s guard and a pause of up to 1 s: the time of day counts the pauses.
  const std::int64_t shortest = ticksToMs(36) + 1000 + 1000 + 1000;
  const std::int64_t longest = 1000 + 1000 + ticksToMs(36) + 2000 + 1000 + 2000 + 1000;
  EXPECT_GE(elapsed, shortest - 20);
  EXPECT_LT(elapsed, longest + 1500);
}

// A line that does not drain (its buffer full before the call, a peer that
// never reads): the first modem command times out, step 2 ends with its
// alert, and the port is closed and free again.
TEST_F(PtyTransmit, ALineThatDoesNotDrainEndsAtProgramModem) {
  PtyPair pty;
  ASSERT_GT(pty.jamSlaveOutput(), 0u);
  const EnvGuard com1("NEB_COM1", pty.slavePath());
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(term.alerts[0].lines, (std::vector<std::string>{"Modem failed to accept configuration command.",
                                                            "Check modem cables and power (external modem).",
                                                            "Also check Baud Rate and Port settings in Setup."}));
  EXPECT_EQ(order.transmitSeq, 0);
  EXPECT_EQ(comClose(), comm::NotInitialized);
  EXPECT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError);
}

// The port alert names the device and why it would not open, on a third
// line that stays inside the box's 76 columns.
TEST_F(PtyTransmit, PortThatWillNotOpenSaysWhy) {
  const std::string longName = "/tmp/no-such-folder-for-neb/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  struct Case {
    std::string path, third;
  };
  const Case cases[] = {
      {"/tmp/no-such-folder-for-neb/ttyS0", "/tmp/no-such-folder-for-neb/ttyS0: no such device"},
      {"/dev/null", "/dev/null: not a serial device"},
      {"/dev/tty", "/dev/tty: this program's own terminal"},
      {longName, "..." + longName.substr(longName.size() - 57) + ": no such device"},
  };
  EnvGuard com1("NEB_COM1", std::nullopt);
  for (const Case& c : cases) {
    com1.set(c.path);
    term.alerts.clear();
    term.keys = {key::Down, key::Enter};
    runTransmit();
    ASSERT_EQ(term.alerts.size(), 1u) << c.path;
    EXPECT_EQ(term.alerts[0].lines,
              (std::vector<std::string>{"Invalid Port Number", "Check Port number in Setup", c.third}))
        << c.path;
    // The box: 76 characters at most between its frames, centred, on screen.
    const ScreenImage& img = term.alerts[0].screen;
    int left = -1, right = -1;
    for (int col = 0; col < kScreenCols; ++col) {
      if (img.at(13, col).ch != 0xBA) continue;
      if (left < 0)
        left = col;
      else
        right = col;
    }
    EXPECT_LE(right - left - 1, 76) << c.path;
    EXPECT_GE(left, 1) << c.path;
    EXPECT_EQ(order.transmitSeq, 0);
  }
  EXPECT_EQ(comClose(), comm::NotInitialized);
}

}  // namespace
