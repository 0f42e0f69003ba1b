#pragma once
// The seller's inbox: a small read-only web application over the order store,
// served by its own threads beside the lines (or alone on a database).
//
//   /                  the orders, newest first, a page at a time; ?status= ?since= ?until= ?before=
//   /order/ACK         one order: addresses, lines, the records of its call
//   /orders.csv        the orders of the list's filters as CSV, one row per order line
//   /orders.json       the same orders as JSON, an array of orders (as nebhost --json)
//   /healthz           200 when the store answers a read and the lines listen, else 503
//   /metrics           the host's figures in the Prometheus text format
//   /latest            the newest order's id for the list's filters (the page's script polls it)
//   /inbox.js          that script
//   /login             the token form (when the inbox has a token)
//
//   /logout            ends the session (POST)
//
// With a token, a request needs `Authorization: Bearer TOKEN` or the cookie of a session
// that a right token opened (POST /login, or ?token=TOKEN on any address, which then
// redirects to the same address without it): each sign-in its own random session, good for
// eight hours or until /logout. Wrong tokens are logged and slowed down per peer address
// (sign_in_throttle). Without a token the inbox is bound to loopback only and answers only
// requests addressed to a loopback name, so that a web page elsewhere cannot reach it
// through a name of its own that points at this machine. The connections are taken and
// each request read whole, within bounds of time and size, by host/inbox/http_guard before the
// router sees it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "inbox/http_guard.h"
#include "inbox/inbox_sessions.h"
#include "inbox/sign_in_throttle.h"
#include "line/line_metrics.h"
#include "store/order_store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nebhost {

class InboxRouter;

struct InboxOptions {
  std::function<void(const std::string&)> notes;  // the inbox's log lines (wrong tokens)
  const LineMetrics* lines = nullptr;             // the host's lines, when it serves any
  int freeTries = SignInThrottle::defaultFreeTries;
  HttpGuardOptions guard;
};

class InboxServer {
 public:
  // Binds `address`, [HOST:]PORT (HOST defaults to 127.0.0.1; port 0 takes a free one), and
  // starts serving. An empty `token` is allowed only on loopback.
  static common::Result<std::unique_ptr<InboxServer>> start(OrderStore& store, const std::string& address,
                                                            std::string token, InboxOptions options = {});
  ~InboxServer();
  InboxServer(const InboxServer&) = delete;
  InboxServer& operator=(const InboxServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:8080/"
  std::string url() const;

 private:
  InboxServer(OrderStore& store, std::string token, InboxOptions options);
  common::Result<> listen(const std::string& address);
  // The routes: the address each member below answers, as the table above lists them.
  void routes();
  bool answeredBeforeRouting(const httplib::Request& req, httplib::Response& res);
  void orderList(const httplib::Request& req, httplib::Response& res);
  void orderPage(const httplib::Request& req, httplib::Response& res);
  void latestOrder(const httplib::Request& req, httplib::Response& res);
  void health(httplib::Response& res);
  void metrics(httplib::Response& res);
  void loginPage(httplib::Response& res) const;
  void logIn(const httplib::Request& req, httplib::Response& res);
  void logOut(const httplib::Request& req, httplib::Response& res);
  // Whether `given` is the token, for a request that tries one: a wrong one is counted
  // against the peer and logged, and a peer that must wait is not heard; else the answer
  // is written into `res`.
  bool tokenTried(const httplib::Request& req, std::string_view given, httplib::Response& res);
  // A new session, its cookie set on `res`.
  void signIn(httplib::Response& res);
  void note(const std::string& text) const;
  // Whether the store answers a read of its newest order, or why not.
  common::Result<> storeAnswers();
  // A page of a signed-in inbox, with the sign-out button in its header.
  std::string withSignOut(std::string page) const;

  OrderStore& store_;
  std::string host_;
  std::string token_;
  InboxOptions options_;
  SignInThrottle throttle_;
  InboxSessions sessions_;
  int port_ = 0;
  std::unique_ptr<InboxRouter> server_;
  std::unique_ptr<HttpGuard> guard_;
};

// Reads the token file (when given) and starts the inbox; refuses an address beyond
// loopback without a token file.
common::Result<std::unique_ptr<InboxServer>> startInbox(OrderStore& store, const std::string& address,
                                                        const std::string& tokenFile, InboxOptions options = {});

}  // namespace nebhost
