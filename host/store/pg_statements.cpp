#include "store/pg_statements.h"

namespace nebhost {

namespace {

constexpr const char* insertCallsSql = R"sql(
INSERT INTO calls(id, line, dialled, started_at, host)
SELECT u.id, u.line, u.dialled, u.started_at, $5
FROM unnest($1::bigint[], $2::text[], $3::text[], $4::text[]) AS u(id, line, dialled, started_at)
)sql";

// In the order they came: the records' ids give their order within a call.
constexpr const char* insertRecordsSql = R"sql(
INSERT INTO records(call_id, received_at, code, data, check_char, check_ok, accepted, fault)
SELECT u.call_id, u.received_at, u.code, u.data, u.check_char, u.check_ok, u.accepted, u.fault
FROM unnest($1::bigint[], $2::text[], $3::text[], $4::bytea[], $5::integer[], $6::integer[], $7::integer[],
            $8::text[]) WITH ORDINALITY AS u(call_id, received_at, code, data, check_char, check_ok, accepted, fault, n)
ORDER BY u.n
)sql";

constexpr const char* endCallsSql = R"sql(
UPDATE calls c SET ended_at = u.ended_at, outcome = u.outcome
FROM unnest($1::bigint[], $2::text[], $3::text[]) AS u(id, ended_at, outcome)
WHERE c.id = u.id
)sql";

constexpr const char* settleSql = R"sql(
UPDATE orders o SET status = u.status
FROM unnest($1::text[], $2::text[]) AS u(ack_number, status)
WHERE o.ack_number = u.ack_number
)sql";

// Each order is one statement with its lines, so that its repeat check sees the orders
// before it, also those of the same batch.
constexpr const char* insertOrderSql = R"sql(
WITH n AS (SELECT nextval('orders_id_seq') AS id),
o AS (
  INSERT INTO orders(id, ack_number, call_id, account, transmit_seq, received_at, status,
    sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone,
    ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone,
    ship_via, payment, card_number, card_expiry, card_holder, fingerprint, repeat_of)
  SELECT n.id, CASE WHEN n.id <= 999999999 THEN 'NEB' || lpad(n.id::text, 9, '0') ELSE 'NEB' || n.id::text END,
    $1, $2, $3, $4, 'sent',
    $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20,
    (SELECT coalesce(p.repeat_of, p.ack_number) FROM orders p
     WHERE p.account = $2 AND p.fingerprint = $20 AND p.received_at >= $21 ORDER BY p.id LIMIT 1)
  FROM n
  RETURNING id, ack_number),
l AS (
  INSERT INTO order_lines(order_id, line_no, isbn, title, qty)
  SELECT o.id, u.line_no, u.isbn, u.title, u.qty
  FROM o, unnest($22::integer[], $23::text[], $24::text[], $25::integer[]) AS u(line_no, isbn, title, qty))
SELECT id, ack_number FROM o
)sql";

}  // namespace

const PgStatement pgInsertCalls{"insert_calls", insertCallsSql};
const PgStatement pgInsertRecords{"insert_records", insertRecordsSql};
const PgStatement pgInsertOrder{"insert_order", insertOrderSql};
const PgStatement pgEndCalls{"end_calls", endCallsSql};
const PgStatement pgSettle{"settle", settleSql};
const PgStatement pgReserveCalls{"reserve_calls", "SELECT nextval('call_ids')"};
const PgStatement pgSelectRecords{
    "select_records",
    "SELECT id, received_at, coalesce(code, ''), encode(data, 'hex'), coalesce(check_char, -1), check_ok, "
    "accepted, coalesce(fault, '') FROM records WHERE call_id = $1 ORDER BY id"};

const PgStatement* const pgStatements[7] = {&pgInsertCalls, &pgInsertRecords, &pgInsertOrder,  &pgEndCalls,
                                            &pgSettle,      &pgReserveCalls,  &pgSelectRecords};

}  // namespace nebhost
