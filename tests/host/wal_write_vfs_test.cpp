#include "store/wal_write_vfs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace nebhost {
namespace {

// The unix VFS's pwrite, counted (and, in a writer that is to die, cut short),
// put in through SQLite's own hook for its system calls.
using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
Pwrite realPwrite = nullptr;
std::atomic<int> pwrites{0};
int dieAtPwrite = 0;        // the writer kills itself at this pwrite, 0 never
std::size_t tornBytes = 0;  // of which it first writes this many bytes

ssize_t countingPwrite(int fd, const void* data, size_t n, off_t at) {
  const int k = ++pwrites;
  if (k == dieAtPwrite) {
    if (tornBytes > 0) realPwrite(fd, data, std::min(n, tornBytes), at);
    ::kill(::getpid(), SIGKILL);
  }
  return realPwrite(fd, data, n, at);
}

// Which of pwrite and pwrite64 the unix VFS uses: both are hooked.
class PwriteHook {
 public:
  PwriteHook() {
    unix_ = sqlite3_vfs_find("unix");
    for (const char* name : {"pwrite", "pwrite64"}) {
      auto call = unix_->xGetSystemCall(unix_, name);
      if (!call) continue;
      realPwrite = reinterpret_cast<Pwrite>(call);
      unix_->xSetSystemCall(unix_, name, reinterpret_cast<sqlite3_syscall_ptr>(countingPwrite));
    }
  }
  ~PwriteHook() {
    for (const char* name : {"pwrite", "pwrite64"}) unix_->xSetSystemCall(unix_, name, nullptr);
  }
  PwriteHook(const PwriteHook&) = delete;
  PwriteHook& operator=(const PwriteHook&) = delete;

 private:
  sqlite3_vfs* unix_;
};

class Db {
 public:
  Db(const std::string& path, const char* vfs) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK)
      throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "cannot open");
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Runs `sql`; its error, or "".
  std::string exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string error = message ? message : "error";
    sqlite3_free(message);
    return error;
  }
  // The first column of the first row as text; the error text if it fails.
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "NULL";
    } else if (rc != SQLITE_DONE) {
      out = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class WalWriteVfs : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs = walWriteVfs();
    ASSERT_NE(vfs, nullptr);
    char pattern[] = "/tmp/wal_write_vfs_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  const char* vfs = nullptr;
  std::string dir;
};

constexpr const char* schema =
    "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
    "CREATE TABLE IF NOT EXISTS t (n INTEGER PRIMARY KEY, body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS t_body ON t(body);"
    "CREATE TABLE IF NOT EXISTS summary (rows INTEGER NOT NULL, total INTEGER NOT NULL);"
    "INSERT INTO summary SELECT 0, 0 WHERE NOT EXISTS (SELECT 1 FROM summary);"
    "CREATE TABLE IF NOT EXISTS ticks (n INTEGER NOT NULL);"
    "INSERT INTO ticks SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM ticks);";

// One transaction: `rows` rows of `bytes` bytes each after row `from`, and the
// summary; for no rows, one tick (a single page).
std::string commitOf(int from, int rows, int bytes) {
  std::string sql = "BEGIN IMMEDIATE;";
  for (int i = 1; i <= rows; ++i) {
    const int n = from + i;
    sql += "INSERT INTO t VALUES (" + std::to_string(n) + ", randomblob(" + std::to_string(bytes) + "));";
    sql += "UPDATE summary SET rows = rows + 1, total = total + " + std::to_string(n) + ";";
  }
  if (rows == 0) sql += "UPDATE ticks SET n = n + 1;";  // one page, one frame
  return sql + "COMMIT;";
}

struct CommitCase {
  const char* name;
  const char* synchronous;
  int rows;
  int bytes;
  int shimWrites;  // a pwrite holds at most 128 KiB less a byte
};

class WritesPerCommit : public WalWriteVfs, public ::testing::WithParamInterface<CommitCase> {};

// The shim writes a commit's frames with one pwrite (a large commit in pieces,
// a commit of one frame as SQLite does); SQLite's own VFS, on a file alike
// beside it, two for each frame. Both files then hold the same.
TEST_P(WritesPerCommit, OneWriteInPlaceOfTwoAFrame) {
  const CommitCase& c = GetParam();
  PwriteHook hook;
  int frames = 0;
  int writes[2] = {0, 0};
  for (int shim = 0; shim < 2; ++shim) {
    SCOPED_TRACE(shim ? "through the shim" : "SQLite's own VFS");
    Db db(path(shim ? "shim.db" : "plain.db"), shim ? vfs : nullptr);
    ASSERT_EQ(db.exec(schema), "");
    ASSERT_EQ(db.exec(std::string("PRAGMA synchronous=") + c.synchronous), "");
    ASSERT_EQ(db.exec(commitOf(0, 1, 10)), "");  // the log's header is written
    const auto logBytes = [&] { return std::filesystem::file_size(path(shim ? "shim.db-wal" : "plain.db-wal")); };
    const auto before = logBytes();
    pwrites = 0;
    ASSERT_EQ(db.exec(commitOf(1, c.rows, c.bytes)), "");
    writes[shim] = pwrites;
    const auto pageBytes = std::stoi(db.one("PRAGMA page_size")) + 24;
    if (!shim) frames = static_cast<int>((logBytes() - before) / static_cast<std::uintmax_t>(pageBytes));
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.one("SELECT rows || ' ' || total FROM summary"),
              std::to_string(1 + c.rows) + " " + std::to_string((c.rows + 1) * (c.rows + 2) / 2));
  }
  ASSERT_GT(frames, 0);
  EXPECT_EQ(writes[0], 2 * frames) << "SQLite's own VFS";
  EXPECT_EQ(writes[1], c.shimWrites) << "through the shim, " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Commits, WritesPerCommit,
                         ::testing::Values(CommitCase{"OneFrameSynced", "FULL", 0, 0, 2},
                                           CommitCase{"OneFrameNotSynced", "NORMAL", 0, 0, 2},
                                           CommitCase{"OneRowSynced", "FULL", 1, 100, 1},
                                           CommitCase{"ManyPagesSynced", "FULL", 10, 2000, 1},
                                           CommitCase{"ManyPagesNotSynced", "NORMAL", 10, 2000, 1},
                                           CommitCase{"LargerThanOneWrite", "FULL", 40, 2000, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

// A transaction larger than the page cache writes frames before its commit,
// reads them back and writes some again: what it reads is what it wrote, and
// SQLite's own VFS reads the file as the shim left it.
TEST_F(WalWriteVfs, TransactionLargerThanTheCacheReadsItsOwnFrames) {
  {
    Db db(path("big.db"), vfs);
    ASSERT_EQ(db.exec(schema), "");
    ASSERT_EQ(db.exec("PRAGMA cache_size=8"), "");
    std::string sql = commitOf(0, 400, 900);
    sql.insert(sql.size() - std::string("COMMIT;").size(), "UPDATE t SET body = zeroblob(700) WHERE n % 7 = 0;");
    ASSERT_EQ(db.exec(sql), "");
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    ASSERT_EQ(db.exec("BEGIN; DELETE FROM t WHERE n > 200; ROLLBACK;"), "");  // frames that are never committed
  }
  Db plain(path("big.db"), nullptr);
  EXPECT_EQ(plain.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(plain.one("SELECT rows || ' ' || total FROM summary"), "400 80200");
  EXPECT_EQ(plain.one("SELECT count(*) || ' ' || sum(n) FROM t"), "400 80200");
  EXPECT_EQ(plain.one("SELECT count(*) FROM t WHERE body = zeroblob(700)"), "57");
}

// How a child ended: "exit N" or "signal N".
std::string ending(pid_t child) {
  int got = 0;
  if (::waitpid(child, &got, 0) != child) return "not waited for";
  if (WIFSIGNALED(got)) return "signal " + std::to_string(WTERMSIG(got));
  return "exit " + std::to_string(WEXITSTATUS(got));
}

// Another process reads the file while this one writes through the shim,
// synced commits and unsynced ones of several pages: every snapshot it reads
// is whole (the summary row agrees with the rows), on SQLite's own VFS and on
// the shim.
TEST_F(WalWriteVfs, AnotherProcessReadsOnlyWholeCommits) {
  const std::string file = path("shared.db");
  {
    Db db(file, vfs);
    ASSERT_EQ(db.exec(schema), "");
  }
  constexpr int commits = 300;
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int status = 0;
    try {
      Db db(file, vfs);
      for (int i = 0; i < commits && status == 0; ++i) {
        if (!db.exec(i % 3 ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL").empty()) status = 2;
        if (!db.exec(commitOf(i * 4, 4, 1500 + 37 * (i % 50))).empty()) status = 3;
        if (i % 100 == 99 && !db.exec("PRAGMA wal_checkpoint(PASSIVE)").empty()) status = 4;
      }
    } catch (...) {
      status = 5;
    }
    ::_exit(status);
  }
  int reads = 0;
  std::string fault;
  for (const char* readerVfs : {static_cast<const char*>(nullptr), vfs}) {
    Db reader(file, readerVfs);
    for (int i = 0; i < 400 && fault.empty(); ++i, ++reads) {
      if (!reader.exec("BEGIN").empty()) fault = "cannot begin";
      const std::string summary = reader.one("SELECT rows || ' ' || total FROM summary");
      const std::string rows = reader.one("SELECT count(*) || ' ' || ifnull(sum(n), 0) FROM t");
      if (summary != rows) fault = "summary " + summary + ", rows " + rows;
      const std::string check = i % 50 == 0 ? reader.one("PRAGMA quick_check") : "ok";
      if (check != "ok") fault = check;
      reader.exec("COMMIT");
    }
  }
  ASSERT_EQ(ending(writer), "exit 0");
  EXPECT_EQ(fault, "") << "after " << reads << " reads";
  Db plain(file, nullptr);
  EXPECT_EQ(plain.one("SELECT rows FROM summary"), std::to_string(4 * commits));
}

// A writer through the shim dies at its k-th pwrite, with none, part or all of
// it written, time after time on one file. Every commit it had finished is
// there after each death, the file checks, and what it holds is whole commits.
TEST_F(WalWriteVfs, WriterKilledMidCommitLosesNoFinishedCommit) {
  const std::string file = path("killed.db");
  {
    Db db(file, vfs);
    ASSERT_EQ(db.exec(schema), "");
  }
  std::mt19937 random(20270102);
  int finished = 0;  // rows of the commits that writers reported done
  for (int round = 0; round < 40; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int k = 1 + static_cast<int>(random() % 12);
    const std::size_t torn = std::array<std::size_t, 4>{0, 24, 3000, 1u << 30}[random() % 4];
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(report[0]);
      PwriteHook hook;
      dieAtPwrite = k;
      tornBytes = torn;
      Db db(file, vfs);
      db.exec(round % 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
      int rows = std::stoi(db.one("SELECT rows FROM summary"));
      for (int i = 0; i < 50; ++i) {
        if (!db.exec(commitOf(rows, 3, 1800)).empty()) ::_exit(3);
        rows += 3;
        if (i % 4 == 3 && !db.exec("PRAGMA wal_checkpoint(PASSIVE)").empty()) ::_exit(4);
        if (::write(report[1], &rows, sizeof rows) != sizeof rows) ::_exit(5);
      }
      ::_exit(0);
    }
    ::close(report[1]);
    for (int rows = 0; ::read(report[0], &rows, sizeof rows) == sizeof rows;) finished = rows;
    ::close(report[0]);
    ASSERT_EQ(ending(writer), "signal " + std::to_string(SIGKILL)) << "round " << round << ", pwrite " << k;
    Db plain(file, nullptr);
    ASSERT_EQ(plain.one("PRAGMA integrity_check"), "ok") << "round " << round;
    const int rows = std::stoi(plain.one("SELECT rows FROM summary"));
    EXPECT_GE(rows, finished) << "round " << round << ": a finished commit was lost";
    EXPECT_LE(rows, finished + 3) << "round " << round;
    EXPECT_EQ(plain.one("SELECT count(*) || ' ' || ifnull(sum(n), 0) FROM t"),
              std::to_string(rows) + " " + std::to_string(rows * (rows + 1) / 2))
        << "round " << round;
    finished = rows;
  }
  EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace nebhost
