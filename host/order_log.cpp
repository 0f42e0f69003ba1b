#include "order_log.h"

#include <sqlite3.h>

#include <cstdio>

namespace nebhost {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS calls (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  line        TEXT NOT NULL,
  dialled     TEXT NOT NULL,
  started_at  TEXT NOT NULL,
  ended_at    TEXT,
  outcome     TEXT
);
CREATE TABLE IF NOT EXISTS records (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  call_id     INTEGER NOT NULL REFERENCES calls(id),
  received_at TEXT NOT NULL,
  code        TEXT,
  data        BLOB NOT NULL,
  check_char  INTEGER,
  check_ok    INTEGER NOT NULL CHECK (check_ok IN (0, 1)),
  accepted    INTEGER NOT NULL CHECK (accepted IN (0, 1)),
  fault       TEXT
);
CREATE TABLE IF NOT EXISTS orders (
  id                  INTEGER PRIMARY KEY AUTOINCREMENT,
  call_id             INTEGER NOT NULL REFERENCES calls(id),
  ack_number          TEXT UNIQUE CHECK (length(ack_number) <= 12),
  account             TEXT NOT NULL,
  transmit_seq        INTEGER NOT NULL,
  received_at         TEXT NOT NULL,
  status              TEXT NOT NULL CHECK (status IN ('sent', 'accepted', 'cancelled')),
  sold_to_name        TEXT NOT NULL,
  sold_to_address1    TEXT NOT NULL,
  sold_to_address2    TEXT NOT NULL,
  sold_to_city_st_zip TEXT NOT NULL,
  sold_to_phone       TEXT NOT NULL,
  ship_to_name        TEXT NOT NULL,
  ship_to_address1    TEXT NOT NULL,
  ship_to_address2    TEXT NOT NULL,
  ship_to_city_st_zip TEXT NOT NULL,
  ship_to_phone       TEXT NOT NULL,
  ship_via            TEXT NOT NULL,
  payment             TEXT NOT NULL,
  card_number         TEXT,
  card_expiry         TEXT,
  card_holder         TEXT
);
CREATE TABLE IF NOT EXISTS order_lines (
  order_id  INTEGER NOT NULL REFERENCES orders(id),
  line_no   INTEGER NOT NULL CHECK (line_no BETWEEN 1 AND 5),
  isbn      TEXT NOT NULL,
  title     TEXT NOT NULL,
  qty       INTEGER NOT NULL,
  PRIMARY KEY (order_id, line_no)
);
CREATE INDEX IF NOT EXISTS records_by_call ON records(call_id);
CREATE INDEX IF NOT EXISTS orders_by_call ON orders(call_id);
)sql";

constexpr const char* now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

void bindText(sqlite3_stmt* st, int i, std::string_view text) {
    sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* st, int i) {
    const auto* p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

// Runs a prepared statement that returns no rows and makes it ready again.
bool step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

}  // namespace

std::string ackNumberFor(std::int64_t orderId) {
    char text[32];
    std::snprintf(text, sizeof text, "NEB%09lld", static_cast<long long>(orderId));
    return text;
}

OrderLog::OrderLog(const std::string& path, bool readOnly) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw OrderLogError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    if (readOnly) return;
    // WAL: readers (--list) never block the host. An order commit is made durable
    // with synchronous FULL; the record log in between does not need the fsync.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA foreign_keys=ON") || !exec(schema)) {
        std::string message = lastError_;
        sqlite3_close(db_);
        db_ = nullptr;
        throw OrderLogError("cannot set up " + path + ": " + message);
    }
    exec("PRAGMA synchronous=NORMAL");
    const std::string insertCall = std::string("INSERT INTO calls(line, dialled, started_at) VALUES (?, ?, ") + now + ")";
    const std::string endCall = std::string("UPDATE calls SET ended_at = ") + now + ", outcome = ? WHERE id = ?";
    const std::string insertRecord =
        std::string("INSERT INTO records(call_id, received_at, code, data, check_char, check_ok, accepted, fault) "
                    "VALUES (?, ") + now + ", ?, ?, ?, ?, ?, ?)";
    const std::string insertOrder =
        std::string("INSERT INTO orders(call_id, account, transmit_seq, received_at, status, "
                    "sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, "
                    "ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, "
                    "ship_via, payment, card_number, card_expiry, card_holder) VALUES (?, ?, ?, ") + now +
        ", 'sent', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    insertCall_ = prepare(insertCall.c_str());
    endCall_ = prepare(endCall.c_str());
    insertRecord_ = prepare(insertRecord.c_str());
    insertOrder_ = prepare(insertOrder.c_str());
    setAck_ = prepare("UPDATE orders SET ack_number = ? WHERE id = ?");
    insertLine_ = prepare("INSERT INTO order_lines(order_id, line_no, isbn, title, qty) VALUES (?, ?, ?, ?, ?)");
    settle_ = prepare("UPDATE orders SET status = ? WHERE ack_number = ?");
    if (!insertCall_ || !endCall_ || !insertRecord_ || !insertOrder_ || !setAck_ || !insertLine_ || !settle_) {
        std::string message = lastError_;
        close();
        throw OrderLogError("cannot prepare " + path + ": " + message);
    }
}

OrderLog::~OrderLog() { close(); }

void OrderLog::close() {
    for (sqlite3_stmt* st : {insertCall_, endCall_, insertRecord_, insertOrder_, setAck_, insertLine_, settle_})
        sqlite3_finalize(st);
    insertCall_ = endCall_ = insertRecord_ = insertOrder_ = setAck_ = insertLine_ = settle_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool OrderLog::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    lastError_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

sqlite3_stmt* OrderLog::prepare(const char* sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        const_cast<OrderLog*>(this)->lastError_ = sqlite3_errmsg(db_);
        return nullptr;
    }
    return st;
}

bool OrderLog::fail(const char* what) {
    lastError_ = std::string(what) + ": " + sqlite3_errmsg(db_);
    return false;
}

std::optional<std::int64_t> OrderLog::beginCall(std::string_view line, std::string_view dialled) {
    bindText(insertCall_, 1, line);
    bindText(insertCall_, 2, dialled);
    if (!step(insertCall_)) {
        fail("logging the call");
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool OrderLog::endCall(std::int64_t callId, std::string_view outcome) {
    bindText(endCall_, 1, outcome);
    sqlite3_bind_int64(endCall_, 2, callId);
    return step(endCall_) || fail("ending the call");
}

bool OrderLog::logRecord(std::int64_t callId, const ReceivedRecord& r) {
    sqlite3_bind_int64(insertRecord_, 1, callId);
    if (r.code.empty()) sqlite3_bind_null(insertRecord_, 2); else bindText(insertRecord_, 2, r.code);
    sqlite3_bind_blob(insertRecord_, 3, r.record.data(), static_cast<int>(r.record.size()), SQLITE_TRANSIENT);
    if (r.checkChar < 0) sqlite3_bind_null(insertRecord_, 4); else sqlite3_bind_int(insertRecord_, 4, r.checkChar);
    sqlite3_bind_int(insertRecord_, 5, r.checkOk ? 1 : 0);
    sqlite3_bind_int(insertRecord_, 6, r.accepted ? 1 : 0);
    if (r.fault.empty()) sqlite3_bind_null(insertRecord_, 7); else bindText(insertRecord_, 7, r.fault);
    return step(insertRecord_) || fail("logging a record");
}

bool OrderLog::logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) {
    if (records.empty()) return true;
    if (!exec("BEGIN IMMEDIATE")) return false;
    for (const ReceivedRecord& r : records) {
        if (!logRecord(callId, r)) {
            const std::string message = lastError_;
            exec("ROLLBACK");
            lastError_ = message;
            return false;
        }
    }
    if (exec("COMMIT")) return true;
    const std::string message = lastError_;
    exec("ROLLBACK");
    lastError_ = message;
    return false;
}

std::optional<std::string> OrderLog::commitOrder(std::int64_t callId, const ReceivedOrder& o) {
    // synchronous FULL for this transaction only: the commit reaches the disk before it returns.
    exec("PRAGMA synchronous=FULL");
    if (!exec("BEGIN IMMEDIATE")) {
        exec("PRAGMA synchronous=NORMAL");
        return std::nullopt;
    }
    auto rollback = [&](const char* what) -> std::optional<std::string> {
        fail(what);
        const std::string message = lastError_;
        exec("ROLLBACK");
        exec("PRAGMA synchronous=NORMAL");
        lastError_ = message;
        return std::nullopt;
    };
    int i = 1;
    sqlite3_bind_int64(insertOrder_, i++, callId);
    bindText(insertOrder_, i++, o.account);
    sqlite3_bind_int(insertOrder_, i++, o.transmitSeq);
    for (const auto& line : o.soldTo) bindText(insertOrder_, i++, line);
    for (const auto& line : o.shipTo) bindText(insertOrder_, i++, line);
    bindText(insertOrder_, i++, o.shipVia);
    bindText(insertOrder_, i++, o.payment);
    if (o.hasCard) {
        bindText(insertOrder_, i++, o.cardNumber);
        bindText(insertOrder_, i++, o.cardExpiry);
        bindText(insertOrder_, i++, o.cardHolder);
    }
    if (!step(insertOrder_)) return rollback("storing the order");
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    if (id > 999999999) return rollback("order numbers exhausted");
    const std::string ack = ackNumberFor(id);
    bindText(setAck_, 1, ack);
    sqlite3_bind_int64(setAck_, 2, id);
    if (!step(setAck_)) return rollback("numbering the order");
    for (const auto& line : o.lines) {
        sqlite3_bind_int64(insertLine_, 1, id);
        sqlite3_bind_int(insertLine_, 2, line.lineNo);
        bindText(insertLine_, 3, line.isbn);
        bindText(insertLine_, 4, line.title);
        sqlite3_bind_int(insertLine_, 5, line.qty);
        if (!step(insertLine_)) return rollback("storing an order line");
    }
    if (!exec("COMMIT")) return rollback("committing the order");
    exec("PRAGMA synchronous=NORMAL");
    return ack;
}

bool OrderLog::settleOrder(std::string_view ackNumber, bool accepted) {
    bindText(settle_, 1, accepted ? "accepted" : "cancelled");
    bindText(settle_, 2, ackNumber);
    return step(settle_) || fail("settling the order");
}

std::vector<StoredOrder> OrderLog::orders() const {
    std::vector<StoredOrder> result;
    sqlite3_stmt* st = prepare(
        "SELECT id, call_id, ifnull(ack_number, ''), received_at, status, account, transmit_seq, "
        "sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, "
        "ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, "
        "ship_via, payment, card_number IS NOT NULL, ifnull(card_number, ''), ifnull(card_expiry, ''), "
        "ifnull(card_holder, '') FROM orders ORDER BY id DESC");
    sqlite3_stmt* lines = prepare("SELECT line_no, isbn, title, qty FROM order_lines WHERE order_id = ? ORDER BY line_no");
    if (!st || !lines) {
        sqlite3_finalize(st);
        sqlite3_finalize(lines);
        throw OrderLogError("cannot read the orders: " + lastError_);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        StoredOrder s;
        int c = 0;
        s.id = sqlite3_column_int64(st, c++);
        s.callId = sqlite3_column_int64(st, c++);
        s.ackNumber = columnText(st, c++);
        s.receivedAt = columnText(st, c++);
        s.status = columnText(st, c++);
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
        sqlite3_bind_int64(lines, 1, s.id);
        while (sqlite3_step(lines) == SQLITE_ROW) {
            ReceivedLine l;
            l.lineNo = sqlite3_column_int(lines, 0);
            l.isbn = columnText(lines, 1);
            l.title = columnText(lines, 2);
            l.qty = sqlite3_column_int(lines, 3);
            s.order.lines.push_back(std::move(l));
        }
        sqlite3_reset(lines);
        result.push_back(std::move(s));
    }
    sqlite3_finalize(st);
    sqlite3_finalize(lines);
    return result;
}

}  // namespace nebhost
