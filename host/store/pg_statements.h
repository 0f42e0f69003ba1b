#pragma once
// The statements the PostgreSQL store prepares on each of its connections, by
// the names it runs them by. The writes of a batch go in as few statements as
// there are kinds of write: the calls, the records, the ended calls and the
// settled orders each as one statement over arrays ($1 the first array, and
// so on); each order is one statement with its lines.

namespace nebhost {

struct PgStatement {
  const char* name;
  const char* sql;
};

// $1-$4 the calls' ids, lines, numbers dialled and start times; $5 the host.
extern const PgStatement pgInsertCalls;
// $1-$8 the records' calls, times, codes, data, check characters, checks, acceptances, faults.
extern const PgStatement pgInsertRecords;
// $1 call, $2 account, $3 transmission number, $4 time, $5-$9 sold to, $10-$14 ship to,
// $15 ship via, $16 payment, $17-$19 card number, expiry and holder (or NULL),
// $20 fingerprint, $21 the time from which an equal order is a repeat, $22-$25 the
// lines' numbers, ISBNs, titles and quantities. Returns the order's id and number.
extern const PgStatement pgInsertOrder;
// $1-$3 the calls' ids, end times and outcomes.
extern const PgStatement pgEndCalls;
// $1-$2 the orders' numbers and statuses.
extern const PgStatement pgSettle;
// The first of a block of call ids.
extern const PgStatement pgReserveCalls;
// $1 a call: its records in the order they came.
extern const PgStatement pgSelectRecords;

// Every one of them, as each connection prepares them.
extern const PgStatement* const pgStatements[7];

}  // namespace nebhost
