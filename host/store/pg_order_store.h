#pragma once
// The order store in PostgreSQL through libpq: the same tables as the SQLite
// store, with acknowledgement numbers and call ids from sequences, so that any
// number of host processes, on one machine or several, can share a database.
// An acknowledgement is returned only after its transaction committed with
// synchronous_commit on (the commit record is on the server's disk).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/group_commit_store.h"

struct pg_conn;

namespace nebhost {

// Write connections of a store: so many batches commit at once.
constexpr int pgWriteConnections = 16;

class PgOrderStore : public GroupCommitStore {
 public:
  // `conninfo`: a postgresql:// URI or a keyword=value string, as libpq takes it.
  // Creates the tables unless readOnly. A failure's reason never holds the password.
  static common::Result<std::unique_ptr<PgOrderStore>> open(const std::string& conninfo, bool readOnly = false);
  ~PgOrderStore() override;
  PgOrderStore(const PgOrderStore&) = delete;
  PgOrderStore& operator=(const PgOrderStore&) = delete;

  common::Result<> forEachOrder(const OrderFilter& filter,
                                const std::function<void(const StoredOrder&)>& each) override;
  common::Result<std::vector<StoredRecord>> callRecords(std::int64_t callId) override;
  // "database NAME on HOST:PORT", without user or password.
  std::string describe() const override;

 private:
  common::Result<> writeBatch(std::vector<Work>& batch, int connection, bool durable, bool& away) override;
  common::Result<std::int64_t> reserveCallIds(std::int64_t count) override;

  explicit PgOrderStore(std::string conninfo);
  common::Result<> setUp(bool readOnly);
  common::Result<pg_conn*> connect(bool prepared) const;
  static common::Result<> setUpConnection(pg_conn* c, bool prepared);
  static common::Result<> configure(pg_conn* c);
  static common::Result<> prepareStatements(pg_conn* c);
  bool sendBatch(pg_conn* c, std::vector<Work>& batch, std::vector<Work*>& acks);
  void closeInterruptedCalls();

  std::string conninfo_;
  pg_conn* conn_ = nullptr;        // the readers', and where call ids are reserved
  std::vector<pg_conn*> writers_;  // a batch at a time on each
};

}  // namespace nebhost
