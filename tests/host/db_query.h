/*
 * Runs one SQL statement and hands back the first column of its first row, as text or as a number.
 */
#pragma once
// Small read helpers over the order log's database for the host tests.

#include <sqlite3.h>

#include <string>

namespace hosttest {

inline std::string queryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return "error: " + std::string(sqlite3_errmsg(db));
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  } else {
    out = "<null>";
  }
  sqlite3_finalize(st);
  return out;
}

// stoll throws on the words queryText gives for a bad statement, no row or NULL, so none of these
// passes for a number.
inline long long queryInt(sqlite3* db, const std::string& sql) { return std::stoll(queryText(db, sql)); }

}  // namespace hosttest
