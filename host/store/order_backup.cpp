#include "store/order_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/order_store.h"
#include "store/sqlite_order_store.h"

namespace nebhost {

namespace {

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The new file's connection, closed however the copy ends.
struct Target {
  sqlite3* db = nullptr;
  ~Target() { sqlite3_close(db); }
};

}  // namespace

common::Result<std::int64_t> backupOrderStore(const std::string& db, const std::string& target) {
  if (isConnectionString(db))
    return common::failure("--backup copies an SQLite store; a PostgreSQL one is copied with pg_dump");
  if (target.empty() || target == ":memory:" || target.rfind("file:", 0) == 0)
    return common::failure("--backup: want the path of a new file, got '" + target + "'");
  if (::access(target.c_str(), F_OK) == 0) return common::failure(target + " exists: a backup goes to a new file");
  // Refuses a file without the host's tables, brings an older one up to date.
  const auto source = SqliteOrderStore::open(db, true);
  if (!source) return source.failed();

  // The copy is made under a name of its own, 0600 (the orders hold the buyers' addresses).
  const std::string partial = target + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return common::failure("cannot create " + partial + ": " + std::strerror(errno));
  ::close(fd);
  auto fail = [&](const std::string& why) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((partial + suffix).c_str());
    return common::failure("backup of " + db + " to " + target + ": " + why);
  };

  std::int64_t orders = -1;
  {
    Target copy;
    if (sqlite3_open_v2(partial.c_str(), &copy.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return fail(copy.db ? sqlite3_errmsg(copy.db) : "out of memory");
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", (*source)->handle(), "main");
    if (!backup) return fail(sqlite3_errmsg(copy.db));
    // All pages in one step: one read transaction, so one moment of the store.
    int rc = sqlite3_backup_step(backup, -1);
    for (int tries = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < 100; ++tries) {
      sqlite3_sleep(50);
      rc = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) return fail(sqlite3_errmsg(copy.db));
    // The copy is a store of its own: its log is folded in, so that it is one file.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_exec(copy.db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(copy.db, "SELECT count(*) FROM orders", -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
      sqlite3_finalize(st);
      return fail(sqlite3_errmsg(copy.db));
    }
    orders = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  if (!syncPath(partial, O_RDONLY)) return fail(std::string("sync: ") + std::strerror(errno));
  // link, not rename: a file that took the name meanwhile is not replaced.
  if (::link(partial.c_str(), target.c_str()) != 0) return fail(std::strerror(errno));
  ::unlink(partial.c_str());
  syncPath(directoryOf(target), O_RDONLY | O_DIRECTORY);
  return orders;
}

}  // namespace nebhost
