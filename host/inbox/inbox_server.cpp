// The seller's inbox, in divisions:
//   Requests              the name a request was sent to, its cookie, its address without the token; plain answers
//   The stream            one whole request from the guard to the library, the answer to its socket (RequestStream)
//   Downloads and errors  the orders as a file a page at a time; a handler that threw, a status without a page
//   Starting              the library given whole requests, the listener, the guard, the routes (start, listen, routes)
//   Before routing        a wrong address or no sign-in answered at once; a token in the query signs in
//   Pages                 the order list, one order, the newest order's id, health and metrics
//   Signing in            the sign-in page, a token tried under the throttle, a session opened or closed
//   The rest              the sign-out button on each page, whether the store answers, notes; startInbox

#include "inbox/inbox_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

#include "common/host_port.h"
#include "common/loopback.h"
#include "inbox/html.h"
#include "inbox/http_guard.h"
#include "inbox/inbox_metrics.h"
#include "inbox/inbox_pages.h"
#include "inbox/inbox_token.h"
#include "line/peer_limit.h"
#include "store/order_report.h"

namespace nebhost {

namespace {

// Requests: the name a request was sent to, its cookie, its address without the token; plain answers.

constexpr const char* cookieName = "nebinbox";
constexpr std::int64_t csvPage = 500;  // orders read at a time for a download

// The name a request was addressed to (its Host header without the port), in lower case;
// empty when the header is not a host name or address with an optional port (such as
// "127.0.0.1:1@evil.example", which a reader that stops at the colon takes for loopback).
std::string requestHostName(const httplib::Request& req) {
  const std::string host = req.get_header_value("Host");
  std::string name, port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return "";
    name = host.substr(1, close - 1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return "";
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return "";
      port = host.substr(close + 2);
      if (port.empty()) return "";
    }
  } else {
    const auto colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      if (port.empty()) return "";
    }
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return "";
  }
  if (port.size() > 5) return "";
  for (char c : port)
    if (c < '0' || c > '9') return "";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A loopback name as written, without asking a resolver.
bool isLoopbackName(const std::string& name) {
  return name == "localhost" || name == "localhost." || common::isLoopbackLiteral(name);
}

std::string cookieValue(const httplib::Request& req) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
    const auto end = std::min(header.find(';', at), header.size());
    const std::string_view pair(header.data() + at, end - at);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName) return std::string(pair.substr(eq + 1));
    at = end;
  }
  return "";
}

void html(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/html; charset=utf-8");
}

// The answer to a request that the store failed to read for.
void storeUnread(httplib::Response& res, const std::string& why) {
  html(res, 503, renderMessagePage("The order store cannot be read", why));
}

// The request's address without its token parameter.
std::string addressWithoutToken(const httplib::Request& req) {
  std::string query;
  for (const auto& [name, value] : req.params) {
    if (name == "token") continue;
    query += query.empty() ? "?" : "&";
    query += urlEncode(name) + "=" + urlEncode(value);
  }
  return req.path + query;
}

// The stream: one whole request from the guard to the library, the answer to its socket (RequestStream).

std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One whole request that the guard has read, and the connection its answer goes to: reads
// come from the request, writes go to the socket, waiting for room up to the answer's deadline.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(int fd, const std::string& request, const std::string& peer, std::int64_t deadlineMs)
      : fd_(fd), request_(request), deadlineMs_(deadlineMs) {
    const auto colon = peer.rfind(':');
    ip_ = peer.substr(0, colon);
    if (!ip_.empty() && ip_.front() == '[') ip_ = ip_.substr(1, ip_.size() - 2);
    port_ = colon == std::string::npos ? 0 : std::atoi(peer.c_str() + colon + 1);
  }
  bool is_readable() const override { return at_ < request_.size(); }
  bool is_writable() const override { return waitForRoom(); }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - at_);
    std::memcpy(ptr, request_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom()) {
        continue;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    ip.clear();
    port = 0;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }
  socket_t socket() const override { return fd_; }

 private:
  bool waitForRoom() const {
    for (;;) {
      const std::int64_t left = deadlineMs_ - steadyMs();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
  }

  int fd_;
  const std::string& request_;
  std::size_t at_ = 0;
  std::int64_t deadlineMs_;
  std::string ip_;
  int port_ = 0;
};

// Downloads and errors: the orders as a file a page at a time; a handler that threw, a status without a page.

// The sign-out button that every page of a signed-in inbox carries in its header.
constexpr std::string_view signOutForm =
    "<form method=\"post\" action=\"/logout\" class=\"signout\"><button>Sign out</button></form>";

// The orders of the list's filters, all of them, as a file: read a page at a time, each
// outside the callback that writes it, so that a slow download never holds the store
// while the lines commit orders.
void sendOrders(OrderStore& store, const httplib::Request& req, httplib::Response& res, ReportFormat format,
                const char* type, const char* file) {
  InboxQuery q;
  if (const auto parsed = parseInboxQuery(req.params, q); !parsed) {
    html(res, 400, renderMessagePage("Bad filter", parsed.error()));
    return;
  }
  res.set_header("Content-Disposition", std::string("attachment; filename=\"") + file + "\"");
  struct Download {
    OrderFilter filter;
    std::ostringstream text;
    std::unique_ptr<OrderReport> report;
    bool done = false;
  };
  auto d = std::make_shared<Download>();
  d->filter = q.filter;
  d->filter.limit = csvPage;
  d->report = std::make_unique<OrderReport>(format, d->text);
  res.set_chunked_content_provider(type, [&store, d](std::size_t, httplib::DataSink& sink) {
    if (d->done) {
      sink.done();
      return true;
    }
    std::int64_t count = 0, last = 0;
    const auto read = store.forEachOrder(d->filter, [&](const StoredOrder& s) {
      d->report->add(s);
      ++count;
      last = s.id;
    });
    if (!read) return false;  // the download ends cut short: a client sees no end chunk
    if (count < csvPage) {
      d->report->finish();
      d->done = true;
    } else {
      d->filter.beforeId = last;
    }
    const std::string chunk = d->text.str();
    d->text.str("");
    return chunk.empty() || sink.write(chunk.data(), chunk.size());
  });
}

// A handler that threw: the store could not be read.
void answerException(const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
  std::string why = "unknown error";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {}
  storeUnread(res, why);
}

// An error status without a page of its own gets one.
void answerError(const httplib::Request&, httplib::Response& res) {
  if (!res.body.empty() || res.status < 400) return;
  html(res, res.status,
       renderMessagePage(
           res.status == 404 ? "Not found" : "Cannot answer",
           res.status == 404 ? "There is no page at this address." : "The request could not be answered."));
}

}  // namespace

// Starting: the library given whole requests, the listener, the guard, the routes (start, listen, routes).

// The library's request parsing, routing and answer writing, given one whole request at a
// time by the guard instead of reading the sockets itself.
class InboxRouter : public httplib::Server {
 public:
  // The library ends a streamed answer (the CSV download) as soon as it sees no listening
  // socket of its own, which it never has here: it is told of the guard's.
  void listensOn(int fd) { svr_sock_ = fd; }
  // Answers the request of `stream`; true when the connection may carry the next one.
  bool answer(httplib::Stream& stream, bool last) {
    bool closed = false;
    const bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
    return ok && !closed;
  }
};

InboxServer::InboxServer(OrderStore& store, std::string token, InboxOptions options)
    : store_(store),
      token_(std::move(token)),
      options_(std::move(options)),
      throttle_(options_.freeTries),
      server_(std::make_unique<InboxRouter>()) {}

common::Result<std::unique_ptr<InboxServer>> InboxServer::start(OrderStore& store, const std::string& address,
                                                                std::string token, InboxOptions options) {
  std::unique_ptr<InboxServer> inbox(new InboxServer(store, std::move(token), std::move(options)));
  if (const auto listening = inbox->listen(address); !listening) return listening.failed();
  return inbox;
}

common::Result<> InboxServer::listen(const std::string& address) {
  std::string port;
  if (!common::splitHostPort(address, host_, port)) return common::failure("--http: want [HOST:]PORT, got " + address);
  if (token_.empty() && !common::isLoopbackHost(host_))
    return common::failure("--http " + address + " is beyond loopback: it needs --http-token-file");
  server_->set_payload_max_length(options_.guard.limits.maxBody);
  server_->set_keep_alive_max_count(100);
  server_->set_default_headers({{"Content-Security-Policy", contentSecurityPolicy()},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"}});
  routes();
  // The listener binds with SO_REUSEADDR only (a restart while old connections linger),
  // never SO_REUSEPORT, which would let another program bind the same port and take half
  // the requests. Port 0 takes a free port.
  common::Result<std::unique_ptr<TcpListener>> listening = TcpListener::listen(address);
  if (!listening) return common::failure("--http: cannot listen on " + listening.error());
  std::unique_ptr<TcpListener> listener = std::move(*listening);
  server_->listensOn(listener->fd());
  const std::string& bound = listener->address();
  port_ = std::atoi(bound.c_str() + bound.rfind(':') + 1);
  // A page goes out as headers and body in two writes: the connections have TCP_NODELAY
  // (from the listener), or the second would wait for the browser's delayed acknowledgement.
  guard_ = std::make_unique<HttpGuard>(
      std::move(listener), options_.guard,
      [this](int fd, const std::string& request, const std::string& peer, std::int64_t deadlineMs, bool last) {
        RequestStream stream(fd, request, peer, deadlineMs);
        return server_->answer(stream, last);
      });
  return {};
}

InboxServer::~InboxServer() { guard_.reset(); }

std::string InboxServer::url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void InboxServer::routes() {
  using httplib::Request, httplib::Response;
  using Handled = httplib::Server::HandlerResponse;
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    return answeredBeforeRouting(req, res) ? Handled::Handled : Handled::Unhandled;
  });
  server_->Get("/", [this](const Request& req, Response& res) { orderList(req, res); });
  server_->Get(R"(/order/([A-Za-z0-9]{1,20}))", [this](const Request& req, Response& res) { orderPage(req, res); });
  server_->Get("/latest", [this](const Request& req, Response& res) { latestOrder(req, res); });
  server_->Get("/orders.csv", [this](const Request& req, Response& res) {
    sendOrders(store_, req, res, ReportFormat::Csv, "text/csv; charset=utf-8", "orders.csv");
  });
  server_->Get("/orders.json", [this](const Request& req, Response& res) {
    sendOrders(store_, req, res, ReportFormat::Json, "application/json", "orders.json");
  });
  server_->Get("/healthz", [this](const Request&, Response& res) { health(res); });
  server_->Get("/metrics", [this](const Request&, Response& res) { metrics(res); });
  server_->Get("/inbox.js",
               [](const Request&, Response& res) { res.set_content(inboxScript(), "text/javascript; charset=utf-8"); });
  server_->Get("/login", [this](const Request&, Response& res) { loginPage(res); });
  server_->Post("/login", [this](const Request& req, Response& res) { logIn(req, res); });
  server_->Post("/logout", [this](const Request& req, Response& res) { logOut(req, res); });
  server_->set_exception_handler(answerException);
  server_->set_error_handler(answerError);
}

// Before routing: a wrong address or no sign-in answered at once; a token in the query signs in.

// A request before it is routed: on a wrong address, or without a sign-in, it is
// answered here (true); a token given in the query opens a session and redirects.
bool InboxServer::answeredBeforeRouting(const httplib::Request& req, httplib::Response& res) {
  const std::string name = requestHostName(req);
  if (token_.empty()) {
    if (!isLoopbackName(name)) {
      html(res, 421, renderMessagePage("Wrong address", "This inbox answers only on a loopback address."));
      return true;
    }
    return false;
  }
  if (name.empty()) {
    html(res, 400, renderMessagePage("Wrong address", "The request names no host that this inbox answers."));
    return true;
  }
  if (req.has_param("token")) {
    if (!tokenTried(req, req.get_param_value("token"), res)) return true;
    signIn(res);
    res.set_redirect(addressWithoutToken(req), 303);
    return true;
  }
  if (req.path == "/login" || req.path == "/logout") return false;
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) return !tokenTried(req, auth.substr(7), res);
  if (sessions_.valid(cookieValue(req), steadyMs())) return false;
  res.set_header("WWW-Authenticate", "Bearer realm=\"nebhost inbox\"");
  html(res, 401, renderLoginPage(false));
  return true;
}

// Pages: the order list, one order, the newest order's id, health and metrics.

void InboxServer::orderList(const httplib::Request& req, httplib::Response& res) {
  InboxQuery q;
  if (const auto parsed = parseInboxQuery(req.params, q); !parsed) {
    html(res, 400, renderOrderList(q, {}, false, parsed.error()));
    return;
  }
  OrderFilter f = q.filter;
  f.limit = inboxPageSize + 1;
  std::vector<StoredOrder> orders;
  if (const auto read = store_.forEachOrder(f, [&](const StoredOrder& s) { orders.push_back(s); }); !read) {
    storeUnread(res, read.error());
    return;
  }
  const bool more = static_cast<std::int64_t>(orders.size()) > inboxPageSize;
  if (more) orders.pop_back();
  html(res, 200, withSignOut(renderOrderList(q, orders, more)));
}

void InboxServer::orderPage(const httplib::Request& req, httplib::Response& res) {
  OrderFilter f;
  f.ackNumber = req.matches[1];
  f.limit = 1;
  std::vector<StoredOrder> found;
  if (const auto read = store_.forEachOrder(f, [&](const StoredOrder& s) { found.push_back(s); }); !read) {
    storeUnread(res, read.error());
    return;
  }
  if (found.empty()) {
    html(res, 404, renderMessagePage("No such order", "No order has the number " + f.ackNumber + "."));
    return;
  }
  const auto records = store_.callRecords(found.front().callId);
  if (!records) {
    storeUnread(res, records.error());
    return;
  }
  html(res, 200, withSignOut(renderOrderPage(found.front(), *records)));
}

void InboxServer::latestOrder(const httplib::Request& req, httplib::Response& res) {
  InboxQuery q;
  if (const auto parsed = parseInboxQuery(req.params, q); !parsed) {
    res.status = 400;
    res.set_content(parsed.error() + "\n", "text/plain; charset=utf-8");
    return;
  }
  OrderFilter f = q.filter;
  f.beforeId = 0;
  f.limit = 1;
  std::int64_t newest = 0;
  if (const auto read = store_.forEachOrder(f, [&](const StoredOrder& s) { newest = s.id; }); !read) {
    storeUnread(res, read.error());
    return;
  }
  res.set_content(std::to_string(newest) + "\n", "text/plain; charset=utf-8");
}

void InboxServer::health(httplib::Response& res) {
  const Health h = hostHealth(storeAnswers(), options_.lines);
  res.status = h.ok ? 200 : 503;
  res.set_content(h.text, "text/plain; charset=utf-8");
}

void InboxServer::metrics(httplib::Response& res) {
  const bool up = storeAnswers().ok();
  res.set_content(renderMetrics(store_.stats(), options_.lines, up), "text/plain; version=0.0.4; charset=utf-8");
}

// Signing in: the sign-in page, a token tried under the throttle, a session opened or closed.

void InboxServer::loginPage(httplib::Response& res) const {
  if (token_.empty()) {
    res.set_redirect("/", 303);
    return;
  }
  html(res, 200, renderLoginPage(false));
}

void InboxServer::logIn(const httplib::Request& req, httplib::Response& res) {
  if (token_.empty()) {
    res.set_redirect("/", 303);
    return;
  }
  if (!tokenTried(req, req.get_param_value("token"), res)) return;
  signIn(res);
  res.set_redirect("/", 303);
}

void InboxServer::logOut(const httplib::Request& req, httplib::Response& res) {
  sessions_.close(cookieValue(req));
  res.set_header("Set-Cookie", std::string(cookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  res.set_redirect(token_.empty() ? "/" : "/login", 303);
}

bool InboxServer::tokenTried(const httplib::Request& req, std::string_view given, httplib::Response& res) {
  const std::string peer =
      peerKey(req.remote_addr.find(':') != std::string::npos ? "[" + req.remote_addr + "]:0" : req.remote_addr + ":0");
  const std::int64_t now = steadyMs();
  if (const std::int64_t wait = throttle_.waitMs(peer, now); wait > 0) {
    const std::string seconds = std::to_string((wait + 999) / 1000);
    res.set_header("Retry-After", seconds);
    html(res, 429,
         renderMessagePage("Too many wrong tokens",
                           "Wrong tokens came from your address: the next try is taken in " + seconds + " s."));
    return false;
  }
  if (tokenMatches(given, token_)) {
    throttle_.succeeded(peer);
    return true;
  }
  const int wrong = throttle_.failed(peer, now);
  const std::int64_t wait = throttle_.waitMs(peer, now);
  note("wrong token from " + peer + " (" + std::to_string(wrong) + " in a row" +
       (wait > 0 ? ", the next try taken in " + std::to_string((wait + 999) / 1000) + " s" : "") + ")");
  res.set_header("WWW-Authenticate", "Bearer realm=\"nebhost inbox\"");
  html(res, 401, renderLoginPage(true));
  return false;
}

void InboxServer::signIn(httplib::Response& res) {
  const std::string session = sessions_.open(steadyMs());
  res.set_header("Set-Cookie",
                 std::string(cookieName) + "=" + session +
                     "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(sessions_.lifetimeMs() / 1000));
}

// The rest: the sign-out button on each page, whether the store answers, notes; startInbox.

std::string InboxServer::withSignOut(std::string page) const {
  if (token_.empty()) return page;
  const auto at = page.find("</header>");
  if (at != std::string::npos) page.insert(at, signOutForm);
  return page;
}

common::Result<> InboxServer::storeAnswers() {
  OrderFilter newest;
  newest.limit = 1;
  return store_.forEachOrder(newest, [](const StoredOrder&) {});
}

void InboxServer::note(const std::string& text) const {
  if (options_.notes) options_.notes("inbox: " + text);
}

common::Result<std::unique_ptr<InboxServer>> startInbox(OrderStore& store, const std::string& address,
                                                        const std::string& tokenFile, InboxOptions options) {
  std::string token;
  if (!tokenFile.empty()) {
    common::Result<std::string> read = readTokenFile(tokenFile);
    if (!read) return read.failed();
    token = std::move(*read);
  }
  return InboxServer::start(store, address, std::move(token), std::move(options));
}

}  // namespace nebhost
