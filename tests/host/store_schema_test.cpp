// The two stores keep the same tables: what each creates, read back from the
// database, compared column by column.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_server.h"
#include "store/pg_order_store.h"
#include "store/sqlite_order_store.h"
#include "store_tables.h"

namespace nebhost {
namespace {

using hosttest::StoreColumn;
using hosttest::StoreTables;
using hosttest::tableDifferences;

// What an SQLite column type stands for in PostgreSQL. SQLite has one integer type, of
// 64 bits: ids and the columns that refer to them are bigint in PostgreSQL, small
// numbers (sequence numbers, check characters, flags, quantities) integer.
const hosttest::TypeMap sqliteToPg = {
    {"INTEGER", {"bigint", "integer"}},
    {"TEXT", {"text"}},
    {"BLOB", {"bytea"}},
};

// The tables only one store has, for what the other keeps otherwise: SQLite's block of
// call ids is a row of `counters` (PostgreSQL's a sequence), PostgreSQL's schema version
// a table (SQLite's the file's user_version).
const char* const sqliteOnly = "counters";
const char* const pgOnly = "schema_version";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(StoreSchema, BothStoresCreateTheSameTablesAndColumns) {
  auto& server = pgtest::Server::shared();
  if (!server.available()) GTEST_SKIP() << server.whyNot();
  const std::string conninfo = server.createDatabase();
  ASSERT_TRUE(PgOrderStore::open(conninfo));
  const auto sqlite = SqliteOrderStore::open(":memory:").value();
  StoreTables sqliteTables = hosttest::sqliteTables(sqlite->handle());
  StoreTables pgTables = hosttest::pgTables(conninfo);
  ASSERT_EQ(sqliteTables.count(sqliteOnly), 1u);
  ASSERT_EQ(pgTables.count(pgOnly), 1u);
  sqliteTables.erase(sqliteOnly);
  pgTables.erase(pgOnly);
  ASSERT_EQ(sqliteTables.size(), 4u) << "calls, records, orders, order_lines";
  EXPECT_EQ(joined(tableDifferences(sqliteTables, pgTables, sqliteToPg, "SQLite", "PostgreSQL")), "");
}

// The comparison sees each kind of drift: one store's table gaining a column the
// other lacks, losing one, in another order, of another type, NULL on one side.
TEST(StoreSchema, TheComparisonSeesEveryKindOfDrift) {
  const StoreTables sqlite = {
      {"calls", {{"id", "INTEGER", true}, {"line", "TEXT", true}, {"ended_at", "TEXT", false}}},
      {"records", {{"call_id", "INTEGER", true}, {"data", "BLOB", true}}},
  };
  const StoreTables pg = {
      {"calls", {{"id", "bigint", true}, {"line", "text", true}, {"ended_at", "text", false}}},
      {"records", {{"call_id", "bigint", true}, {"data", "bytea", true}}},
  };
  EXPECT_EQ(joined(tableDifferences(sqlite, pg, sqliteToPg, "SQLite", "PostgreSQL")), "");
  struct Case {
    const char* name;
    void (*change)(StoreTables& sqlite, StoreTables& pg);
    const char* expected;
  };
  const Case cases[] = {
      {"a column only in PostgreSQL",
       [](StoreTables&, StoreTables& p) {
         p["calls"].push_back({"host", "text", false});
       },
       "calls.host only in PostgreSQL\n"},
      {"a column only in SQLite",
       [](StoreTables& s, StoreTables&) {
         s["records"].push_back({"fault", "TEXT", false});
       },
       "records.fault only in SQLite\n"},
      {"columns in another order", [](StoreTables&, StoreTables& p) { std::swap(p["calls"][1], p["calls"][2]); },
       "calls: the columns both have are in another order\n"},
      {"a type that does not correspond", [](StoreTables&, StoreTables& p) { p["records"][1].type = "text"; },
       "records.data is BLOB in SQLite and text in PostgreSQL\n"},
      {"NOT NULL on one side", [](StoreTables& s, StoreTables&) { s["calls"][2].notNull = true; },
       "calls.ended_at is NOT NULL only in SQLite\n"},
      {"a table only in one",
       [](StoreTables&, StoreTables& p) {
         p["orders"] = {{"id", "bigint", true}};
       },
       "table orders only in PostgreSQL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreTables s = sqlite, p = pg;
    c.change(s, p);
    EXPECT_EQ(joined(tableDifferences(s, p, sqliteToPg, "SQLite", "PostgreSQL")), c.expected);
  }
}

}  // namespace
}  // namespace nebhost
