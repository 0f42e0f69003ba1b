#include "group_commit_store.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace nebhost {

namespace {

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

GroupCommitStore::GroupCommitStore() = default;

GroupCommitStore::~GroupCommitStore() { stopCommitter(); }

void GroupCommitStore::startCommitter() {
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
    if (writing_) {
      // An order's thread is writing; what is left is looked at again once it is done.
      done_.wait(lock, [&] { return !writing_; });
      continue;
    }
    if (queue_.empty()) {
      flushWanted_ = false;
      done_.notify_all();
      if (stopping_) return;
      continue;
    }
    writeQueued(lock);
  }
}

void GroupCommitStore::writeQueued(std::unique_lock<std::mutex>& lock) {
  // The batch's room is kept from one batch to the next: whichever thread writes, the
  // room is not taken anew from its own allocator.
  std::vector<Work> batch;
  batch.swap(spare_);
  batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  writing_ = true;
  lock.unlock();
  write(batch);
  lock.lock();
  auto front = queue_.begin();
  for (Work& w : batch) {
    if (w.forOrder) results_[w.seq] = w.ack.empty() ? std::nullopt : std::optional<std::string>(w.ack);
    if (!w.kept) continue;
    // Back to the head of the queue, in their order, ahead of what came meanwhile.
    w.kept = false;
    if (stopping_ || queue_.size() >= maxKept) continue;  // given up: as a write that failed
    front = std::next(queue_.insert(front, std::move(w)));
    oldestQueuedMs_ = monotonicMs();
    retryAtMs_ = oldestQueuedMs_ + lazyWriteMs;
  }
  written_ = std::max(written_, batch.back().seq);  // kept writes come round again with their old numbers
  writing_ = false;
  batch.clear();
  spare_.swap(batch);
  if (queue_.empty()) flushWanted_ = false;
  // The orders' threads find their results or the next leader among them; the committer
  // takes what a flush waits for.
  done_.notify_all();
  if (flushWanted_ || stopping_) wake_.notify_one();
}

// One transaction for the whole batch; when it fails, each write is tried on its own so
// that one bad write does not cost the others.
void GroupCommitStore::write(std::vector<Work>& batch) {
  bool durable = false;
  for (const Work& w : batch) durable = durable || w.kind == Work::Kind::Order;
  std::string error;
  bool ok, away = false;
  {
    std::lock_guard lock(connection_);
    ok = writeBatch(batch, durable, error, away);
  }
  if (ok) {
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
    setError(error);
    for (Work& w : batch) w.kept = w.kind != Work::Kind::Order;
    return;
  }
  if (batch.size() == 1) {
    setError(error);
    return;
  }
  for (Work& w : batch) {
    std::vector<Work> one;
    one.push_back(std::move(w));
    write(one);
    w = std::move(one.front());
  }
}

void GroupCommitStore::setError(const std::string& error) {
  std::lock_guard lock(mutex_);
  lastError_ = error;
}

std::string GroupCommitStore::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

StoreStats GroupCommitStore::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::optional<std::int64_t> GroupCommitStore::beginCall(std::string_view line, std::string_view dialled) {
  std::int64_t id;
  {
    std::lock_guard lock(callIds_);
    if (callIdsLeft_ == 0) {
      std::string error;
      std::int64_t first;
      {
        std::lock_guard connection(connection_);
        first = reserveCallIds(callIdBlock, error);
      }
      if (first < 0) {
        setError("numbering the call: " + error);
        return std::nullopt;
      }
      nextCallId_ = first;
      callIdsLeft_ = callIdBlock;
    }
    id = nextCallId_++;
    --callIdsLeft_;
  }
  Work w(Work::Kind::CallBegun);
  w.callId = id;
  w.text1 = line;
  w.text2 = dialled;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return id;
}

bool GroupCommitStore::endCall(std::int64_t callId, std::string_view outcome) {
  if (callId <= 0) return false;
  Work w(Work::Kind::CallEnded);
  w.callId = callId;
  w.text1 = outcome;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return true;
}

bool GroupCommitStore::logRecord(std::int64_t callId, const ReceivedRecord& record) {
  if (callId <= 0) return false;
  Work w(Work::Kind::Record);
  w.callId = callId;
  w.record = record;
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return true;
}

bool GroupCommitStore::logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) {
  if (records.empty()) return true;
  if (callId <= 0) return false;
  for (const ReceivedRecord& r : records) logRecord(callId, r);
  return true;
}

std::optional<std::string> GroupCommitStore::commitOrder(std::int64_t callId, const ReceivedOrder& order) {
  if (callId <= 0) {
    setError("storing the order: the call was not logged");
    return std::nullopt;
  }
  Work w(Work::Kind::Order);
  w.callId = callId;
  w.order = order;
  w.at = utcTimestamp();
  w.forOrder = true;
  const std::uint64_t seq = enqueue(std::move(w));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto node = results_.extract(seq)) return node.mapped();
    // Not written and nobody writing: the order is still queued, and this thread writes
    // it with everything waiting beside it.
    if (!writing_) {
      writeQueued(lock);
      continue;
    }
    done_.wait(lock);
  }
}

bool GroupCommitStore::settleOrder(std::string_view ackNumber, bool accepted) {
  Work w(Work::Kind::Settle);
  w.text1 = ackNumber;
  w.text2 = accepted ? "accepted" : "cancelled";
  w.at = utcTimestamp();
  enqueue(std::move(w));
  return true;
}

void GroupCommitStore::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = enqueued_;
  if (written_ >= target) return;
  flushWanted_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return written_ >= target; });
}

}  // namespace nebhost
