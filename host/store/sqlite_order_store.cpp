// The SQLite store, in divisions:
//   Statements      the order and line columns, binding a text or a record, a step
//   Reading orders  the rows of orders with their lines handed on one order at a time
//   Filters         a list's order and conditions (each in a form an index serves); fingerprints an old file lacks
//   Opening         the file made 0600, the connection set up, checked writable, migrated; open calls closed
//   Closing         the statements finalised and the connections closed
//   Writing         SQL run and prepared, call ids reserved by the block, one write of each kind (writeOne)
//   Commits         synced or not, the log's checkpoints off the commits, a batch in one transaction
//   Reading         the orders a filter lets through, a page at a time; one call's records

#include "store/sqlite_order_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "store/sqlite_schema.h"
#include "store/wal_write_vfs.h"

namespace nebhost {

namespace {

// Statements: the order and line columns, binding a text or a record, a step.

// The orders with their lines, newest first, one row per line (an order without lines
// has one row with NULL line fields).
constexpr const char* orderColumns =
    "SELECT o.id, o.call_id, ifnull(o.ack_number, ''), o.received_at, o.status, ifnull(o.repeat_of, ''), "
    "o.account, o.transmit_seq, o.sold_to_name, o.sold_to_address1, o.sold_to_address2, o.sold_to_city_st_zip, "
    "o.sold_to_phone, o.ship_to_name, o.ship_to_address1, o.ship_to_address2, o.ship_to_city_st_zip, "
    "o.ship_to_phone, o.ship_via, o.payment, o.card_number IS NOT NULL, ifnull(o.card_number, ''), "
    "ifnull(o.card_expiry, ''), ifnull(o.card_holder, ''), l.line_no, l.isbn, l.title, l.qty\n";

constexpr const char* insertOrderSql = R"sql(
INSERT INTO orders(id, ack_number, call_id, account, transmit_seq, received_at, status,
  sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone,
  ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone,
  ship_via, payment, card_number, card_expiry, card_holder, fingerprint, repeat_of)
VALUES (?22, ?23, ?1, ?2, ?3, ?4, 'sent', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,
  (SELECT ifnull(p.repeat_of, p.ack_number) FROM orders p
   WHERE p.account = ?2 AND p.fingerprint = ?20 AND p.received_at >= ?21 ORDER BY p.id LIMIT 1))
)sql";

void bindText(sqlite3_stmt* st, int i, std::string_view text) {
  sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* st, int i) {
  const auto* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

// The eight columns of one record, from parameter `first` on.
void bindRecord(sqlite3_stmt* st, int first, std::int64_t callId, const std::string& at, const ReceivedRecord& r) {
  sqlite3_bind_int64(st, first, callId);
  bindText(st, first + 1, at);
  if (r.code.empty())
    sqlite3_bind_null(st, first + 2);
  else
    bindText(st, first + 2, r.code);
  sqlite3_bind_blob(st, first + 3, r.record.data(), static_cast<int>(r.record.size()), SQLITE_TRANSIENT);
  if (r.checkChar < 0)
    sqlite3_bind_null(st, first + 4);
  else
    sqlite3_bind_int(st, first + 4, r.checkChar);
  sqlite3_bind_int(st, first + 5, r.checkOk ? 1 : 0);
  sqlite3_bind_int(st, first + 6, r.accepted ? 1 : 0);
  if (r.fault.empty())
    sqlite3_bind_null(st, first + 7);
  else
    bindText(st, first + 7, r.fault);
}

// Runs a prepared statement that returns no rows and makes it ready again.
bool step(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE;
}

// Reading orders: the rows of orders with their lines handed on one order at a time.

// Reads the rows of ordersSql into orders, handing each on once its lines are read.
common::Result<> readOrders(sqlite3_stmt* st, const std::function<void(const StoredOrder&)>& each) {
  StoredOrder s;
  bool have = false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(st, 0);
    if (!have || id != s.id) {
      if (have) each(s);
      have = true;
      s = StoredOrder{};
      int c = 0;
      s.id = sqlite3_column_int64(st, c++);
      s.callId = sqlite3_column_int64(st, c++);
      s.ackNumber = columnText(st, c++);
      s.receivedAt = columnText(st, c++);
      s.status = columnText(st, c++);
      s.repeatOf = columnText(st, c++);
      s.order.account = columnText(st, c++);
      s.order.transmitSeq = sqlite3_column_int(st, c++);
      for (auto& line : s.order.soldTo) line = columnText(st, c++);
      for (auto& line : s.order.shipTo) line = columnText(st, c++);
      s.order.shipVia = columnText(st, c++);
      s.order.payment = columnText(st, c++);
      s.order.hasCard = sqlite3_column_int(st, c++) != 0;
      s.order.cardNumber = columnText(st, c++);
      s.order.cardExpiry = columnText(st, c++);
      s.order.cardHolder = columnText(st, c++);
    }
    if (sqlite3_column_type(st, 24) != SQLITE_NULL) {
      ReceivedLine l;
      l.lineNo = sqlite3_column_int(st, 24);
      l.isbn = columnText(st, 25);
      l.title = columnText(st, 26);
      l.qty = sqlite3_column_int(st, 27);
      s.order.lines.push_back(std::move(l));
    }
  }
  if (have) each(s);
  if (rc != SQLITE_DONE) return common::failure(std::string("cannot read the orders: ") + sqlite3_errstr(rc));
  return {};
}

// Filters: a list's order and conditions (each in a form an index serves); fingerprints an old file lacks.

struct StatementDeleter {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The order of a list: newest first, by id; with a time bound by the time received (then
// by id), which the time indexes give in that order, so that a page of a range far back
// reads its own orders and not every newer one. The two differ only where a clock went back.
bool byTime(const OrderFilter& f) { return !f.since.empty() || !f.until.empty(); }
std::string order(const OrderFilter& f) { return byTime(f) ? "o.received_at DESC, o.id DESC" : "o.id DESC"; }

// The filter's conditions on `o`, only those asked for, each in a form an index serves:
// the primary key for a page's start, the number's index, the status index (which holds
// one status's orders by id), the time index and the status and time index. In time
// order a page starts at `startAt`, the time of the order its start names (see
// forEachOrder), which bounds the time index's range.
// Parameters: ?1 since, ?2 until, ?3 ack number, ?4 account, ?5 before, ?6 limit,
// ?7 startAt, ?8 and on the statuses.
std::string conditions(const OrderFilter& f, const std::string& startAt) {
  std::string sql;
  if (!f.since.empty()) sql += " AND o.received_at >= ?1";
  if (!f.until.empty() && (startAt.empty() || f.until <= startAt)) sql += " AND o.received_at < ?2";
  if (!f.statuses.empty()) {
    sql += " AND o.status IN (";
    for (std::size_t i = 0; i < f.statuses.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(8 + i);
    sql += ")";
  }
  if (!f.ackNumber.empty()) sql += " AND o.ack_number = ?3";
  if (!f.account.empty()) sql += " AND o.account = ?4";
  // Below the start: every order of the range lies below it when the range ends before it.
  if (!startAt.empty() && (f.until.empty() || f.until > startAt))
    sql += " AND o.received_at <= ?7 AND (o.received_at < ?7 OR o.id < ?5)";
  else if (f.beforeId > 0 && !byTime(f))
    sql += " AND o.id < ?5";
  return sql;
}

// Binds what conditions() refers to.
void bindFilter(sqlite3_stmt* st, const OrderFilter& f, const std::string& startAt) {
  bindText(st, 1, f.since);
  bindText(st, 2, f.until);
  bindText(st, 3, f.ackNumber);
  bindText(st, 4, f.account);
  sqlite3_bind_int64(st, 5, f.beforeId);
  sqlite3_bind_int64(st, 6, f.limit > 0 ? f.limit : -1);
  bindText(st, 7, startAt);
  for (std::size_t i = 0; i < f.statuses.size(); ++i) bindText(st, static_cast<int>(8 + i), f.statuses[i]);
}

// The rows of the orders that pass `f`, with their lines.
std::string ordersSql(const OrderFilter& f, const std::string& startAt = "") {
  if (f.limit <= 0)
    return std::string(orderColumns) + "FROM orders o LEFT JOIN order_lines l ON l.order_id = o.id WHERE 1" +
           conditions(f, startAt) + " ORDER BY " + order(f) + ", l.line_no";
  // One page: the orders are picked first, only then joined with their lines.
  return std::string(orderColumns) + "FROM (SELECT * FROM orders o WHERE 1" + conditions(f, startAt) + " ORDER BY " +
         order(f) + " LIMIT ?6) o\nLEFT JOIN order_lines l ON l.order_id = o.id ORDER BY " + order(f) + ", l.line_no";
}

common::Result<Statement> prepareQuery(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return common::failure(std::string("cannot read the orders: ") + sqlite3_errmsg(db));
  return Statement(st);
}

// Gives every order its fingerprint, so that a repeat of an order stored before
// fingerprints were kept is seen.
common::Result<> fillFingerprints(sqlite3* db) {
  sqlite3_stmt* all = nullptr;
  sqlite3_stmt* set = nullptr;
  if (sqlite3_prepare_v2(db, ordersSql({}).c_str(), -1, &all, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "UPDATE orders SET fingerprint = ? WHERE id = ?", -1, &set, nullptr) != SQLITE_OK) {
    const common::Failure failed = common::failure(sqlite3_errmsg(db));
    sqlite3_finalize(all);
    return failed;
  }
  const Statement allOrders(all), setFingerprint(set);
  bool ok = true;
  common::Result<> read = readOrders(all, [&](const StoredOrder& s) {
    bindText(set, 1, orderFingerprint(s.order));
    sqlite3_bind_int64(set, 2, s.id);
    ok = step(set) && ok;
  });
  if (!read) return read;
  if (!ok) return common::failure(sqlite3_errmsg(db));
  return {};
}

bool isPlainFile(const std::string& path) { return path != ":memory:" && path.rfind("file:", 0) != 0 && !path.empty(); }

}  // namespace

// Opening: the file made 0600, the connection set up, checked writable, migrated; open calls closed.

SqliteOrderStore::SqliteOrderStore(std::string path) : path_(std::move(path)) {}

common::Result<std::unique_ptr<SqliteOrderStore>> SqliteOrderStore::open(const std::string& path, bool readOnly) {
  // A new file is made here, 0600, so that SQLite gives its -wal and -shm files the same mode.
  bool created = false;
  if (!readOnly && isPlainFile(path)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      created = true;
      ::close(fd);
    } else if (errno != EEXIST) {
      return common::failure("cannot open " + path + ": " + std::strerror(errno));
    }
  }
  std::unique_ptr<SqliteOrderStore> store(new SqliteOrderStore(path));
  if (const auto set = store->setUp(readOnly); !set) {
    store->close();
    if (created) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    }
    return set.failed();
  }
  store->startCommitter();
  return store;
}

common::Result<> SqliteOrderStore::setUp(bool readOnly) {
  const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, walWriteVfs()) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return common::failure("cannot open " + path_ + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  int version = -1;
  {
    sqlite3_stmt* st = prepare("PRAGMA user_version");
    if (st && sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  if (version < 0) return common::failure("cannot read " + path_ + ": " + sqlite3_errmsg(db_));
  if (version > sqliteSchemaVersion)
    return common::failure(path_ + " has schema version " + std::to_string(version) + ", newer than this nebhost (" +
                           std::to_string(sqliteSchemaVersion) + ")");
  if (readOnly) {
    if (version == sqliteSchemaVersion) return {};
    // Only a file of the host's own is migrated: a listing leaves an empty file, or
    // another program's database named by mistake, as it was.
    bool hasOrders = false;
    if (sqlite3_stmt* st = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orders'")) {
      hasOrders = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
    }
    if (!hasOrders) return common::failure("no nebhost tables in " + path_);
    // An older file is migrated before it is listed: open it for writing (never creating it).
    sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, walWriteVfs()) != SQLITE_OK)
      return common::failure("cannot migrate " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    sqlite3_busy_timeout(db_, 5000);
  }
  // WAL: readers (--list) never block the host. Commits are synced only for orders
  // (synchronous FULL for that transaction); a WAL sync also covers every commit before it.
  common::Result<> set = exec("PRAGMA journal_mode=WAL");
  if (set) set = exec("PRAGMA foreign_keys=ON");
  if (!set) return common::failure("cannot set up " + path_ + ": " + set.error());
  if (auto migrated = migrate(); !migrated) return migrated;
  if (readOnly) return {};
  setSynced(false);
  insertCall_ = prepare("INSERT INTO calls(id, line, dialled, started_at, host) VALUES (?, ?, ?, ?, ?)");
  endCall_ = prepare("UPDATE calls SET ended_at = ?, outcome = ? WHERE id = ?");
  const std::string insertRecordSql =
      "INSERT INTO records(call_id, received_at, code, data, check_char, check_ok, accepted, fault) VALUES ";
  const std::string recordValues = "(?, ?, ?, ?, ?, ?, ?, ?)";
  insertRecord_ = prepare((insertRecordSql + recordValues).c_str());
  std::string manyValues = recordValues;
  for (std::size_t i = 1; i < recordsAtOnce; ++i) manyValues += ", " + recordValues;
  insertRecords_ = prepare((insertRecordSql + manyValues).c_str());
  insertOrder_ = prepare(insertOrderSql);
  // The id AUTOINCREMENT would give the next order: numbers are never used twice, even
  // after the newest order was deleted.
  nextOrderId_ = prepare(
      "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'orders'), 0), "
      "ifnull((SELECT max(id) FROM orders), 0)) + 1");
  insertLine_ = prepare("INSERT INTO order_lines(order_id, line_no, isbn, title, qty) VALUES (?, ?, ?, ?, ?)");
  settle_ = prepare("UPDATE orders SET status = ? WHERE ack_number = ?");
  reserve_ = prepare("UPDATE counters SET next_id = next_id + ? WHERE name = 'calls' RETURNING next_id - ?");
  begin_ = prepare("BEGIN IMMEDIATE");
  commit_ = prepare("COMMIT");
  rollback_ = prepare("ROLLBACK");
  if (!insertCall_ || !endCall_ || !insertRecord_ || !insertRecords_ || !insertOrder_ || !nextOrderId_ ||
      !insertLine_ || !settle_ || !reserve_ || !begin_ || !commit_ || !rollback_)
    return common::failure("cannot prepare " + path_ + ": " + sqlite3_errmsg(db_));
  if (isPlainFile(path_)) {
    // Checkpoints leave the commit: the committer thread runs them (maintain) once the
    // log has grown, so that no order waits while the log is copied into the database.
    if (sqlite3_open_v2(path_.c_str(), &checkpointer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, walWriteVfs()) !=
        SQLITE_OK)
      return common::failure("cannot open " + path_ + ": " + (checkpointer_ ? sqlite3_errmsg(checkpointer_) : "?"));
    sqlite3_wal_hook(db_, walWritten, this);  // in place of the automatic checkpoint
  }
  if (auto writable = checkWritable(); !writable) return writable;
  closeInterruptedCalls();
  return {};
}

// A store the host cannot write is refused at the start. SQLite opens a file that this user
// may not write read-only without a word, and a folder without room or write access for the
// log shows only at the first write: the host would serve, and refuse every order.
common::Result<> SqliteOrderStore::checkWritable() {
  if (sqlite3_db_readonly(db_, "main") == 1)
    return common::failure("cannot write " + path_ + ": the file is read-only for this user");
  // One real write, of a value as it was: it goes through the log as an order's would.
  common::Result<> written = exec("BEGIN IMMEDIATE");
  if (written) written = exec("UPDATE counters SET next_id = next_id WHERE name = 'calls'");
  if (written) written = exec("COMMIT");
  if (written) return {};
  (void)exec("ROLLBACK");
  return common::failure("cannot write " + path_ + ": " + written.error());
}

common::Result<> SqliteOrderStore::migrate() {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun)
    return common::failure("cannot set up " + path_ + ": " + begun.error());
  auto fail = [&](const std::string& what) {
    (void)exec("ROLLBACK");
    return common::failure("cannot set up " + path_ + ": " + what);
  };
  int version = 0;
  bool hasTables = false;
  {
    sqlite3_stmt* st = prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), "
        "EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orders')");
    if (!st || sqlite3_step(st) != SQLITE_ROW) {
      sqlite3_finalize(st);
      return fail(sqlite3_errmsg(db_));
    }
    version = sqlite3_column_int(st, 0);
    hasTables = sqlite3_column_int(st, 1) != 0;
    sqlite3_finalize(st);
  }
  if (version == sqliteSchemaVersion) {
    (void)exec("COMMIT");
    return {};
  }
  if (!hasTables) {
    if (auto created = exec(sqliteSchema); !created) return fail(created.error());
  } else {
    for (const SqliteMigration& m : sqliteMigrations()) {
      if (m.from != version) continue;
      if (auto stepped = exec(m.sql); !stepped) return fail(stepped.error());
      if (m.addsFingerprints) {
        if (const auto filled = fillFingerprints(db_); !filled) return fail(filled.error());
      }
      version = m.from + 1;
    }
  }
  if (auto committed = exec("COMMIT"); !committed) return fail(committed.error());
  return {};
}

// Calls left open by a host of this machine that is gone (killed, or the machine went down).
void SqliteOrderStore::closeInterruptedCalls() {
  std::vector<std::string> owners;
  bool unowned = false;
  sqlite3_stmt* st = prepare("SELECT DISTINCT host FROM calls WHERE ended_at IS NULL");
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    if (sqlite3_column_type(st, 0) == SQLITE_NULL)
      unowned = true;
    else
      owners.push_back(columnText(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_stmt* closeCalls = prepare(
      "UPDATE calls SET ended_at = ?, outcome = 'interrupted' "
      "WHERE ended_at IS NULL AND host IS ?");
  if (!closeCalls) return;
  const std::string now = utcTimestamp();
  auto closeOwner = [&](const std::string* owner) {
    bindText(closeCalls, 1, now);
    if (owner)
      bindText(closeCalls, 2, *owner);
    else
      sqlite3_bind_null(closeCalls, 2);
    step(closeCalls);
  };
  if (unowned) closeOwner(nullptr);  // from a host before call owners were kept: one process at a time
  for (const std::string& owner : owners)
    if (instanceIsGone(owner)) closeOwner(&owner);
  sqlite3_finalize(closeCalls);
}

// Closing: the statements finalised and the connections closed.

SqliteOrderStore::~SqliteOrderStore() {
  stopCommitter();
  close();
}

void SqliteOrderStore::close() {
  for (sqlite3_stmt* st : {insertCall_, endCall_, insertRecord_, insertRecords_, insertOrder_, nextOrderId_,
                           insertLine_, settle_, reserve_, begin_, commit_, rollback_})
    sqlite3_finalize(st);
  insertCall_ = endCall_ = insertRecord_ = insertRecords_ = insertOrder_ = nextOrderId_ = insertLine_ = settle_ =
      reserve_ = nullptr;
  begin_ = commit_ = rollback_ = nullptr;
  if (checkpointer_) sqlite3_close(checkpointer_);
  checkpointer_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// Writing: SQL run and prepared, call ids reserved by the block, one write of each kind (writeOne).

common::Result<> SqliteOrderStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  common::Failure failed = common::failure(message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return failed;
}

sqlite3_stmt* SqliteOrderStore::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
  return st;
}

sqlite3* SqliteOrderStore::handle() {
  flush();
  return db_;
}

common::Result<std::int64_t> SqliteOrderStore::reserveCallIds(std::int64_t count) {
  // Its own small transaction, once per block; it needs no sync (a later synced commit covers it).
  setSynced(false);
  sqlite3_bind_int64(reserve_, 1, count);
  sqlite3_bind_int64(reserve_, 2, count);
  std::int64_t first = -1;
  if (sqlite3_step(reserve_) == SQLITE_ROW) first = sqlite3_column_int64(reserve_, 0);
  const int rc = sqlite3_step(reserve_);
  sqlite3_reset(reserve_);
  sqlite3_clear_bindings(reserve_);
  if (first < 0 || rc != SQLITE_DONE) return common::failure(sqlite3_errmsg(db_));
  return first;
}

common::Result<> SqliteOrderStore::writeOne(Work& w) {
  auto failed = [&](const char* what) { return common::failure(std::string(what) + ": " + sqlite3_errmsg(db_)); };
  switch (w.kind) {
    case Work::Kind::CallBegun:
      sqlite3_bind_int64(insertCall_, 1, w.callId);
      bindText(insertCall_, 2, w.line);
      bindText(insertCall_, 3, w.dialled);
      bindText(insertCall_, 4, w.at);
      bindText(insertCall_, 5, instance_);
      return run(insertCall_, "logging the call");
    case Work::Kind::CallEnded:
      bindText(endCall_, 1, w.at);
      bindText(endCall_, 2, w.outcome);
      sqlite3_bind_int64(endCall_, 3, w.callId);
      return run(endCall_, "ending the call");
    case Work::Kind::Record:
      bindRecord(insertRecord_, 1, w.callId, w.at, w.record);
      return run(insertRecord_, "logging a record");
    case Work::Kind::Settle:
      bindText(settle_, 1, w.status);
      bindText(settle_, 2, w.ackNumber);
      return run(settle_, "settling the order");
    case Work::Kind::Order: {
      // The order is stored with its number: the id is taken first (the transaction
      // holds the write lock), so that the row is written once and the number's
      // index gets no passing NULL entry.
      std::int64_t id = -1;
      if (sqlite3_step(nextOrderId_) == SQLITE_ROW) id = sqlite3_column_int64(nextOrderId_, 0);
      sqlite3_reset(nextOrderId_);
      if (id <= 0) return failed("numbering the order");
      if (id > 999999999) return common::failure("order numbers exhausted");
      const std::string ack = ackNumberFor(id);
      const ReceivedOrder& o = w.order;
      int i = 1;
      sqlite3_bind_int64(insertOrder_, i++, w.callId);
      bindText(insertOrder_, i++, o.account);
      sqlite3_bind_int(insertOrder_, i++, o.transmitSeq);
      bindText(insertOrder_, i++, w.at);
      for (const auto& line : o.soldTo) bindText(insertOrder_, i++, line);
      for (const auto& line : o.shipTo) bindText(insertOrder_, i++, line);
      bindText(insertOrder_, i++, o.shipVia);
      bindText(insertOrder_, i++, o.payment);
      if (o.hasCard) {
        bindText(insertOrder_, i++, o.cardNumber);
        bindText(insertOrder_, i++, o.cardExpiry);
        bindText(insertOrder_, i++, o.cardHolder);
      } else {
        i += 3;
      }
      bindText(insertOrder_, i++, orderFingerprint(o));
      bindText(insertOrder_, i++, shiftTimestamp(w.at, -24 * 3600));
      sqlite3_bind_int64(insertOrder_, i++, id);
      bindText(insertOrder_, i++, ack);
      if (auto stored = run(insertOrder_, "storing the order"); !stored) return stored;
      for (const auto& line : o.lines) {
        sqlite3_bind_int64(insertLine_, 1, id);
        sqlite3_bind_int(insertLine_, 2, line.lineNo);
        bindText(insertLine_, 3, line.isbn);
        bindText(insertLine_, 4, line.title);
        sqlite3_bind_int(insertLine_, 5, line.qty);
        if (auto stored = run(insertLine_, "storing an order line"); !stored) return stored;
      }
      w.ack = ack;
      return {};
    }
  }
  return common::failure("an unknown write");
}

// Commits: synced or not, the log's checkpoints off the commits, a batch in one transaction.

// Whether commits wait for the disk (synchronous FULL) or not (NORMAL: a later synced
// commit covers them). The setting takes effect when its statement is prepared, so it is
// run as text, and only when it changes.
void SqliteOrderStore::setSynced(bool synced) {
  if (synced_ == static_cast<int>(synced)) return;
  if (exec(synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"))
    synced_ = synced ? 1 : 0;
  else
    synced_ = -1;
}

// After each commit: once the log holds as many pages as SQLite's automatic checkpoint
// waits for, the committer is asked to copy them into the database.
int SqliteOrderStore::walWritten(void* self, sqlite3* /*db*/, const char* /*name*/, int frames) {
  if (frames >= checkpointPages) static_cast<SqliteOrderStore*>(self)->wantMaintenance();
  return SQLITE_OK;
}

// The checkpoint, on the committer thread: first on a connection of its own while the
// orders go on committing, then, for the pages written meanwhile, on the write connection
// between two batches. The log is then wholly in the database, and the next commit
// writes it again from its start (the log file does not grow, and a sync of pages
// written over costs less than one of pages added to the file).
void SqliteOrderStore::maintain() {
  if (!checkpointer_) return;
  sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  std::lock_guard lock(connection_);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

common::Result<> SqliteOrderStore::run(sqlite3_stmt* st, const char* what) {
  if (step(st)) return {};
  return common::failure(what ? std::string(what) + ": " + sqlite3_errmsg(db_) : std::string(sqlite3_errmsg(db_)));
}

// One write connection, which the readers share.
common::Result<> SqliteOrderStore::writeBatch(std::vector<Work>& batch, int /*connection*/, bool durable, bool& away) {
  std::lock_guard lock(connection_);
  setSynced(durable);
  if (auto begun = run(begin_); !begun) {
    // Another connection held the write lock past the busy time-out.
    away = sqlite3_errcode(db_) == SQLITE_BUSY;
    return begun;
  }
  // Records that follow each other go in together, recordsAtOnce to a statement; the
  // rest keeps the order of the batch.
  std::vector<const Work*> records;
  auto writeRecords = [&]() -> common::Result<> {
    bool ok = true;
    std::size_t i = 0;
    for (; ok && i + recordsAtOnce <= records.size(); i += recordsAtOnce) {
      for (std::size_t k = 0; k < recordsAtOnce; ++k) {
        const Work& w = *records[i + k];
        bindRecord(insertRecords_, static_cast<int>(k) * 8 + 1, w.callId, w.at, w.record);
      }
      ok = step(insertRecords_);
    }
    for (; ok && i < records.size(); ++i) {
      const Work& w = *records[i];
      bindRecord(insertRecord_, 1, w.callId, w.at, w.record);
      ok = step(insertRecord_);
    }
    records.clear();
    if (!ok) return common::failure(std::string("logging a record: ") + sqlite3_errmsg(db_));
    return {};
  };
  for (Work& w : batch) {
    if (w.kind == Work::Kind::Record) {
      records.push_back(&w);
      continue;
    }
    common::Result<> written = writeRecords();
    if (written) written = writeOne(w);
    if (!written) {
      (void)run(rollback_);
      return written;
    }
  }
  if (auto written = writeRecords(); !written) {
    (void)run(rollback_);
    return written;
  }
  if (auto committed = run(commit_); !committed) {
    if (!sqlite3_get_autocommit(db_)) (void)run(rollback_);
    return committed;
  }
  return {};
}

// Reading: the orders a filter lets through, a page at a time; one call's records.

common::Result<> SqliteOrderStore::forEachOrder(const OrderFilter& f,
                                                const std::function<void(const StoredOrder&)>& each) {
  flush();
  std::lock_guard lock(connection_);
  std::string startAt;
  if (byTime(f) && f.beforeId > 0) {
    // In time order the page starts at the order it names, or at the nearest below
    // that number when there is none of it; with neither, nothing is below.
    const auto at = prepareQuery(db_, "SELECT received_at FROM orders WHERE id <= ?1 ORDER BY id DESC LIMIT 1");
    if (!at) return at.failed();
    sqlite3_bind_int64(at->get(), 1, f.beforeId);
    const int rc = sqlite3_step(at->get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return common::failure(std::string("cannot read the orders: ") + sqlite3_errmsg(db_));
    startAt = columnText(at->get(), 0);
  }
  const auto st = prepareQuery(db_, ordersSql(f, startAt));
  if (!st) return st.failed();
  bindFilter(st->get(), f, startAt);
  return readOrders(st->get(), each);
}

common::Result<std::vector<StoredRecord>> SqliteOrderStore::callRecords(std::int64_t callId) {
  flush();
  std::lock_guard lock(connection_);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT id, received_at, ifnull(code, ''), data, ifnull(check_char, -1), check_ok, "
                         "accepted, ifnull(fault, '') FROM records WHERE call_id = ? ORDER BY id",
                         -1, &st, nullptr) != SQLITE_OK)
    return common::failure(std::string("cannot read the records: ") + sqlite3_errmsg(db_));
  sqlite3_bind_int64(st, 1, callId);
  std::vector<StoredRecord> records;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    StoredRecord r;
    r.id = sqlite3_column_int64(st, 0);
    r.receivedAt = columnText(st, 1);
    r.record.code = columnText(st, 2);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st, 3));
    if (data) r.record.record.assign(data, static_cast<std::size_t>(sqlite3_column_bytes(st, 3)));
    r.record.checkChar = sqlite3_column_int(st, 4);
    r.record.checkOk = sqlite3_column_int(st, 5) != 0;
    r.record.accepted = sqlite3_column_int(st, 6) != 0;
    r.record.fault = columnText(st, 7);
    records.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return common::failure(std::string("cannot read the records: ") + sqlite3_errstr(rc));
  return records;
}

}  // namespace nebhost
