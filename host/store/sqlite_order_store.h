#pragma once
// The order store in SQLite (WAL journal): calls, every record received, and
// the orders with their acknowledgement numbers. Several host processes may
// share one file; each takes the write lock for one batch at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "store/group_commit_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nebhost {

class SqliteOrderStore : public GroupCommitStore {
 public:
  // Opens or creates the store; ":memory:" gives a private one. A file it creates is
  // mode 0600 (its -wal and -shm files take the same mode), and is removed again
  // when the set-up fails.
  static common::Result<std::unique_ptr<SqliteOrderStore>> open(const std::string& path, bool readOnly = false);
  ~SqliteOrderStore() override;
  SqliteOrderStore(const SqliteOrderStore&) = delete;
  SqliteOrderStore& operator=(const SqliteOrderStore&) = delete;

  // Pages in the log that make the committer copy them into the database (SQLite's
  // own default for its automatic checkpoint).
  static constexpr int checkpointPages = 1000;
  // Records written by one statement when that many follow each other in a batch.
  static constexpr std::size_t recordsAtOnce = 16;

  common::Result<> forEachOrder(const OrderFilter& filter,
                                const std::function<void(const StoredOrder&)>& each) override;
  common::Result<std::vector<StoredRecord>> callRecords(std::int64_t callId) override;

  std::string describe() const override { return path_; }

  // The connection, after every write so far is in; for tests and tools.
  sqlite3* handle();

 private:
  common::Result<> writeBatch(std::vector<Work>& batch, int connection, bool durable, bool& away) override;
  common::Result<std::int64_t> reserveCallIds(std::int64_t count) override;
  void maintain() override;

  explicit SqliteOrderStore(std::string path);
  common::Result<> setUp(bool readOnly);
  common::Result<> migrate();
  common::Result<> checkWritable();
  void closeInterruptedCalls();
  void close();
  common::Result<> exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  common::Result<> writeOne(Work& w);
  // Runs a prepared statement that returns no rows; `what` names it in the reason.
  common::Result<> run(sqlite3_stmt* st, const char* what = nullptr);
  void setSynced(bool synced);
  static int walWritten(void* self, sqlite3* db, const char* name, int frames);

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertCall_ = nullptr;
  sqlite3_stmt* endCall_ = nullptr;
  sqlite3_stmt* insertRecord_ = nullptr;
  sqlite3_stmt* insertRecords_ = nullptr;  // recordsAtOnce of them in one statement
  sqlite3_stmt* insertOrder_ = nullptr;
  sqlite3_stmt* nextOrderId_ = nullptr;
  sqlite3_stmt* insertLine_ = nullptr;
  sqlite3_stmt* settle_ = nullptr;
  sqlite3_stmt* reserve_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  int synced_ = -1;  // whether commits wait for the disk now (synchronous FULL); -1 not known
  // The committer's own connection for checkpoints, so that a commit never copies the log
  // into the database (the write connection's automatic checkpoint is off).
  sqlite3* checkpointer_ = nullptr;
};

}  // namespace nebhost
