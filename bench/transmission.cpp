// A whole transmission of a full order over a real pty to a peer thread that
// plays the Hayes modem and the seller's host: answering at once, started at
// four phases of the real-time clock's second, and paced to 2400 bit/s (240
// bytes a second both ways). Prints the wall time against the bounds the
// protocol sets (line time of every byte plus the pauses and guard times of
// the sequence) and the CPU time used.
//
// The pauses count seconds of the time of day: pauseForKey(n) ends at the
// n-th change of the second, so it lasts between n-1 and n seconds. The
// bounds are the shortest and the longest sum of the pauses; the average
// takes each pause at a random phase (n - 0.5 s). In the sequence the phases
// are not independent (a pause that starts right after another ended starts
// just after a change of the second and lasts nearly its full n seconds), so
// a run's wall time depends on the phase at which it starts; the four phased
// runs show that spread and its mean.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "fake_terminal.h"
#include "order/order_record.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/terminal.h"
#include "runtime/screen.h"
#include "sample_order.h"
#include "serial/com_driver.h"
#include "transmit/transmit_sequence.h"
#include "transmit/transmit_state.h"

namespace {

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double cpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void sleepSeconds(double s) {
  if (s <= 0) return;
  timespec ts{static_cast<time_t>(s), static_cast<long>((s - std::floor(s)) * 1e9)};
  ppoll(nullptr, 0, &ts, nullptr);
}

char checkChar(const std::string& s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  return static_cast<char>((sum & 0xFF) | 0x80);
}

// The modem and host on the pty master. With a byte rate, every byte the
// program writes counts as received one byte time after the one before it,
// and every byte sent back leaves at that rate; times follow an ideal
// schedule, so a late wake-up does not add up.
class LinePeer {
 public:
  LinePeer(double bytesPerSecond) : byteTime_(bytesPerSecond > 0 ? 1.0 / bytesPerSecond : 0) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
      std::perror("pty");
      std::exit(2);
    }
    slave_ = name;
    thread_ = std::thread([this] { run(); });
  }
  ~LinePeer() {
    stop_ = true;
    thread_.join();
    close(master_);
  }
  const std::string& slavePath() const { return slave_; }
  std::size_t bytesFromProgram() const { return fromProgram_; }
  std::size_t bytesToProgram() const { return toProgram_; }

 private:
  void run() {
    while (!stop_) {
      double now = nowSeconds();
      while (!rx_.empty() && rx_.front().first <= now) {
        handle(rx_.front().second, rx_.front().first);
        rx_.pop_front();
      }
      std::string out;
      while (!tx_.empty() && tx_.front().first <= now) {
        out.push_back(tx_.front().second);
        tx_.pop_front();
      }
      if (!out.empty()) {
        if (write(master_, out.data(), out.size()) > 0) toProgram_ += out.size();
      }
      double next = now + 0.05;
      if (!rx_.empty()) next = std::min(next, rx_.front().first);
      if (!tx_.empty()) next = std::min(next, tx_.front().first);
      double wait = std::max(0.0, next - nowSeconds());
      timespec ts{static_cast<time_t>(wait), static_cast<long>((wait - std::floor(wait)) * 1e9)};
      pollfd p{master_, POLLIN, 0};
      int r = ppoll(&p, 1, &ts, nullptr);
      if (r > 0 && (p.revents & POLLIN) != 0) {
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        double t = nowSeconds();
        for (ssize_t i = 0; i < n; ++i) {
          rxDone_ = std::max(rxDone_, t) + byteTime_;
          rx_.push_back({rxDone_, buf[i]});
          ++fromProgram_;
        }
        if (n <= 0) sleepSeconds(0.005);
      } else if (r > 0) {
        sleepSeconds(0.005);  // no slave open yet or any more
      }
    }
  }

  void send(const std::string& bytes, double earliest) {
    for (char c : bytes) {
      txDone_ = std::max(txDone_, earliest) + byteTime_;
      tx_.push_back({txDone_, c});
    }
  }

  void handle(char c, double at) {
    if (!onLine_) {
      if (c == '\n') return;
      if (c != '\r') {
        line_.push_back(c);
        return;
      }
      std::string cmd;
      for (char k : line_)
        if (k != ' ') cmd.push_back(k);
      line_.clear();
      if (cmd.rfind("ATD", 0) == 0) {
        send("1\r", at);
        onLine_ = true;
      } else if (cmd.rfind("AT", 0) == 0) {
        send("0\r", at);
      }
      return;
    }
    if (inFrame_) {
      if (c == '\n') {
        inFrame_ = false;
        send("\x06", at);
      }
      return;
    }
    if (c == '+') {
      if (++plus_ == 3) {
        plus_ = 0;
        onLine_ = false;
        send("0\r", at + kModemGuard);  // the modem's own guard time after "+++"
      }
      return;
    }
    plus_ = 0;
    switch (c) {
      case 28: send("\x1c", at); break;
      case 17:
        send("\x12", at);
        inFrame_ = true;
        break;
      case 19: {
        std::string number = "NEB00012345";
        send(number + checkChar(number) + "\r", at);
        break;
      }
      default: break;
    }
  }

 public:
  static constexpr double kModemGuard = 1.0;

 private:
  int master_ = -1;
  std::string slave_;
  double byteTime_;
  double rxDone_ = 0, txDone_ = 0;
  std::deque<std::pair<double, char>> rx_, tx_;
  std::string line_;
  bool onLine_ = false, inFrame_ = false;
  int plus_ = 0;
  std::size_t fromProgram_ = 0, toProgram_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The largest sample order, at 2400 bit/s.
void fullOrder() {
  fillLargestOrder(order);
  order.setup.baudChoice = 3;
  setPadded(order.setup.accessCode, "9");
}

// The waits the sequence itself prescribes on a clean line, in seconds.
struct PauseBounds {
  double shortest, average, longest;
};

PauseBounds prescribedPauses() {
  const double silenceWait = ticksToMs(36) / 1000.0;  // the line after EOT, 2 s time-out
  // pauseForKey(n) and waitQuiet(n) on a quiet keyboard: n-1 to n seconds.
  auto pause = [](int n) { return PauseBounds{n - 1.0, n - 0.5, static_cast<double>(n)}; };
  const PauseBounds parts[] = {
      pause(1),                                                               // in programModem
      pause(1),                                                               // before dialling
      {silenceWait, silenceWait, silenceWait},                                // the line after EOT
      pause(2),                                                               // guard before "+++"
      {LinePeer::kModemGuard, LinePeer::kModemGuard, LinePeer::kModemGuard},  // the modem's guard
      pause(2),                                                               // guard after "+++"
      pause(1),                                                               // before ATH0
  };
  PauseBounds sum{0, 0, 0};
  for (const PauseBounds& p : parts) {
    sum.shortest += p.shortest;
    sum.average += p.average;
    sum.longest += p.longest;
  }
  // "+++" follows EOT by at least 2 s, which the silence wait and the guard
  // after it always give.
  return sum;
}

// Sleeps until the real-time clock's second has reached the fraction phase.
void waitForPhase(double phase) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double fraction = static_cast<double>(ts.tv_nsec) * 1e-9;
  double wait = phase - fraction;
  if (wait < 0) wait += 1.0;
  sleepSeconds(wait);
}

struct Run {
  bool succeeded;
  double wall;
};

Run runOnce(const char* label, double bytesPerSecond, double phase) {
  // Picks "Transmit Order to NEB", then Enter for every alert; timed waits
  // pass without a key.
  FakeTerminal term;
  term.promptsOnly = true;
  term.keys = {key::Down};
  term.repeatAnswer = key::Enter;
  setTerminal(&term);
  resetScreen();
  resetComDriver();
  resetTransmitState();
  fullOrder();

  LinePeer peer(bytesPerSecond);
  setenv("NEB_COM1", peer.slavePath().c_str(), 1);
  if (phase >= 0) waitForPhase(phase);

  const double cpu0 = processCpuSeconds();
  const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double t0 = nowSeconds();
  runTransmit();
  const double wall = nowSeconds() - t0;
  const double threadCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  const double cpu = processCpuSeconds() - cpu0;

  const bool succeeded = order.ackNumber.view() == "NEB00012345" && order.transmitSeq == 1;
  const std::size_t bytes = peer.bytesFromProgram() + peer.bytesToProgram();
  const double lineTime = bytesPerSecond > 0 ? static_cast<double>(bytes) / bytesPerSecond : 0.0;
  const PauseBounds pauses = prescribedPauses();
  const double shortest = lineTime + pauses.shortest;
  const double longest = lineTime + pauses.longest;
  // Wake-ups come a little late: 1 % over the longest bound is allowed.
  const bool within = wall >= shortest - 0.02 && wall <= longest * 1.01;
  const double cpuShare = threadCpu / wall * 100.0;

  std::printf("%s", label);
  if (phase >= 0) std::printf(", started at %.2f s into a second", phase);
  std::printf(": %s\n", succeeded ? "acknowledged" : "FAILED");
  std::printf("  bytes on the line: %zu from the program, %zu to it\n", peer.bytesFromProgram(), peer.bytesToProgram());
  std::printf(
      "  wall %.3f s; bounds %.3f to %.3f s (line %.3f s + pauses %.3f to %.3f s, average %.3f s): %+.2f%% of the "
      "longest  [target within the bounds: %s]\n",
      wall, shortest, longest, lineTime, pauses.shortest, pauses.longest, pauses.average,
      (wall - longest) / longest * 100.0, within ? "met" : "MISSED");
  std::printf(
      "  CPU of the program's thread %.4f s = %.3f%% of wall  [target < 2%%: %s]; whole process with the peer %.4f s\n",
      threadCpu, cpuShare, cpuShare < 2.0 ? "met" : "MISSED", cpu);
  setTerminal(nullptr);
  return {succeeded && within, wall};
}

}  // namespace

int main() {
  bool ok = true;
  double sum = 0, worst = 0;
  const double phases[] = {0.1, 0.35, 0.6, 0.85};
  for (double phase : phases) {
    const Run r = runOnce("transmission, peer answering at once", 0, phase);
    ok = r.succeeded && ok;
    sum += r.wall;
    worst = std::max(worst, r.wall);
  }
  std::printf(
      "peer answering at once, over the four phases: average %.3f s, worst %.3f s (pauses average %.3f s "
      "at independent phases, longest %.3f s)\n\n",
      sum / std::size(phases), worst, prescribedPauses().average, prescribedPauses().longest);
  ok = runOnce("transmission, peer at 2400 bit/s", 240, -1).succeeded && ok;
  return ok ? 0 : 1;
}
