#pragma once
// Where the host keeps what it receives: the calls, every record of a call,
// and the orders with their acknowledgement numbers. One interface, chosen by
// the form of --db (isConnectionString): a file path is SQLite, a
// postgresql:// or postgres:// URI or a libpq keyword=value string is PostgreSQL.
//
// Every member may be called from any line's thread at the same time. A call that
// fails returns its own reason (common::Result), so that two lines failing at
// once each log theirs.
// commitOrder returns only once the order is durable; orders committed at the
// same moment on different lines share one transaction and one sync. The
// other writes need no sync of their own: they ride in the next transaction
// (at the latest a fraction of a second later, and before the store closes).
// A host killed before they were written leaves its calls open, which the
// next start on the same machine closes as "interrupted", and its unsettled
// orders at status "sent".
//
//   openOrderStore        the store --db names, its tables made or migrated; or why not
//   isConnectionString    whether --db names a PostgreSQL database rather than a SQLite file
//   beginCall, endCall    a call's row, its id, and its outcome at the end
//   logRecord(s)          a call's records as they came, one or several at once
//   commitOrder           an order and its lines, its acknowledgement number once durable
//   settleOrder           an order accepted or cancelled by its acknowledgement number
//   flush                 waits until every write made so far is in the database
//   forEachOrder, orders  the orders a filter lets through, newest first, a page at a time
//   callRecords           one call's records in the order they came
//   stats, describe       what the store has done since it opened; what it is, for the log
//   ackNumberFor, utcTimestamp, orderFingerprint, processInstance, instanceIsGone
//                         the numbers, times, keys and process names the stores share

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/order_data.h"

namespace nebhost {

// Which orders a report shows. Times are UTC texts as stored ("2024-05-01T12:00:00.000Z");
// `since` is inclusive, `until` exclusive; empty means no bound. The orders come newest
// first: by id, or with a time bound by time received and then id (which the time indexes
// give in that order; the two differ only where a clock went back).
struct OrderFilter {
  std::string since, until;
  std::vector<std::string> statuses;  // any of these; empty: all
  std::string ackNumber;
  std::string account;
  // One page: at most `limit` orders (0: all of them) below the order `beforeId` (0: from the
  // newest; in time order below its place, or that of the nearest id below it), so that
  // the next page starts below the last one shown.
  std::int64_t beforeId = 0;
  std::int64_t limit = 0;
};

// Upper bounds, in seconds, of the buckets of StoreStats::commitSeconds.
inline constexpr double commitBucketSeconds[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};
inline constexpr std::size_t commitBuckets = std::size(commitBucketSeconds);

// What the store has done since it was opened, for the benchmark and the inbox's /metrics.
struct StoreStats {
  std::int64_t transactions = 0;  // committed
  std::int64_t syncs = 0;         // commits that waited for the disk
  std::int64_t orders = 0;        // committed orders
  std::int64_t failedOrders = 0;  // orders the store took no number for
  std::int64_t errors = 0;        // failed writes
  std::int64_t callsBegun = 0;
  std::map<std::string, std::int64_t> callsEnded;  // by outcome
  // The time from an order's arrival to its durable commit (or its failure): how many
  // took at most each of commitBucketSeconds (not counting those of a smaller bucket),
  // how many took longer, and the seconds of them all.
  std::array<std::int64_t, commitBuckets + 1> commitSeconds{};
  double commitSecondsSum = 0;
};

class OrderStore {
 public:
  virtual ~OrderStore() = default;

  // Each fails, with the reason, when the store refused the change; nothing is half-written.
  // The call's id.
  virtual common::Result<std::int64_t> beginCall(std::string_view line, std::string_view dialled) = 0;
  virtual common::Result<> endCall(std::int64_t callId, std::string_view outcome) = 0;
  virtual common::Result<> logRecord(std::int64_t callId, const ReceivedRecord& record) = 0;
  // Several records at once: all of them or none.
  virtual common::Result<> logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) = 0;
  // The order, its lines and its acknowledgement number, as one unit. The number is
  // returned only once the commit is durable.
  virtual common::Result<std::string> commitOrder(std::int64_t callId, const ReceivedOrder& order) = 0;
  virtual common::Result<> settleOrder(std::string_view ackNumber, bool accepted) = 0;

  // Waits until every write made so far is in the database.
  virtual void flush() = 0;

  // The orders that pass `filter`, newest first, one at a time: memory stays
  // the same whatever their number. A failure may come after some orders were handed on.
  virtual common::Result<> forEachOrder(const OrderFilter& filter,
                                        const std::function<void(const StoredOrder&)>& each) = 0;
  common::Result<std::vector<StoredOrder>> orders();  // all of them, newest first
  // The records logged for one call, in the order they came.
  virtual common::Result<std::vector<StoredRecord>> callRecords(std::int64_t callId) = 0;

  virtual StoreStats stats() const = 0;
  // What the log says the store is: the file, or the database and server without
  // user or password.
  virtual std::string describe() const = 0;
};

// True when `db` names a PostgreSQL database rather than a SQLite file: it begins with
// postgresql:// or postgres://, or it holds a '=' (libpq's "host=... dbname=..." form).
// A path that begins with '/', "./" or "../" is always a file: a file whose name has '='
// in it is given as ./name.
bool isConnectionString(std::string_view db);

// Opens the store named by `db`, creating (or migrating) its tables unless readOnly.
// A listing (readOnly) of an older database migrates it first.
common::Result<std::unique_ptr<OrderStore>> openOrderStore(const std::string& db, bool readOnly = false);

// The acknowledgement number of the order with this id: "NEB000000042".
std::string ackNumberFor(std::int64_t orderId);

// The current time as stored: "2024-05-01T12:34:56.789Z" (UTC).
std::string utcTimestamp();
// `t` moved by `seconds` (may be negative), in the same form.
std::string shiftTimestamp(const std::string& t, std::int64_t seconds);

// What makes two orders the same for the repeat check: the account, both addresses
// and the order lines. Equal orders have equal fingerprints (16 hex digits).
std::string orderFingerprint(const ReceivedOrder& order);

// Names this process for the calls it owns: "host/pid/start", where start is the
// process's start time, so that a later process with the same pid is told apart.
std::string processInstance();
// The same name for another process of this machine (its start time empty when unknown).
std::string processInstance(long pid);
// Whether the process named by `instance` is gone; false when it runs on another machine
// or cannot be judged.
bool instanceIsGone(const std::string& instance);

}  // namespace nebhost
