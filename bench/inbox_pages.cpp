// The seller's inbox page time over HTTP from the inbox on loopback: the
// newest page, a later page, a page far back, one order's page, and the
// filters (each status, days, a month, since and until alone, a status and a
// day, the page's poll with a filter), at 10,000, 100,000 and 1,000,000 orders
// in SQLite and at 1,000,000 in PostgreSQL (a server of the benchmark's own);
// beside the time of reading every order (what a page without paging would
// cost) and, at a million orders, each filtered page beside the unfiltered
// first page measured in the same run.

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/host/pg_server.h"
#include "inbox/inbox_server.h"
#include "store/pg_order_store.h"
#include "store/sqlite_order_store.h"

namespace {

constexpr double targetFirstPageMs = 50;
constexpr double filteredPageFactor = 3;  // a filtered page at most this many times the first page, at 1e6
constexpr int runs = 25;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` orders of two lines each, a call per hundred, written in one transaction
// through the store's own tables, over the twelve months of 2026 in order of id (the days
// of a month in no order); every 10th accepted, and cancelled only every other of the
// oldest hundredth, so that a walk down the ids meets none of them for most of its way.
const char* statusOf(int id, int count) {
  if (id <= count / 100 && id % 2 == 0) return "cancelled";
  return id % 10 == 0 ? "accepted" : "sent";
}

std::string timeOf(int id, int count) {
  char when[64];
  std::snprintf(when, sizeof when, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + static_cast<int>(id * 12LL / (count + 1)),
                1 + id % 28, id % 24, id % 60);
  return when;
}

bool fill(const std::string& path, int count) {
  nebhost::SqliteOrderStore::open(path).value();  // the tables, then closed
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *call = nullptr, *order = nullptr, *line = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO calls(id, line, dialled, started_at, ended_at, outcome) "
                     "VALUES (?, 'bench', '1-800-555-0100', '2026-01-01T00:00:00.000Z', "
                     "'2026-01-01T00:01:00.000Z', 'completed')",
                     -1, &call, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO orders(id, call_id, ack_number, account, transmit_seq, received_at, status, "
                     "sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, "
                     "ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone, "
                     "ship_via, payment, card_number, card_expiry, card_holder) VALUES (?, ?, ?, '5551234567', "
                     "?, ?, ?, ?, '12 MAIN ST', '', 'SPRINGFIELD IL 62701', '217-555-0123', ?, '1 ELM ST', "
                     "'', 'SHELBYVILLE IL 62565', '217-555-0199', '2: U.S. Postal Service', '1: Visa', "
                     "'************1111', '12/29', 'JANE PUBLIC')",
                     -1, &order, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO order_lines(order_id, line_no, isbn, title, qty) VALUES (?, ?, ?, ?, ?)", -1,
                     &line, nullptr);
  bool ok = call && order && line;
  for (int id = 1; ok && id <= count; ++id) {
    const int callId = (id - 1) / 100 + 1;
    if ((id - 1) % 100 == 0) {
      sqlite3_bind_int(call, 1, callId);
      ok = sqlite3_step(call) == SQLITE_DONE;
      sqlite3_reset(call);
    }
    const std::string when = timeOf(id, count);
    const std::string ack = nebhost::ackNumberFor(id), name = "BUYER " + std::to_string(id);
    int i = 1;
    sqlite3_bind_int(order, i++, id);
    sqlite3_bind_int(order, i++, callId);
    sqlite3_bind_text(order, i++, ack.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(order, i++, id % 1000);
    sqlite3_bind_text(order, i++, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(order, i++, statusOf(id, count), -1, SQLITE_STATIC);
    sqlite3_bind_text(order, i++, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(order, i++, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(order) == SQLITE_DONE;
    sqlite3_reset(order);
    for (int l = 1; ok && l <= 2; ++l) {
      sqlite3_bind_int(line, 1, id);
      sqlite3_bind_int(line, 2, l);
      sqlite3_bind_text(line, 3, "0131103628", -1, SQLITE_STATIC);
      sqlite3_bind_text(line, 4, l == 1 ? "C PROGRAMMING" : "DESIGN PATTERNS", -1, SQLITE_STATIC);
      sqlite3_bind_int(line, 5, l);
      ok = sqlite3_step(line) == SQLITE_DONE;
      sqlite3_reset(line);
    }
  }
  sqlite3_finalize(call);
  sqlite3_finalize(order);
  sqlite3_finalize(line);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

struct Figure {
  double median = 0, worst = 0;
  bool ok = true;
};

// Sends the same request again and again on one client and times each answer before checking it.
// One failed request, wrong status or body without `mustHave` clears ok for good, warm-up
// included.
Figure time(httplib::Client& client, const std::string& path, const char* mustHave) {
  std::vector<double> ms;
  Figure f;
  for (int i = 0; i < runs + 3; ++i) {
    const auto start = Clock::now();
    const auto r = client.Get(path.c_str());
    const double t = msSince(start);
    if (!r || r->status != 200 || r->body.find(mustHave) == std::string::npos) f.ok = false;
    if (i >= 3) ms.push_back(t);  // the first few warm the caches
  }
  std::sort(ms.begin(), ms.end());
  // Failed requests are timed too, so there are always 25 entries and index 12 is the true middle.
  f.median = ms[ms.size() / 2];
  f.worst = ms.back();
  return f;
}

// The same orders in a PostgreSQL database, made by the server itself.
bool fillPg(const std::string& conninfo, int count) {
  nebhost::PgOrderStore::open(conninfo).value();  // the tables, then closed
  const std::string n = std::to_string(count);
  const std::string sql =
      "BEGIN;"
      "INSERT INTO calls(id, line, dialled, started_at, ended_at, outcome) SELECT c, 'bench', '1-800-555-0100', "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:01:00.000Z', 'completed' FROM generate_series(1, (" +
      n +
      " + 99) / 100) c;"
      "INSERT INTO orders(id, call_id, ack_number, account, transmit_seq, received_at, status, sold_to_name, "
      "sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone, ship_to_name, ship_to_address1, "
      "ship_to_address2, ship_to_city_st_zip, ship_to_phone, ship_via, payment, card_number, card_expiry, card_holder) "
      "SELECT i, (i - 1) / 100 + 1, 'NEB' || lpad(i::text, 9, '0'), '5551234567', i % 1000, "
      "format('2026-%s-%sT%s:%s:00.000Z', lpad((1 + i * 12 / (" +
      n +
      " + 1))::text, 2, '0'), lpad((1 + i % 28)::text, 2, '0'), lpad((i % 24)::text, 2, '0'), lpad((i % 60)::text, 2, "
      "'0')), CASE WHEN i <= " +
      n +
      " / 100 AND i % 2 = 0 THEN 'cancelled' WHEN i % 10 = 0 THEN 'accepted' ELSE 'sent' END, 'BUYER ' || i, "
      "'12 MAIN ST', '', 'SPRINGFIELD IL 62701', '217-555-0123', 'BUYER ' || i, '1 ELM ST', '', "
      "'SHELBYVILLE IL 62565', '217-555-0199', '2: U.S. Postal Service', '1: Visa', '************1111', '12/29', "
      "'JANE PUBLIC' FROM generate_series(1::bigint, " +
      n +
      ") i;"
      "INSERT INTO order_lines SELECT id, l, '0131103628', CASE l WHEN 1 THEN 'C PROGRAMMING' ELSE 'DESIGN PATTERNS' "
      "END, l FROM orders, generate_series(1, 2) l;"
      "SELECT setval('orders_id_seq', " +
      n +
      ");"
      "COMMIT;"
      "ANALYZE;";
  return pgtest::Server::query(conninfo, sql).rfind("error", 0) != 0;
}

// A page of the list and what its answer must hold.
struct Page {
  std::string what, path, mustHave;
};

// The filtered pages at `count` orders; what each must show is the first order of its
// list, found here by walking the fill's own rules.
std::vector<Page> filteredPages(int count) {
  struct Filter {
    const char* what;
    std::string query;
    const char* status;
    std::string since, until;  // as stored; until exclusive
    int before;
  };
  const Filter filters[] = {
      {"status sent", "status=sent", "sent", "", "", 0},
      {"status accepted", "status=accepted", "accepted", "", "", 0},
      {"status cancelled", "status=cancelled", "cancelled", "", "", 0},
      {"the oldest day", "since=2026-01-01&until=2026-01-01", nullptr, "2026-01-01", "2026-01-02", 0},
      {"the newest day", "since=2026-12-28&until=2026-12-28", nullptr, "2026-12-28", "2026-12-29", 0},
      {"a month (June)", "since=2026-06-01&until=2026-06-30", nullptr, "2026-06-01", "2026-07-01", 0},
      {"since a day in December", "since=2026-12-20", nullptr, "2026-12-20", "", 0},
      {"until the end of January", "until=2026-01-31", nullptr, "", "2026-02-01", 0},
      {"cancelled on one day", "status=cancelled&since=2026-01-03&until=2026-01-03", "cancelled", "2026-01-03",
       "2026-01-04", 0},
      {"accepted, a page far back", "status=accepted&before=" + std::to_string(count / 50), "accepted", "", "",
       count / 50},
  };
  std::vector<Page> pages;
  for (const Filter& f : filters) {
    // The list is by id, or with a time bound by time received and then id.
    const bool byTime = !f.since.empty() || !f.until.empty();
    int newest = 0;
    std::string newestAt;
    for (int id = f.before > 0 ? f.before - 1 : count; id >= 1 && (byTime || newest == 0); --id) {
      const std::string at = timeOf(id, count);
      if (f.status && std::string(f.status) != statusOf(id, count)) continue;
      if (!f.since.empty() && at < f.since) continue;
      if (!f.until.empty() && at >= f.until) continue;
      if (newest == 0 || at > newestAt) newest = id, newestAt = at;
    }
    pages.push_back({f.what, "/?" + f.query, nebhost::ackNumberFor(newest)});
    if (std::string(f.what) == "status cancelled")
      pages.push_back({"newest id, status cancelled", "/latest?" + f.query, std::to_string(newest)});
  }
  return pages;
}

// Times every page of `store` holding `count` orders; at a million, each filtered page
// beside the unfiltered first page. Returns whether every answer was right and the targets met.
bool measure(nebhost::OrderStore& store, const char* name, int count) {
  const auto inbox = nebhost::InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client client("127.0.0.1", inbox->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string newest = nebhost::ackNumberFor(count);
  std::vector<Page> pages = {
      {"first page", "/", newest},
      {"a later page (the 3rd)", "/?before=" + std::to_string(count - 100 + 1), nebhost::ackNumberFor(count - 100)},
      {"a page far back", "/?before=200", nebhost::ackNumberFor(199)},
      {"one order's page", "/order/" + nebhost::ackNumberFor(count / 2), nebhost::ackNumberFor(count / 2)},
      {"newest id (the page's poll)", "/latest", std::to_string(count)},
  };
  const bool compared = count >= 1000000;
  for (Page& p : filteredPages(count)) pages.push_back(std::move(p));
  bool ok = true;
  double first = 0;
  std::printf("%s, %d orders (two lines each):\n", name, count);
  for (const Page& p : pages) {
    const Figure f = time(client, p.path, p.mustHave.c_str());
    ok = ok && f.ok;
    if (&p == &pages[0]) {
      first = f.median;
      if (count == 100000) ok = ok && f.median < targetFirstPageMs;
    }
    const double ratio = first > 0 ? f.median / first : 0;
    const bool missed = compared && ratio > filteredPageFactor;
    ok = ok && !missed;
    std::printf("  %-30s median %7.2f ms  worst %7.2f ms  %5.2f x first%s%s\n", p.what.c_str(), f.median, f.worst,
                ratio, f.ok ? "" : "  (WRONG ANSWER)", missed ? "  TARGET MISSED" : "");
  }
  const auto all = Clock::now();
  long long seen = 0;
  if (const auto read = store.forEachOrder({}, [&](const nebhost::StoredOrder&) { ++seen; }); !read) {
    std::printf("  every order read: %s\n", read.error().c_str());
    return false;
  }
  std::printf("  %-30s %7.2f ms (%lld orders): what a page without paging would read\n", "every order read",
              msSince(all), seen);
  return ok;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/neb-bench-inbox.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  bool ok = true;
  for (const int count : {10000, 100000, 1000000}) {
    const std::string db = (dir / ("orders-" + std::to_string(count) + ".db")).string();
    const auto filling = Clock::now();
    if (!fill(db, count)) {
      std::printf("could not fill %s\n", db.c_str());
      ok = false;
      break;
    }
    std::printf("(filled in %.1f s)\n", msSince(filling) / 1000);
    const auto store = nebhost::SqliteOrderStore::open(db, true).value();
    ok = measure(*store, "SQLite", count) && ok;
    std::filesystem::remove(db);
  }
  auto& server = pgtest::Server::shared();
  if (server.available()) {
    const std::string conninfo = server.createDatabase();
    const auto filling = Clock::now();
    if (fillPg(conninfo, 1000000)) {
      std::printf("(filled in %.1f s)\n", msSince(filling) / 1000);
      const auto store = nebhost::PgOrderStore::open(conninfo, true).value();
      ok = measure(*store, "PostgreSQL", 1000000) && ok;
    } else {
      std::printf("PostgreSQL: could not fill the database\n");
      ok = false;
    }
  } else {
    std::printf("PostgreSQL: not measured, %s\n", server.whyNot().c_str());
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "targets: the first page under %.0f ms at 100,000 orders; at 1,000,000 every filtered page within %.0f x "
      "the first page: %s\n",
      targetFirstPageMs, filteredPageFactor, ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
