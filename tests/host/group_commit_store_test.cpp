// The shared write side on a store of several write connections, an in-memory
// one that takes a moment for each transaction: batches commit side by side,
// and no write overtakes one it builds on (its call's, an equal order of its account,
// its order's settling), whichever connection carries it.

#include "store/group_commit_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nebhost {
namespace {

class MemoryStore : public GroupCommitStore {
 public:
  using Kind = Work::Kind;
  explicit MemoryStore(int connections) : busy_(static_cast<std::size_t>(connections), false) {
    startCommitter(connections);
  }
  ~MemoryStore() override { stopCommitter(); }

  common::Result<> forEachOrder(const OrderFilter&, const std::function<void(const StoredOrder&)>&) override {
    return {};
  }
  common::Result<std::vector<StoredRecord>> callRecords(std::int64_t) override { return std::vector<StoredRecord>{}; }
  std::string describe() const override { return "memory"; }

  struct Committed {
    Kind kind;
    std::int64_t callId;
    std::string key;  // the account and contents of an order, the number of a settle
    std::uint64_t seq;
  };
  std::mutex mutex;
  std::vector<Committed> committed;  // in the order the transactions committed
  std::vector<std::string> faults;
  int most = 0;  // transactions under way at once, at the most

 private:
  common::Result<> writeBatch(std::vector<Work>& batch, int connection, bool, bool&) override {
    {
      std::lock_guard lock(mutex);
      if (busy_[static_cast<std::size_t>(connection)]) faults.push_back("a connection carried two batches at once");
      busy_[static_cast<std::size_t>(connection)] = true;
      most = std::max(most, ++writing_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    for (Work& w : batch) {
      std::string key;
      if (w.kind == Work::Kind::Order) {
        w.ack = ackNumberFor(++orders_);
        key = w.repeatKey;
      }
      if (w.kind == Work::Kind::Settle) key = w.ackNumber;
      committed.push_back({w.kind, w.callId, key, w.seq});
    }
    busy_[static_cast<std::size_t>(connection)] = false;
    --writing_;
    return {};
  }
  common::Result<std::int64_t> reserveCallIds(std::int64_t count) override {
    const std::int64_t first = nextCall_;
    nextCall_ += count;
    return first;
  }

  std::vector<bool> busy_;
  int writing_ = 0;
  std::int64_t orders_ = 0, nextCall_ = 1;
};

ReceivedOrder orderOf(const std::string& account) {
  ReceivedOrder o;
  o.account = account;
  o.lines = {{1, "0-201-89683-4", "The Art of Programming", 2}};
  return o;
}

TEST(GroupCommit, BatchesCommitSideBySideInTheOrderOfWhatTheyBuildOn) {
  constexpr int threads = 16, calls = 8, connections = 4;
  MemoryStore store(connections);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        const auto call = store.beginCall("line" + std::to_string(t), "T1");
        ASSERT_TRUE(call);
        for (int r = 0; r < 3; ++r)
          EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0100", "record", 0xC1, true, true, ""}));
        // Four threads share each account with equal orders (repeats): they meet in the same moments.
        const auto ack = store.commitOrder(*call, orderOf("555000000" + std::to_string(t % 4)));
        ASSERT_TRUE(ack);
        EXPECT_TRUE(store.settleOrder(*ack, true));
        EXPECT_TRUE(store.settleOrder(*ack, i % 2 == 0));
        EXPECT_TRUE(store.endCall(*call, "hang-up"));
      }
    });
  }
  for (auto& p : pool) p.join();
  store.flush();
  std::lock_guard lock(store.mutex);
  EXPECT_EQ(store.faults, std::vector<std::string>{});
  EXPECT_GT(store.most, 1) << "the batches committed one at a time";
  EXPECT_LE(store.most, connections);
  // Per call, per account's equal orders and per settled number: committed in the order they came.
  using Kind = MemoryStore::Kind;
  std::map<std::int64_t, std::uint64_t> lastOfCall;
  std::map<std::string, std::uint64_t> lastOfAccount, lastOfAck;
  std::map<std::int64_t, bool> begun;
  std::size_t count = 0;
  for (const auto& c : store.committed) {
    if (c.kind == Kind::Settle) {
      EXPECT_LT(lastOfAck[c.key], c.seq) << "a settle of " << c.key << " overtook another";
      lastOfAck[c.key] = c.seq;
      continue;
    }
    if (c.kind == Kind::CallBegun) begun[c.callId] = true;
    EXPECT_TRUE(begun[c.callId]) << "a write of call " << c.callId << " committed before the call";
    EXPECT_LT(lastOfCall[c.callId], c.seq) << "call " << c.callId;
    lastOfCall[c.callId] = c.seq;
    if (c.kind == Kind::Order) {
      EXPECT_LT(lastOfAccount[c.key], c.seq) << "an order overtook an earlier equal one";
      lastOfAccount[c.key] = c.seq;
    }
    ++count;
  }
  EXPECT_EQ(count + lastOfAck.size() * 2, static_cast<std::size_t>(threads * calls * 8)) << "writes lost";
}

// One connection: one batch at a time, as SQLite writes.
TEST(GroupCommit, OneConnectionOneBatchAtATime) {
  MemoryStore store(1);
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const auto call = store.beginCall("line", "T1");
        ASSERT_TRUE(call);
        ASSERT_TRUE(store.commitOrder(*call, orderOf("55500000" + std::to_string(t))));
      }
    });
  }
  for (auto& p : pool) p.join();
  std::lock_guard lock(store.mutex);
  EXPECT_EQ(store.most, 1);
  EXPECT_EQ(store.faults, std::vector<std::string>{});
}

// One connection whose transaction fails when it holds an order of an account that begins
// with "refused", and says which; its first batch waits until two more orders wait behind it.
class RefusingStore : public GroupCommitStore {
 public:
  RefusingStore() { startCommitter(1); }
  ~RefusingStore() override { stopCommitter(); }

  common::Result<> forEachOrder(const OrderFilter&, const std::function<void(const StoredOrder&)>&) override {
    return {};
  }
  common::Result<std::vector<StoredRecord>> callRecords(std::int64_t) override { return std::vector<StoredRecord>{}; }
  std::string describe() const override { return "memory"; }

  std::atomic<bool> holding{false};  // the first batch is being written
  std::atomic<int> arriving{0};      // orders about to be committed behind it

 private:
  common::Result<> writeBatch(std::vector<Work>& batch, int, bool, bool&) override {
    if (first_) {
      first_ = false;
      holding = true;
      for (int i = 0; i < 5000 && arriving < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Time for both to queue, so that they are likely to share the next batch; what
      // the test checks holds however they are batched.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Work& w : batch)
      if (w.kind == Work::Kind::Order && w.order.account.rfind("refused", 0) == 0)
        return common::failure("account " + w.order.account + " refused");
    for (Work& w : batch)
      if (w.kind == Work::Kind::Order) w.ack = ackNumberFor(++orders_);
    return {};
  }
  common::Result<std::int64_t> reserveCallIds(std::int64_t count) override {
    const std::int64_t first = nextCall_;
    nextCall_ += count;
    return first;
  }

  bool first_ = true;
  std::int64_t orders_ = 0, nextCall_ = 1;
};

// Two lines whose orders fail at the same moment each get the reason of their own order.
TEST(GroupCommit, EachFailedOrderGetsItsOwnReason) {
  RefusingStore store;
  std::thread holder([&] {
    const auto call = store.beginCall("line0", "T1");
    ASSERT_TRUE(call);
    EXPECT_TRUE(store.commitOrder(*call, orderOf("5550000001")));
  });
  for (int i = 0; i < 5000 && !store.holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string reasons[2];
  std::vector<std::thread> refused;
  for (int t = 0; t < 2; ++t) {
    refused.emplace_back([&, t] {
      const auto call = store.beginCall("line" + std::to_string(t + 1), "T1");
      ASSERT_TRUE(call);
      ++store.arriving;
      const auto ack = store.commitOrder(*call, orderOf("refused-" + std::to_string(t)));
      ASSERT_FALSE(ack);
      reasons[t] = ack.error();
    });
  }
  holder.join();
  for (auto& t : refused) t.join();
  EXPECT_EQ(reasons[0], "account refused-0 refused");
  EXPECT_EQ(reasons[1], "account refused-1 refused");
  EXPECT_EQ(store.stats().failedOrders, 2);
}

// A write for a call that was never logged fails at once and says so.
TEST(GroupCommit, WritesOfACallNotLoggedSayWhy) {
  RefusingStore store;
  EXPECT_EQ(store.logRecord(0, ReceivedRecord{"0100", "record", 0xC1, true, true, ""}).error(),
            "logging a record: the call was not logged");
  EXPECT_EQ(store.logRecords(0, {ReceivedRecord{"0100", "record", 0xC1, true, true, ""}}).error(),
            "logging a record: the call was not logged");
  EXPECT_TRUE(store.logRecords(0, {}));
  EXPECT_EQ(store.endCall(0, "hang-up").error(), "ending the call: the call was not logged");
  EXPECT_EQ(store.commitOrder(0, orderOf("5550000001")).error(), "storing the order: the call was not logged");
}

}  // namespace
}  // namespace nebhost
