#pragma once
// The PostgreSQL store's peer for the benchmarks: pgbench running the store's
// own statements (store/pg_statements) for whole calls, one transaction each,
// on as many connections as the store has callers.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/host/pg_server.h"
#include "store/pg_statements.h"

namespace benchpeer {

// A statement of the store with its parameters ($1, $2, ...) replaced by pgbench's
// expressions for them, in the order of the parameters.
inline std::string withArguments(const char* sql, const std::vector<std::string>& arguments) {
  std::string out;
  for (const char* p = sql; *p;) {
    if (*p == '$' && std::isdigit(static_cast<unsigned char>(p[1]))) {
      char* end = nullptr;
      const auto n = std::strtoul(p + 1, &end, 10);
      out += arguments.at(n - 1);
      p = end;
    } else {
      out += *p++;
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == '\n') out.erase(0, 1);
  return out;
}

// One whole call as the PostgreSQL store writes it (the call, 16 records, the order with
// its lines and repeat check, the settle, the end), with the store's own statements, in
// one transaction that waits for the disk: what pgbench runs as the store's peer. The
// call's id and the order's number come from the statements' results (\gset).
inline std::string pgbenchCall() {
  using nebhost::pgEndCalls, nebhost::pgInsertCalls, nebhost::pgInsertOrder, nebhost::pgInsertRecords,
      nebhost::pgReserveCalls, nebhost::pgSettle;
  const std::string at = "'2026-12-01T00:00:00.000Z'", account = "('55512' || (10000 + :call_nextval % 90000))";
  auto sixteen = [](const std::string& value) { return "array_fill(" + value + ", ARRAY[16])"; };
  std::string script = withArguments(pgReserveCalls.sql, {}) + " \\gset call_\nBEGIN;\n";
  script += withArguments(pgInsertCalls.sql,
                          {"ARRAY[:call_nextval]", "ARRAY['bench']", "ARRAY['T1']", "ARRAY[" + at + "]", "'pgbench'"}) +
            ";\n";
  script += withArguments(pgInsertRecords.sql, {sixteen(":call_nextval::bigint"), sixteen(at + "::text"),
                                                sixteen("'0100'::text"), sixteen("decode(repeat('78', 62), 'hex')"),
                                                sixteen("193"), sixteen("1"), sixteen("1"), sixteen("NULL::text")}) +
            ";\n";
  script += withArguments(pgInsertOrder.sql, {":call_nextval",
                                              account,
                                              "7",
                                              at,
                                              "'Ada Lovelace'",
                                              "'12 St James''s Square'",
                                              "''",
                                              "'London, UK  SW1Y 4JH'",
                                              "'555-123-4567'",
                                              "'Charles Babbage'",
                                              "'1 Dorset Street'",
                                              "'Marylebone'",
                                              "'London, UK  W1U 4EG'",
                                              "'555-765-4321'",
                                              "'2: U.S. Postal Service'",
                                              "'1: MasterCard'",
                                              "'************1111'",
                                              "'09/27'",
                                              "'A A LOVELACE'",
                                              "md5(:call_nextval::text)",
                                              "'2026-11-30T00:00:00.000Z'",
                                              "ARRAY[1, 3]",
                                              "ARRAY['0-201-89683-4', '0-13-110362-8']",
                                              "ARRAY['The Art of Programming', 'The C Programming Lang']",
                                              "ARRAY[2, 7]"}) +
            " \\gset order_\n";
  script += withArguments(pgSettle.sql, {"ARRAY[:order_ack_number::text]", "ARRAY['accepted']"}) + ";\n";
  script +=
      withArguments(pgEndCalls.sql, {"ARRAY[:call_nextval]", "ARRAY['2026-12-01T00:00:01.000Z']", "ARRAY['hang-up']"}) +
      ";\nEND;\n";
  return script;
}

// pgbench's orders/s running pgbenchCall on `clients` connections for two seconds, or 0.
inline double pgbenchOrdersPerSecond(const pgtest::Server& server, const std::string& database, const std::string& dir,
                                     int clients) {
  const std::string script = dir + "/pgbench_call.sql", out = dir + "/pgbench.out";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(pgbenchCall().c_str(), f);
    std::fclose(f);
  }
  const std::string n = std::to_string(clients);
  // Its statements are planned at each run, as the store's are.
  const std::string command =
      "PGCONNECT_TIMEOUT=10 PGOPTIONS='-c plan_cache_mode=force_custom_plan' pgbench -n -M prepared -T 2 -c " + n +
      " -j " + n + " -h 127.0.0.1 -p " + std::to_string(server.port()) + " -U postgres -f " + script + " " + database +
      " >" + out + " 2>&1";
  if (std::system(command.c_str()) != 0) return 0;
  double tps = 0;
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "tps = %lf", &tps) == 1) break;
    std::fclose(f);
  }
  return tps;
}

// The database name of a connection string made by pgtest::Server.
inline std::string databaseOf(const std::string& conninfo) {
  const auto at = conninfo.find("dbname=") + 7;
  return conninfo.substr(at, conninfo.find(' ', at) - at);
}

}  // namespace benchpeer
