// What waiting on the serial line costs: the CPU time of a 10-second receive
// time-out on a silent pty, and how soon comReceiveLine returns a byte after
// it has arrived on the pty.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "platform/clock.h"
#include "serial/com_driver.h"

namespace {

using Steady = std::chrono::steady_clock;

// The process clock adds up the CPU time of all threads, so work done off the calling thread
// counts too.
double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Whole nanoseconds fit in an atomic integer, which lets the sending thread hand its time stamp to
// the receiving one.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

// A pty master whose slave is COM1 while it stands.
class Peer {
 public:
  Peer() : master(::posix_openpt(O_RDWR | O_NOCTTY)) {
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      std::fprintf(stderr, "cannot set up a pty\n");
      std::exit(1);
    }
    com1_.emplace("NEB_COM1", name);
  }
  ~Peer() { ::close(master); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const int master;

 private:
  std::optional<EnvGuard> com1_;
};

// Call after openPeer, which puts the slave's path in NEB_COM1.
bool openPort() {
  CommError e = comOpen(1, 2400, 0, 8, 1);
  if (e != comm::NoError) std::fprintf(stderr, "comOpen failed: %s\n", commErrorText(e).c_str());
  return e == comm::NoError;
}

bool silentTimeOut() {
  const Peer peer;
  if (!openPort()) return false;
  comSetTimeout(182);  // 10 s
  char line[81];
  double cpu0 = cpuSeconds();
  auto t0 = Steady::now();
  CommError e = comReceiveLine(line, 80);
  double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  double cpu = cpuSeconds() - cpu0;
  comClose();
  double share = 100.0 * cpu / wall;
  std::printf("silent receive time-out: result %u (%s), wall %.3f s, CPU %.3f ms = %.4f%% of wall (target < 1%%): %s\n",
              e, commErrorText(e).c_str(), wall, cpu * 1000.0, share, share < 1.0 ? "met" : "MISSED");
  return e == comm::TimeOut && share < 1.0;
}

bool arrivalLatency() {
  constexpr int kRounds = 200;
  const Peer peer;
  if (!openPort()) return false;
  comSetTimeout(36);
  std::atomic<int> asked{-1};
  std::atomic<std::int64_t> sentAt{0};
  std::thread sender([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (asked.load() < i) std::this_thread::sleep_for(std::chrono::microseconds(100));
      // Let the receiver settle into its wait, then send.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sentAt.store(nowNs());
      if (::write(peer.master, "X\r", 2) != 2) break;
    }
  });
  std::vector<double> latencyMs;
  char line[81];
  for (int i = 0; i < kRounds; ++i) {
    asked.store(i);
    CommError e = comReceiveLine(line, 80);
    std::int64_t got = nowNs();
    if (e != comm::NoError || std::string(line) != "X") {
      std::fprintf(stderr, "round %d: result %u line \"%s\"\n", i, e, line);
      break;
    }
    latencyMs.push_back(static_cast<double>(got - sentAt.load()) / 1e6);
  }
  sender.join();
  comClose();
  if (latencyMs.size() != kRounds) return false;
  std::sort(latencyMs.begin(), latencyMs.end());
  double median = latencyMs[kRounds / 2];
  std::printf(
      "arrival to comReceiveLine return, %d lines: median %.3f ms, p90 %.3f ms, max %.3f ms (target median < 1 ms): "
      "%s\n",
      kRounds, median, latencyMs[kRounds * 9 / 10], latencyMs.back(), median < 1.0 ? "met" : "MISSED");
  return median < 1.0;
}

}  // namespace

int main() {
  bool ok = silentTimeOut();
  // The call stands left of && so that it runs even when the first measurement missed.
  ok = arrivalLatency() && ok;
  return ok ? 0 : 1;
}
