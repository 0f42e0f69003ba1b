#include "store/sqlite_schema.h"

namespace nebhost {

const char* const sqliteSchema = R"sql(
CREATE TABLE IF NOT EXISTS calls (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  line        TEXT NOT NULL,
  dialled     TEXT NOT NULL,
  started_at  TEXT NOT NULL,
  ended_at    TEXT,
  outcome     TEXT,
  host        TEXT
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
  card_holder         TEXT,
  repeat_of           TEXT,
  fingerprint         TEXT
);
CREATE TABLE IF NOT EXISTS order_lines (
  order_id  INTEGER NOT NULL REFERENCES orders(id),
  line_no   INTEGER NOT NULL CHECK (line_no BETWEEN 1 AND 5),
  isbn      TEXT NOT NULL,
  title     TEXT NOT NULL,
  qty       INTEGER NOT NULL,
  PRIMARY KEY (order_id, line_no)
);
CREATE TABLE IF NOT EXISTS counters (
  name      TEXT PRIMARY KEY,
  next_id   INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS records_by_call ON records(call_id);
CREATE INDEX IF NOT EXISTS orders_by_call ON orders(call_id);
CREATE INDEX IF NOT EXISTS orders_by_content ON orders(account, fingerprint);
CREATE INDEX IF NOT EXISTS orders_by_status ON orders(status);
CREATE INDEX IF NOT EXISTS orders_by_time ON orders(received_at);
CREATE INDEX IF NOT EXISTS orders_by_status_time ON orders(status, received_at);
INSERT OR IGNORE INTO counters(name, next_id) VALUES ('calls', 1);
PRAGMA user_version = 2;
)sql";

namespace {

// From the first schema (version 0) to version 1: call owners, repeat marks, call id blocks.
constexpr const char* migrationFrom0 = R"sql(
ALTER TABLE calls ADD COLUMN host TEXT;
ALTER TABLE orders ADD COLUMN repeat_of TEXT;
ALTER TABLE orders ADD COLUMN fingerprint TEXT;
CREATE TABLE counters (name TEXT PRIMARY KEY, next_id INTEGER NOT NULL);
INSERT INTO counters(name, next_id) SELECT 'calls', ifnull(max(id), 0) + 1 FROM calls;
CREATE INDEX orders_by_content ON orders(account, fingerprint);
PRAGMA user_version = 1;
)sql";

// From version 1 to 2: the indexes of the report filters. An index also holds the row's
// id after its columns: the status index gives one status's orders by id, the time
// index a time range's by time and id, the last one a status's in a time range.
constexpr const char* migrationFrom1 = R"sql(
CREATE INDEX IF NOT EXISTS orders_by_status ON orders(status);
CREATE INDEX IF NOT EXISTS orders_by_time ON orders(received_at);
CREATE INDEX IF NOT EXISTS orders_by_status_time ON orders(status, received_at);
PRAGMA user_version = 2;
)sql";

constexpr SqliteMigration steps[] = {
    {0, migrationFrom0, true},
    {1, migrationFrom1, false},
};

// One step from each older version, in order: a new version comes with its step.
constexpr bool oneStepFromEach() {
  int from = 0;
  for (const SqliteMigration& m : steps)
    if (m.from != from++ || m.sql == nullptr) return false;
  return from == sqliteSchemaVersion;
}
static_assert(oneStepFromEach(), "a migration step from each version before sqliteSchemaVersion");

}  // namespace

std::span<const SqliteMigration> sqliteMigrations() { return steps; }

}  // namespace nebhost
