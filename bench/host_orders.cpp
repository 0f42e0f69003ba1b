// nebhost's throughput: orders a second over loopback TCP with 1, 4, 16 and 64
// callers at once into one host process, every order committed durably before
// its acknowledgement, on SQLite and (when a server can be started here) on
// PostgreSQL. Each figure stands beside its bound, measured in the same run:
// the loopback round trip and the sync time of the database's disk. Also the
// host's CPU time and system calls per order, and its peak memory.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/pg_server.h"
#include "../tests/host/scripted_caller.h"
#include "pgbench_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double targetShareOfBound = 0.7;       // one caller, of its bound
constexpr double targetSixteenPerSecond = 2500;  // 16 callers, SQLite
constexpr double targetCpuMsPerOrder = 1.0;
constexpr long targetPeakKiB = 64 * 1024;
constexpr int targetSyscallsPerOrder = 100;
constexpr double pgPeerShare = 0.7;   // PostgreSQL at 16 and 64 callers, of pgbench on the store's statements  // one
                                      // caller: the line's reads and writes, the store's writes
constexpr double levelSeconds = 3.0;  // each level runs about this long
const int levels[] = {1, 4, 16, 64};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The CPU time (user + system) of the calling thread so far, in microseconds.
double threadCpuUs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return 1e6 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct LoopbackFigures {
  double roundTripUs = 0;  // one byte there and back, the median
  double echoCpuUs = 0;    // the echoing side's CPU time per round trip: a blocking read and a write
};

// One byte there and back over loopback TCP, many times; the echoing side is
// the least a host can do per exchange (sleep for a byte, wake, answer it).
LoopbackFigures loopbackRoundTrip() {
  LoopbackFigures figures;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return figures;
  const int client = caller::connectLoopback(ntohs(addr.sin_port));
  const int server = ::accept(listener, nullptr, nullptr);
  const int one = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  double echoCpuUs = 0;
  long echoed = 0;
  std::thread echo([server, &echoCpuUs, &echoed] {
    const double before = threadCpuUs();
    char c;
    while (::read(server, &c, 1) == 1 && ::write(server, &c, 1) == 1) ++echoed;
    echoCpuUs = threadCpuUs() - before;
  });
  std::vector<double> us;
  char c = 'x';
  for (int i = 0; i < 3000; ++i) {
    const auto t = Clock::now();
    if (::write(client, &c, 1) != 1 || ::read(client, &c, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  ::close(client);
  echo.join();
  ::close(server);
  ::close(listener);
  figures.roundTripUs = median(us);
  figures.echoCpuUs = echoed ? echoCpuUs / static_cast<double>(echoed) : 0;
  return figures;
}

// An appended page made durable with fdatasync in `dir`, the median of many, in microseconds.
double syncUs(const std::string& dir) {
  const std::string path = dir + "/sync_probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  std::vector<double> us;
  const std::string page(4096, 'x');
  for (int i = 0; i < 100; ++i) {
    const auto t = Clock::now();
    if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  return median(us);
}

// The host's CPU time so far (user + system), in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) stime = std::atof(f.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string log;
};

// nebhost on a free loopback port; `prefix` wraps it (strace).
Host startHost(const std::string& db, const std::string& logPath, const std::vector<std::string>& prefix = {}) {
  Host h;
  h.log = logPath;
  std::vector<std::string> args = prefix;
  for (const char* a :
       {NEB_BINARY_DIR "/nebhost", "--listen", "127.0.0.1:0", "--lines", "128", "--peer-connections", "256", "--db"})
    args.push_back(a);
  args.push_back(db);
  h.pid = ::fork();
  if (h.pid == 0) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 500 && h.port == 0; ++i) {
    const std::string text = readFile(logPath);
    const auto at = text.find("serving tcp:127.0.0.1:");
    if (at != std::string::npos) h.port = std::atoi(text.c_str() + at + 22);
    if (h.port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (h.port == 0) std::fprintf(stderr, "nebhost did not start: %s\n", readFile(logPath).c_str());
  return h;
}

// Stops the host; its exit status, and its peak resident memory in KiB.
int stopHost(Host& h, long& peakKiB) {
  ::kill(h.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(h.pid, &status, 0, &usage);
  peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Level {
  int callers = 0;
  int acknowledged = 0, failed = 0;
  double seconds = 0, cpuSeconds = 0;
  std::vector<double> latencyMs;
};

// `callers` threads, each placing orders one call each until the time is up.
Level runLevel(const Host& h, int callers, double seconds) {
  Level level;
  level.callers = callers;
  std::atomic<int> acknowledged{0}, failed{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(callers));
  const double cpuBefore = cpuSeconds(h.pid);
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&, c] {
      caller::Timing fast;
      fast.realPauses = false;
      fast.hangUp = false;  // the caller drops the line after EOT: no guard times in the figure
      for (int i = 0; Clock::now() < until; ++i) {
        const auto t = Clock::now();
        const int s = caller::connectLoopback(h.port);
        if (s < 0) {
          ++failed;
          break;
        }
        caller::Port line(s);
        caller::Order o = caller::sampleOrder();
        o.transmitSeq = (c * 7 + i) % 100;
        // Each caller a buyer of its own (the phone is the account): the same buyer's
        // equal orders are repeats, which the store commits one after the other.
        o.soldTo[4] = caller::pad("555-" + std::to_string(100 + c) + "-4567", 30);
        const bool ok = caller::placeOrder(line, o, fast).ok;
        ::close(s);
        if (!ok) {
          ++failed;
          continue;
        }
        ++acknowledged;
        latencies[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
    });
  for (auto& t : threads) t.join();
  level.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The host is still ending the last calls; give it a moment before reading its CPU time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  level.cpuSeconds = cpuSeconds(h.pid) - cpuBefore;
  level.acknowledged = acknowledged;
  level.failed = failed;
  for (auto& l : latencies) level.latencyMs.insert(level.latencyMs.end(), l.begin(), l.end());
  return level;
}

struct SyscallCount {
  std::string name;
  double perOrder = 0;
};

// System calls of the host per order, the most frequent first: strace -c attached
// to the host while `callers` callers place orders for a while. Empty when not measured.
std::vector<SyscallCount> syscallsPerOrder(const std::string& dir, const std::string& db, int callers) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return {};
  const std::string run = dir + "/strace" + std::to_string(callers);
  Host h = startHost(db, run + "_host.log");
  if (h.port == 0) return {};
  const std::string out = run + ".txt";
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    const std::string pid = std::to_string(h.pid);
    ::execlp("strace", "strace", "-qq", "-f", "-c", "-o", out.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached to every thread
  const Level level = runLevel(h, callers, 2.0);
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  long peak = 0;
  stopHost(h, peak);
  if (level.acknowledged == 0) return {};
  // The summary's rows: "% time, seconds, usecs/call, calls, [errors,] syscall", sorted by
  // time; the last row is the total.
  std::vector<SyscallCount> counts;
  std::istringstream lines(readFile(out));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    counts.push_back({f.back(), std::atof(f[3].c_str()) / level.acknowledged});
  }
  std::sort(counts.begin(), counts.end(), [](const SyscallCount& a, const SyscallCount& b) {
    return (a.name == "total") != (b.name == "total") ? a.name == "total" : a.perOrder > b.perOrder;
  });
  return counts;
}

struct StoreRun {
  std::vector<Level> levels;
  int exitStatus = -1;
  long peakKiB = 0;
};

StoreRun measureStore(const std::string& db, const std::string& logPath) {
  StoreRun run;
  Host h = startHost(db, logPath);
  if (h.port == 0) return run;
  runLevel(h, 4, 0.5);  // warm-up: the store's files and caches
  for (int callers : levels) run.levels.push_back(runLevel(h, callers, levelSeconds));
  run.exitStatus = stopHost(h, run.peakKiB);
  return run;
}

bool report(const char* store, const StoreRun& run, double oneCallerBound, bool sixteenTarget) {
  bool ok = run.exitStatus == 0 && run.levels.size() == std::size(levels);
  std::printf("%s:\n", store);
  std::printf("  %7s %10s %12s %8s %8s %8s %10s %7s (target %.1f)\n", "callers", "orders/s", "bound", "target", "share",
              "p50 ms", "p99 ms", "CPU ms", targetCpuMsPerOrder);
  for (const Level& l : run.levels) {
    const double rate = l.acknowledged / l.seconds;
    const double bound = oneCallerBound * l.callers;
    const double cpuMs = l.acknowledged ? 1000.0 * l.cpuSeconds / l.acknowledged : 0;
    // The row's target in orders/s: a share of the bound for one caller, a rate for 16 on SQLite.
    const double target = l.callers == 1                     ? targetShareOfBound * bound
                          : sixteenTarget && l.callers == 16 ? targetSixteenPerSecond
                                                             : 0;
    const std::string targetText = target > 0 ? std::to_string(static_cast<long>(target)) : "-";
    std::printf("  %7d %10.0f %12.0f %8s %8.2f %8.2f %10.2f %7.3f%s\n", l.callers, rate, bound, targetText.c_str(),
                rate / bound, median(l.latencyMs), percentile(l.latencyMs, 0.99), cpuMs,
                l.failed ? ("  (" + std::to_string(l.failed) + " failed)").c_str() : "");
    if (l.failed) ok = false;
    if (l.callers == 1 && rate < targetShareOfBound * bound) {
      std::printf("  TARGET MISSED: one caller at %.2f of its bound (target >= %.1f)\n", rate / bound,
                  targetShareOfBound);
      ok = false;
    }
    if (sixteenTarget && l.callers == 16 && rate < targetSixteenPerSecond) {
      std::printf("  TARGET MISSED: 16 callers at %.0f orders/s (target >= %.0f)\n", rate, targetSixteenPerSecond);
      ok = false;
    }
    if (cpuMs > targetCpuMsPerOrder) {
      std::printf("  TARGET MISSED: %.3f ms host CPU per order (target <= %.1f)\n", cpuMs, targetCpuMsPerOrder);
      ok = false;
    }
  }
  std::printf("  host peak memory %ld KiB (target <= %ld), exit status %d\n", run.peakKiB, targetPeakKiB,
              run.exitStatus);
  if (run.peakKiB > targetPeakKiB) ok = false;
  return ok;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/nebhost_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string dir = pattern;

  const LoopbackFigures loopback = loopbackRoundTrip();
  const double rttUs = loopback.roundTripUs;
  const double diskSyncUs = syncUs(dir);
  // Round trips of one order from the scripted caller: the TCP connection, two
  // configuration commands, the dial, FS, DC1/DC2 and frame/ACK for each record, DC3.
  const int roundTrips = 1 + 2 + 1 + 1 + 2 * static_cast<int>(caller::buildRecords(caller::sampleOrder()).size()) + 1;
  const double oneCallerBound = 1e6 / (roundTrips * rttUs + diskSyncUs);
  std::printf("loopback round trip %.1f us, disk sync %.0f us (%.0f syncs/s), %d round trips an order\n", rttUs,
              diskSyncUs, 1e6 / diskSyncUs, roundTrips);
  std::printf(
      "bound: one caller %.0f orders/s (the round trips and one sync); n callers n times that, the\n"
      "syncs of orders arriving together shared\n",
      oneCallerBound);
  // What the kernel alone costs a host for an order's exchanges on this machine now: an echo
  // server's CPU time for as many round trips (one caller; lower when the CPUs are busy).
  std::printf("loopback floor of host CPU: %.1f us per round trip, %.3f ms per order (target <= %.1f)\n\n",
              loopback.echoCpuUs, loopback.echoCpuUs * roundTrips / 1000, targetCpuMsPerOrder);

  bool ok = report("SQLite", measureStore(dir + "/orders.db", dir + "/host.log"), oneCallerBound, true);

  for (const int callers : {1, 16}) {
    const auto counts = syscallsPerOrder(dir, dir + "/strace" + std::to_string(callers) + ".db", callers);
    if (counts.empty() || counts.front().name != "total") {
      std::printf("  system calls per order: not measured (no strace, or no order placed under it)\n");
      continue;
    }
    const double total = counts.front().perOrder;
    std::string most;
    for (std::size_t i = 1; i < counts.size() && i <= 8; ++i) {
      char item[64];
      std::snprintf(item, sizeof item, "%s%s %.1f", i > 1 ? ", " : "", counts[i].name.c_str(), counts[i].perOrder);
      most += item;
    }
    // SQLite's own: its log's writes and reads, its syncs, its locks (fcntl: the line takes none).
    double store = 0;
    for (const SyscallCount& c : counts)
      if (c.name == "pwrite64" || c.name == "pread64" || c.name == "fdatasync" || c.name == "fsync" ||
          c.name == "fcntl" || c.name == "ftruncate")
        store += c.perOrder;
    std::printf(
        "  system calls per order: %.0f%s (strace -c -f on the host, %d caller%s, SQLite): the store's %.0f, the "
        "rest %.0f\n    %s\n",
        total, callers == 1 ? (" (target <= " + std::to_string(targetSyscallsPerOrder) + ")").c_str() : "", callers,
        callers == 1 ? "" : "s", store, total - store, most.c_str());
    if (callers == 1 && total > targetSyscallsPerOrder) {
      std::printf("  TARGET MISSED: %.0f system calls per order with one caller (target <= %d)\n", total,
                  targetSyscallsPerOrder);
      ok = false;
    }
  }

  // The same server as the store benchmark's and the tests': a folder of its own,
  // default settings (fsync and synchronous_commit on), stopped when the bench ends.
  auto& server = pgtest::Server::shared();
  if (!server.available()) {
    std::printf("\nPostgreSQL: skipped, %s\n", server.whyNot().c_str());
  } else {
    std::printf("\n");
    // The server's data folder is on the same disk: the same bound.
    const std::string conninfo = server.createDatabase();
    const StoreRun run = measureStore(conninfo, dir + "/pg_host.log");
    ok = report("PostgreSQL", run, oneCallerBound, false) && ok;
    // Beside pgbench on the same database, running the store's own statements for whole
    // calls on as many connections as there were callers, just after them.
    for (const Level& l : run.levels) {
      if (l.callers < 16) continue;
      const double peer = benchpeer::pgbenchOrdersPerSecond(server, benchpeer::databaseOf(conninfo), dir, l.callers);
      const double rate = l.seconds > 0 ? l.acknowledged / l.seconds : 0;
      std::printf(
          "  %d callers: %.0f orders/s; pgbench, the store's statements for whole calls on %d connections: "
          "%.0f orders/s -> share %.2f (target >= %.1f)\n",
          l.callers, rate, l.callers, peer, peer > 0 ? rate / peer : 0, pgPeerShare);
      if (peer <= 0 || rate < pgPeerShare * peer) {
        std::printf("  TARGET MISSED: %d callers at %.2f of pgbench\n", l.callers, peer > 0 ? rate / peer : 0);
        ok = false;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
