// The order store's behaviour, the same on SQLite and on PostgreSQL: orders
// committed from many threads at once, repeat marks, report filters, calls
// left open by a killed host. Each check runs on both; the PostgreSQL cases
// start a server of their own and skip where none can be started.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "db_query.h"
#include "pg_server.h"
#include "store/group_commit_store.h"
#include "store/order_report.h"
#include "store/order_store.h"
#include "store/pg_order_store.h"
#include "store/pg_schema.h"
#include "store/sqlite_order_store.h"

namespace nebhost {
namespace {

using Query = std::function<std::string(const std::string&)>;

ReceivedOrder sample(int seq, const std::string& account = "5551234567") {
  ReceivedOrder o;
  o.account = account;
  o.transmitSeq = seq;
  o.soldTo = {"Ada Lovelace", "12 St James's Square", "", "London", account.substr(0, 3) + "-123-4567"};
  o.shipTo = o.soldTo;
  o.shipVia = "2: U.S. Postal Service";
  o.payment = "3: C.O.D.";
  o.lines = {{1, "0-201-89683-4", "The Art of Programming", 2}, {3, "0-13-110362-8", "The C Programming Lang", 7}};
  return o;
}

std::vector<std::string> acksOf(OrderStore& store, const OrderFilter& filter = {}) {
  std::vector<std::string> acks;
  EXPECT_TRUE(store.forEachOrder(filter, [&](const StoredOrder& s) { acks.push_back(s.ackNumber); }));
  return acks;
}

std::string deadInstance() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string me = processInstance();
  return me.substr(0, me.find('/')) + "/" + std::to_string(child) + "/1";
}

// `threads` threads commit at once (more than the store has write connections): every
// number unique, every order whole, and orders that arrived together shared their sync.
void checkConcurrentCommits(OrderStore& store, int threads = 16) {
  constexpr int each = 12;
  std::vector<std::vector<std::string>> acks(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const auto call = store.beginCall("line" + std::to_string(t), "T1");
        ASSERT_TRUE(call);
        for (int r = 0; r < 3; ++r)
          EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0100", "record", 0xC1, true, true, ""}));
        const auto ack = store.commitOrder(*call, sample(i, "55512345" + std::to_string(10 + t)));
        ASSERT_TRUE(ack) << ack.error();
        acks[static_cast<std::size_t>(t)].push_back(*ack);
        EXPECT_TRUE(store.settleOrder(*ack, true));
        EXPECT_TRUE(store.endCall(*call, "hang-up"));
      }
    });
  }
  for (auto& p : pool) p.join();
  std::set<std::string> unique;
  for (const auto& a : acks) unique.insert(a.begin(), a.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(threads * each));
  int whole = 0;
  EXPECT_TRUE(store.forEachOrder({}, [&](const StoredOrder& s) {
    whole += s.order.lines.size() == 2 && s.status == "accepted" && unique.count(s.ackNumber) == 1;
  }));
  EXPECT_EQ(whole, threads * each);
  const StoreStats st = store.stats();
  EXPECT_EQ(st.orders, threads * each);
  EXPECT_LT(st.syncs, st.orders) << "no two orders shared a commit";
  EXPECT_LE(st.transactions, st.orders + 2) << "writes that need no sync took transactions of their own";
}

// One caller after another: the call, its records, its end and the settle ride in
// the order's transaction or the next; one sync per order.
void checkOneTransactionPerOrder(OrderStore& store) {
  const StoreStats before = store.stats();
  for (int i = 0; i < 10; ++i) {
    const auto call = store.beginCall("line", "T1");
    ASSERT_TRUE(call);
    for (int r = 0; r < 15; ++r)
      EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0100", "record", 0xC1, true, true, ""}));
    const auto ack = store.commitOrder(*call, sample(i));
    ASSERT_TRUE(ack);
    EXPECT_TRUE(store.settleOrder(*ack, true));
    EXPECT_TRUE(store.endCall(*call, "hang-up"));
  }
  store.flush();
  const StoreStats after = store.stats();
  EXPECT_EQ(after.syncs - before.syncs, 10);
  EXPECT_LE(after.transactions - before.transactions, 11);
}

void checkRepeats(OrderStore& store, const Query& sql) {
  const auto call = store.beginCall("line", "T1").value();
  const std::string first = store.commitOrder(call, sample(0)).value();
  ReceivedOrder again = sample(1);  // a new transmission sequence: the same order sent again
  const std::string second = store.commitOrder(call, again).value();
  const std::string third = store.commitOrder(call, sample(2)).value();
  ReceivedOrder otherQty = sample(3);
  otherQty.lines[1].qty = 8;
  const std::string changed = store.commitOrder(call, otherQty).value();
  ReceivedOrder otherShipTo = sample(4);
  otherShipTo.shipTo[0] = "Charles Babbage";
  const std::string shipTo = store.commitOrder(call, otherShipTo).value();
  const std::string otherAccount = store.commitOrder(call, sample(5, "5550000000")).value();
  std::map<std::string, std::string> repeatOf;
  EXPECT_TRUE(store.forEachOrder({}, [&](const StoredOrder& s) { repeatOf[s.ackNumber] = s.repeatOf; }));
  EXPECT_EQ(repeatOf[first], "");
  EXPECT_EQ(repeatOf[second], first);
  EXPECT_EQ(repeatOf[third], first) << "a repeat names the first order, not the one before";
  EXPECT_EQ(repeatOf[changed], "");
  EXPECT_EQ(repeatOf[shipTo], "");
  EXPECT_EQ(repeatOf[otherAccount], "");

  // Older than 24 hours: not a repeat any more.
  store.flush();
  sql("UPDATE orders SET received_at = '2000-01-01T00:00:00.000Z'");
  const std::string late = store.commitOrder(call, sample(6)).value();
  EXPECT_EQ(acksOf(store).front(), late);
  EXPECT_TRUE(store.forEachOrder({"", "", {}, late, ""}, [&](const StoredOrder& s) { EXPECT_EQ(s.repeatOf, ""); }));
}

void checkFilters(OrderStore& store, const Query& sql) {
  const auto call = store.beginCall("line", "T1").value();
  const std::string a = store.commitOrder(call, sample(0, "5551111111")).value();
  const std::string b = store.commitOrder(call, sample(1, "5552222222")).value();
  const std::string c = store.commitOrder(call, sample(2, "5551111111")).value();
  const std::string d = store.commitOrder(call, sample(3, "5553333333")).value();
  EXPECT_TRUE(store.settleOrder(a, true));
  EXPECT_TRUE(store.settleOrder(c, false));
  store.flush();
  const std::pair<std::string, const char*> times[] = {{a, "2024-05-01T10:00:00.000Z"},
                                                       {b, "2024-05-01T23:59:59.999Z"},
                                                       {c, "2024-05-02T00:00:00.000Z"},
                                                       {d, "2024-06-01T08:30:00.000Z"}};
  for (const auto& [ack, at] : times)
    sql("UPDATE orders SET received_at = '" + std::string(at) + "' WHERE ack_number = '" + ack + "'");
  auto bound = [](const char* text, bool upper) {
    std::string out;
    EXPECT_TRUE(reportTimeBound(text, upper, out)) << text;
    return out;
  };
  const struct {
    const char* what;
    OrderFilter filter;
    std::vector<std::string> acks;
  } cases[] = {
      {"no filter", {}, {d, c, b, a}},
      {"since a day", {bound("2024-05-02", false), "", {}, "", ""}, {d, c}},
      {"until a day takes in the whole day", {"", bound("2024-05-01", true), {}, "", ""}, {b, a}},
      {"until a minute", {"", bound("2024-05-01 10:00", true), {}, "", ""}, {a}},
      {"since and until",
       {bound("2024-05-01T12:00:00", false), bound("2024-05-02 00:00:00", true), {}, "", ""},
       {c, b}},
      {"one status", {"", "", {"sent"}, "", ""}, {d, b}},
      {"two statuses", {"", "", {"accepted", "cancelled"}, "", ""}, {c, a}},
      {"ack number", {"", "", {}, b, ""}, {b}},
      {"unknown ack number", {"", "", {}, "NEB999999999", ""}, {}},
      {"account", {"", "", {}, "", "5551111111"}, {c, a}},
      {"account and status", {"", "", {"accepted"}, "", "5551111111"}, {a}},
      {"a quote in a filter is only text", {"", "", {}, "' OR '1'='1", ""}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(acksOf(store, k.filter), k.acks) << k.what;
}

// Pages: at most `limit` orders, each with all its lines, below `beforeId`, with the other filters.
void checkPages(OrderStore& store) {
  const auto call = store.beginCall("line", "T1").value();
  std::vector<std::string> acks;
  for (int i = 0; i < 7; ++i)
    acks.push_back(store.commitOrder(call, sample(i, "555000000" + std::to_string(i))).value());
  for (int i : {1, 2, 5}) EXPECT_TRUE(store.settleOrder(acks[static_cast<std::size_t>(i)], true));
  std::vector<std::int64_t> ids;  // newest first
  EXPECT_TRUE(store.forEachOrder({}, [&](const StoredOrder& s) { ids.push_back(s.id); }));
  ASSERT_EQ(ids.size(), 7u);
  auto page = [](std::int64_t limit, std::int64_t before, std::vector<std::string> statuses = {}) {
    OrderFilter f;
    f.limit = limit;
    f.beforeId = before;
    f.statuses = std::move(statuses);
    return f;
  };
  const struct {
    const char* what;
    OrderFilter filter;
    std::vector<std::string> acks;
  } cases[] = {
      {"the newest three", page(3, 0), {acks[6], acks[5], acks[4]}},
      {"the next three", page(3, ids[2]), {acks[3], acks[2], acks[1]}},
      {"the last, short page", page(3, ids[5]), {acks[0]}},
      {"below the oldest", page(3, ids[6]), {}},
      {"below an id without a limit", page(0, ids[4]), {acks[1], acks[0]}},
      {"a limit beyond them all", page(100, 0), {acks[6], acks[5], acks[4], acks[3], acks[2], acks[1], acks[0]}},
      {"a status, the first page", page(2, 0, {"accepted"}), {acks[5], acks[2]}},
      {"a status, the next page", page(2, ids[4], {"accepted"}), {acks[1]}},
      {"a status and an id between its orders", page(1, ids[2], {"accepted"}), {acks[2]}},
  };
  for (const auto& k : cases) EXPECT_EQ(acksOf(store, k.filter), k.acks) << k.what;
  // The limit counts orders, not their rows of lines.
  EXPECT_TRUE(store.forEachOrder(page(2, 0),
                                 [&](const StoredOrder& s) { EXPECT_EQ(s.order.lines.size(), 2u) << s.ackNumber; }));
}

// Pages with a time bound over many more orders than a page holds, with times that go
// back (a clock set back: orders numbered late with times of long ago): a list with a
// time bound is in the order of the times received, then of the numbers, and a page
// starts below the place of the order its start names.
void checkTimePages(OrderStore& store, const Query& sql) {
  constexpr int count = 2600;
  const auto call = store.beginCall("line", "T1").value();
  store.flush();
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
      ") INSERT INTO orders(id, call_id, account, transmit_seq, received_at, status, sold_to_name, sold_to_address1, "
      "sold_to_address2, sold_to_city_st_zip, sold_to_phone, ship_to_name, ship_to_address1, ship_to_address2, "
      "ship_to_city_st_zip, ship_to_phone, ship_via, payment) SELECT i, " +
      std::to_string(call) +
      ", '5550000000', 0, '2025-T' || CAST(100000 + i AS TEXT), CASE WHEN i % 7 = 0 THEN 'cancelled' ELSE 'sent' "
      "END, 'n', 'a', '', 'c', 'p', 'n', 'a', '', 'c', 'p', 'v', 'm' FROM n");
  // Times as the store compares them; `at(i)` is the time order i was given.
  auto at = [](int i) { return "2025-T" + std::to_string(100000 + i); };
  std::map<std::int64_t, std::string> times;
  for (int i = 1; i <= count; ++i) times[i] = at(i);
  const std::pair<int, std::string> moved[] = {
      {2500, at(15) + "b"}, {2550, at(16)}, {5, at(2450) + "b"}, {1200, at(480) + "b"}, {1201, at(480) + "b"}};
  for (const auto& [id, time] : moved) {
    times[id] = time;
    sql("UPDATE orders SET received_at = '" + time + "' WHERE id = " + std::to_string(id));
  }
  std::set<std::pair<std::string, std::int64_t>> byTime;  // (time, id)
  for (const auto& [id, time] : times) byTime.insert({time, id});
  auto idsOf = [&](const OrderFilter& f) {
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(store.forEachOrder(f, [&](const StoredOrder& s) { ids.push_back(s.id); }));
    return ids;
  };
  auto expected = [&](const OrderFilter& f) {
    std::vector<std::int64_t> ids;
    std::pair<std::string, std::int64_t> start{"~", 0};
    if (f.beforeId > 0) start = {std::prev(times.upper_bound(f.beforeId))->second, f.beforeId};
    for (auto it = byTime.rbegin(); it != byTime.rend(); ++it) {
      const auto& [time, id] = *it;
      if (f.beforeId > 0 && *it >= start) continue;
      if (!f.since.empty() && time < f.since) continue;
      if (!f.until.empty() && time >= f.until) continue;
      if (!f.statuses.empty() && (f.statuses.front() == "cancelled") != (id % 7 == 0)) continue;
      if (f.limit > 0 && static_cast<std::int64_t>(ids.size()) == f.limit) break;
      ids.push_back(id);
    }
    return ids;
  };
  auto filter = [&](int since, int until, std::int64_t limit, std::int64_t before = 0, const char* status = nullptr) {
    OrderFilter f;
    if (since) f.since = at(since);
    if (until) f.until = at(until);
    f.limit = limit;
    f.beforeId = before;
    if (status) f.statuses = {status};
    return f;
  };
  const struct {
    const char* what;
    OrderFilter filter;
  } cases[] = {
      {"a range among the newest", filter(2590, 0, 50)},
      {"an old range, with orders numbered late", filter(10, 20, 50)},
      {"an old range, a page below an order numbered late", filter(10, 20, 5, 2500)},
      {"a page that starts between two orders of the same time", filter(400, 600, 10, 1201)},
      {"a range far back, a page below an id", filter(300, 900, 20, 2000)},
      {"a page below an id that names an order of later times", filter(2440, 2460, 50, 2600)},
      {"a page below the place of an order numbered early", filter(2440, 2460, 50, 5)},
      {"until only, far back", filter(0, 300, 50)},
      {"until only, below an id beyond them all", filter(0, 300, 50, 9999)},
      {"since only, one order", filter(2599, 0, 1)},
      {"an empty range", filter(700, 700, 50)},
      {"a range and a status", filter(300, 900, 30, 0, "cancelled")},
      {"a range and a status, a page far back", filter(0, 2000, 10, 160, "cancelled")},
      {"a range without a limit", filter(100, 140, 0)},
      {"a range without a limit, below an id", filter(100, 140, 0, 120)},
  };
  for (const auto& k : cases) {
    const auto want = expected(k.filter);
    EXPECT_FALSE(want.empty() && k.filter.since != k.filter.until) << k.what << ": the case shows nothing";
    EXPECT_EQ(idsOf(k.filter), want) << k.what;
  }
}

// One call's records, in the order they came, bytes as they were.
void checkCallRecords(OrderStore& store) {
  const auto first = store.beginCall("line1", "T1").value();
  const auto second = store.beginCall("line2", "T1").value();
  const ReceivedRecord records[] = {
      {"0101", "0101JOHN Q PUBLIC", 0x41, true, true, ""},
      {"0102", std::string("0102\x01\xFF\x00 bytes", 12), 0x42, false, false, "wrong check character"},
      {"", "", -1, false, false, "empty frame"},
  };
  for (const auto& r : records) ASSERT_TRUE(store.logRecord(first, r));
  ASSERT_TRUE(store.logRecord(second, {"0201", "0201 other call", 0x43, true, true, ""}));
  const auto got = store.callRecords(first).value();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const ReceivedRecord& want = records[i];
    const ReceivedRecord& r = got[i].record;
    EXPECT_EQ(r.code, want.code) << i;
    EXPECT_EQ(r.record, want.record) << i;
    EXPECT_EQ(r.checkChar, want.checkChar) << i;
    EXPECT_EQ(r.checkOk, want.checkOk) << i;
    EXPECT_EQ(r.accepted, want.accepted) << i;
    EXPECT_EQ(r.fault, want.fault) << i;
    EXPECT_EQ(got[i].receivedAt.size(), 24u) << got[i].receivedAt;
    if (i > 0) {
      EXPECT_GT(got[i].id, got[i - 1].id);
    }
  }
  ASSERT_EQ(store.callRecords(second).value().size(), 1u);
  EXPECT_EQ(store.callRecords(second).value()[0].record.record, "0201 other call");
  EXPECT_TRUE(store.callRecords(second + 1000).value().empty());

  // More records in one transaction than one statement takes: all of them, in order.
  const auto third = store.beginCall("line3", "T1").value();
  std::vector<ReceivedRecord> many;
  for (int i = 0; i < 37; ++i) many.push_back({"0100", "record " + std::to_string(i), i, true, i % 2 == 0, ""});
  ASSERT_TRUE(store.logRecords(third, many));
  const auto back = store.callRecords(third).value();
  ASSERT_EQ(back.size(), many.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].record.record, many[i].record) << i;
    EXPECT_EQ(back[i].record.checkChar, many[i].checkChar) << i;
    EXPECT_EQ(back[i].record.accepted, many[i].accepted) << i;
  }
}

// Texts a statement's quoting could trip on come back as they went in, in every table;
// a write made twice before it went in keeps its last value.
void checkTextsAsTheyCame(OrderStore& store, const Query& sql) {
  const std::string texts[] = {"say \"hi\"", "back\\slash", "{braces}", "a,b", "NULL", "it's",
                               "",           "Ünïcödé £",   "\\\"{,}\\"};
  for (const std::string& text : texts) {
    const auto call = store.beginCall(text, text + "T1");
    ASSERT_TRUE(call) << call.error();
    ASSERT_TRUE(store.logRecord(*call, {"0101", "0101" + text, 0x41, false, false, text}));
    ReceivedOrder o = sample(1, "5551234567");
    o.soldTo[0] = text;
    o.lines[0].title = text;
    o.lines[1].isbn = text;
    const auto ack = store.commitOrder(*call, o);
    ASSERT_TRUE(ack) << text << ": " << ack.error();
    EXPECT_TRUE(store.settleOrder(*ack, true));
    EXPECT_TRUE(store.settleOrder(*ack, false));
    EXPECT_TRUE(store.endCall(*call, "first " + text));
    EXPECT_TRUE(store.endCall(*call, text));
    store.flush();
    const auto records = store.callRecords(*call).value();
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0].record.record, "0101" + text);
    EXPECT_EQ(records[0].record.fault, text);
    int found = 0;
    EXPECT_TRUE(store.forEachOrder({"", "", {}, *ack, ""}, [&](const StoredOrder& s) {
      ++found;
      EXPECT_EQ(s.order.soldTo[0], text);
      ASSERT_EQ(s.order.lines.size(), 2u);
      EXPECT_EQ(s.order.lines[0].title, text);
      EXPECT_EQ(s.order.lines[1].isbn, text);
      EXPECT_EQ(s.status, "cancelled") << "the last settle counts";
    }));
    EXPECT_EQ(found, 1) << text;
    const std::string id = std::to_string(*call);
    EXPECT_EQ(sql("SELECT line FROM calls WHERE id = " + id), text);
    EXPECT_EQ(sql("SELECT dialled FROM calls WHERE id = " + id), text + "T1");
    EXPECT_EQ(sql("SELECT outcome FROM calls WHERE id = " + id), text) << "the last end counts";
  }
}

// Equal orders committed at the same moment, most of them in one transaction: the first
// is the original and every other one names it.
void checkRepeatsArrivingTogether(OrderStore& store) {
  constexpr int threads = 8;
  std::vector<std::string> acks(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const auto call = store.beginCall("line" + std::to_string(t), "T1");
      ASSERT_TRUE(call);
      const auto ack = store.commitOrder(*call, sample(t));
      ASSERT_TRUE(ack) << ack.error();
      acks[static_cast<std::size_t>(t)] = *ack;
    });
  }
  for (auto& p : pool) p.join();
  std::vector<StoredOrder> orders;
  EXPECT_TRUE(store.forEachOrder({}, [&](const StoredOrder& s) { orders.push_back(s); }));
  ASSERT_EQ(orders.size(), static_cast<std::size_t>(threads));
  const StoredOrder& first = orders.back();  // newest first
  EXPECT_EQ(first.repeatOf, "");
  for (std::size_t i = 0; i + 1 < orders.size(); ++i) EXPECT_EQ(orders[i].repeatOf, first.ackNumber) << i;
}

// Orders from many threads at once, whichever thread writes the transaction: each number
// is returned only once its order and lines are committed (seen from another connection),
// and an order that cannot be stored fails alone, the orders written with it stored.
void checkAckedOrdersAreIn(OrderStore& store, const Query& elsewhere) {
  constexpr int threads = 8, each = 6;
  std::atomic<int> stored{0}, missing{0}, failed{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const auto call = store.beginCall("line" + std::to_string(t), "T1");
        ASSERT_TRUE(call);
        EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0100", "record", 0xC1, true, true, ""}));
        ReceivedOrder o = sample(i, "55512345" + std::to_string(10 + t));
        const bool bad = t == 3 && i == 2;
        if (bad) o.lines.push_back({9, "x", "y", 1});  // line numbers stop at 5
        const auto ack = store.commitOrder(*call, o);
        if (!ack) {
          failed += bad ? 1 : 100;
          continue;
        }
        const std::string lines =
            elsewhere("SELECT count(*) FROM order_lines l JOIN orders o ON o.id = l.order_id WHERE o.ack_number = '" +
                      *ack + "'");
        (lines == "2" ? stored : missing)++;
        EXPECT_TRUE(store.endCall(*call, "hang-up"));
      }
    });
  }
  for (auto& p : pool) p.join();
  EXPECT_EQ(missing, 0) << "numbers returned before their orders were committed";
  EXPECT_EQ(failed, 1) << "only the bad order fails";
  EXPECT_EQ(stored, threads * each - 1);
  store.flush();
  EXPECT_EQ(elsewhere("SELECT count(*) FROM orders"), std::to_string(threads * each - 1));
}

// Writes that need no sync go in on their own a moment later, also when no order follows
// them: a call that placed no order is in the database without a flush.
void checkLazyWritesGoInAlone(OrderStore& store, const Query& elsewhere) {
  const auto first = store.beginCall("line", "T1");
  ASSERT_TRUE(first);
  ASSERT_TRUE(store.commitOrder(*first, sample(0)));
  EXPECT_TRUE(store.endCall(*first, "hang-up"));
  store.flush();  // written by the committer, which then has nothing left to wait for
  const auto call = store.beginCall("line", "T1");
  ASSERT_TRUE(call);
  EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0101", "0101 no order follows", 0x41, true, true, ""}));
  EXPECT_TRUE(store.endCall(*call, "hang-up"));
  const std::string sql =
      "SELECT count(*) FROM calls c JOIN records r ON r.call_id = c.id WHERE c.id = " + std::to_string(*call) +
      " AND c.outcome = 'hang-up'";
  std::string found;
  for (int i = 0; i < 100 && found != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = elsewhere(sql);
  }
  EXPECT_EQ(found, "1") << "the call was not written within 5 s";
}

// A child that has ended but is not waited for yet: a zombie, as a host killed a moment
// ago is until its parent has seen it end. Its instance name, and its pid to reap.
std::pair<std::string, pid_t> zombieInstance() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  std::string instance = processInstance(child);  // taken while the child may still run
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // ended, left unreaped
  return {instance, child};
}

// The store cannot take a write for a while (`block` makes it so, `unblock` ends it) just
// as a call begins: the call's first writes fail, but nothing of the call is lost, and
// the order sent once the store is back is stored with the call, its records and its end.
void checkStoreBackLosesNothing(OrderStore& store, const Query& elsewhere, const std::function<void()>& block,
                                const std::function<void()>& unblock) {
  // A host that served a call holds a block of call numbers: the next call is numbered without a write.
  const auto earlier = store.beginCall("line", "T1");
  ASSERT_TRUE(earlier);
  EXPECT_TRUE(store.endCall(*earlier, "hang-up"));
  store.flush();
  block();
  const auto call = store.beginCall("line", "T1");
  ASSERT_TRUE(call);
  EXPECT_TRUE(store.logRecord(*call, ReceivedRecord{"0100", "0100 while the store was away", 0x41, true, true, ""}));
  // The committer tries the call's writes on their own a moment later, and fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * GroupCommitStore::lazyWriteMs));
  unblock();
  const auto ack = store.commitOrder(*call, sample(0));
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_TRUE(store.endCall(*call, "hang-up"));
  store.flush();
  const std::string id = std::to_string(*call);
  EXPECT_EQ(elsewhere("SELECT outcome FROM calls WHERE id = " + id), "hang-up");
  EXPECT_EQ(elsewhere("SELECT count(*) FROM records WHERE call_id = " + id), "1");
  EXPECT_EQ(elsewhere("SELECT count(*) FROM order_lines l JOIN orders o ON o.id = l.order_id WHERE o.ack_number = '" +
                      *ack + "'"),
            "2");
}

// Calls left open: those of a process of this machine that is gone (ended, or ended and
// not yet reaped) are closed as interrupted when the store is opened again; a live
// owner's and another machine's are not.
void checkInterruptedCalls(const std::function<std::unique_ptr<OrderStore>()>& open, const Query& sql) {
  const std::string dead = deadInstance();
  const auto [zombie, zombiePid] = zombieInstance();
  {
    auto store = open();
    for (int i = 0; i < 4; ++i) {
      const auto call = store->beginCall("line", "T1").value();
      store->commitOrder(call, sample(i)).value();
    }
    store->flush();
    EXPECT_EQ(sql("SELECT count(*) FROM calls WHERE ended_at IS NULL"), "4");
    sql("UPDATE calls SET host = '" + dead + "' WHERE id = (SELECT min(id) FROM calls)");
    sql("UPDATE calls SET host = '" + zombie + "' WHERE id = (SELECT min(id) + 1 FROM calls)");
    sql("UPDATE calls SET host = 'elsewhere.example/1/1' WHERE id = (SELECT max(id) FROM calls)");
    auto second = open();  // this process is alive: its own open call stays open
    EXPECT_EQ(sql("SELECT count(*) FROM calls WHERE outcome = 'interrupted'"), "2");
    EXPECT_EQ(
        sql("SELECT count(*) FROM calls WHERE outcome = 'interrupted' AND host IN ('" + dead + "', '" + zombie + "')"),
        "2");
    EXPECT_EQ(sql("SELECT count(*) FROM calls WHERE ended_at IS NULL"), "2");
  }
  ::waitpid(zombiePid, nullptr, 0);
}

class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nebhost_store_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/orders.db";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Query query(SqliteOrderStore& log) {
    return [&log](const std::string& sql) { return hosttest::queryText(log.handle(), sql); };
  }
  // A query on a connection of its own, as another process would see the file.
  Query elsewhere() {
    return [this](const std::string& sql) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_busy_timeout(db, 5000);
      std::string out = hosttest::queryText(db, sql);
      sqlite3_close(db);
      return out;
    };
  }
  std::string dir, path;
};

TEST_F(SqliteStore, ConcurrentCommitsShareSyncs) {
  const auto log = SqliteOrderStore::open(path).value();
  checkConcurrentCommits(*log);
}

TEST_F(SqliteStore, OneTransactionAndOneSyncPerOrder) {
  const auto log = SqliteOrderStore::open(path).value();
  checkOneTransactionPerOrder(*log);
}

TEST_F(SqliteStore, RepeatsAreMarked) {
  const auto log = SqliteOrderStore::open(path).value();
  checkRepeats(*log, query(*log));
}

TEST_F(SqliteStore, Filters) {
  const auto log = SqliteOrderStore::open(path).value();
  checkFilters(*log, query(*log));
}

TEST_F(SqliteStore, PagesAndCallRecords) {
  const auto log = SqliteOrderStore::open(path).value();
  checkPages(*log);
  checkCallRecords(*log);
}

TEST_F(SqliteStore, PagesWithATimeBound) {
  const auto log = SqliteOrderStore::open(path).value();
  checkTimePages(*log, query(*log));
}

TEST_F(SqliteStore, TextsAsTheyCameAndRepeatsArrivingTogether) {
  {
    const auto log = SqliteOrderStore::open(path).value();
    checkTextsAsTheyCame(*log, query(*log));
  }
  std::filesystem::remove(path);
  const auto log = SqliteOrderStore::open(path).value();
  checkRepeatsArrivingTogether(*log);
}

TEST_F(SqliteStore, InterruptedCallsClosedAtTheNextStart) {
  checkInterruptedCalls([&] { return SqliteOrderStore::open(path).value(); }, elsewhere());
}

TEST_F(SqliteStore, LazyWritesGoInAlone) {
  const auto log = SqliteOrderStore::open(path).value();
  checkLazyWritesGoInAlone(*log, elsewhere());
}

// Another program holds the write lock past the store's wait for it (a seller's
// sqlite3 shell with a transaction open).
TEST_F(SqliteStore, WriteLockHeldElsewhereLosesNothing) {
  const auto log = SqliteOrderStore::open(path).value();
  sqlite3_busy_timeout(log->handle(), 100);  // the wait cut short, so that the test is quick
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  checkStoreBackLosesNothing(
      *log, elsewhere(),
      [&] { ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); },
      [&] { ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); });
  sqlite3_close(other);
}

TEST_F(SqliteStore, AckedOrdersAreInAndABadOneFailsAlone) {
  const auto log = SqliteOrderStore::open(path).value();
  checkAckedOrdersAreIn(*log, elsewhere());
}

// The log is copied into the database by the committer, not by the commits, and starts
// again from its beginning: it does not grow with the orders.
TEST_F(SqliteStore, LogIsCheckpointedAndDoesNotGrow) {
  const auto log = SqliteOrderStore::open(path).value();
  const auto call = log->beginCall("line", "T1").value();
  const auto walPages = [&] {
    struct stat st {};
    return ::stat((path + "-wal").c_str(), &st) == 0 ? st.st_size / 4120 : 0;
  };
  long most = 0;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(log->commitOrder(call, sample(i, "555" + std::to_string(1000000 + i))));
    most = std::max<long>(most, walPages());
  }
  EXPECT_GE(most, SqliteOrderStore::checkpointPages) << "too few pages written to see a checkpoint";
  EXPECT_LT(most, 3 * SqliteOrderStore::checkpointPages) << "the log grew past its checkpoints";
  EXPECT_EQ(hosttest::queryText(log->handle(), "PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteStore, NewFilesAreForTheOwnerOnly) {
  const mode_t saved = ::umask(0);
  {
    const auto log = SqliteOrderStore::open(path).value();
    const auto call = log->beginCall("line", "T1").value();
    ASSERT_TRUE(log->commitOrder(call, sample(0)));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path << suffix;
    }
  }
  ::umask(saved);
}

TEST_F(SqliteStore, FailedSetUpLeavesNoFile) {
  // A directory where the -wal file would go: the set-up fails after the file was made.
  ASSERT_EQ(::mkdir((path + "-wal").c_str(), 0700), 0);
  EXPECT_FALSE(SqliteOrderStore::open(path));
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the file made for the failed start is removed";
  EXPECT_FALSE(SqliteOrderStore::open(dir + "/missing.db", true));
  EXPECT_NE(::access((dir + "/missing.db").c_str(), F_OK), 0) << "a listing creates nothing";
}

// PostgreSQL: a database of its own on the test's server per test.
class PgStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = pgtest::Server::shared();
    if (!server.available()) GTEST_SKIP() << "PostgreSQL server not available: " << server.whyNot();
    conninfo = server.createDatabase();
  }
  Query query() {
    return [this](const std::string& sql) { return pgtest::Server::query(conninfo, sql); };
  }
  std::string conninfo;
};

TEST_F(PgStore, ConcurrentCommitsShareSyncsAndOneTransactionPerOrder) {
  auto store = openOrderStore(conninfo).value();
  checkConcurrentCommits(*store, 4 * pgWriteConnections);
  checkOneTransactionPerOrder(*store);
}

TEST_F(PgStore, RepeatsAndFilters) {
  {
    auto store = openOrderStore(conninfo).value();
    checkRepeats(*store, query());
  }
  query()("TRUNCATE order_lines, orders");
  auto store = openOrderStore(conninfo).value();
  checkFilters(*store, query());
}

TEST_F(PgStore, PagesAndCallRecords) {
  auto store = openOrderStore(conninfo).value();
  checkPages(*store);
  checkCallRecords(*store);
}

// A database of the version before the filters' indexes gets them at the next start.
TEST_F(PgStore, OlderVersionGetsTheFilterIndexes) {
  { const auto store = openOrderStore(conninfo).value(); }
  const std::string indexes = "('orders_by_status', 'orders_by_time', 'orders_by_status_time')";
  query()("DROP INDEX orders_by_status, orders_by_time, orders_by_status_time; UPDATE schema_version SET version = 1");
  ASSERT_EQ(query()("SELECT count(*) FROM pg_indexes WHERE indexname IN " + indexes), "0");
  auto store = openOrderStore(conninfo).value();
  EXPECT_EQ(query()("SELECT version FROM schema_version"), std::to_string(pgSchemaVersion));
  EXPECT_EQ(query()("SELECT count(*) FROM pg_indexes WHERE indexname IN " + indexes), "3");
}

TEST_F(PgStore, PagesWithATimeBound) {
  auto store = openOrderStore(conninfo).value();
  checkTimePages(*store, query());
}

TEST_F(PgStore, TextsAsTheyCameAndRepeatsArrivingTogether) {
  {
    auto store = openOrderStore(conninfo).value();
    checkTextsAsTheyCame(*store, query());
  }
  query()("TRUNCATE order_lines, orders");
  auto store = openOrderStore(conninfo).value();
  checkRepeatsArrivingTogether(*store);
}

// A bad order fails alone: nothing of it is stored, and the good orders beside it are.
TEST_F(PgStore, FailedOrderRollsBackAlone) {
  auto store = openOrderStore(conninfo).value();
  const auto call = store->beginCall("line", "T1").value();
  ReceivedOrder bad = sample(0);
  bad.lines.push_back({9, "x", "y", 1});  // line numbers stop at 5
  std::optional<common::Result<std::string>> results[3];
  std::thread t1([&] { results[0] = store->commitOrder(call, sample(1)); });
  std::thread t2([&] { results[1] = store->commitOrder(call, bad); });
  std::thread t3([&] { results[2] = store->commitOrder(call + 1000, sample(2)); });  // no such call
  t1.join(), t2.join(), t3.join();
  EXPECT_TRUE(*results[0]);
  ASSERT_FALSE(*results[1]);
  EXPECT_NE(results[1]->error().find("order_lines_line_no_check"), std::string::npos) << results[1]->error();
  ASSERT_FALSE(*results[2]);
  EXPECT_NE(results[2]->error().find("orders_call_id_fkey"), std::string::npos) << results[2]->error();
  EXPECT_EQ(query()("SELECT count(*) FROM orders"), "1");
  EXPECT_EQ(query()("SELECT count(*) FROM order_lines"), "2");
  EXPECT_TRUE(store->commitOrder(call, sample(3)));
}

TEST_F(PgStore, LazyWritesGoInAlone) {
  auto store = openOrderStore(conninfo).value();
  checkLazyWritesGoInAlone(*store, query());
}

// The server drops the store's connections and takes no new one for a while (a
// restart): the store connects again once it can, and keeps what it could not write
// meanwhile.
TEST_F(PgStore, ServerAwayLosesNothing) {
  auto store = openOrderStore(conninfo).value();
  const std::string name = query()("SELECT current_database()");
  const std::string admin = pgtest::Server::shared().connInfo("postgres");
  checkStoreBackLosesNothing(
      *store, query(),
      [&] {
        pgtest::Server::query(admin, "ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
        const std::string cut = "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '";
        EXPECT_EQ(pgtest::Server::query(admin, cut + name + "'"), std::to_string(1 + pgWriteConnections))
            << "the store's connections: the readers' and the writers'";
      },
      [&] { pgtest::Server::query(admin, "ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"); });
}

TEST_F(PgStore, AckedOrdersAreInAndABadOneFailsAlone) {
  auto store = openOrderStore(conninfo).value();
  checkAckedOrdersAreIn(*store, query());
}

TEST_F(PgStore, InterruptedCallsClosedAtTheNextStart) {
  checkInterruptedCalls([&] { return openOrderStore(conninfo).value(); }, query());
}

// Two stores on one database, as two host processes: numbers unique across both,
// the same tables, the password never in an error.
TEST_F(PgStore, TwoStoresOnOneDatabase) {
  auto one = openOrderStore(conninfo).value();
  auto two = openOrderStore(conninfo).value();
  EXPECT_NE(one->describe().find("PostgreSQL database t"), std::string::npos) << one->describe();
  std::vector<std::string> acks[2];
  std::vector<std::thread> pool;
  for (int k = 0; k < 2; ++k) {
    pool.emplace_back([&, k] {
      OrderStore& s = k ? *two : *one;
      for (int i = 0; i < 40; ++i) {
        const auto call = s.beginCall("line", "T1");
        ASSERT_TRUE(call) << call.error();
        const auto ack = s.commitOrder(*call, sample(i));
        ASSERT_TRUE(ack) << ack.error();
        acks[k].push_back(*ack);
      }
    });
  }
  for (auto& p : pool) p.join();
  std::set<std::string> all(acks[0].begin(), acks[0].end());
  all.insert(acks[1].begin(), acks[1].end());
  EXPECT_EQ(all.size(), 80u);
  EXPECT_EQ(acksOf(*one).size(), 80u);
  EXPECT_EQ(query()("SELECT count(DISTINCT id) FROM calls"), "80");
  EXPECT_EQ(query()("SELECT version FROM schema_version"), std::to_string(pgSchemaVersion));

  const std::string secret = conninfo + " password=s3cret-pw";
  const auto bad = PgOrderStore::open(secret + "x dbname=nonexistent_db");
  ASSERT_FALSE(bad) << "opened a database that does not exist";
  EXPECT_EQ(bad.error().find("s3cret"), std::string::npos) << bad.error();
  const auto unreachable = PgOrderStore::open("host=127.0.0.1 port=1 dbname=x connect_timeout=2");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("cannot connect to the PostgreSQL database: ", 0), 0u) << unreachable.error();
}

TEST(StoreKind, ChosenByTheFormOfDb) {
  const struct {
    const char* db;
    bool pg;
  } cases[] = {{"orders.db", false},         {"/var/lib/neb/orders.db", false},
               {"./a=b.db", false},          {"postgresql://u@h/neb", true},
               {"postgres://h/neb", true},   {"host=h dbname=neb", true},
               {":memory:", false},          {"postgresql.db", false},
               {"/srv/x=y/orders.db", false}};
  for (const auto& c : cases) EXPECT_EQ(isConnectionString(c.db), c.pg) << c.db;
}

}  // namespace
}  // namespace nebhost
