// The order store on its own: the sync time of the database's disk (the bound
// for one caller, who waits for one sync per order), the store's commit
// throughput with 1, 4, 16 and 64 committing threads on SQLite and on
// PostgreSQL (a server of the benchmark's own; at 16 and 64 beside pgbench
// running the store's own statements for whole calls on as many connections,
// measured in the same run), and the reports: --list,
// --json and --csv on 10,000 and 100,000 orders, time and peak memory of the
// real nebhost beside the sqlite3 shell printing the same rows.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/pg_server.h"
#include "pgbench_peer.h"
#include "store/order_store.h"
#include "store/sqlite_order_store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double oneCallerShare = 0.7;  // of the bound of its own commit's write and sync
constexpr double sixteenTarget = 2500;  // orders/s with 16 committing threads on SQLite
constexpr long reportPeakTargetKiB = 16 * 1024;
constexpr double reportTimeFactor = 1.2;  // of the sqlite3 shell's time
constexpr double pgPeerShare = 0.7;       // of pgbench's orders/s, at 16 and 64 threads

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Median time of a write of `bytes` (4 KiB: one block) at the end of a file and its
// fdatasync in `dir`, as a log's commit appends and syncs.
double syncSeconds(const std::string& dir, std::size_t bytes = 4096) {
  const std::string path = dir + "/sync_probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<double> times;
  const std::vector<char> block(bytes, '\x5A');
  const auto size = static_cast<ssize_t>(bytes);
  for (int i = 0; i < 200 && fd >= 0; ++i) {
    const auto t = Clock::now();
    if (::pwrite(fd, block.data(), bytes, static_cast<off_t>(i) * size) != size) break;
    ::fdatasync(fd);
    times.push_back(seconds(t));
  }
  if (fd >= 0) ::close(fd);
  ::unlink(path.c_str());
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

nebhost::ReceivedOrder sampleOrder(int i) {
  nebhost::ReceivedOrder o;
  o.account = "55512" + std::to_string(10000 + i % 90000);
  o.transmitSeq = i % 100;
  o.soldTo = {"Ada Lovelace", "12 St James's Square", "", "London, UK  SW1Y 4JH", "555-123-4567"};
  o.shipTo = {"Charles Babbage", "1 Dorset Street", "Marylebone", "London, UK  W1U 4EG", "555-765-4321"};
  o.shipVia = "2: U.S. Postal Service";
  o.payment = "1: MasterCard";
  o.hasCard = true;
  o.cardNumber = "************1111";
  o.cardExpiry = "09/27";
  o.cardHolder = "A A LOVELACE";
  o.lines = {{1, "0-201-89683-4", "The Art of Programming", 2}, {3, "0-13-110362-8", "The C Programming Lang", 7}};
  return o;
}

double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Throughput {
  double ordersPerSecond = 0, transactionsPerOrder = 0, syncsPerOrder = 0;
  double cpuMsPerOrder = 0;  // the whole process's CPU time: the store, and the threads that feed it
  long orders = 0;
  std::int64_t transactions = 0;
};

// `threads` threads, each playing whole calls (call, 16 records, order, settle, end) for about a second.
Throughput commitThroughput(nebhost::OrderStore& store, int threads) {
  store.flush();
  const nebhost::StoreStats before = store.stats();
  const double cpuBefore = processCpuSeconds();
  std::atomic<bool> stop{false};
  std::atomic<long> failed{0};
  std::mutex reasonMutex;
  std::string reason;  // why the last failed one failed
  auto failedWith = [&](const std::string& why) {
    ++failed;
    std::lock_guard lock(reasonMutex);
    reason = why;
  };
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const auto call = store.beginCall("bench" + std::to_string(t), "T1");
        if (!call) {
          failedWith(call.error());
          continue;
        }
        for (int r = 0; r < 16; ++r)
          (void)store.logRecord(*call, nebhost::ReceivedRecord{"0100", std::string(62, 'x'), 0xC1, true, true, ""});
        const auto ack = store.commitOrder(*call, sampleOrder(t * 100000 + i));
        if (!ack) failedWith(ack.error());
        if (ack) (void)store.settleOrder(*ack, true);
        (void)store.endCall(*call, "hang-up");
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop = true;
  for (auto& p : pool) p.join();
  const double elapsed = seconds(start);
  // The transactions of the run: the last calls' writes that wait for the next order
  // (their settle and end) go in one more transaction at the flush, which no call of
  // a host that goes on taking orders pays, and is left out.
  const nebhost::StoreStats after = store.stats();
  store.flush();
  Throughput r;
  r.orders = after.orders - before.orders;
  r.transactions = after.transactions - before.transactions;
  if (r.orders > 0) r.cpuMsPerOrder = 1000 * (processCpuSeconds() - cpuBefore) / static_cast<double>(r.orders);
  r.ordersPerSecond = static_cast<double>(r.orders) / elapsed;
  if (r.orders > 0) {
    r.transactionsPerOrder =
        static_cast<double>(after.transactions - before.transactions) / static_cast<double>(r.orders);
    r.syncsPerOrder = static_cast<double>(after.syncs - before.syncs) / static_cast<double>(r.orders);
  }
  if (failed) std::printf("  %ld orders failed: %s\n", failed.load(), reason.c_str());
  return r;
}

// Fills a new store at `path` with `count` orders of two lines each.
bool fillOrders(const std::string& path, int count) {
  nebhost::SqliteOrderStore::open(path).value();  // the tables, then closed
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string sql =
      "BEGIN;"
      "INSERT INTO calls(id, line, dialled, started_at, ended_at, outcome) VALUES "
      "  (1, 'bench', 'T1', '2026-12-01T00:00:00.000Z', '2026-12-01T00:00:01.000Z', 'hang-up');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(count) +
      ") "
      "INSERT INTO orders(id, call_id, ack_number, account, transmit_seq, received_at, status, "
      "  sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, "
      "  ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, "
      "  ship_via, payment, card_number, card_expiry, card_holder, fingerprint) "
      "SELECT i, 1, printf('NEB%09d', i), printf('555%07d', i % 5000), i % 100, "
      "  strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * 60) || ' seconds'), 'accepted', "
      "  'Ada Lovelace ' || i, '12 St James''s Square', '', 'London, UK  SW1Y 4JH', '555-123-4567', "
      "  'Charles Babbage', '1 Dorset Street', 'Marylebone', 'London, UK  W1U 4EG', '555-765-4321', "
      "  '2: U.S. Postal Service', '1: MasterCard', '************1111', '09/27', 'A A LOVELACE', printf('%016x', i) "
      "FROM n;"
      "INSERT INTO order_lines SELECT id, 1, '0-201-89683-4', 'The Art of Programming', 2 FROM orders;"
      "INSERT INTO order_lines SELECT id, 3, '0-13-110362-8', 'The C Programming Lang', 7 FROM orders;"
      "COMMIT;";
  char* error = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::printf("filling the store failed: %s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

struct ProgramRun {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs a program with its output to /dev/null; wall time and peak resident memory.
ProgramRun runProgram(const std::vector<std::string>& args) {
  ProgramRun r;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = seconds(start);
  r.peakKiB = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The best of three runs, so that one slow moment of a shared machine does not decide.
ProgramRun bestOf3(const std::vector<std::string>& args) {
  ProgramRun best = runProgram(args);
  for (int i = 0; i < 2; ++i) {
    const ProgramRun r = runProgram(args);
    if (r.seconds < best.seconds) best.seconds = r.seconds;
    best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    best.status = std::max(best.status, r.status);
  }
  return best;
}

// What the shell prints for the same rows: every order with its lines, newest first.
constexpr const char* shellQuery =
    "SELECT o.ack_number, o.received_at, o.status, o.repeat_of, o.account, o.transmit_seq, o.sold_to_name, "
    "o.sold_to_address1, o.sold_to_address2, o.sold_to_city_st_zip, o.sold_to_phone, o.ship_to_name, "
    "o.ship_to_address1, o.ship_to_address2, o.ship_to_city_st_zip, o.ship_to_phone, o.ship_via, o.payment, "
    "o.card_number, o.card_expiry, o.card_holder, l.line_no, l.isbn, l.title, l.qty "
    "FROM orders o LEFT JOIN order_lines l ON l.order_id = o.id ORDER BY o.id DESC, l.line_no";

}  // namespace

int main() {
  bool ok = true;
  char pattern[] = "/tmp/nebhost_store_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string dir = pattern;

  // The reports first, while this process is still small: a child's peak memory counts
  // the pages it had from this process until its exec, and the committing threads below
  // leave memory behind (their stacks and allocation arenas).
  const std::string host = NEB_BINARY_DIR "/nebhost";
  std::printf("reports (best of 3, output to /dev/null), beside the sqlite3 shell on the same rows:\n");
  std::printf("  %-7s %7s %9s %9s %7s %10s   (targets: ratio <= %.1f, peak <= %ld KiB at both counts)\n", "report",
              "orders", "nebhost", "sqlite3", "ratio", "peak", reportTimeFactor, reportPeakTargetKiB);
  const bool haveShell = ::system("command -v sqlite3 >/dev/null 2>&1") == 0;
  long peak[2][3] = {};
  int n = 0;
  for (int count : {10000, 100000}) {
    const std::string db = dir + "/report" + std::to_string(count) + ".db";
    if (!fillOrders(db, count)) return 1;
    const struct {
      const char* option;
      const char* shellMode;
    } reports[] = {{"--list", "-list"}, {"--json", "-json"}, {"--csv", "-csv"}};
    int k = 0;
    for (const auto& r : reports) {
      const ProgramRun mine = bestOf3({host, r.option, "--db", db});
      ProgramRun shell;
      if (haveShell) shell = bestOf3({"sqlite3", r.shellMode, db, shellQuery});
      const double ratio = haveShell && shell.seconds > 0 ? mine.seconds / shell.seconds : 0;
      std::printf("  %-7s %7d %8.0fms %8.0fms %7.2f %7ld KiB%s\n", r.option, count, mine.seconds * 1000,
                  shell.seconds * 1000, ratio, mine.peakKiB, mine.status == 0 ? "" : " (failed)");
      peak[n][k++] = mine.peakKiB;
      if (mine.status != 0 || mine.peakKiB > reportPeakTargetKiB || (haveShell && ratio > reportTimeFactor)) ok = false;
    }
    ++n;
  }
  for (int k = 0; k < 3; ++k) {
    // Streaming: ten times the orders may not take noticeably more memory.
    if (peak[1][k] > peak[0][k] + 1024) {
      std::printf("  peak memory grows with the number of orders: %ld -> %ld KiB\n", peak[0][k], peak[1][k]);
      ok = false;
    }
  }
  if (!haveShell) std::printf("  (no sqlite3 shell: times not compared)\n");

  // The disk's sync time is measured again before each row, beside it: on a shared machine
  // it changes from one second to the next. A thread waits for at most one sync per order,
  // so n threads are bound by n syncs' time (orders arriving together share one sync).
  const double sync = syncSeconds(dir);
  std::printf("\ndisk sync (4 KiB write + fdatasync, median of 200): %.3f ms -> one caller at most %.0f orders/s\n",
              sync * 1000, sync > 0 ? 1.0 / sync : 0);

  std::printf("\nstore commits, whole calls (call, 16 records, order, settle, end), about 1 s each:\n");
  std::printf("  %-10s %7s %9s %10s %10s %8s %6s %8s %10s %7s\n", "store", "threads", "sync ms", "orders/s", "bound",
              "target", "share", "tx/order", "sync/order", "CPU ms");
  // One row: the sync measured just before, the throughput, its bound and its target
  // (0: none), the transactions and syncs per order (target: at most one), and the CPU
  // time per order.
  auto row = [&](const char* name, int threads, double rowSync, const Throughput& t, double target) {
    const double bound = rowSync > 0 ? threads / rowSync : 0;
    const std::string targetText = target > 0 ? std::to_string(static_cast<long>(target)) : "-";
    std::printf("  %-10s %7d %9.3f %10.0f %10.0f %8s %6.2f %8.3f %10.3f %7.3f\n", name, threads, rowSync * 1000,
                t.ordersPerSecond, bound, targetText.c_str(), bound > 0 ? t.ordersPerSecond / bound : 0,
                t.transactionsPerOrder, t.syncsPerOrder, t.cpuMsPerOrder);
    if (t.transactionsPerOrder > 1.0 || t.syncsPerOrder > 1.0 || t.orders == 0) ok = false;
    if (target > 0 && t.ordersPerSecond < target) {
      std::printf("    TARGET MISSED: %.0f orders/s, target %.0f\n", t.ordersPerSecond, target);
      ok = false;
    }
  };
  {
    const auto store = nebhost::SqliteOrderStore::open(dir + "/commits.db").value();
    int pageSize = 4096;
    {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(store->handle(), "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        pageSize = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    for (int threads : {1, 4, 16, 64}) {
      const double rowSync = syncSeconds(dir);
      int pages = 0, highest = 0;
      sqlite3_db_status(store->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &highest, 1);  // from 0
      const Throughput t = commitThroughput(*store, threads);
      sqlite3_db_status(store->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &highest, 0);
      if (threads != 1) {
        row("SQLite", threads, rowSync, t, threads == 16 ? sixteenTarget : 0);
        continue;
      }
      // One thread waits for its own commit, and a commit writes every page it changed
      // to the log (a page and a 24-byte frame header each) before its sync: the bound
      // is that write and sync on this disk, measured beside the row.
      const double pagesPerCommit =
          t.transactions > 0 ? static_cast<double>(pages) / static_cast<double>(t.transactions) : 1;
      const auto commitBytes = static_cast<std::size_t>(pagesPerCommit * (pageSize + 24));
      const double commitSync = syncSeconds(dir, std::max<std::size_t>(commitBytes, 4096));
      const double commitBound = commitSync > 0 ? 1 / commitSync : 0;
      row("SQLite", threads, rowSync, t, 0);
      const double share = commitBound > 0 ? t.ordersPerSecond / commitBound : 0;
      std::printf(
          "    a commit writes %.1f pages (%.1f KiB to the log); that write and its fdatasync: %.3f ms ->\n"
          "    bound %.0f orders/s, share %.2f (target >= %.1f)\n",
          pagesPerCommit, static_cast<double>(commitBytes) / 1024, commitSync * 1000, commitBound, share,
          oneCallerShare);
      if (share < oneCallerShare) {
        std::printf("    TARGET MISSED: one thread at %.2f of its bound\n", share);
        ok = false;
      }
    }
  }
  auto& server = pgtest::Server::shared();
  const bool havePgbench = ::system("command -v pgbench >/dev/null 2>&1") == 0;
  if (server.available()) {
    const std::string conninfo = server.createDatabase();
    const std::string database = benchpeer::databaseOf(conninfo);
    auto store = nebhost::openOrderStore(conninfo).value();
    for (int threads : {1, 4, 16, 64}) {
      const double rowSync = syncSeconds(dir);
      const Throughput t = commitThroughput(*store, threads);
      row("PostgreSQL", threads, rowSync, t, 0);
      if (threads < 16) continue;
      const double peer = havePgbench ? benchpeer::pgbenchOrdersPerSecond(server, database, dir, threads) : 0;
      const double share = peer > 0 ? t.ordersPerSecond / peer : 0;
      std::printf(
          "    pgbench, the same statements for whole calls on %d connections: %.0f orders/s -> share %.2f "
          "(target >= %.1f)\n",
          threads, peer, share, pgPeerShare);
      if (!havePgbench || peer <= 0) {
        std::printf("    TARGET MISSED: no pgbench figure\n");
        ok = false;
      } else if (share < pgPeerShare) {
        std::printf("    TARGET MISSED: %.2f of pgbench\n", share);
        ok = false;
      }
    }
  } else {
    std::printf("  PostgreSQL: not measured, %s\n", server.whyNot().c_str());
  }
  std::printf("  (call numbers are reserved 64 at a time in a small transaction of their own, not counted)\n");
  std::printf(
      "targets: one thread >= %.1f of the bound of its commit's write and sync (SQLite); 16 threads >= %.0f orders/s "
      "on SQLite; PostgreSQL at 16 and 64 threads >= %.1f of pgbench on the same statements; at most one "
      "transaction and one sync per order; reports under %ld KiB whatever the count, at most %.1f x the "
      "shell's time\n",
      oneCallerShare, sixteenTarget, pgPeerShare, reportPeakTargetKiB, reportTimeFactor);
  std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
