#include "store/sqlite_order_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db_query.h"
#include "store/order_report.h"
#include "store/sqlite_schema.h"
#include "store_tables.h"

namespace nebhost {
namespace {

using hosttest::queryInt;

ReceivedOrder sample(int seq) {
  ReceivedOrder o;
  o.account = "5551234567";
  o.transmitSeq = seq;
  o.soldTo = {"Ada \"Countess\" Lovelace", "12 St James's Square", "", "London", "555-123-4567"};
  o.shipTo = o.soldTo;
  o.shipVia = "1: United Parcel Service";
  o.payment = "3: C.O.D.";
  o.lines = {{1, "0-201-89683-4", "The Art of Programming", 2}, {4, "1", "Ünïcode", 1}};
  return o;
}

class SqliteOrderStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteOrderStore> opened = SqliteOrderStore::open(":memory:").value();
  SqliteOrderStore& log = *opened;
  std::int64_t call = log.beginCall("test", "T1").value();
};

TEST_F(SqliteOrderStoreTest, AckNumbersAreUniqueAndAtMostTwelveCharacters) {
  EXPECT_EQ(log.commitOrder(call, sample(0)).value(), "NEB000000001");
  EXPECT_EQ(log.commitOrder(call, sample(1)).value(), "NEB000000002");
  EXPECT_EQ(ackNumberFor(999999999).size(), 12u);
  EXPECT_NE(sqlite3_exec(log.handle(), "UPDATE orders SET ack_number = 'NEB000000001' WHERE id = 2", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
}

// A number once given is never given again, even when its order was deleted, and the
// numbers end at nine digits: past them an order is refused, not stored without one.
TEST_F(SqliteOrderStoreTest, NumbersAreNeverGivenTwiceAndEndAtNineDigits) {
  EXPECT_EQ(log.commitOrder(call, sample(0)).value(), "NEB000000001");
  EXPECT_EQ(log.commitOrder(call, sample(1)).value(), "NEB000000002");
  ASSERT_EQ(sqlite3_exec(log.handle(), "DELETE FROM order_lines WHERE order_id = 2; DELETE FROM orders WHERE id = 2",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(log.commitOrder(call, sample(2)).value(), "NEB000000003");
  ASSERT_EQ(sqlite3_exec(log.handle(), "UPDATE sqlite_sequence SET seq = 999999998 WHERE name = 'orders'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(log.commitOrder(call, sample(3)).value(), "NEB999999999");
  const auto past = log.commitOrder(call, sample(4));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "order numbers exhausted");
  EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM orders"), 3);
  EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM orders WHERE ack_number IS NULL"), 0);
}

TEST_F(SqliteOrderStoreTest, FailedLineRollsBackTheWholeOrder) {
  ReceivedOrder bad = sample(0);
  bad.lines.push_back({9, "x", "y", 1});  // line numbers stop at 5
  EXPECT_FALSE(log.commitOrder(call, bad));
  EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM order_lines"), 0);
  // The rolled-back number was never sent, so the next order may have it.
  EXPECT_EQ(log.commitOrder(call, sample(0)).value(), "NEB000000001");
}

TEST_F(SqliteOrderStoreTest, OrderForAnUnknownCallIsRefused) {
  EXPECT_EQ(log.commitOrder(0, sample(0)).error(), "storing the order: the call was not logged");
  const auto unknown = log.commitOrder(call + 1000, sample(0));
  ASSERT_FALSE(unknown) << "no such call";
  EXPECT_EQ(unknown.error(), "storing the order: FOREIGN KEY constraint failed");
  EXPECT_EQ(log.commitOrder(call, sample(0)).value(), "NEB000000001") << "a refused order costs the next one nothing";
}

TEST_F(SqliteOrderStoreTest, OrdersNewestFirstWithTheirLines) {
  EXPECT_TRUE(log.commitOrder(call, sample(0)));
  EXPECT_TRUE(log.commitOrder(call, sample(1)));
  EXPECT_TRUE(log.settleOrder("NEB000000001", true));
  EXPECT_TRUE(log.settleOrder("NEB000000002", false));
  const auto orders = log.orders().value();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].ackNumber, "NEB000000002");
  EXPECT_EQ(orders[0].status, "cancelled");
  EXPECT_EQ(orders[1].status, "accepted");
  ASSERT_EQ(orders[1].order.lines.size(), 2u);
  EXPECT_EQ(orders[1].order.lines[1].lineNo, 4);
  EXPECT_EQ(orders[1].order.lines[1].title, "Ünïcode");
  EXPECT_FALSE(orders[1].order.hasCard);
}

TEST(SqliteOrderStoreOpen, MissingFileForListingIsAnError) {
  for (const bool readOnly : {true, false}) {
    const auto opened = SqliteOrderStore::open("/nonexistent/dir/orders.db", readOnly);
    ASSERT_FALSE(opened) << "read-only " << readOnly;
    EXPECT_EQ(opened.error().rfind("cannot open /nonexistent/dir/orders.db: ", 0), 0u) << opened.error();
  }
}

// A listing of a file that holds no orders tables (an empty file, another
// program's database named by mistake) refuses it and leaves it as it was: the
// schema is made only by a host that serves lines.
TEST(SqliteOrderStoreOpen, ListingRefusesAFileWithoutTheTablesAndLeavesItAlone) {
  const struct {
    const char* name;
    const char* sql;  // what the file holds; nullptr: nothing, zero bytes
  } cases[] = {{"empty file", nullptr},
               {"another program's database", "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('keep');"}};
  char pattern[] = "/tmp/nebhost_foreign_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  auto bytesOf = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "other.db";
    std::ofstream(path).close();
    if (c.sql) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    const std::string before = bytesOf(path);
    const auto listed = openOrderStore(path.string(), true);
    EXPECT_FALSE(listed) << "listed a file without the orders tables";
    EXPECT_EQ(listed.error(), "no nebhost tables in " + path.string());
    EXPECT_EQ(bytesOf(path), before) << "the file was changed";
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SqliteOrderStoreTest, TableListsNewestFirst) {
  EXPECT_EQ(formatOrders(ReportFormat::Table, {}), "No orders received.\n");
  EXPECT_TRUE(log.commitOrder(call, sample(5)));
  EXPECT_TRUE(log.commitOrder(call, sample(6)));
  const std::string table = formatOrders(ReportFormat::Table, log.orders().value());
  EXPECT_EQ(table.rfind("Ack number", 0), 0u);
  const auto second = table.find("NEB000000002"), first = table.find("NEB000000001");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(second, first);
  EXPECT_NE(table.find("5551234567  sent       3    Ada \"Countess\" Lovel"), std::string::npos) << table;
}

TEST_F(SqliteOrderStoreTest, JsonCarriesEveryField) {
  EXPECT_EQ(formatOrders(ReportFormat::Json, {}), "[]\n");
  EXPECT_TRUE(log.commitOrder(call, sample(7)));
  const std::string json = formatOrders(ReportFormat::Json, log.orders().value());
  for (const char* part : {"\"ack_number\": \"NEB000000001\"", "\"status\": \"sent\"", "\"account\": \"5551234567\"",
                           "\"transmit_seq\": 7", "\"name\": \"Ada \\\"Countess\\\" Lovelace\"", "\"card\": null",
                           "\"payment\": {\"code\": 3, \"label\": \"C.O.D.\"}",
                           "\"ship_via\": {\"code\": 1, \"label\": \"United Parcel Service\"}", "\"repeat_of\": null",
                           "{\"line\": 4, \"isbn\": \"1\", \"title\": \"Ünïcode\", \"qty\": 1}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

TEST(JsonString, EscapesWhatJsonNeeds) {
  const struct {
    std::string in, out;
  } cases[] = {{"plain", "\"plain\""},
               {"a\"b", "\"a\\\"b\""},
               {"back\\slash", "\"back\\\\slash\""},
               {std::string("nul\0x", 5), "\"nul\\u0000x\""},
               {"\x1b", "\"\\u001b\""},
               {"é", "\"é\""}};
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out);
}

}  // namespace
}  // namespace nebhost

namespace nebhost {
namespace {

// The first schema, as the hosts before schema versions created it (user_version 0).
constexpr const char* schemaVersion0 = R"sql(
CREATE TABLE calls (id INTEGER PRIMARY KEY AUTOINCREMENT, line TEXT NOT NULL, dialled TEXT NOT NULL,
  started_at TEXT NOT NULL, ended_at TEXT, outcome TEXT);
CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, call_id INTEGER NOT NULL REFERENCES calls(id),
  received_at TEXT NOT NULL, code TEXT, data BLOB NOT NULL, check_char INTEGER,
  check_ok INTEGER NOT NULL CHECK (check_ok IN (0, 1)), accepted INTEGER NOT NULL CHECK (accepted IN (0, 1)), fault TEXT);
CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, call_id INTEGER NOT NULL REFERENCES calls(id),
  ack_number TEXT UNIQUE CHECK (length(ack_number) <= 12), account TEXT NOT NULL, transmit_seq INTEGER NOT NULL,
  received_at TEXT NOT NULL, status TEXT NOT NULL CHECK (status IN ('sent', 'accepted', 'cancelled')),
  sold_to_name TEXT NOT NULL, sold_to_address1 TEXT NOT NULL, sold_to_address2 TEXT NOT NULL,
  sold_to_city_st_zip TEXT NOT NULL, sold_to_phone TEXT NOT NULL, ship_to_name TEXT NOT NULL,
  ship_to_address1 TEXT NOT NULL, ship_to_address2 TEXT NOT NULL, ship_to_city_st_zip TEXT NOT NULL,
  ship_to_phone TEXT NOT NULL, ship_via TEXT NOT NULL, payment TEXT NOT NULL, card_number TEXT, card_expiry TEXT,
  card_holder TEXT);
CREATE TABLE order_lines (order_id INTEGER NOT NULL REFERENCES orders(id),
  line_no INTEGER NOT NULL CHECK (line_no BETWEEN 1 AND 5), isbn TEXT NOT NULL, title TEXT NOT NULL,
  qty INTEGER NOT NULL, PRIMARY KEY (order_id, line_no));
CREATE INDEX records_by_call ON records(call_id);
CREATE INDEX orders_by_call ON orders(call_id);
PRAGMA journal_mode=WAL;
INSERT INTO calls VALUES (1, 'pty', 'T1', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL, NULL);
INSERT INTO calls VALUES (2, 'pty', 'T1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:01:00.000Z', 'hang-up');
INSERT INTO orders VALUES (1, 1, 'NEB000000001', '5551234567', 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 'accepted',
  'Ada "Countess" Lovelace', '12 St James''s Square', '', 'London', '555-123-4567',
  'Ada "Countess" Lovelace', '12 St James''s Square', '', 'London', '555-123-4567',
  '1: United Parcel Service', '3: C.O.D.', NULL, NULL, NULL);
INSERT INTO order_lines VALUES (1, 1, '0-201-89683-4', 'The Art of Programming', 2);
INSERT INTO order_lines VALUES (1, 4, '1', 'Ünïcode', 1);
)sql";

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nebhost_migrate_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/old.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schemaVersion0, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, path;
};

TEST_F(MigrationTest, VersionZeroIsBroughtUpOnOpen) {
  const auto log = SqliteOrderStore::open(path).value();
  sqlite3* db = log->handle();
  EXPECT_EQ(queryInt(db, "PRAGMA user_version"), sqliteSchemaVersion);
  const auto orders = log->orders().value();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].ackNumber, "NEB000000001");
  EXPECT_EQ(orders[0].status, "accepted");
  EXPECT_EQ(orders[0].order.lines.size(), 2u);
  EXPECT_EQ(orders[0].repeatOf, "");
  // The old call left open is closed; the ended one keeps its outcome.
  EXPECT_EQ(hosttest::queryText(db, "SELECT group_concat(outcome, ',') FROM (SELECT outcome FROM calls ORDER BY id)"),
            "interrupted,hang-up");
  // New calls and orders go on from the old numbers, and the old order is seen as the first of a repeat.
  const auto call = log->beginCall("pty", "T1").value();
  EXPECT_EQ(call, 3);
  EXPECT_EQ(log->commitOrder(call, sample(1)).value(), "NEB000000002");
  EXPECT_EQ(log->orders().value().front().repeatOf, "NEB000000001");
}

// A file brought up from version 0 has the tables and columns of a new one, in the
// same order, of the same types.
TEST_F(MigrationTest, VersionZeroEndsWithTheTablesOfANewFile) {
  const auto migrated = SqliteOrderStore::open(path).value();
  const auto created = SqliteOrderStore::open(dir + "/new.db").value();
  const hosttest::TypeMap same = {{"INTEGER", {"INTEGER"}}, {"TEXT", {"TEXT"}}, {"BLOB", {"BLOB"}}};
  const auto tables = hosttest::sqliteTables(created->handle());
  EXPECT_EQ(tables.size(), 5u);
  for (const std::string& difference : hosttest::tableDifferences(hosttest::sqliteTables(migrated->handle()), tables,
                                                                  same, "the migrated file", "a new file"))
    ADD_FAILURE() << difference;
}

TEST_F(MigrationTest, ListingMigratesAndNewerVersionIsRefused) {
  {
    const auto store = openOrderStore(path, true).value();
    EXPECT_EQ(store->orders().value().size(), 1u);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(queryInt(db, "PRAGMA user_version"), sqliteSchemaVersion);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM calls WHERE ended_at IS NULL"), 1) << "a listing closes no call";
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto newer = SqliteOrderStore::open(path);
  ASSERT_FALSE(newer) << "opened a newer schema";
  EXPECT_NE(newer.error().find("schema version 99"), std::string::npos) << newer.error();
}

// The virtual machine steps of every statement the connection runs, added up.
int stepsCounter(unsigned /*kind*/, void* total, void* statement, void* /*x*/) {
  *static_cast<long long*>(total) +=
      sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 0);
  return 0;
}

// A file of either older version gets the filters' indexes, and then a filtered page
// reads about what it shows: its work does not grow with the orders newer than the ones
// it shows, where a walk over the orders (the status test an expression, no time index)
// read every one of them.
TEST_F(MigrationTest, OlderVersionsGetTheFilterIndexes) {
  for (const int from : {0, 1}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    if (from == 1) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
      ASSERT_TRUE(SqliteOrderStore::open(path));
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(db,
                       "DROP INDEX orders_by_status; DROP INDEX orders_by_time; DROP INDEX orders_by_status_time; "
                       "PRAGMA user_version = 1",
                       nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(db);
    }
    const auto log = SqliteOrderStore::open(path).value();
    sqlite3* db = log->handle();
    EXPECT_EQ(queryInt(db, "PRAGMA user_version"), sqliteSchemaVersion);
    EXPECT_EQ(queryInt(db,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                       "('orders_by_status', 'orders_by_time', 'orders_by_status_time')"),
              3);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT OR IGNORE INTO calls(id, line, dialled, started_at) VALUES (1, 'pty', 'T1', "
                           "'2025-01-01T00:00:00.000Z')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // 5,000 orders, the newest 4,000 sent, the oldest 1,000 one a minute on one day and cancelled.
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
                           "INSERT INTO orders(id, call_id, account, transmit_seq, received_at, status, sold_to_name, "
                           "sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, ship_to_name, "
                           "ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, ship_via, payment) "
                           "SELECT i, 1, '5550000000', 0, strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || "
                           "((i - 1000) * 60) || ' seconds'), CASE WHEN i < 2000 THEN 'cancelled' ELSE 'sent' END, "
                           "'n', 'a', '', 'c', 'p', 'n', 'a', '', 'c', 'p', 'v', 'm' FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    long long steps = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, stepsCounter, &steps);
    auto work = [&](OrderFilter f) {
      f.limit = 51;
      steps = 0;
      std::size_t shown = 0;
      EXPECT_TRUE(log->forEachOrder(f, [&](const StoredOrder&) { ++shown; }));
      EXPECT_EQ(shown, 51u);
      return steps;
    };
    OrderFilter cancelled, oldestDay, oldestHour;
    cancelled.statuses = {"cancelled"};
    oldestDay.since = "2025-01-01T00:00:00.000Z";
    oldestDay.until = "2025-01-02T00:00:00.000Z";
    oldestHour = oldestDay;
    oldestHour.until = "2025-01-01T01:00:00.000Z";
    const std::pair<const char*, OrderFilter> filters[] = {
        {"a status", cancelled}, {"the oldest day", oldestDay}, {"the oldest hour", oldestHour}};
    std::vector<long long> before;
    for (const auto& [what, f] : filters) before.push_back(work(f));
    // Five times as many orders, all newer than those the pages show.
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 6000 UNION ALL SELECT i + 1 FROM n WHERE i < 25999) "
                           "INSERT INTO orders(id, call_id, account, transmit_seq, received_at, status, sold_to_name, "
                           "sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, ship_to_name, "
                           "ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, ship_via, payment) "
                           "SELECT i, 1, '5550000000', 0, strftime('%Y-%m-%dT%H:%M:%fZ', '2025-02-01', '+' || "
                           "(i * 60) || ' seconds'), 'sent', 'n', 'a', '', 'c', 'p', 'n', 'a', '', 'c', 'p', 'v', 'm' "
                           "FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < std::size(filters); ++i)
      EXPECT_LE(work(filters[i].second), before[i] * 3 / 2)
          << filters[i].first << ": " << before[i] << " steps with 5,000 orders";
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace nebhost
