#pragma once
// The PostgreSQL store's peer for the benchmarks: pgbench running the store's
// own statements for whole calls, one transaction each, on as many connections
// as the store has callers.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/host/pg_server.h"

namespace benchpeer {

// One whole call as the PostgreSQL store writes it (the call, 16 records, the order with
// its lines and repeat check, the settle, the end), with the store's own statements, in
// one transaction that waits for the disk: what pgbench runs as the store's peer.
inline constexpr const char* pgbenchCall = R"sql(SELECT nextval('call_ids') AS cid \gset
BEGIN;
INSERT INTO calls(id, line, dialled, started_at, host)
  SELECT u.id, u.line, u.dialled, u.started_at, 'pgbench'
  FROM unnest(ARRAY[:cid]::bigint[], ARRAY['bench']::text[], ARRAY['T1']::text[],
              ARRAY['2026-12-01T00:00:00.000Z']::text[]) AS u(id, line, dialled, started_at);
INSERT INTO records(call_id, received_at, code, data, check_char, check_ok, accepted, fault)
  SELECT u.call_id, u.received_at, u.code, u.data, u.check_char, u.check_ok, u.accepted, u.fault
  FROM unnest(array_fill(:cid::bigint, ARRAY[16]), array_fill('2026-12-01T00:00:00.000Z'::text, ARRAY[16]),
              array_fill('0100'::text, ARRAY[16]), array_fill(decode(repeat('78', 62), 'hex'), ARRAY[16]),
              array_fill(193, ARRAY[16]), array_fill(1, ARRAY[16]), array_fill(1, ARRAY[16]),
              array_fill(NULL::text, ARRAY[16])) WITH ORDINALITY
       AS u(call_id, received_at, code, data, check_char, check_ok, accepted, fault, n)
  ORDER BY u.n;
WITH n AS (SELECT nextval('orders_id_seq') AS id),
o AS (
  INSERT INTO orders(id, ack_number, call_id, account, transmit_seq, received_at, status,
    sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone,
    ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone,
    ship_via, payment, card_number, card_expiry, card_holder, fingerprint, repeat_of)
  SELECT n.id, 'NEB' || lpad(n.id::text, 9, '0'), :cid, '55512' || (10000 + :cid % 90000), 7,
    '2026-12-01T00:00:00.000Z', 'sent', 'Ada Lovelace', '12 St James''s Square', '', 'London, UK  SW1Y 4JH',
    '555-123-4567', 'Charles Babbage', '1 Dorset Street', 'Marylebone', 'London, UK  W1U 4EG', '555-765-4321',
    '2: U.S. Postal Service', '1: MasterCard', '************1111', '09/27', 'A A LOVELACE', md5(:cid::text),
    (SELECT coalesce(p.repeat_of, p.ack_number) FROM orders p
     WHERE p.account = '55512' || (10000 + :cid % 90000) AND p.fingerprint = md5(:cid::text)
       AND p.received_at >= '2026-11-30T00:00:00.000Z' ORDER BY p.id LIMIT 1)
  FROM n
  RETURNING id, ack_number),
l AS (
  INSERT INTO order_lines(order_id, line_no, isbn, title, qty)
  SELECT o.id, u.line_no, u.isbn, u.title, u.qty
  FROM o, unnest(ARRAY[1, 3], ARRAY['0-201-89683-4', '0-13-110362-8'],
                 ARRAY['The Art of Programming', 'The C Programming Lang'], ARRAY[2, 7]) AS u(line_no, isbn, title, qty))
SELECT id AS oid FROM o \gset
UPDATE orders o SET status = u.status
  FROM unnest(ARRAY['NEB' || lpad(:oid::text, 9, '0')]::text[], ARRAY['accepted']::text[]) AS u(ack_number, status)
  WHERE o.ack_number = u.ack_number;
UPDATE calls c SET ended_at = u.ended_at, outcome = u.outcome
  FROM unnest(ARRAY[:cid]::bigint[], ARRAY['2026-12-01T00:00:01.000Z']::text[], ARRAY['hang-up']::text[])
       AS u(id, ended_at, outcome)
  WHERE c.id = u.id;
END;
)sql";

// pgbench's orders/s running pgbenchCall on `clients` connections for two seconds, or 0.
inline double pgbenchOrdersPerSecond(const pgtest::Server& server, const std::string& database, const std::string& dir,
                                     int clients) {
  const std::string script = dir + "/pgbench_call.sql", out = dir + "/pgbench.out";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(pgbenchCall, f);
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
