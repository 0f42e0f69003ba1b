#include "store/pg_schema.h"

namespace nebhost {

const char* const pgSchema = R"sql(
SELECT pg_advisory_xact_lock(7346001);
CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL);
CREATE SEQUENCE IF NOT EXISTS call_ids INCREMENT BY 64;
CREATE TABLE IF NOT EXISTS calls (
  id          bigint PRIMARY KEY,
  line        text NOT NULL,
  dialled     text NOT NULL,
  started_at  text NOT NULL,
  ended_at    text,
  outcome     text,
  host        text
);
CREATE TABLE IF NOT EXISTS records (
  id          bigserial PRIMARY KEY,
  call_id     bigint NOT NULL REFERENCES calls(id),
  received_at text NOT NULL,
  code        text,
  data        bytea NOT NULL,
  check_char  integer,
  check_ok    integer NOT NULL CHECK (check_ok IN (0, 1)),
  accepted    integer NOT NULL CHECK (accepted IN (0, 1)),
  fault       text
);
CREATE TABLE IF NOT EXISTS orders (
  id                  bigserial PRIMARY KEY,
  call_id             bigint NOT NULL REFERENCES calls(id),
  ack_number          text UNIQUE CHECK (length(ack_number) <= 12),
  account             text NOT NULL,
  transmit_seq        integer NOT NULL,
  received_at         text NOT NULL,
  status              text NOT NULL CHECK (status IN ('sent', 'accepted', 'cancelled')),
  sold_to_name        text NOT NULL,
  sold_to_address1    text NOT NULL,
  sold_to_address2    text NOT NULL,
  sold_to_city_st_zip text NOT NULL,
  sold_to_phone       text NOT NULL,
  ship_to_name        text NOT NULL,
  ship_to_address1    text NOT NULL,
  ship_to_address2    text NOT NULL,
  ship_to_city_st_zip text NOT NULL,
  ship_to_phone       text NOT NULL,
  ship_via            text NOT NULL,
  payment             text NOT NULL,
  card_number         text,
  card_expiry         text,
  card_holder         text,
  repeat_of           text,
  fingerprint         text
);
CREATE TABLE IF NOT EXISTS order_lines (
  order_id  bigint NOT NULL REFERENCES orders(id),
  line_no   integer NOT NULL CHECK (line_no BETWEEN 1 AND 5),
  isbn      text NOT NULL,
  title     text NOT NULL,
  qty       integer NOT NULL,
  PRIMARY KEY (order_id, line_no)
);
CREATE INDEX IF NOT EXISTS records_by_call ON records(call_id);
CREATE INDEX IF NOT EXISTS orders_by_call ON orders(call_id);
-- The repeat check walks one account's equal orders by id, from the oldest, and stops at
-- the first within the day; SQLite's index on (account, fingerprint) holds the id already.
CREATE INDEX IF NOT EXISTS orders_by_content_id ON orders(account, fingerprint, id);
DROP INDEX IF EXISTS orders_by_content;
-- The report filters: one status's orders by id, a time range's by time, a status's in a time range.
CREATE INDEX IF NOT EXISTS orders_by_status ON orders(status, id);
CREATE INDEX IF NOT EXISTS orders_by_time ON orders(received_at, id);
CREATE INDEX IF NOT EXISTS orders_by_status_time ON orders(status, received_at, id);
INSERT INTO schema_version SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
UPDATE schema_version SET version = 2 WHERE version < 2;
)sql";

}  // namespace nebhost
