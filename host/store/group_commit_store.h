#pragma once
// The write side shared by both databases: the lines' threads hand it their
// writes and it writes them in as few transactions as it can. An order's
// thread writes the transaction itself when a connection is free (leader),
// with everything waiting in it; orders that arrive while every connection
// commits wait (followers), and the first of them to find one free writes them
// all in the next transaction, so one sync serves them all. A store with
// several write connections commits as many transactions at once; a write goes
// in a transaction only when none under way holds an earlier write it follows
// (of the same call, an equal order of the same account, of the same order's
// settling), so that each transaction sees what it builds on, committed. An
// order's thread returns only once the transaction holding its order has been
// committed and synced. Writes that need no sync (a call begun or ended,
// records, a settled order) wait in memory for the next transaction, at most
// lazyWriteMs; a committer thread writes them when no order came to take them,
// and runs the store's upkeep (maintain) off the orders' path. When the store
// can take no write for a while (held by another writer, its server out of
// reach), the orders of the batch fail and its other writes are kept for the
// next batch, so that a call's row, records and end are not lost while its
// buyer waits.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/order_store.h"

namespace nebhost {

class GroupCommitStore : public OrderStore {
 public:
  ~GroupCommitStore() override;

  common::Result<std::int64_t> beginCall(std::string_view line, std::string_view dialled) override;
  common::Result<> endCall(std::int64_t callId, std::string_view outcome) override;
  common::Result<> logRecord(std::int64_t callId, const ReceivedRecord& record) override;
  common::Result<> logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) override;
  common::Result<std::string> commitOrder(std::int64_t callId, const ReceivedOrder& order) override;
  common::Result<> settleOrder(std::string_view ackNumber, bool accepted) override;
  void flush() override;
  StoreStats stats() const override;

  static constexpr int lazyWriteMs = 250;
  static constexpr std::size_t maxQueued = 4096;   // writes waiting before they go in without an order
  static constexpr std::size_t maxKept = 65536;    // writes kept while the store is away; past them, dropped
  static constexpr std::int64_t callIdBlock = 64;  // call ids reserved at a time

 protected:
  struct Work {
    enum class Kind { CallBegun, CallEnded, Record, Order, Settle };
    explicit Work(Kind k) : kind(k) {}
    Kind kind;
    std::int64_t callId = 0;
    std::string at;  // when it happened, UTC
    // What each kind holds besides:
    std::string line, dialled;      // CallBegun: the line's name and the number dialled
    std::string outcome;            // CallEnded: how the call ended
    std::string ackNumber, status;  // Settle: the number of the order settled and its new status
    std::string repeatKey;          // Order: its account and fingerprint, what its repeat check looks for
    ReceivedRecord record;
    ReceivedOrder order;
    std::string ack;        // set by writeBatch for an order it wrote
    std::string failure;    // why it was not written, for the order's thread
    bool forOrder = false;  // someone waits for this order
    bool kept = false;      // not written, the store being away: it goes in with the next batch
    bool tried = false;     // has been in a batch (a flush does not wait for it again)
    std::uint64_t seq = 0;
  };

  GroupCommitStore();
  // The derived class starts the committer once its connections are ready, with the
  // number of write connections (batches written at once, each on its own connection,
  // named 0 to writers - 1), and stops it (writing what is left) before closing them.
  void startCommitter(int writers = 1);
  void stopCommitter();

  // Writes `batch` in order as one transaction on write connection `connection`, synced when
  // `durable`. Fills `ack` of each order. Fails, with the reason, when the transaction did not
  // commit (nothing of it is in), and then sets `away` when the store could take no write at
  // all just then (another writer held it past the wait, or the server was out of reach), so
  // that nothing of the batch is at fault. Never called twice at once with the same connection.
  virtual common::Result<> writeBatch(std::vector<Work>& batch, int connection, bool durable, bool& away) = 0;
  // Reserves `count` consecutive call ids unused by any process; the first of them.
  virtual common::Result<std::int64_t> reserveCallIds(std::int64_t count) = 0;
  // Upkeep asked for with wantMaintenance, run by the committer thread while batches
  // go on being written (without connection_).
  virtual void maintain() {}
  void wantMaintenance();

  // Counts a write that failed.
  void countError();
  // Held while the reading connection is in use (readers, reserveCallIds); a store with one
  // connection holds it while it writes a batch as well.
  std::mutex connection_;
  std::string instance_ = processInstance();

 private:
  std::uint64_t enqueue(Work work);
  void run();
  // Writes what is queued and follows nothing under way as one batch on a free connection
  // (only when that takes in an order, if `withAnOrder`); called with `lock` held and a
  // connection free. Returns with `lock` held again, false when it wrote nothing.
  bool writeQueued(std::unique_lock<std::mutex>& lock, bool withAnOrder = false);
  void write(std::vector<Work>& batch, int connection);
  static common::Result<std::string> orderResult(const Work& w);
  // What a write must not overtake: its call, an earlier equal order (the same account and
  // contents, which its repeat check looks for), the order it settles.
  struct Keys {
    std::multiset<std::int64_t> calls;
    std::multiset<std::string> repeats, acks;
    bool holdsAny(const Work& w) const;
    void add(const Work& w);
    void remove(const Work& w);
  };

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Work> queue_;
  std::vector<std::vector<Work>> spare_;  // room for the next batches
  std::uint64_t enqueued_ = 0;
  std::vector<std::uint64_t> untriedUnderWay_;  // per connection, the lowest seq of its batch in none before
  std::vector<int> freeConnections_;
  int writers_ = 0;  // batches under way
  Keys busy_;        // those of the writes under way
  bool flushWanted_ = false, stopping_ = false, maintenanceWanted_ = false;
  bool committerIdle_ = false;  // the committer waits with nothing queued
  std::int64_t oldestQueuedMs_ = 0;
  std::int64_t retryAtMs_ = 0;                                    // the store was away: the next batch not before this
  std::map<std::uint64_t, common::Result<std::string>> results_;  // order seq -> its ack or why not, once written
  StoreStats stats_;
  std::int64_t nextCallId_ = 0, callIdsLeft_ = 0;
  std::mutex callIds_;
  std::thread committer_;
};

}  // namespace nebhost
