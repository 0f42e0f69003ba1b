// nebhost's throughput and memory: orders a second that it records over
// loopback TCP from a scripted caller with no line pacing, and its peak
// resident memory (ru_maxrss of the child, through wait4).

#include <arpa/inet.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/scripted_caller.h"

namespace {

constexpr double targetOrdersPerSecond = 500;
constexpr long targetPeakKiB = 32 * 1024;
constexpr int orderCount = 3000;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

long long countOrders(const std::string& db) {
    sqlite3* h = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM orders WHERE status = 'accepted'", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

struct Run {
    int acknowledged = 0;
    long long stored = 0;
    double seconds = 0;
    double hostCpuSeconds = 0;
    long peakKiB = 0;
    int exitStatus = -1;
};

// Starts nebhost, places `count` orders, one call each, and stops it. With `cpu` >= 0
// both the caller and the host run on that one CPU.
bool measure(int count, int cpu, Run& run) {
    const std::string host = NEB_BINARY_DIR "/nebhost";
    char pattern[] = "/tmp/nebhost_bench_XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    const std::string dir = pattern, db = dir + "/orders.db", logPath = dir + "/host.log";

    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        ::execl(host.c_str(), host.c_str(), "--listen", "127.0.0.1:0", "--db", db.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        const std::string log = readFile(logPath);
        const auto at = log.find("serving tcp:127.0.0.1:");
        if (at != std::string::npos) port = std::atoi(log.c_str() + at + 22);
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port == 0) std::fprintf(stderr, "nebhost did not start: %s\n", readFile(logPath).c_str());

    caller::Timing fast;
    fast.realPauses = false;
    fast.hangUp = false;  // the caller drops the line after EOT: no guard times in the figure
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count && port != 0; ++i) {
        const int s = connectTo(port);
        if (s < 0) break;
        caller::Port line(s);
        caller::Order o = caller::sampleOrder();
        o.transmitSeq = i % 100;
        if (caller::placeOrder(line, o, fast).ok) ++run.acknowledged;
        ::close(s);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    sched_setaffinity(0, sizeof saved, &saved);
    run.peakKiB = usage.ru_maxrss;
    run.hostCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.stored = countOrders(db);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return port != 0;
}

}  // namespace

int main() {
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;

    // The exchange is strictly alternating, about 37 round trips an order, so the
    // figure is bound by wake-up latency: on one CPU the two processes hand over
    // directly, across CPUs every hand-over costs an inter-processor wake-up.
    Run same, spread;
    if (!measure(orderCount, cpu, same) || !measure(orderCount / 3, -1, spread)) return 1;
    const std::size_t records = caller::buildRecords(caller::sampleOrder()).size();
    const double rate = same.acknowledged / same.seconds;
    std::printf("orders acknowledged:   %d of %d (%zu records each), %lld accepted in the log\n", same.acknowledged,
                orderCount, records, same.stored);
    std::printf("orders per second:     %.0f over loopback TCP, one call per order, no pacing, caller and host on one "
                "CPU (target >= %.0f)\n",
                rate, targetOrdersPerSecond);
    std::printf("  on any CPUs:         %.0f (%d of %d acknowledged)\n", spread.acknowledged / spread.seconds,
                spread.acknowledged, orderCount / 3);
    std::printf("host CPU per order:    %.3f ms (user + system)\n", 1000.0 * same.hostCpuSeconds / std::max(1, same.acknowledged));
    std::printf("host peak memory:      %ld KiB resident (target <= %ld KiB)\n", std::max(same.peakKiB, spread.peakKiB),
                targetPeakKiB);
    std::printf("host exit status:      %d\n", same.exitStatus);

    const bool ok = same.acknowledged == orderCount && same.stored == orderCount && spread.acknowledged == orderCount / 3 &&
                    rate >= targetOrdersPerSecond && std::max(same.peakKiB, spread.peakKiB) <= targetPeakKiB &&
                    same.exitStatus == 0;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
