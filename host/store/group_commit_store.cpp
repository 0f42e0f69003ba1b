// Group commit, in divisions:
//   The committer      its thread started and stopped, a write queued, the loop that writes what no order took
//   Holding back       what the batches under way hold (calls, acknowledgement numbers, equal orders' keys)
//   Batches            the queued writes a batch takes, one transaction, each write alone when it fails
//   The store's calls  each write queued, an order written and waited for by its own thread, a flush

#include "store/group_commit_store.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace nebhost {

namespace {

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* const callNotLogged = ": the call was not logged";

}  // namespace

// The committer: its thread started and stopped, a write queued, the loop that writes what no order took.

GroupCommitStore::GroupCommitStore() = default;

GroupCommitStore::~GroupCommitStore() { stopCommitter(); }

void GroupCommitStore::startCommitter(int writers) {
  for (int c = writers - 1; c >= 0; --c) freeConnections_.push_back(c);
  spare_.resize(static_cast<std::size_t>(writers));
  untriedUnderWay_.assign(static_cast<std::size_t>(writers), std::numeric_limits<std::uint64_t>::max());
  committer_ = std::thread([this] { run(); });
}

void GroupCommitStore::stopCommitter() {
  if (!committer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  committer_.join();
}

std::uint64_t GroupCommitStore::enqueue(Work work) {
  std::unique_lock lock(mutex_);
  work.seq = ++enqueued_;
  if (queue_.empty()) oldestQueuedMs_ = monotonicMs();
  // An order is written by its own thread (commitOrder). The committer is woken when it
  // waits for nothing (it then waits lazyWriteMs for this write) or the queue is full.
  const bool now = committerIdle_ || queue_.size() + 1 >= maxQueued;
  queue_.push_back(std::move(work));
  const std::uint64_t seq = enqueued_;
  lock.unlock();
  if (now) wake_.notify_one();
  return seq;
}

void GroupCommitStore::wantMaintenance() {
  {
    std::lock_guard lock(mutex_);
    maintenanceWanted_ = true;
  }
  wake_.notify_one();
}

void GroupCommitStore::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A flush or a full queue goes in at once; other writes wait a little for company
    // (an order, whose thread takes them along).
    while (!stopping_ && !flushWanted_ && !maintenanceWanted_ && queue_.size() < maxQueued) {
      if (queue_.empty()) {
        committerIdle_ = true;
        wake_.wait(lock);
        committerIdle_ = false;
      } else {
        const std::int64_t due = oldestQueuedMs_ + lazyWriteMs, now = monotonicMs();
        if (now >= due) break;
        wake_.wait_for(lock, std::chrono::milliseconds(due - now));
      }
    }
    if (!stopping_ && !maintenanceWanted_ && monotonicMs() < retryAtMs_) {
      // The store was away at the last batch: the next try waits a moment, however full the queue.
      wake_.wait_for(lock, std::chrono::milliseconds(retryAtMs_ - monotonicMs()));
      continue;
    }
    if (maintenanceWanted_) {
      maintenanceWanted_ = false;
      lock.unlock();
      maintain();
      lock.lock();
      continue;
    }
    if (queue_.empty()) {
      if (writers_ > 0) {
        // Batches under way: what they leave (kept writes) is looked at once they are done.
        done_.wait(lock);
        continue;
      }
      flushWanted_ = false;
      done_.notify_all();
      if (stopping_) return;
      continue;
    }
    // Every connection busy, or every queued write follows one under way: once a batch
    // is done, what is left is looked at again.
    if (freeConnections_.empty() || !writeQueued(lock)) done_.wait(lock);
  }
}

// Holding back: what the batches under way hold (calls, acknowledgement numbers, equal orders' keys).

bool GroupCommitStore::Keys::holdsAny(const Work& w) const {
  switch (w.kind) {
    case Work::Kind::Settle: return acks.count(w.ackNumber) > 0;
    case Work::Kind::Order: return calls.count(w.callId) > 0 || repeats.count(w.repeatKey) > 0;
    default: return calls.count(w.callId) > 0;
  }
}

void GroupCommitStore::Keys::add(const Work& w) {
  if (w.kind == Work::Kind::Settle) {
    acks.insert(w.ackNumber);
    return;
  }
  calls.insert(w.callId);
  if (w.kind == Work::Kind::Order) repeats.insert(w.repeatKey);
}

void GroupCommitStore::Keys::remove(const Work& w) {
  auto once = [](auto& set, const auto& key) {
    if (const auto it = set.find(key); it != set.end()) set.erase(it);
  };
  if (w.kind == Work::Kind::Settle) {
    once(acks, w.ackNumber);
    return;
  }
  once(calls, w.callId);
  if (w.kind == Work::Kind::Order) once(repeats, w.repeatKey);
}

// Batches: the queued writes a batch takes, one transaction, each write alone when it fails.

bool GroupCommitStore::writeQueued(std::unique_lock<std::mutex>& lock, bool withAnOrder) {
  // What follows a write under way stays queued, in its order; so does what follows
  // a write left queued (an order whose call is under way holds back the next equal one).
  // With several connections an order's batch leaves a call still under way (begun, its
  // records, no order nor end yet) to its own order: taken now, it would hold that order
  // back until this batch commits, a second commit for its caller to wait for.
  // (Such a call has nothing queued but its begin and records, all left alike.)
  // With one connection nothing is under way here: every queued write goes in.
  const bool several = freeConnections_.size() + static_cast<std::size_t>(writers_) > 1;
  std::unordered_set<std::int64_t> finishing;
  const bool sparing = withAnOrder && several;
  if (sparing) {
    for (const Work& w : queue_)
      if (w.kind == Work::Kind::Order || w.kind == Work::Kind::CallEnded) finishing.insert(w.callId);
  }
  Keys left;
  std::vector<bool> take(queue_.size());
  bool any = false, order = false;
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    const Work& w = queue_[i];
    if (sparing && (w.kind == Work::Kind::CallBegun || w.kind == Work::Kind::Record) && finishing.count(w.callId) == 0)
      continue;
    if (several && (busy_.holdsAny(w) || left.holdsAny(w))) {
      left.add(w);
      continue;
    }
    take[i] = any = true;
    order = order || w.kind == Work::Kind::Order;
  }
  if (!any || (withAnOrder && !order)) return false;
  // The batch's room is kept from one batch to the next: whichever thread writes, the
  // room is not taken anew from its own allocator.
  const int connection = freeConnections_.back();
  std::vector<Work> batch;
  batch.swap(spare_[static_cast<std::size_t>(connection)]);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < take.size(); ++i) {
    if (take[i]) {
      batch.push_back(std::move(queue_[i]));
    } else {
      if (kept != i) queue_[kept] = std::move(queue_[i]);
      ++kept;
    }
  }
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(kept), queue_.end());
  freeConnections_.pop_back();
  ++writers_;
  std::uint64_t& lowest = untriedUnderWay_[static_cast<std::size_t>(connection)];
  for (Work& w : batch) {
    if (several) busy_.add(w);
    if (!w.tried) lowest = std::min(lowest, w.seq);
    w.tried = true;
  }
  if (!queue_.empty()) oldestQueuedMs_ = monotonicMs();
  lock.unlock();
  write(batch, connection);
  lock.lock();
  auto front = queue_.begin();
  lowest = std::numeric_limits<std::uint64_t>::max();
  for (Work& w : batch) {
    if (several) busy_.remove(w);
    if (w.forOrder) results_.insert_or_assign(w.seq, orderResult(w));
    if (!w.kept) continue;
    // Back to the head of the queue, in their order, ahead of what came meanwhile.
    w.kept = false;
    if (stopping_ || queue_.size() >= maxKept) continue;  // given up: as a write that failed
    front = std::next(queue_.insert(front, std::move(w)));
    oldestQueuedMs_ = monotonicMs();
    retryAtMs_ = oldestQueuedMs_ + lazyWriteMs;
  }
  --writers_;
  freeConnections_.push_back(connection);
  batch.clear();
  spare_[static_cast<std::size_t>(connection)].swap(batch);
  if (queue_.empty() && writers_ == 0) flushWanted_ = false;
  // The orders' threads find their results or the next leader among them; the committer
  // takes what a flush waits for.
  done_.notify_all();
  if (flushWanted_ || stopping_) wake_.notify_one();
  return true;
}

// One transaction for the whole batch; when it fails, each write is tried on its own so
// that one bad write does not cost the others.
void GroupCommitStore::write(std::vector<Work>& batch, int connection) {
  bool durable = false;
  for (const Work& w : batch) durable = durable || w.kind == Work::Kind::Order;
  bool away = false;
  const common::Result<> written = writeBatch(batch, connection, durable, away);
  if (written) {
    std::lock_guard lock(mutex_);
    ++stats_.transactions;
    if (durable) ++stats_.syncs;
    for (const Work& w : batch)
      if (w.kind == Work::Kind::Order && !w.ack.empty()) ++stats_.orders;
    return;
  }
  for (Work& w : batch) w.ack.clear();
  if (away) {
    // Nothing of the batch is at fault, and each write on its own would wait for the
    // store again: the orders fail (their callers get no number), the rest is kept.
    countError();
    for (Work& w : batch) {
      w.kept = w.kind != Work::Kind::Order;
      w.failure = written.error();
    }
    return;
  }
  if (batch.size() == 1) {
    countError();
    batch.front().failure = written.error();
    return;
  }
  for (Work& w : batch) {
    std::vector<Work> one;
    one.push_back(std::move(w));
    write(one, connection);
    w = std::move(one.front());
  }
}

void GroupCommitStore::countError() {
  std::lock_guard lock(mutex_);
  ++stats_.errors;
}

// What an order's thread gets: its number, or why the batch that held it did not commit.
common::Result<std::string> GroupCommitStore::orderResult(const Work& w) {
  if (!w.ack.empty()) return w.ack;
  return common::failure(w.failure.empty() ? "storing the order: no number came back" : w.failure);
}

// The store's calls: each write queued, an order written and waited for by its own thread, a flush.

StoreStats GroupCommitStore::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

common::Result<std::int64_t> GroupCommitStore::beginCall(std::string_view line, std::string_view dialled) {
  std::int64_t id;
  {
    std::lock_guard lock(callIds_);
    if (callIdsLeft_ == 0) {
      const common::Result<std::int64_t> first = [&] {
        std::lock_guard connection(connection_);
        return reserveCallIds(callIdBlock);
      }();
      if (!first) {
        countError();
        return common::failure("numbering the call: " + first.error());
      }
      nextCallId_ = *first;
      callIdsLeft_ = callIdBlock;
    }
    id = nextCallId_++;
    --callIdsLeft_;
  }
  {
    std::lock_guard lock(mutex_);
    ++stats_.callsBegun;
  }
  Work w(Work::Kind::CallBegun);
  w.callId = id;
  w.line = line;
  w.dialled = dialled;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return id;
}

common::Result<> GroupCommitStore::endCall(std::int64_t callId, std::string_view outcome) {
  if (callId <= 0) return common::failure(std::string("ending the call") + callNotLogged);
  {
    std::lock_guard lock(mutex_);
    ++stats_.callsEnded[std::string(outcome)];
  }
  Work w(Work::Kind::CallEnded);
  w.callId = callId;
  w.outcome = outcome;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return {};
}

common::Result<> GroupCommitStore::logRecord(std::int64_t callId, const ReceivedRecord& record) {
  if (callId <= 0) return common::failure(std::string("logging a record") + callNotLogged);
  Work w(Work::Kind::Record);
  w.callId = callId;
  w.record = record;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return {};
}

common::Result<> GroupCommitStore::logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) {
  if (records.empty()) return {};
  if (callId <= 0) return common::failure(std::string("logging a record") + callNotLogged);
  for (const ReceivedRecord& r : records)
    if (auto logged = logRecord(callId, r); !logged) return logged;
  return {};
}

common::Result<std::string> GroupCommitStore::commitOrder(std::int64_t callId, const ReceivedOrder& order) {
  if (callId <= 0) {
    std::lock_guard lock(mutex_);
    ++stats_.errors;
    ++stats_.failedOrders;
    return common::failure(std::string("storing the order") + callNotLogged);
  }
  Work w(Work::Kind::Order);
  w.callId = callId;
  w.order = order;
  w.repeatKey = order.account + '\n' + orderFingerprint(order);
  w.at = utcTimestamp();
  w.forOrder = true;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t seq = enqueue(std::move(w));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto node = results_.extract(seq)) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::size_t bucket = 0;
      while (bucket < commitBuckets && seconds > commitBucketSeconds[bucket]) ++bucket;
      ++stats_.commitSeconds[bucket];
      stats_.commitSecondsSum += seconds;
      if (!node.mapped()) ++stats_.failedOrders;
      return std::move(node.mapped());
    }
    // Not written, and a connection free: the order may still be queued, and this thread
    // writes it with everything waiting beside it, or another order that can go in (a
    // batch of writes that need no sync is the committer's, without a sync to share).
    if (!freeConnections_.empty() && writeQueued(lock, true)) continue;
    done_.wait(lock);
  }
}

common::Result<> GroupCommitStore::settleOrder(std::string_view ackNumber, bool accepted) {
  Work w(Work::Kind::Settle);
  w.ackNumber = ackNumber;
  w.status = accepted ? "accepted" : "cancelled";
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return {};
}

void GroupCommitStore::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = enqueued_;
  // Done once every write up to the target has been in a batch that ended.
  const auto done = [&] {
    for (const std::uint64_t low : untriedUnderWay_)
      if (low <= target) return false;
    for (const Work& w : queue_)
      if (!w.tried && w.seq <= target) return false;
    return true;
  };
  if (done()) return;
  flushWanted_ = true;
  wake_.notify_one();
  done_.wait(lock, done);
}

}  // namespace nebhost
