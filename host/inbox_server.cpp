/*
 * Serves the inbox over HTTP from a thread of its own. The constructor checks the address, sets
 * limits, headers and routes, binds the port and only then starts the thread; the destructor stops
 * the loop and joins it. A request first passes the pre-routing handler, which checks the host
 * name when there is no token and the credentials when there is one. The route then parses the
 * filters, reads the store and hands the result to the page functions. Handlers run on pool
 * threads and use the store by reference, so it must outlive the server.
 */
#include "inbox_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

#include "html.h"
#include "inbox_pages.h"
#include "inbox_token.h"
#include "line.h"
#include "order_report.h"

namespace nebhost {

namespace {

constexpr const char* cookieName = "nebinbox";
constexpr std::int64_t csvPage = 500;  // orders read at a time for a download

bool isLoopbackAddress(const sockaddr* a) {
  if (a->sa_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6) {
    const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(in6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(in6)) return in6->s6_addr[12] == 127;
  }
  return false;
}

// The name a request was addressed to (its Host header without the port), in lower case.
std::string requestHostName(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  // An IPv6 host is bracketed because it has colons of its own: [::1]:8080 gives ::1, while
  // localhost:8080 gives localhost. A bracket that is not closed gives an empty name, which is not
  // a loopback name.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    host = close == std::string::npos ? "" : host.substr(1, close - 1);
  } else if (const auto colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// A loopback name as written, without asking a resolver.
bool isLoopbackName(const std::string& name) {
  if (name == "localhost" || name == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Two lower-case digits for each byte, 64 in all, which can stand in a cookie without quoting.
std::string hexSha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += hex[digest[i] >> 4], out += hex[digest[i] & 15];
  return out;
}

std::string cookieValue(const httplib::Request& req) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
    // The last pair has no semicolon after it; min turns the npos of find into the header's end.
    const auto end = std::min(header.find(';', at), header.size());
    const std::string_view pair(header.data() + at, end - at);
    const auto eq = pair.find('=');
    // The whole name is compared, so a cookie whose name only begins the same way does not match.
    // The value runs from the first '=' and may contain others.
    if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName) return std::string(pair.substr(eq + 1));
    at = end;
  }
  return "";
}

void html(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/html; charset=utf-8");
}

// The request's address without its token parameter.
std::string addressWithoutToken(const httplib::Request& req) {
  // Used for the redirect after a token in the address was accepted: /?status=sent&token=x leads
  // to /?status=sent, so the filters survive and the token leaves the address bar.
  std::string query;
  for (const auto& [name, value] : req.params) {
    if (name == "token") continue;
    query += query.empty() ? "?" : "&";
    query += urlEncode(name) + "=" + urlEncode(value);
  }
  return req.path + query;
}

}  // namespace

// Each address the name resolves to must be loopback: a single one outside makes the answer false,
// and so does a name that does not resolve.
bool isLoopbackHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool all = found != nullptr;
  for (addrinfo* a = found; a; a = a->ai_next) all = all && isLoopbackAddress(a->ai_addr);
  freeaddrinfo(found);
  return all;
}

InboxServer::InboxServer(OrderStore& store, const std::string& address, std::string token)
    : store_(store), token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {
  std::string port;
  if (!splitHostPort(address, host_, port)) throw InboxError("--http: want [HOST:]PORT, got " + address);
  // Without a token nobody is asked to sign in, so such an inbox may only listen on loopback.
  if (token_.empty() && !isLoopbackHost(host_))
    throw InboxError("--http " + address + " is beyond loopback: it needs --http-token-file");
  // The browser gets this hash instead of the token. It depends on nothing but the token, so a
  // sign-in outlasts a restart of the host and ends when the token is changed.
  if (!token_.empty()) cookie_ = hexSha256("nebhost inbox session\n" + token_);
  server_->new_task_queue = [] { return new httplib::ThreadPool(4); };
  server_->set_payload_max_length(8 * 1024);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  server_->set_keep_alive_max_count(100);
  // A page goes out as headers and body in two writes: without this the second waits
  // for the browser's delayed acknowledgement (some 40 ms).
  server_->set_tcp_nodelay(true);
  // The library's default is SO_REUSEPORT, which lets a second server (another inbox, or any
  // program of the same user) bind the same port and take half the requests. SO_REUSEADDR only
  // allows a restart while old connections linger.
  server_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_default_headers({{"Content-Security-Policy", contentSecurityPolicy()},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"}});
  // The handlers are in place before the thread starts, so that no request meets a half-filled
  // table.
  routes();
  // Port 0 takes a free port.
  port_ = std::stoi(port);
  // With port 0 the number that was bound replaces it in port_, so that url() names the real one.
  const bool bound = port_ == 0 ? (port_ = server_->bind_to_any_port(host_)) > 0 : server_->bind_to_port(host_, port_);
  if (!bound) throw InboxError("--http: cannot listen on " + address + ": " + std::strerror(errno));
  // Binding was done on the constructor's own thread, so a port in use is reported as an
  // InboxError to the caller. The wait below lasts some five seconds at most.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already takes connections; stop() only works once the loop runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The join has to come before the members go: the thread is still using server_ until the loop
// returns.
InboxServer::~InboxServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string InboxServer::url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void InboxServer::routes() {
  using httplib::Request, httplib::Response;
  using Handled = httplib::Server::HandlerResponse;

  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (token_.empty()) {
      if (!isLoopbackName(requestHostName(req))) {
        html(res, 421, renderMessagePage("Wrong address", "This inbox answers only on a loopback address."));
        return Handled::Handled;
      }
      return Handled::Unhandled;
    }
    // A token in the address is judged before a cookie or header: a wrong one gets the form with
    // status 401 even if the browser is signed in already.
    if (req.has_param("token")) {
      if (!tokenMatches(req.get_param_value("token"), token_)) {
        html(res, 401, renderLoginPage(true));
        return Handled::Handled;
      }
      res.set_header("Set-Cookie", std::string(cookieName) + "=" + cookie_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect(addressWithoutToken(req), 303);
      return Handled::Handled;
    }
    // Let through without credentials, or the form could not be fetched and sent.
    if (req.path == "/login") return Handled::Unhandled;
    const std::string auth = req.get_header_value("Authorization");
    // Seven is the length of "Bearer " with its space.
    if (auth.rfind("Bearer ", 0) == 0 && tokenMatches(auth.substr(7), token_)) return Handled::Unhandled;
    const std::string cookie = cookieValue(req);
    if (!cookie.empty() && tokenMatches(cookie, cookie_)) return Handled::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer realm=\"nebhost inbox\"");
    html(res, 401, renderLoginPage(false));
    return Handled::Handled;
  });

  server_->Get("/", [this](const Request& req, Response& res) {
    InboxQuery q;
    std::string error;
    if (!parseInboxQuery(req.params, q, error)) {
      // The page has no orders but shows the error and keeps the fields that were valid.
      html(res, 400, renderOrderList(q, {}, false, error));
      return;
    }
    OrderFilter f = q.filter;
    // One more than a page holds: if 51 orders come back, older ones exist, and the extra one is
    // dropped before the page is made.
    f.limit = inboxPageSize + 1;
    std::vector<StoredOrder> orders;
    store_.forEachOrder(f, [&](const StoredOrder& s) { orders.push_back(s); });
    const bool more = static_cast<std::int64_t>(orders.size()) > inboxPageSize;
    if (more) orders.pop_back();
    html(res, 200, renderOrderList(q, orders, more));
  });

  // A number of another form does not match the pattern and gets the 404 of the error handler
  // below.
  server_->Get(R"(/order/([A-Za-z0-9]{1,20}))", [this](const Request& req, Response& res) {
    OrderFilter f;
    f.ackNumber = req.matches[1];
    f.limit = 1;
    std::vector<StoredOrder> found;
    store_.forEachOrder(f, [&](const StoredOrder& s) { found.push_back(s); });
    if (found.empty()) {
      html(res, 404, renderMessagePage("No such order", "No order has the number " + f.ackNumber + "."));
      return;
    }
    html(res, 200, renderOrderPage(found.front(), store_.callRecords(found.front().callId)));
  });

  server_->Get("/latest", [this](const Request& req, Response& res) {
    InboxQuery q;
    std::string error;
    if (!parseInboxQuery(req.params, q, error)) {
      res.status = 400;
      res.set_content(error + "\n", "text/plain; charset=utf-8");
      return;
    }
    OrderFilter f = q.filter;
    // The position is cleared so that the answer is the filter's newest order. With no match it
    // stays 0, as in the page's data-newest.
    f.beforeId = 0;
    f.limit = 1;
    std::int64_t newest = 0;
    store_.forEachOrder(f, [&](const StoredOrder& s) { newest = s.id; });
    res.set_content(std::to_string(newest) + "\n", "text/plain; charset=utf-8");
  });

  server_->Get("/orders.csv", [this](const Request& req, Response& res) {
    InboxQuery q;
    std::string error;
    if (!parseInboxQuery(req.params, q, error)) {
      html(res, 400, renderMessagePage("Bad filter", error));
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"orders.csv\"");
    // Read a page at a time, each outside the callback that writes it, so that a slow
    // download never holds the store while the lines commit orders.
    struct Download {
      OrderFilter filter;
      std::ostringstream text;
      std::unique_ptr<OrderReport> report;
      bool done = false;
    };
    // The provider runs after this handler has returned, so the state is shared with the lambda
    // instead of living on the stack.
    auto d = std::make_shared<Download>();
    d->filter = q.filter;
    d->filter.limit = csvPage;
    d->report = std::make_unique<OrderReport>(ReportFormat::Csv, d->text);
    res.set_chunked_content_provider("text/csv; charset=utf-8", [this, d](std::size_t, httplib::DataSink& sink) {
      // The response is ended one call after the last text: with 1000 orders the calls read 500,
      // 500 and 0, the third finishes the report, and the fourth lands here.
      if (d->done) {
        sink.done();
        return true;
      }
      std::int64_t count = 0, last = 0;
      try {
        store_.forEachOrder(d->filter, [&](const StoredOrder& s) {
          d->report->add(s);
          ++count;
          last = s.id;
        });
      } catch (const OrderStoreError&) {
        return false;  // the download ends cut short: a client sees no end chunk
      }
      if (count < csvPage) {
        d->report->finish();
        d->done = true;
      } else {
        // The next read goes on below the last order added, so none is written twice.
        d->filter.beforeId = last;
      }
      const std::string chunk = d->text.str();
      // Emptied so that the next chunk holds only new text; the report itself goes on writing to
      // the same stream.
      d->text.str("");
      return chunk.empty() || sink.write(chunk.data(), chunk.size());
    });
  });

  server_->Get("/inbox.js",
               [](const Request&, Response& res) { res.set_content(inboxScript(), "text/javascript; charset=utf-8"); });

  server_->Get("/login", [this](const Request&, Response& res) {
    if (token_.empty()) {
      res.set_redirect("/", 303);
      return;
    }
    html(res, 200, renderLoginPage(false));
  });
  server_->Post("/login", [this](const Request& req, Response& res) {
    if (token_.empty()) {
      res.set_redirect("/", 303);
      return;
    }
    if (!tokenMatches(req.get_param_value("token"), token_)) {
      html(res, 401, renderLoginPage(true));
      return;
    }
    res.set_header("Set-Cookie", std::string(cookieName) + "=" + cookie_ + "; Path=/; HttpOnly; SameSite=Strict");
    // Status 303 makes the browser fetch the list with GET, so that reloading it does not send the
    // token again.
    res.set_redirect("/", 303);
  });

  // The routes for the list, an order and /latest do not catch the store's errors; they arrive
  // here and become a page with status 503.
  server_->set_exception_handler([](const Request&, Response& res, std::exception_ptr error) {
    std::string why = "unknown error";
    try {
      std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {}
    html(res, 503, renderMessagePage("The order store cannot be read", why));
  });
  server_->set_error_handler([](const Request&, Response& res) {
    // Answers that a handler already gave a body, such as the sign-in form with 401, are left as
    // they are.
    if (!res.body.empty() || res.status < 400) return;
    html(res, res.status,
         renderMessagePage(
             res.status == 404 ? "Not found" : "Cannot answer",
             res.status == 404 ? "There is no page at this address." : "The request could not be answered."));
  });
}

// Without a file the token stays empty, and the constructor then accepts only a loopback address.
std::unique_ptr<InboxServer> startInbox(OrderStore& store, const std::string& address, const std::string& tokenFile) {
  std::string token;
  if (!tokenFile.empty()) token = readTokenFile(tokenFile);
  return std::make_unique<InboxServer>(store, address, std::move(token));
}

}  // namespace nebhost
