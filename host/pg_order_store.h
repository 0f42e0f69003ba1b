#pragma once
// The order store in PostgreSQL through libpq: the same tables as the SQLite
// store, with acknowledgement numbers and call ids from sequences, so that any
// number of host processes, on one machine or several, can share a database.
// An acknowledgement is returned only after its transaction committed with
// synchronous_commit on (the commit record is on the server's disk).

#include <cstdint>
#include <string>

#include "group_commit_store.h"

struct pg_conn;

namespace nebhost {

// The schema version this host writes (table schema_version); 1 is without the
// indexes of the report filters, which a start adds.
constexpr int pgSchemaVersion = 2;

class PgOrderStore : public GroupCommitStore {
 public:
  // `conninfo`: a postgresql:// URI or a keyword=value string, as libpq takes it.
  // Creates the tables unless readOnly. Throws OrderStoreError (never with the password).
  explicit PgOrderStore(const std::string& conninfo, bool readOnly = false);
  ~PgOrderStore() override;
  PgOrderStore(const PgOrderStore&) = delete;
  PgOrderStore& operator=(const PgOrderStore&) = delete;

  void forEachOrder(const OrderFilter& filter, const std::function<void(const StoredOrder&)>& each) override;
  std::vector<StoredRecord> callRecords(std::int64_t callId) override;
  // "database NAME on HOST:PORT", without user or password.
  std::string describe() const override;

 private:
  bool writeBatch(std::vector<Work>& batch, bool durable, std::string& error, bool& away) override;
  std::int64_t reserveCallIds(std::int64_t count, std::string& error) override;

  bool connect(std::string& error);
  bool configure(std::string& error);
  bool prepareStatements(std::string& error);
  bool sendBatch(std::vector<Work>& batch, std::vector<Work*>& acks);
  void closeInterruptedCalls();

  std::string conninfo_;
  pg_conn* conn_ = nullptr;
};

}  // namespace nebhost
