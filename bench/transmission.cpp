// A whole transmission of a full order over a real pty to a peer thread that
// runs nebhost's own Hayes modem and seller (HostSession, with an order store
// in memory): answering at once, started at four phases of the real-time
// clock's second, and paced to 2400 bit/s (240 bytes a second both ways). The
// run counts only when the program keeps the acknowledgement number that the
// host's store gave the order and the host saw it accepted. Prints the wall time against the bounds the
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "fake_terminal.h"
#include "order/order_record.h"
#include "platform/clock.h"
#include "platform/port/serial_device.h"
#include "platform/terminal/terminal.h"
#include "program_state.h"
#include "protocol/host_session.h"
#include "protocol/modem.h"
#include "runtime/screen.h"
#include "sample_order.h"
#include "serial/com_driver.h"
#include "store/sqlite_order_store.h"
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

// The seller's side on the pty master: nebhost's own line conversation
// (HostSession: its Hayes modem, the seller and an order store in memory),
// so the bench runs the one host there is. With a byte rate, every byte the
// program writes counts as received one byte time after the one before it,
// and every byte sent back leaves at that rate; times follow an ideal
// schedule (a byte is handed to the session at the time it was received, a
// deadline of the session is kept at its own time), so a late wake-up does
// not add up.
class HostPeer {
 public:
  explicit HostPeer(double bytesPerSecond)
      : byteTime_(bytesPerSecond > 0 ? 1.0 / bytesPerSecond : 0),
        opened_(nebhost::SqliteOrderStore::open(":memory:").value()),
        store_(*opened_),
        session_(store_, sessionOptions(), [this](const std::string& note) { notes_.push_back(note); }) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
      std::perror("pty");
      std::exit(2);
    }
    slave_ = name;
    session_.lineConnected(toMs(nowSeconds()));
    thread_ = std::thread([this] { run(); });
  }
  ~HostPeer() {
    stop();
    close(master_);
  }
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;

  const std::string& slavePath() const { return slave_; }
  std::size_t bytesFromProgram() const { return fromProgram_; }
  std::size_t bytesToProgram() const { return toProgram_; }

  // Ends the host's side; what it stored and noted can be read after this.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    store_.flush();
  }
  nebhost::OrderStore& store() { return store_; }
  const std::vector<std::string>& notes() const { return notes_; }

  // The modem's escape guard time, S12 in fiftieths of a second.
  static double modemGuardSeconds() { return nebhost::Modem().sRegister(nebhost::sreg::escapeGuardTime) / 50.0; }

 private:
  static nebhost::SessionOptions sessionOptions() {
    nebhost::SessionOptions o;
    o.lineName = "bench";
    return o;
  }
  static std::int64_t toMs(double seconds) { return std::llround(seconds * 1000.0); }

  // The session's next deadline in seconds, once for each time it names.
  std::optional<double> deadline() const {
    const std::optional<std::int64_t> ms = session_.nextDeadline();
    if (!ms || *ms <= lastTickMs_) return std::nullopt;
    return static_cast<double>(*ms) / 1000.0;
  }

  // Hands the session every byte received and every deadline passed by `now`, in the order of their times.
  void advance(double now) {
    for (;;) {
      const std::optional<double> due = deadline();
      if (!rx_.empty() && rx_.front().first <= now && (!due || rx_.front().first <= *due)) {
        const auto [at, byte] = rx_.front();
        rx_.pop_front();
        send(session_.receive(std::string_view(&byte, 1), toMs(at)), at);
      } else if (due && *due <= now) {
        lastTickMs_ = toMs(*due);
        send(session_.tick(lastTickMs_), *due);
      } else {
        return;
      }
    }
  }

  void run() {
    while (!stop_) {
      const double now = nowSeconds();
      advance(now);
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
      if (const std::optional<double> due = deadline()) next = std::min(next, *due);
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

  int master_ = -1;
  std::string slave_;
  double byteTime_;
  double rxDone_ = 0, txDone_ = 0;
  std::deque<std::pair<double, char>> rx_, tx_;
  std::int64_t lastTickMs_ = 0;
  std::unique_ptr<nebhost::SqliteOrderStore> opened_;
  nebhost::SqliteOrderStore& store_;
  std::vector<std::string> notes_;
  nebhost::HostSession session_;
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
  const double modemGuard = HostPeer::modemGuardSeconds();
  // pauseForKey(n) and waitQuiet(n) on a quiet keyboard: n-1 to n seconds.
  auto pause = [](int n) { return PauseBounds{n - 1.0, n - 0.5, static_cast<double>(n)}; };
  const PauseBounds parts[] = {
      pause(1),                                 // in programModem
      pause(1),                                 // before dialling
      {silenceWait, silenceWait, silenceWait},  // the line after EOT
      pause(2),                                 // guard before "+++"
      {modemGuard, modemGuard, modemGuard},     // the modem's guard
      pause(2),                                 // guard after "+++"
      pause(1),                                 // before ATH0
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
  resetProgramState();
  fullOrder();

  HostPeer peer(bytesPerSecond);
  const EnvGuard com1("NEB_COM1", peer.slavePath());
  if (phase >= 0) waitForPhase(phase);

  const double cpu0 = processCpuSeconds();
  const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double t0 = nowSeconds();
  runTransmit();
  const double wall = nowSeconds() - t0;
  const double threadCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  const double cpu = processCpuSeconds() - cpu0;

  // Acknowledged: the number the program keeps is the one the host's store
  // gave the order, and the host saw the program accept it.
  peer.stop();
  const std::vector<nebhost::StoredOrder> stored = peer.store().orders().value();
  const bool succeeded = stored.size() == 1 && !stored[0].ackNumber.empty() &&
                         order.ackNumber.view() == stored[0].ackNumber && stored[0].status == "accepted" &&
                         order.transmitSeq == 1;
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
  if (!succeeded) {
    std::printf("  the program kept \"%s\"; the host stored %zu orders; the host's log:\n",
                std::string(order.ackNumber.view()).c_str(), stored.size());
    for (const std::string& note : peer.notes()) std::printf("    %s\n", note.c_str());
  }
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
