// The seller's inbox page time: the newest page, a later page, a page far
// back, a filtered page and one order's page, over HTTP from the inbox on
// loopback, at 10,000 and 100,000 orders in SQLite; against the time of
// reading every order (what a page without paging would cost), measured in
// the same run.

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "inbox_server.h"
#include "order_log.h"

namespace {

// This limit is held against the median, not the worst time, and only for the first page at
// 100,000 orders; the other figures are printed without a target.
constexpr double targetFirstPageMs = 50;
constexpr int runs = 25;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` orders of two lines each, a call per hundred, written in one transaction
// through the store's own tables; every 10th accepted, every 50th cancelled.
bool fill(const std::string& path, int count) {
  { nebhost::OrderLog create(path); }
  // The store opened above is closed again by its own block, so its tables are in place before
  // this plain SQLite connection fills them.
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
  // A statement that failed to prepare stays null, so this one test covers all three; the loop is
  // then skipped, and finalizing a null statement does nothing.
  bool ok = call && order && line;
  for (int id = 1; ok && id <= count; ++id) {
    // Orders 1 to 100 belong to call 1, and order 101 starts call 2; the call's row goes in before
    // the first order that refers to it.
    const int callId = (id - 1) / 100 + 1;
    if ((id - 1) % 100 == 0) {
      sqlite3_bind_int(call, 1, callId);
      ok = sqlite3_step(call) == SQLITE_DONE;
      sqlite3_reset(call);
    }
    // Dividing by count + 1 keeps the last order in month 12: 10000 * 12 / 10001 is 11, plus 1.
    // Days stop at 28, so the date exists in every month. Months rise with the id while days
    // cycle, so with 10,000 orders June holds ids 4168 to 5000.
    char when[64];
    std::snprintf(when, sizeof when, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + id * 12 / (count + 1), 1 + id % 28,
                  id % 24, id % 60);
    const std::string ack = nebhost::ackNumberFor(id), name = "BUYER " + std::to_string(id);
    // The binds follow the order of the question marks in the INSERT; literal values there take no
    // index. The strings built in this pass are bound as SQLITE_TRANSIENT because SQLite must keep
    // its own copy once they are gone.
    int i = 1;
    sqlite3_bind_int(order, i++, id);
    sqlite3_bind_int(order, i++, callId);
    sqlite3_bind_text(order, i++, ack.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(order, i++, id % 1000);
    sqlite3_bind_text(order, i++, when, -1, SQLITE_TRANSIENT);
    // The test for 50 comes first because those ids are multiples of 10 as well: 50 is cancelled,
    // 60 accepted, 61 sent.
    sqlite3_bind_text(order, i++, id % 50 == 0 ? "cancelled" : id % 10 == 0 ? "accepted" : "sent", -1, SQLITE_STATIC);
    sqlite3_bind_text(order, i++, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(order, i++, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(order) == SQLITE_DONE;
    // A stepped statement must be reset before it takes new values.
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
  // Statements are finalized before the close, since sqlite3_close refuses a connection that still
  // has some. Without a COMMIT, closing rolls the whole fill back.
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

}  // namespace

int main() {
  char pattern[] = "/tmp/neb-bench-inbox.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  // `ok` records whether the answers were right, `met` whether the first page was fast enough; the
  // exit status needs both.
  bool met = true, ok = true;
  for (const int count : {10000, 100000}) {
    const std::string db = (dir / ("orders-" + std::to_string(count) + ".db")).string();
    const auto filling = Clock::now();
    if (!fill(db, count)) {
      std::printf("could not fill %s\n", db.c_str());
      ok = false;
      break;
    }
    std::printf("%d orders (two lines each), filled in %.1f s\n", count, msSince(filling) / 1000);
    nebhost::OrderLog store(db, true);
    // Port 0 lets the system choose a free port, which the client then asks the inbox for.
    // Declared after the store, the inbox is destroyed before it.
    nebhost::InboxServer inbox(store, "127.0.0.1:0", "");
    httplib::Client client("127.0.0.1", inbox.port());
    // One connection serves all the requests, so the figures leave out connection set-up;
    // TCP_NODELAY stops small writes being held back.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const std::string newest = nebhost::ackNumberFor(count);
    // Each page is paired with text its right answer contains, worked out from how fill() numbers
    // orders. `before` excludes its own id: at 10,000 orders, before=9901 must show order 9900.
    // Order 10,000 is cancelled, being a multiple of 50, so the newest accepted one is 9990.
    const struct {
      const char* what;
      std::string path;
      std::string mustHave;
    } pages[] = {
        {"first page", "/", newest},
        {"a later page (the 3rd)", "/?before=" + std::to_string(count - 100 + 1), nebhost::ackNumberFor(count - 100)},
        {"a page far back", "/?before=200", nebhost::ackNumberFor(199)},
        {"first page, status accepted", "/?status=accepted", nebhost::ackNumberFor(count - 10)},
        {"first page, one month", "/?since=2026-06-01&until=2026-06-30", "BUYER"},
        {"one order's page", "/order/" + nebhost::ackNumberFor(count / 2), nebhost::ackNumberFor(count / 2)},
        {"newest id (the page's poll)", "/latest", std::to_string(count)},
    };
    for (const auto& p : pages) {
      const Figure f = time(client, p.path, p.mustHave.c_str());
      ok = ok && f.ok;
      std::printf("  %-30s median %7.2f ms  worst %7.2f ms%s\n", p.what, f.median, f.worst,
                  f.ok ? "" : "  (WRONG ANSWER)");
      // The loop takes `p` by reference, so its address tells whether this is the first entry.
      if (&p == &pages[0] && count == 100000) met = met && f.median < targetFirstPageMs;
    }
    // This reads straight from the store, once and without HTTP, and counts the orders it was
    // handed.
    const auto all = Clock::now();
    long long seen = 0;
    store.forEachOrder({}, [&](const nebhost::StoredOrder&) { ++seen; });
    std::printf("  %-30s %7.2f ms (%lld orders): what a page without paging would read\n", "every order read",
                msSince(all), seen);
  }
  std::filesystem::remove_all(dir);
  std::printf("target: the first page under %.0f ms at 100,000 orders: %s\n", targetFirstPageMs,
              met ? "met" : "MISSED");
  return ok && met ? 0 : 1;
}
