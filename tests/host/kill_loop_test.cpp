// nebhost killed (SIGKILL) at random moments while scripted callers place
// orders over TCP: every acknowledgement number a caller received is in the
// database with all its lines, and the calls the killed hosts left open are
// closed as interrupted by the next start. On SQLite with one host, and on
// PostgreSQL with two hosts sharing one database.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "db_query.h"
#include "pg_server.h"
#include "scripted_caller.h"

namespace {

const std::string hostBinary = NEB_BINARY_DIR "/nebhost";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Host {
  pid_t pid = -1;
  int port = 0;
};

Host startHost(const std::string& db, const std::string& logPath) {
  Host h;
  ::unlink(logPath.c_str());  // so that the port read below is the new host's, not the last one's
  h.pid = ::fork();
  if (h.pid == 0) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    ::execl(hostBinary.c_str(), hostBinary.c_str(), "--listen", "127.0.0.1:0", "--db", db.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && h.port == 0; ++i) {
    const std::string log = readFile(logPath);
    const auto at = log.find("serving tcp:127.0.0.1:");
    if (at != std::string::npos) h.port = std::atoi(log.c_str() + at + 22);
    if (h.port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return h;
}

// Places orders on `port` until `stop`, adding each acknowledgement number received to `acks`.
void callRepeatedly(int port, const std::atomic<bool>& stop, std::mutex& m, std::vector<std::string>& acks, int seed) {
  caller::Timing fast;
  fast.realPauses = false;
  fast.hangUp = false;
  for (int i = 0; !stop; ++i) {
    const int s = caller::connectLoopback(port);
    if (s < 0) return;
    caller::Port line(s);
    caller::Order o = caller::sampleOrder();
    o.transmitSeq = (seed + i) % 100;
    const caller::Result r = caller::placeOrder(line, o, fast);
    ::close(s);
    if (!r.ackNumber.empty()) {
      std::lock_guard lock(m);
      acks.push_back(r.ackNumber);
    }
  }
}

class KillLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first: " << hostBinary;
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/nebhost_kill_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  // `hosts` host processes on `db`, each with its caller, killed and started again `rounds` times.
  std::vector<std::string> run(const std::string& db, int hosts, int rounds) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<int> lifeMs(0, 300);
    std::vector<std::string> acks;
    std::mutex m;
    for (int round = 0; round < rounds; ++round) {
      std::vector<Host> running;
      for (int k = 0; k < hosts; ++k) {
        running.push_back(startHost(db, dir + "/host" + std::to_string(k) + ".log"));
        EXPECT_NE(running.back().port, 0) << readFile(dir + "/host" + std::to_string(k) + ".log");
      }
      std::atomic<bool> stop{false};
      std::vector<std::thread> callers;
      for (int k = 0; k < hosts; ++k) {
        if (running[k].port == 0) continue;
        callers.emplace_back(callRepeatedly, running[k].port, std::cref(stop), std::ref(m), std::ref(acks),
                             round * 7 + k);
      }
      // Each round waits for its first acknowledgement (a loaded machine may be slow to get
      // there), then kills the hosts at random moments of the calls that follow.
      const std::size_t before = [&] {
        std::lock_guard lock(m);
        return acks.size();
      }();
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard lock(m);
          if (acks.size() > before) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (Host& h : running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(rng)));
        if (h.pid > 0) ::kill(h.pid, SIGKILL);
      }
      for (Host& h : running) {
        int status = 0;
        if (h.pid > 0) ::waitpid(h.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the host ended before its kill";
      }
      stop = true;
      for (auto& c : callers) c.join();
    }
    // One more start, stopped in order: it closes what the last kill left open.
    Host last = startHost(db, dir + "/last.log");
    EXPECT_NE(last.port, 0);
    ::kill(last.pid, SIGTERM);
    ::waitpid(last.pid, nullptr, 0);
    EXPECT_GE(acks.size(), static_cast<std::size_t>(rounds)) << "too few orders to judge; the last host's log:\n"
                                                             << readFile(dir + "/host0.log");
    std::printf("%zu orders acknowledged across %d kills of %d host(s)\n", acks.size(), rounds * hosts, hosts);
    return acks;
  }

  std::string dir;
};

// The sample order has two lines; each number received must have its order and both lines.
constexpr const char* wholeOrder =
    "SELECT count(*) FROM orders o JOIN order_lines l ON l.order_id = o.id WHERE o.ack_number = ";

TEST_F(KillLoop, EveryAcknowledgedOrderSurvivesOnSqlite) {
  const std::string db = dir + "/orders.db";
  const auto acks = run(db, 1, 20);
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, (std::string(wholeOrder) + "?").c_str(), -1, &st, nullptr), SQLITE_OK);
  for (const std::string& ack : acks) {
    sqlite3_bind_text(st, 1, ack.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2) << ack;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  EXPECT_EQ(std::set<std::string>(acks.begin(), acks.end()).size(), acks.size());
  EXPECT_EQ(hosttest::queryInt(h, "SELECT count(*) FROM calls WHERE ended_at IS NULL"), 0);
  EXPECT_GT(hosttest::queryInt(h, "SELECT count(*) FROM calls WHERE outcome = 'interrupted'"), 0);
  sqlite3_close(h);
}

TEST_F(KillLoop, EveryAcknowledgedOrderSurvivesTwoHostsOnPostgres) {
  auto& server = pgtest::Server::shared();
  if (!server.available()) GTEST_SKIP() << "PostgreSQL server not available: " << server.whyNot();
  const std::string db = server.createDatabase();
  const auto acks = run(db, 2, 8);
  for (const std::string& ack : acks) {
    // The number is made by the host in the form NEB + digits: safe to quote here.
    ASSERT_EQ(ack.find('\''), std::string::npos);
    EXPECT_EQ(pgtest::Server::query(db, std::string(wholeOrder) + "'" + ack + "'"), "2") << ack;
  }
  EXPECT_EQ(std::set<std::string>(acks.begin(), acks.end()).size(), acks.size()) << "numbers unique across hosts";
  EXPECT_EQ(pgtest::Server::query(db, "SELECT count(*) FROM calls WHERE ended_at IS NULL"), "0");
  EXPECT_NE(pgtest::Server::query(db, "SELECT count(*) FROM calls WHERE outcome = 'interrupted'"), "0");
}

}  // namespace
