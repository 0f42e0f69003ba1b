// The PostgreSQL store, in divisions:
//   Results  the order columns, libpq's results owned, an error in words, a statement without rows
//   Filters  a report's statement and its numbered parameters, each condition in a form an index serves
//   Opening  the pool of connections, each with its settings and statements; open calls closed
//   Writing  call ids reserved by the block, a batch sent in one pipeline and committed
//   Reading  the orders a filter lets through, a page at a time; one call's records

#include "store/pg_order_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "store/pg_params.h"
#include "store/pg_schema.h"
#include "store/pg_statements.h"

namespace nebhost {

namespace {

// Results: the order columns, libpq's results owned, an error in words, a statement without rows.

constexpr const char* orderColumns =
    "SELECT o.id, o.call_id, coalesce(o.ack_number, ''), o.received_at, o.status, coalesce(o.repeat_of, ''), "
    "o.account, o.transmit_seq, o.sold_to_name, o.sold_to_address1, o.sold_to_address2, o.sold_to_city_st_zip, "
    "o.sold_to_phone, o.ship_to_name, o.ship_to_address1, o.ship_to_address2, o.ship_to_city_st_zip, "
    "o.ship_to_phone, o.ship_via, o.payment, (o.card_number IS NOT NULL)::int, coalesce(o.card_number, ''), "
    "coalesce(o.card_expiry, ''), coalesce(o.card_holder, ''), l.line_no, l.isbn, l.title, l.qty\n";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

std::string errorOf(PGconn* conn) {
  std::string e = PQerrorMessage(conn);
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

bool ok(const PgResult& r) {
  const auto s = PQresultStatus(r.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

common::Result<> simple(PGconn* conn, const char* sql) {
  PgResult r(PQexec(conn, sql));
  if (ok(r)) return {};
  return common::failure(errorOf(conn));
}

// Filters: a report's statement and its numbered parameters, each condition in a form an index serves.

// A report's statement with its parameters, which it numbers as it takes them.
struct ListQuery {
  std::string sql;
  std::vector<std::string> values;
  std::string param(const std::string& value) {
    values.push_back(validText(value));
    return "$" + std::to_string(values.size());
  }
};

// The order of a list: newest first, by id; with a time bound by the time received (then
// by id), which the time indexes give in that order, so that a page of a range far back
// reads its own orders and not every newer one. The two differ only where a clock went back.
bool byTime(const OrderFilter& f) { return !f.since.empty() || !f.until.empty(); }
std::string listOrder(const OrderFilter& f) { return byTime(f) ? "o.received_at DESC, o.id DESC" : "o.id DESC"; }

// The orders of `f` with their lines, only the conditions asked for, each in a form an
// index serves (one status is an equality, which the status index gives by id). In time
// order a page starts at `startAt`, the time of the order its start names.
ListQuery listQuery(const OrderFilter& f, const std::string& startAt) {
  ListQuery q;
  std::string where;
  if (!f.since.empty()) where += " AND o.received_at >= " + q.param(f.since);
  if (!f.until.empty() && (startAt.empty() || f.until <= startAt)) where += " AND o.received_at < " + q.param(f.until);
  if (!f.statuses.empty()) {
    where += " AND o.status IN (";
    for (std::size_t i = 0; i < f.statuses.size(); ++i) where += (i ? ", " : "") + q.param(f.statuses[i]);
    where += ")";
  }
  if (!f.ackNumber.empty()) where += " AND o.ack_number = " + q.param(f.ackNumber);
  if (!f.account.empty()) where += " AND o.account = " + q.param(f.account);
  // Below the start: every order of the range lies below it when the range ends before it.
  if (!startAt.empty() && (f.until.empty() || f.until > startAt))
    where +=
        " AND (o.received_at, o.id) < (" + q.param(startAt) + ", " + q.param(std::to_string(f.beforeId)) + "::bigint)";
  else if (f.beforeId > 0 && !byTime(f))
    where += " AND o.id < " + q.param(std::to_string(f.beforeId)) + "::bigint";
  const std::string order = listOrder(f);
  if (f.limit <= 0) {
    q.sql = std::string(orderColumns) + "FROM orders o LEFT JOIN order_lines l ON l.order_id = o.id WHERE true" +
            where + " ORDER BY " + order + ", l.line_no";
  } else {
    // One page: the orders are picked first, only then joined with their lines.
    q.sql = std::string(orderColumns) + "FROM (SELECT * FROM orders o WHERE true" + where + " ORDER BY " + order +
            " LIMIT " + q.param(std::to_string(f.limit)) +
            "::bigint) o\nLEFT JOIN order_lines l ON l.order_id = o.id " + "ORDER BY " + order + ", l.line_no";
  }
  return q;
}

}  // namespace

// Opening: the pool of connections, each with its settings and statements; open calls closed.

PgOrderStore::PgOrderStore(std::string conninfo) : conninfo_(std::move(conninfo)) {}

common::Result<std::unique_ptr<PgOrderStore>> PgOrderStore::open(const std::string& conninfo, bool readOnly) {
  std::unique_ptr<PgOrderStore> store(new PgOrderStore(conninfo));
  if (const auto set = store->setUp(readOnly); !set) return set.failed();
  store->startCommitter(static_cast<int>(store->writers_.size()));
  return store;
}

common::Result<> PgOrderStore::setUp(bool readOnly) {
  const common::Result<PGconn*> first = connect(false);
  if (!first) return common::failure("cannot connect to the PostgreSQL database: " + first.error());
  conn_ = *first;
  auto fail = [&](const std::string& what, const std::string& why) {
    const std::string where = describe();
    PQfinish(conn_);
    conn_ = nullptr;
    return common::failure(what + " " + where + ": " + why);
  };
  if (!readOnly) {
    common::Result<> set = simple(conn_, "BEGIN");
    if (set) set = simple(conn_, pgSchema);
    if (set) set = simple(conn_, "COMMIT");
    if (!set) return fail("cannot set up", set.error());
  }
  PgResult version(PQexec(conn_, "SELECT max(version) FROM schema_version"));
  if (!ok(version) || PQntuples(version.get()) != 1) return fail("no nebhost tables in", errorOf(conn_));
  const int v = std::atoi(PQgetvalue(version.get(), 0, 0));
  if (v > pgSchemaVersion)
    return fail("cannot use", "schema version " + std::to_string(v) + " is newer than this nebhost's (" +
                                  std::to_string(pgSchemaVersion) + ")");
  if (const auto prepared = prepareStatements(conn_); !prepared) return fail("cannot prepare", prepared.error());
  // The writes have connections of their own, each committing a batch at a time beside
  // the others; a listing writes nothing but what a reader's connection can carry.
  if (readOnly) {
    writers_.push_back(conn_);
    return {};
  }
  closeInterruptedCalls();
  for (int i = 0; i < pgWriteConnections; ++i) {
    const common::Result<PGconn*> c = connect(true);
    if (!c) {
      for (PGconn* w : writers_) PQfinish(w);
      writers_.clear();
      // The server's max_connections (or the role's or database's limit) must leave room for
      // every host's connections: the message says how many one host takes.
      return fail("cannot open connection " + std::to_string(i + 2) + " of the " +
                      std::to_string(pgWriteConnections + 1) + " that a host holds to",
                  c.error());
    }
    writers_.push_back(*c);
  }
  return {};
}

PgOrderStore::~PgOrderStore() {
  stopCommitter();
  for (PGconn* c : writers_)
    if (c != conn_) PQfinish(c);
  if (conn_) PQfinish(conn_);
}

// A new connection with the store's settings (and, when `prepared`, its statements).
common::Result<PGconn*> PgOrderStore::connect(bool prepared) const {
  PGconn* c = PQconnectdb(conninfo_.c_str());
  if (!c) return common::failure("out of memory");
  if (const auto set = setUpConnection(c, prepared); !set) {
    PQfinish(c);
    return set.failed();
  }
  return c;
}

// A connection made (or made anew): whether it is up, then its settings and, when
// `prepared`, its statements.
common::Result<> PgOrderStore::setUpConnection(PGconn* c, bool prepared) {
  if (PQstatus(c) != CONNECTION_OK) return common::failure(errorOf(c));
  if (auto set = configure(c); !set) return set;
  if (prepared) return prepareStatements(c);
  return {};
}

common::Result<> PgOrderStore::prepareStatements(PGconn* c) {
  for (const PgStatement* s : pgStatements) {
    PgResult r(PQprepare(c, s->name, s->sql, 0, nullptr));
    if (!ok(r)) return common::failure(errorOf(c));
  }
  return {};
}

std::string PgOrderStore::describe() const {
  if (!conn_) return "PostgreSQL database";
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  std::string where = "PostgreSQL database " + std::string(PQdb(conn_) ? PQdb(conn_) : "?");
  if (host && *host) where += std::string(" on ") + host + (port && *port ? std::string(":") + port : "");
  return where;
}

void PgOrderStore::closeInterruptedCalls() {
  PgResult owners(PQexec(conn_, "SELECT DISTINCT host FROM calls WHERE ended_at IS NULL AND host IS NOT NULL"));
  if (!ok(owners)) return;
  const std::string now = utcTimestamp();
  for (int i = 0; i < PQntuples(owners.get()); ++i) {
    const std::string owner = PQgetvalue(owners.get(), i, 0);
    if (!instanceIsGone(owner)) continue;
    const char* values[] = {now.c_str(), owner.c_str()};
    PgResult r(PQexecParams(conn_,
                            "UPDATE calls SET ended_at = $1, outcome = 'interrupted' "
                            "WHERE ended_at IS NULL AND host = $2",
                            2, nullptr, values, nullptr, nullptr, 0));
  }
}

// Writing: call ids reserved by the block, a batch sent in one pipeline and committed.

common::Result<std::int64_t> PgOrderStore::reserveCallIds(std::int64_t count) {
  if (count > callIdBlock) return common::failure("call id block too large");
  if (PQstatus(conn_) != CONNECTION_OK) {
    PQreset(conn_);
    if (auto back = setUpConnection(conn_, true); !back) return back.failed();
  }
  PgResult r(PQexecPrepared(conn_, pgReserveCalls.name, 0, nullptr, nullptr, nullptr, 0));
  if (!ok(r) || PQntuples(r.get()) != 1) return common::failure(errorOf(conn_));
  return std::int64_t{std::atoll(PQgetvalue(r.get(), 0, 0))};
}

// Sends the statements of a batch, each kind of write as one statement; `acks` gets, per
// statement sent, the order whose number its result carries (or nullptr).
bool PgOrderStore::sendBatch(PGconn* c, std::vector<Work>& batch, std::vector<Work*>& acks) {
  ArrayParam callIds, callLines, callDialled, callStarted;
  ArrayParam recordCalls, recordTimes, recordCodes, recordData, recordChecks, recordOks, recordAccepted, recordFaults;
  ArrayParam endedIds, endedTimes, endedOutcomes, settledAcks, settledStatuses;
  std::vector<Work*> orders;
  // An ended call or a settled order written twice in one batch keeps its last value.
  std::map<std::int64_t, const Work*> ended;
  std::map<std::string, const Work*> settled;
  for (Work& w : batch) {
    switch (w.kind) {
      case Work::Kind::CallBegun:
        callIds.number(w.callId), callLines.text(w.line), callDialled.text(w.dialled), callStarted.text(w.at);
        break;
      case Work::Kind::CallEnded: ended[w.callId] = &w; break;
      case Work::Kind::Settle: settled[w.ackNumber] = &w; break;
      case Work::Kind::Order: orders.push_back(&w); break;
      case Work::Kind::Record: {
        const ReceivedRecord& r = w.record;
        recordCalls.number(w.callId), recordTimes.text(w.at);
        if (r.code.empty())
          recordCodes.none();
        else
          recordCodes.text(r.code);
        recordData.bytes(r.record);
        if (r.checkChar < 0)
          recordChecks.none();
        else
          recordChecks.number(r.checkChar);
        recordOks.number(r.checkOk ? 1 : 0), recordAccepted.number(r.accepted ? 1 : 0);
        if (r.fault.empty())
          recordFaults.none();
        else
          recordFaults.text(r.fault);
        break;
      }
    }
  }
  auto send = [&](const Params& p, const char* statement, Work* ackOf) {
    acks.push_back(ackOf);
    return p.send(c, statement);
  };
  // The calls first: the records and orders refer to them.
  if (!callIds.empty()) {
    Params p;
    p.array(callIds), p.array(callLines), p.array(callDialled), p.array(callStarted), p.text(instance_);
    if (!send(p, pgInsertCalls.name, nullptr)) return false;
  }
  if (!recordCalls.empty()) {
    Params p;
    for (const ArrayParam* a : {&recordCalls, &recordTimes, &recordCodes, &recordData, &recordChecks, &recordOks,
                                &recordAccepted, &recordFaults})
      p.array(*a);
    if (!send(p, pgInsertRecords.name, nullptr)) return false;
  }
  for (Work* w : orders) {
    const ReceivedOrder& o = w->order;
    Params p;
    p.number(w->callId), p.text(o.account), p.number(o.transmitSeq), p.text(w->at);
    for (const auto& line : o.soldTo) p.text(line);
    for (const auto& line : o.shipTo) p.text(line);
    p.text(o.shipVia), p.text(o.payment);
    if (o.hasCard) {
      p.text(o.cardNumber), p.text(o.cardExpiry), p.text(o.cardHolder);
    } else {
      p.none(), p.none(), p.none();
    }
    p.text(orderFingerprint(o)), p.text(shiftTimestamp(w->at, -24 * 3600));
    ArrayParam numbers, isbns, titles, quantities;
    for (const auto& line : o.lines)
      numbers.number(line.lineNo), isbns.text(line.isbn), titles.text(line.title), quantities.number(line.qty);
    p.array(numbers), p.array(isbns), p.array(titles), p.array(quantities);
    if (!send(p, pgInsertOrder.name, w)) return false;
  }
  for (const auto& [id, w] : ended) endedIds.number(id), endedTimes.text(w->at), endedOutcomes.text(w->outcome);
  if (!endedIds.empty()) {
    Params p;
    p.array(endedIds), p.array(endedTimes), p.array(endedOutcomes);
    if (!send(p, pgEndCalls.name, nullptr)) return false;
  }
  for (const auto& [ack, w] : settled) settledAcks.text(ack), settledStatuses.text(w->status);
  if (!settledAcks.empty()) {
    Params p;
    p.array(settledAcks), p.array(settledStatuses);
    if (!send(p, pgSettle.name, nullptr)) return false;
  }
  return true;
}

// The connection's settings, set again after it was made anew.
common::Result<> PgOrderStore::configure(PGconn* c) {
  // The acknowledgement waits for the commit record on disk, whatever the server's default.
  // Each run of a statement is planned for the tables as they are then: a plan kept from
  // the first runs, on tables still small, settled an order by reading every order.
  for (const char* setting : {"SET synchronous_commit = on", "SET client_encoding = 'UTF8'",
                              "SET client_min_messages = warning", "SET plan_cache_mode = force_custom_plan"})
    if (auto set = simple(c, setting); !set) return set;
  return {};
}

// The whole batch goes to the server in one pipeline (libpq's pipeline mode): one round
// trip for the transaction instead of one per statement. An error makes the server skip
// the rest; the transaction is then rolled back.
common::Result<> PgOrderStore::writeBatch(std::vector<Work>& batch, int connection, bool durable, bool& away) {
  PGconn* c = writers_[static_cast<std::size_t>(connection)];
  std::string error;
  // A listing's one connection is the readers' as well.
  std::unique_lock<std::mutex> shared(connection_, std::defer_lock);
  if (c == conn_) shared.lock();
  if (PQstatus(c) != CONNECTION_OK) {
    // The server went away: one new attempt per batch.
    PQreset(c);
    if (auto back = setUpConnection(c, true); !back) {
      away = PQstatus(c) != CONNECTION_OK;
      return back;
    }
  }
  if (PQenterPipelineMode(c) != 1) return common::failure(errorOf(c));
  std::vector<Work*> acks;
  auto control = [&](const char* sql) {
    acks.push_back(nullptr);
    return PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  bool sent = control("BEGIN");
  // Writes that need no sync commit without waiting for the disk; a later synced
  // commit covers them (the server's log is written in order).
  if (sent && !durable) sent = control("SET LOCAL synchronous_commit = off");
  sent = sent && sendBatch(c, batch, acks);
  sent = sent && control("COMMIT") && PQpipelineSync(c) == 1;
  bool failed = !sent;
  if (!sent) error = errorOf(c);
  if (sent) {
    for (Work* w : acks) {
      PgResult r(PQgetResult(c));
      if (!r) {
        failed = true;
        error = errorOf(c);
        break;
      }
      const auto status = PQresultStatus(r.get());
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (!failed && status != PGRES_PIPELINE_ABORTED) error = PQresultErrorMessage(r.get());
        failed = true;
      } else if (w && PQntuples(r.get()) == 1) {
        w->ack = PQgetvalue(r.get(), 0, 1);
      }
      PgResult end(PQgetResult(c));  // each statement's results end with a null
    }
    for (;;) {
      PgResult r(PQgetResult(c));
      if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
  }
  PQexitPipelineMode(c);
  if (failed) {
    // A connection lost on the way: the server may be restarting.
    away = PQstatus(c) != CONNECTION_OK;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    (void)simple(c, "ROLLBACK");
    for (Work& w : batch) w.ack.clear();
    return common::failure(error);
  }
  return {};
}

// Reading: the orders a filter lets through, a page at a time; one call's records.

common::Result<> PgOrderStore::forEachOrder(const OrderFilter& f, const std::function<void(const StoredOrder&)>& each) {
  flush();
  std::lock_guard lock(connection_);
  std::string startAt;
  if (byTime(f) && f.beforeId > 0) {
    // In time order the page starts at the order it names, or at the nearest below
    // that number when there is none of it; with neither, nothing is below.
    const std::string before = std::to_string(f.beforeId);
    const char* v[] = {before.c_str()};
    PgResult r(PQexecParams(conn_, "SELECT received_at FROM orders WHERE id <= $1::bigint ORDER BY id DESC LIMIT 1", 1,
                            nullptr, v, nullptr, nullptr, 0));
    if (!ok(r)) return common::failure("cannot read the orders: " + errorOf(conn_));
    if (PQntuples(r.get()) == 0) return {};
    startAt = PQgetvalue(r.get(), 0, 0);
  }
  // Sent as an unnamed statement, which the server plans for this run's own values.
  const ListQuery q = listQuery(f, startAt);
  std::vector<const char*> v;
  for (const std::string& value : q.values) v.push_back(value.c_str());
  if (!PQsendQueryParams(conn_, q.sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0) ||
      !PQsetSingleRowMode(conn_))
    return common::failure("cannot read the orders: " + errorOf(conn_));
  // Rows come one at a time (single-row mode): memory does not grow with the orders.
  StoredOrder s;
  bool have = false;
  std::string error;
  for (;;) {
    PgResult r(PQgetResult(conn_));
    if (!r) break;
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_TUPLES_OK) continue;
    if (status != PGRES_SINGLE_TUPLE) {
      error = errorOf(conn_);
      continue;
    }
    if (!error.empty()) continue;
    PGresult* row = r.get();
    auto text = [&](int c) {
      return std::string(PQgetvalue(row, 0, c), static_cast<std::size_t>(PQgetlength(row, 0, c)));
    };
    const std::int64_t id = std::atoll(PQgetvalue(row, 0, 0));
    if (!have || id != s.id) {
      if (have) each(s);
      have = true;
      s = StoredOrder{};
      int c = 0;
      s.id = id, ++c;
      s.callId = std::atoll(PQgetvalue(row, 0, c++));
      s.ackNumber = text(c++);
      s.receivedAt = text(c++);
      s.status = text(c++);
      s.repeatOf = text(c++);
      s.order.account = text(c++);
      s.order.transmitSeq = std::atoi(PQgetvalue(row, 0, c++));
      for (auto& line : s.order.soldTo) line = text(c++);
      for (auto& line : s.order.shipTo) line = text(c++);
      s.order.shipVia = text(c++);
      s.order.payment = text(c++);
      s.order.hasCard = std::atoi(PQgetvalue(row, 0, c++)) != 0;
      s.order.cardNumber = text(c++);
      s.order.cardExpiry = text(c++);
      s.order.cardHolder = text(c++);
    }
    if (!PQgetisnull(row, 0, 24)) {
      ReceivedLine l;
      l.lineNo = std::atoi(PQgetvalue(row, 0, 24));
      l.isbn = text(25);
      l.title = text(26);
      l.qty = std::atoi(PQgetvalue(row, 0, 27));
      s.order.lines.push_back(std::move(l));
    }
  }
  if (!error.empty()) return common::failure("cannot read the orders: " + error);
  if (have) each(s);
  return {};
}

common::Result<std::vector<StoredRecord>> PgOrderStore::callRecords(std::int64_t callId) {
  flush();
  std::lock_guard lock(connection_);
  const std::string id = std::to_string(callId);
  const char* v[] = {id.c_str()};
  PgResult r(PQexecPrepared(conn_, pgSelectRecords.name, 1, v, nullptr, nullptr, 0));
  if (!ok(r)) return common::failure("cannot read the records: " + errorOf(conn_));
  auto hexValue = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<StoredRecord> records;
  const int rows = PQntuples(r.get());
  for (int i = 0; i < rows; ++i) {
    auto text = [&](int c) {
      return std::string(PQgetvalue(r.get(), i, c), static_cast<std::size_t>(PQgetlength(r.get(), i, c)));
    };
    StoredRecord s;
    s.id = std::atoll(PQgetvalue(r.get(), i, 0));
    s.receivedAt = text(1);
    s.record.code = text(2);
    const std::string hex = text(3);
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
      s.record.record += static_cast<char>(hexValue(hex[k]) * 16 + hexValue(hex[k + 1]));
    s.record.checkChar = std::atoi(PQgetvalue(r.get(), i, 4));
    s.record.checkOk = std::atoi(PQgetvalue(r.get(), i, 5)) != 0;
    s.record.accepted = std::atoi(PQgetvalue(r.get(), i, 6)) != 0;
    s.record.fault = text(7);
    records.push_back(std::move(s));
  }
  return records;
}

}  // namespace nebhost
