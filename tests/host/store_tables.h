#pragma once
// The tables and columns of a store's database as the database itself reports
// them (SQLite: sqlite_master and pragma_table_info; PostgreSQL:
// information_schema.columns), and what differs between the two stores'.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hosttest {

struct StoreColumn {
  std::string name;
  std::string type;  // as the database names it: "INTEGER", "bigint"
  bool notNull = false;
};

// Each table's columns in their order.
using StoreTables = std::map<std::string, std::vector<StoreColumn>>;

// The tables of an SQLite database but SQLite's own (sqlite_sequence). A primary
// key column counts as NOT NULL: SQLite's INTEGER PRIMARY KEY is the rowid,
// which is never NULL, though the pragma does not say so.
inline StoreTables sqliteTables(sqlite3* db) {
  StoreTables tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT m.name, c.name, c.type, c.\"notnull\" OR c.pk > 0 FROM sqlite_master m, "
                     "pragma_table_info(m.name) c WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
                     "ORDER BY m.name, c.cid",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    tables[text(0)].push_back({text(1), text(2), sqlite3_column_int(st, 3) != 0});
  }
  sqlite3_finalize(st);
  return tables;
}

// The tables of a PostgreSQL database's public schema; empty when it cannot be read.
inline StoreTables pgTables(const std::string& conninfo) {
  StoreTables tables;
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c,
                       "SELECT table_name, column_name, data_type, is_nullable = 'NO' FROM information_schema.columns "
                       "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position");
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i)
      tables[PQgetvalue(r, i, 0)].push_back({PQgetvalue(r, i, 1), PQgetvalue(r, i, 2), *PQgetvalue(r, i, 3) == 't'});
  }
  PQclear(r);
  PQfinish(c);
  return tables;
}

// Which PostgreSQL types an SQLite column type stands for.
using TypeMap = std::map<std::string, std::set<std::string>>;

// What differs between two stores' tables `a` and `b` (named `aName` and `bName` in
// the texts): a table or a column only one has, columns in another order, a type
// that `types` does not map to the other's, NOT NULL on one side only. Empty when
// they match.
inline std::vector<std::string> tableDifferences(const StoreTables& a, const StoreTables& b, const TypeMap& types,
                                                 const std::string& aName, const std::string& bName) {
  std::vector<std::string> out;
  auto onlyIn = [&](const StoreTables& one, const StoreTables& other, const std::string& name) {
    for (const auto& [table, columns] : one)
      if (!other.count(table)) out.push_back("table " + table + " only in " + name);
  };
  onlyIn(a, b, aName);
  onlyIn(b, a, bName);
  for (const auto& [table, aColumns] : a) {
    const auto found = b.find(table);
    if (found == b.end()) continue;
    const std::vector<StoreColumn>& bColumns = found->second;
    auto named = [](const std::vector<StoreColumn>& columns, const std::string& name) {
      return std::find_if(columns.begin(), columns.end(), [&](const StoreColumn& c) { return c.name == name; });
    };
    std::vector<std::string> aOrder, bOrder;
    for (const StoreColumn& c : aColumns) {
      const auto other = named(bColumns, c.name);
      if (other == bColumns.end()) {
        out.push_back(table + "." + c.name + " only in " + aName);
        continue;
      }
      aOrder.push_back(c.name);
      const auto mapped = types.find(c.type);
      if (mapped == types.end() || !mapped->second.count(other->type))
        out.push_back(table + "." + c.name + " is " + c.type + " in " + aName + " and " + other->type + " in " + bName);
      if (c.notNull != other->notNull)
        out.push_back(table + "." + c.name + " is NOT NULL only in " + (c.notNull ? aName : bName));
    }
    for (const StoreColumn& c : bColumns) {
      if (named(aColumns, c.name) == aColumns.end())
        out.push_back(table + "." + c.name + " only in " + bName);
      else
        bOrder.push_back(c.name);
    }
    if (aOrder != bOrder) out.push_back(table + ": the columns both have are in another order");
  }
  return out;
}

}  // namespace hosttest
