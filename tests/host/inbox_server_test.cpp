#include "inbox/inbox_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "crowd.h"
#include "inbox/inbox_pages.h"
#include "inbox/inbox_token.h"
#include "line/line_metrics.h"
#include "store/sqlite_order_store.h"

namespace nebhost {
namespace {

ReceivedOrder plainOrder(int seq) {
  ReceivedOrder o;
  o.account = "5551234567";
  o.transmitSeq = seq;
  o.soldTo = {"Buyer " + std::to_string(seq), "1 Main Street", "", "Springfield", "555-123-4567"};
  o.shipTo = o.soldTo;
  o.shipVia = "1: United Parcel Service";
  o.payment = "3: C.O.D.";
  o.lines = {{1, "0-201-89683-4", "Title " + std::to_string(seq), 2}};
  return o;
}

// Every text an order can carry, with markup in it.
ReceivedOrder hostileOrder() {
  ReceivedOrder o = plainOrder(9);
  o.soldTo = {"<script>alert('name')</script>", "\"><img src=x onerror=alert(1)>", "a & b", "</td></tr><b>city</b>",
              "555'phone"};
  o.shipTo = {"<iframe src=//evil>", "<svg onload=alert(2)>", "", "<!--", "-->"};
  o.shipVia = "1: <u>Ship</u>";
  o.payment = "2: Visa<br>";
  o.hasCard = true;
  o.cardNumber = "************1111";
  o.cardExpiry = "<09/27>";
  o.cardHolder = "<i>Holder</i>";
  o.lines = {{1, "<isbn>", "<marquee>Title</marquee>", 3}};
  return o;
}

std::string get(httplib::Client& c, const std::string& path, int expectStatus = 200) {
  const auto r = c.Get(path.c_str());
  if (!r) {
    ADD_FAILURE() << path << ": no answer";
    return "";
  }
  EXPECT_EQ(r->status, expectStatus) << path;
  return r->body;
}

class InboxServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteOrderStore> opened = SqliteOrderStore::open(":memory:").value();
  SqliteOrderStore& store = *opened;
  std::int64_t call = store.beginCall("test", "T1").value();

  std::string commit(const ReceivedOrder& o) { return store.commitOrder(call, o).value(); }
};

TEST_F(InboxServerTest, OrderTextsAreShownAsTextOnTheListAndTheOrderPage) {
  ReceivedRecord rec;
  rec.code = "0101";
  rec.record = "0101<script>alert('record')</script>\x01";
  rec.checkChar = 65;
  rec.checkOk = true;
  rec.accepted = true;
  ASSERT_TRUE(store.logRecord(call, rec));
  rec.record = "0102 bad";
  rec.checkOk = false;
  rec.accepted = false;
  rec.fault = "<b>wrong check</b>";
  ASSERT_TRUE(store.logRecord(call, rec));
  const std::string ack = commit(hostileOrder());
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());

  const std::string list = get(c, "/");
  const std::string page = get(c, "/order/" + ack);
  for (const std::string* body : {&list, &page}) {
    for (const char* raw : {"<script>alert", "<img", "<iframe", "<svg", "<marquee>", "<i>Holder", "<u>Ship", "Visa<br>",
                            "<b>city", "<isbn>", "<09/27>", "<b>wrong", "<!--"})
      EXPECT_EQ(body->find(raw), std::string::npos) << raw << " reached the page";
    // The only script element is the page's own.
    EXPECT_EQ(body->find("<script>"), std::string::npos);
  }
  EXPECT_NE(list.find("&lt;script&gt;alert(&#39;name&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(list.find("&lt;marquee&gt;Title&lt;/marquee&gt;"), std::string::npos);
  EXPECT_NE(list.find("************1111"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;Holder&lt;/i&gt;"), std::string::npos);
  EXPECT_NE(page.find("0101&lt;script&gt;alert(&#39;record&#39;)&lt;/script&gt;\xE2\x98\xBA"), std::string::npos)
      << "the record log, its control byte drawn as the PC draws it";
  EXPECT_NE(page.find("NAK: &lt;b&gt;wrong check&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("65 (wrong)"), std::string::npos);
}

TEST_F(InboxServerTest, EveryAnswerCarriesAStrictPolicy) {
  commit(plainOrder(1));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());
  for (const char* path : {"/", "/order/NEB000000001", "/orders.csv", "/orders.json", "/latest", "/inbox.js",
                           "/healthz", "/metrics", "/nowhere"}) {
    const auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    const std::string csp = r->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << path;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  // The page's one stylesheet is the one the policy names by hash, and no element has a style of its own.
  const std::string list = get(c, "/");
  EXPECT_EQ(list.find(" style="), std::string::npos);
  EXPECT_EQ(list.find(" on"), std::string::npos) << "no event handler attributes";
  EXPECT_NE(list.find("<script src=\"/inbox.js\"></script>"), std::string::npos);
}

TEST_F(InboxServerTest, PagesGoBackwardsByIdWithTheFilters) {
  for (int i = 1; i <= 120; ++i) commit(plainOrder(i));
  for (int id : {7, 50, 99}) ASSERT_TRUE(store.settleOrder(ackNumberFor(id), true));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());

  const std::string first = get(c, "/");
  EXPECT_NE(first.find("NEB000000120"), std::string::npos);
  EXPECT_NE(first.find("NEB000000071"), std::string::npos);
  EXPECT_EQ(first.find("NEB000000070"), std::string::npos) << "50 to a page";
  EXPECT_NE(first.find("href=\"/?before=71\""), std::string::npos);
  EXPECT_NE(first.find("data-newest=\"120\""), std::string::npos);

  const std::string second = get(c, "/?before=71");
  EXPECT_NE(second.find("NEB000000070"), std::string::npos);
  EXPECT_EQ(second.find("NEB000000071"), std::string::npos);
  EXPECT_NE(second.find("href=\"/?before=21\""), std::string::npos);
  const std::string last = get(c, "/?before=21");
  EXPECT_NE(last.find("NEB000000001\""), std::string::npos);
  EXPECT_EQ(last.find("Older orders"), std::string::npos) << "nothing below the last page";
  EXPECT_EQ(last.find("data-poll"), std::string::npos) << "only the newest page updates itself";

  const std::string accepted = get(c, "/?status=accepted");
  for (const char* ack : {"NEB000000099", "NEB000000050", "NEB000000007"})
    EXPECT_NE(accepted.find(ack), std::string::npos) << ack;
  EXPECT_EQ(accepted.find("NEB000000098"), std::string::npos);
  EXPECT_NE(accepted.find("<option value=\"accepted\" selected>"), std::string::npos);
  EXPECT_NE(get(c, "/?status=accepted&before=50").find("NEB000000007"), std::string::npos);
  EXPECT_EQ(get(c, "/?status=accepted&before=50").find("NEB000000050"), std::string::npos);
  EXPECT_EQ(get(c, "/latest?status=accepted"), "99\n");
  EXPECT_EQ(get(c, "/latest"), "120\n");

  const std::string today = utcTimestamp().substr(0, 10);
  EXPECT_NE(get(c, "/?since=" + today + "&until=" + today).find("NEB000000120"), std::string::npos);
  EXPECT_NE(get(c, "/?until=2000-01-01").find("id=\"none\""), std::string::npos);
  EXPECT_NE(get(c, "/?since=2999-01-01").find("match these filters"), std::string::npos);

  for (const char* bad : {"/?status=lost", "/?since=yesterday", "/?until=2024-13-01", "/?before=-3", "/?before=x"}) {
    const std::string body = get(c, bad, 400);
    EXPECT_NE(body.find("class=\"error\""), std::string::npos) << bad;
    EXPECT_EQ(body.find("NEB000000"), std::string::npos) << bad;
  }
}

TEST_F(InboxServerTest, CsvHasEveryOrderOfTheFiltersInPages) {
  for (int i = 1; i <= 1203; ++i) commit(plainOrder(i));
  ASSERT_TRUE(store.settleOrder(ackNumberFor(1202), false));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());
  const auto r = c.Get("/orders.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  std::size_t rows = 0;
  for (char ch : r->body) rows += ch == '\n';
  EXPECT_EQ(rows, 1204u) << "a header and one row for each order's one line";
  EXPECT_NE(r->body.find("NEB000001203"), std::string::npos);
  EXPECT_LT(r->body.find("NEB000001203"), r->body.find("NEB000000001")) << "newest first";
  const std::string cancelled = get(c, "/orders.csv?status=cancelled");
  EXPECT_NE(cancelled.find("NEB000001202"), std::string::npos);
  EXPECT_EQ(cancelled.find("NEB000001203"), std::string::npos);
}

// What Debian's python3 makes of `text` with the script `code` (the text in the file
// argv[1]): its output, or "failed: ..." when it refused the text.
std::string python(const std::string& code, const std::string& text) {
  char pattern[] = "/tmp/nebhost_inbox_py_XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return "failed: no temporary file";
  const std::string path = pattern;
  { std::ofstream(path) << text; }
  ::close(fd);
  const std::string command = "/usr/bin/python3 -c '" + code + "' " + path + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (::pclose(p) != 0) out = "failed: " + out;
  }
  std::filesystem::remove(path);
  return out;
}

TEST_F(InboxServerTest, JsonHasEveryOrderOfTheFiltersInPages) {
  for (int i = 1; i <= 1203; ++i) commit(plainOrder(i));
  ASSERT_TRUE(store.settleOrder(ackNumberFor(1202), false));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());
  const auto r = c.Get("/orders.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("orders.json"), std::string::npos);
  // Read as JSON: the number of orders, the first and the last, one status.
  const char* summary =
      "import json, sys; d = json.load(open(sys.argv[1])); "
      "print(len(d), d[0][\"ack_number\"], d[-1][\"ack_number\"], d[1][\"status\"])";
  EXPECT_EQ(python(summary, r->body), "1203 NEB000001203 NEB000000001 cancelled\n");
  const struct {
    const char* path;
    const char* summary;
  } filtered[] = {
      {"/orders.json?status=cancelled", "1 NEB000001202 NEB000001202 "},
      {"/orders.json?before=3", "2 NEB000000002 NEB000000001 "},
      {"/orders.json?since=2999-01-01", "0"},
  };
  const char* brief =
      "import json, sys; d = json.load(open(sys.argv[1])); "
      "print(len(d), *([d[0][\"ack_number\"], d[-1][\"ack_number\"], \"\"] if d else []))";
  for (const auto& k : filtered) EXPECT_EQ(python(brief, get(c, k.path)), std::string(k.summary) + "\n") << k.path;
  EXPECT_NE(get(c, "/orders.json?status=lost", 400).find("status"), std::string::npos);
}

// /healthz: 200 while the store answers and the lines (when the host serves any) listen.
TEST_F(InboxServerTest, HealthTellsTheStoreAndTheLines) {
  LineMetrics lines;
  lines.lines = 3;
  InboxOptions withLines;
  withLines.lines = &lines;
  const auto alone = InboxServer::start(store, "127.0.0.1:0", "").value();
  const auto serving = InboxServer::start(store, "127.0.0.1:0", "", withLines).value();
  httplib::Client a("127.0.0.1", alone->port()), s("127.0.0.1", serving->port());
  EXPECT_EQ(get(a, "/healthz", 200), "store: ok\n");
  EXPECT_EQ(get(s, "/healthz", 503), "store: ok\nlines: not listening\n");
  lines.listening = true;
  EXPECT_EQ(get(s, "/healthz", 200), "store: ok\nlines: 3 listening\n");
  // A store whose tables are gone answers no read.
  ASSERT_EQ(sqlite3_exec(store.handle(), "DROP TABLE order_lines", nullptr, nullptr, nullptr), SQLITE_OK);
  for (httplib::Client* c : {&a, &s}) {
    const std::string health = get(*c, "/healthz", 503);
    EXPECT_EQ(health.rfind("store: unreachable: ", 0), 0u) << health;
    EXPECT_NE(health.find("order_lines"), std::string::npos) << health;
  }
  EXPECT_NE(get(s, "/metrics").find("\nnebhost_store_up 0\n"), std::string::npos);
}

// A read that the store fails is answered 503 with the store's reason, on each page that reads.
TEST_F(InboxServerTest, AReadTheStoreFailsIsAnsweredWithItsReason) {
  const std::string ack = commit(plainOrder(1));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());
  // Without the records the order is found, and its call's records are not.
  ASSERT_EQ(sqlite3_exec(store.handle(), "DROP TABLE records", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string page = get(c, "/order/" + ack, 503);
  EXPECT_NE(page.find("The order store cannot be read"), std::string::npos) << page;
  EXPECT_NE(page.find("cannot read the records: no such table: records"), std::string::npos) << page;
  ASSERT_EQ(sqlite3_exec(store.handle(), "DROP TABLE order_lines", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::string& path : {std::string("/"), std::string("/latest"), "/order/" + ack}) {
    const std::string body = get(c, path, 503);
    EXPECT_NE(body.find("cannot read the orders: no such table: order_lines"), std::string::npos) << path << body;
  }
  const auto download = c.Get("/orders.csv");
  EXPECT_FALSE(download && download->status == 200 && !download->body.empty()) << "a download cut short ends unread";
}

// /metrics, read by Prometheus's own parser: every family typed, the figures as the host made them.
TEST_F(InboxServerTest, MetricsInThePrometheusTextFormat) {
  LineMetrics lines;
  lines.lines = 4;
  lines.listening = true;
  lines.busyAnswers = 2;
  InboxOptions withLines;
  withLines.lines = &lines;
  for (int i = 1; i <= 3; ++i) commit(plainOrder(i));
  EXPECT_TRUE(store.endCall(call, "hang-up"));
  const auto second = store.beginCall("test", "T1").value();
  EXPECT_TRUE(store.endCall(second, "no \"carrier\"\\"));
  EXPECT_TRUE(store.beginCall("test", "T1"));  // still under way
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "", withLines).value();
  httplib::Client c("127.0.0.1", inbox->port());
  const auto r = c.Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const char* samples =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
      "  for s in f.samples:\n"
      "    labels = \",\".join(k + \"=\" + v for k, v in sorted(s.labels.items()))\n"
      "    print(f.type, s.name + \"{\" + labels + \"}\", \"%g\" % s.value)\n";
  const std::string parsed = python(samples, r->body);
  ASSERT_EQ(parsed.rfind("failed", 0), std::string::npos) << parsed << "\n" << r->body;
  for (const char* line : {
           "counter nebhost_orders_total{} 3\n",
           "counter nebhost_orders_failed_total{} 0\n",
           "counter nebhost_calls_started_total{} 3\n",
           "counter nebhost_calls_total{outcome=hang-up} 1\n",
           "counter nebhost_calls_total{outcome=no \"carrier\"\\} 1\n",
           "gauge nebhost_lines{} 4\n",
           "gauge nebhost_lines_busy{} 1\n",
           "counter nebhost_busy_answers_total{} 2\n",
           "histogram nebhost_commit_seconds_bucket{le=+Inf} 3\n",
           "histogram nebhost_commit_seconds_count{} 3\n",
           "counter nebhost_store_errors_total{} 0\n",
           "gauge nebhost_store_up{} 1\n",
       })
    EXPECT_NE(parsed.find(line), std::string::npos) << line << "in\n" << parsed;
  // The buckets grow with their bounds up to the count.
  EXPECT_NE(parsed.find("histogram nebhost_commit_seconds_bucket{le=0.001} "), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("histogram nebhost_commit_seconds_sum{} "), std::string::npos) << parsed;
}

TEST_F(InboxServerTest, UnknownOrdersAndPagesAreNotFound) {
  commit(plainOrder(1));
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  httplib::Client c("127.0.0.1", inbox->port());
  EXPECT_NE(get(c, "/order/NEB000000001").find("Buyer 1"), std::string::npos);
  EXPECT_NE(get(c, "/order/NEB000000002", 404).find("NEB000000002"), std::string::npos);
  get(c, "/order/NEB%3Cb%3E", 404);
  get(c, "/nowhere", 404);
}

TEST_F(InboxServerTest, WithoutATokenOnlyLoopbackNamesAreAnswered) {
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "").value();
  EXPECT_EQ(inbox->url(), "http://127.0.0.1:" + std::to_string(inbox->port()) + "/");
  httplib::Client c("127.0.0.1", inbox->port());
  for (const char* host : {"127.0.0.1", "localhost:8080", "[::1]:1", "127.1.2.3", "[::ffff:127.0.0.1]:1"}) {
    const auto r = c.Get("/", {{"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << host;
  }
  for (const char* host : {"evil.example", "evil.example:8080", "10.0.0.1", "localhost.evil.example",
                           "127.0.0.1:1@evil.example", "127.0.0.1@evil.example", "localhost:80:81", "[::1]x",
                           "127.0.0.1:", "127.0.0.1 evil.example", "[::ffff:10.0.0.1]", ""}) {
    const auto r = c.Get("/", {{"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 421) << host;
  }
  const std::string inUse = "127.0.0.1:" + std::to_string(inbox->port());
  const struct {
    std::string address;
    const char* why;
  } refused[] = {
      {"0.0.0.0:0", "--http 0.0.0.0:0 is beyond loopback: it needs --http-token-file"},
      {"nonsense", "--http: want [HOST:]PORT, got nonsense"},
      {inUse, "--http: cannot listen on "},  // a port in use is not shared
  };
  for (const auto& r : refused) {
    const auto started = InboxServer::start(store, r.address, "");
    ASSERT_FALSE(started) << r.address;
    EXPECT_EQ(started.error().rfind(r.why, 0), 0u) << started.error();
  }
}

// Enough wrong tries before any wait for a test of what each wrong try is answered.
InboxOptions patientOptions() {
  InboxOptions options;
  options.freeTries = 1000;
  return options;
}

class InboxTokenTest : public InboxServerTest {
 protected:
  const std::string token = "right-token-0123456789";
  std::unique_ptr<InboxServer> started = InboxServer::start(store, "127.0.0.1:0", token, patientOptions()).value();
  InboxServer& inbox = *started;
  httplib::Client c{"127.0.0.1", inbox.port()};
  void SetUp() override { commit(plainOrder(1)); }
};

TEST_F(InboxTokenTest, RequestsWithoutTheRightTokenAreRefused) {
  const struct {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong bearer", {{"Authorization", "Bearer wrong-token-0123456789"}}, 401},
      {"prefix of the token", {{"Authorization", "Bearer right-token-012345678"}}, 401},
      {"not bearer", {{"Authorization", "Basic cmlnaHQtdG9rZW4tMDEyMzQ1Njc4OQ=="}}, 401},
      {"the token as the cookie", {{"Cookie", "nebinbox=right-token-0123456789"}}, 401},
      {"wrong cookie", {{"Cookie", "nebinbox=00"}}, 401},
      {"right bearer", {{"Authorization", "Bearer right-token-0123456789"}}, 200},
  };
  for (const auto& k : cases) {
    for (const char* path :
         {"/", "/order/NEB000000001", "/orders.csv", "/orders.json", "/latest", "/healthz", "/metrics"}) {
      const auto r = c.Get(path, k.headers);
      ASSERT_TRUE(r) << k.what;
      EXPECT_EQ(r->status, k.status) << k.what << " " << path;
      if (k.status == 401) {
        for (const char* secret : {"Buyer 1", "nebhost_orders_total", "store: ok"})
          EXPECT_EQ(r->body.find(secret), std::string::npos) << k.what << " " << path;
        EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"nebhost inbox\"");
      }
    }
  }
  EXPECT_NE(get(c, "/", 401).find("action=\"/login\""), std::string::npos) << "the sign-in form";
}

TEST_F(InboxTokenTest, TheTokenInTheAddressGivesACookieAndIsDropped) {
  auto r = c.Get("/?status=sent&token=wrong-token-0123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->has_header("Set-Cookie"));

  r = c.Get("/?status=sent&token=right-token-0123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/?status=sent");
  const std::string setCookie = r->get_header_value("Set-Cookie");
  for (const char* part : {"nebinbox=", "HttpOnly", "SameSite=Strict", "Path=/"})
    EXPECT_NE(setCookie.find(part), std::string::npos) << part;
  EXPECT_EQ(setCookie.find(token), std::string::npos) << "the cookie is not the token itself";
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  r = c.Get("/?status=sent", {{"Cookie", "other=1; " + cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Buyer 1"), std::string::npos);

  // The form posts the token; it never reaches the address bar.
  r = c.Post("/login", "token=wrong", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  r = c.Post("/login", "token=right-token-0123456789", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  const std::string second = r->get_header_value("Set-Cookie");
  EXPECT_EQ(second.rfind("nebinbox=", 0), 0u) << second;
  EXPECT_NE(second.substr(0, second.find(';')), cookie) << "each sign-in has a session of its own";
}

// With a token too, a Host header that is not a name or address with a port is refused,
// whatever the token.
TEST_F(InboxTokenTest, AHostHeaderThatIsNoHostIsRefused) {
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  for (const char* host : {"127.0.0.1:1@evil.example", "localhost:80:81", "[::1]x", ""}) {
    httplib::Headers headers = bearer;
    headers.emplace("Host", host);
    const auto r = c.Get("/", headers);
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 400) << host;
    EXPECT_EQ(r->body.find("Buyer 1"), std::string::npos) << host;
  }
  const auto r = c.Get("/", bearer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "the address as the client names it";
}

// A session ends when it is signed out, or at its expiry (the cookie says when); the other
// sessions go on. Every signed-in page carries the button.
TEST_F(InboxTokenTest, EachSignInHasASessionThatSigningOutEnds) {
  auto signIn = [&] {
    const auto r = c.Post("/login", "token=" + token, "application/x-www-form-urlencoded");
    EXPECT_TRUE(r && r->status == 303);
    const std::string setCookie = r ? r->get_header_value("Set-Cookie") : "";
    EXPECT_NE(setCookie.find("Max-Age=28800"), std::string::npos) << setCookie;
    return setCookie.substr(0, setCookie.find(';'));
  };
  const std::string first = signIn(), second = signIn();
  ASSERT_NE(first, second);
  EXPECT_EQ(first.size(), std::string("nebinbox=").size() + 64) << "256 random bits";
  for (const std::string& cookie : {first, second}) {
    // As a browser asks for it: compressed.
    const auto r = c.Get("/", {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("action=\"/logout\""), std::string::npos) << "the sign-out button";
    EXPECT_NE(r->body.find("</html>"), std::string::npos) << "the whole page, with the button";
  }
  const auto out = c.Post("/logout", {{"Cookie", first}}, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  auto r = c.Get("/", {{"Cookie", first}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401) << "signed out";
  r = c.Get("/", {{"Cookie", second}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "the other session goes on";

  InboxSessions shortLived(1000);
  const std::string id = shortLived.open(5000);
  EXPECT_TRUE(shortLived.valid(id, 5999));
  EXPECT_FALSE(shortLived.valid(id, 6000)) << "expired";
  EXPECT_FALSE(shortLived.valid("", 5000));
}

// Wrong tokens from one address are logged, and after the first few each try from it must
// wait: sooner, even the right token is not looked at (429, Retry-After). Another address
// is not slowed, and a right token ends the count.
TEST_F(InboxServerTest, WrongTokensAreLoggedAndSlowedDownPerAddress) {
  std::mutex mutex;
  std::vector<std::string> notes;
  InboxOptions options;
  options.notes = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    notes.push_back(text);
  };
  const std::string token = "7d1e5a09c3b2f4860e6a9d1c2b7f3e45";
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", token, options).value();
  httplib::Client c("127.0.0.1", inbox->port());
  auto tryToken = [&](const std::string& given) {
    const auto r = c.Get("/", {{"Authorization", "Bearer " + given}});
    return r ? r->status : -1;
  };
  for (int i = 1; i < SignInThrottle::defaultFreeTries; ++i) EXPECT_EQ(tryToken("wrong"), 401) << i;
  EXPECT_EQ(tryToken("wrong"), 401) << "the last wrong try answered at once";
  const auto r = c.Get("/", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429) << "the right token, too soon";
  EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(SignInThrottle::defaultFreeTries));
    EXPECT_EQ(notes.front(), "inbox: wrong token from 127.0.0.1 (1 in a row)");
    EXPECT_EQ(notes.back(), "inbox: wrong token from 127.0.0.1 (5 in a row, the next try taken in 1 s)");
  }
  httplib::Client other("127.0.0.1", inbox->port());
  other.set_interface("127.0.0.2");  // the source address
  const auto fromOther = other.Get("/", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(fromOther);
  EXPECT_EQ(fromOther->status, 200) << "another address waits for nothing";

  SignInThrottle throttle;
  std::int64_t now = 0;
  for (int i = 0; i < SignInThrottle::defaultFreeTries - 1; ++i) throttle.failed("a", now);
  EXPECT_EQ(throttle.waitMs("a", now), 0);
  const std::int64_t waits[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::int64_t wait : waits) {
    throttle.failed("a", now);
    EXPECT_EQ(throttle.waitMs("a", now), wait);
    now += wait;
  }
  throttle.succeeded("a");
  EXPECT_EQ(throttle.waitMs("a", now), 0);
  throttle.failed("a", now);
  EXPECT_EQ(throttle.waitMs("a", now), 0) << "a right token ended the count";
}

// Sends `request` on a new connection to the inbox and returns what came back before the
// inbox closed the connection, or before `ms`.
std::string exchange(int port, const std::string& request, int ms = 3000) {
  const int fd = caller::connectLoopback(port);
  if (fd < 0) return "no connection";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    // the inbox may have answered and closed already: what it said is read below
  }
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Slow clients cannot keep others out: 300 connections from 127.0.0.2 that send a header
// line every half second hold their address's 16 places and no worker, the others are
// refused at once (503), and a request from 127.0.0.1 is answered at once. The 16 are
// closed (408) once their head has not come whole in its time.
TEST_F(InboxServerTest, SlowClientsFromOneAddressDoNotKeepOthersOut) {
  commit(plainOrder(1));
  InboxOptions options;
  options.guard.headMs = 3000;
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "", options).value();
  hosttest::Crowd::Options slow;
  slow.count = 300;
  slow.opening = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  slow.trickle = "X-Slow: 1\r\n";
  slow.every = std::chrono::milliseconds(500);
  slow.lifetime = std::chrono::milliseconds(10000);
  hosttest::Crowd crowd(inbox->port(), slow);
  ASSERT_EQ(crowd.connected(), 300);
  for (int i = 0; i < 100 && crowd.closedByHost() < 284; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(crowd.closedByHost(), 284) << "16 places for one address";

  httplib::Client c("127.0.0.1", inbox->port());
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const auto r = c.Get("/");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Buyer 1"), std::string::npos);
    slowest = std::max(slowest, ms);
  }
  // A generous bound for a loaded machine; the figure itself is in the test's output.
  EXPECT_LT(slowest, 1000.0);
  RecordProperty("slowest_answer_ms", std::to_string(slowest));
  std::cout << "slowest of 20 answers beside 300 slow clients: " << slowest << " ms\n";

  for (int i = 0; i < 100 && crowd.closedByHost() < 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(crowd.closedByHost(), 300) << "the head's time is up for the slow ones";
}

// Past the connections of all addresses, one more is answered 503 at once and closed:
// the process keeps descriptors for its lines.
TEST_F(InboxServerTest, AConnectionPastTheInboxsAllIsAnsweredAtOnce) {
  InboxOptions options;
  options.guard.maxConnections = 8;
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", "", options).value();
  hosttest::Crowd::Options waiting;
  waiting.count = 8;
  waiting.opening = "GET / HTTP/1.1\r\n";
  hosttest::Crowd crowd(inbox->port(), waiting);
  ASSERT_EQ(crowd.connected(), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(crowd.closedByHost(), 0);
  const std::string answer = exchange(inbox->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
}

// A body is bounded before it is read, chunked or not: a large one is refused (413) as soon
// as its head or its first chunk's size says so, without a byte of it sent, and a chunked
// body within the bound reaches the page decoded.
TEST_F(InboxServerTest, ABodyIsBoundedBeforeItIsRead) {
  const std::string token = "7d1e5a09c3b2f4860e6a9d1c2b7f3e45";
  const auto inbox = InboxServer::start(store, "127.0.0.1:0", token).value();
  const std::string head = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"a length of 400 MB", head + "Content-Length: 400000000\r\n\r\n", "HTTP/1.1 413 "},
      {"a chunk of 400 MB", head + "Transfer-Encoding: chunked\r\n\r\n17D78400\r\n", "HTTP/1.1 413 "},
      {"a chunked sign-in",
       head +
           "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
           "chunked\r\n\r\n6\r\ntoken=\r\n20\r\n" +
           token + "\r\n0\r\n\r\n",
       "HTTP/1.1 303 "},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(inbox->port(), c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 200);
  }
}

TEST(StartInbox, BeyondLoopbackNeedsAPrivateTokenFile) {
  const auto store = SqliteOrderStore::open(":memory:").value();
  char pattern[] = "/tmp/neb_inbox_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string tokenFile = (dir / "token").string();
  std::ofstream(tokenFile) << "7d1e5a09c3b2f4860e6a9d1c2b7f3e45\n";
  ::chmod(tokenFile.c_str(), 0644);
  EXPECT_EQ(startInbox(*store, "0.0.0.0:0", "").error(),
            "--http 0.0.0.0:0 is beyond loopback: it needs --http-token-file");
  const auto open = startInbox(*store, "0.0.0.0:0", tokenFile);
  ASSERT_FALSE(open) << "readable by others";
  EXPECT_NE(open.error().find("open to other users (mode 644)"), std::string::npos) << open.error();
  ::chmod(tokenFile.c_str(), 0600);
  const auto inbox = startInbox(*store, "0.0.0.0:0", tokenFile).value();
  httplib::Client c("127.0.0.1", inbox->port());
  const auto refused = c.Get("/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const auto taken = c.Get("/", {{"Authorization", "Bearer 7d1e5a09c3b2f4860e6a9d1c2b7f3e45"}});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nebhost
