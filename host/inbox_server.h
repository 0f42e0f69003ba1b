#pragma once
// The seller's inbox: a small read-only web application over the order store,
// served by its own threads beside the lines (or alone on a database).
//
//   /                  the orders, newest first, a page at a time; ?status= ?since= ?until= ?before=
//   /order/ACK         one order: addresses, lines, the records of its call
//   /orders.csv        the orders of the list's filters as CSV, one row per order line
//   /latest            the newest order's id for the list's filters (the page's script polls it)
//   /inbox.js          that script
//   /login             the token form (when the inbox has a token)
//
// With a token, a request needs `Authorization: Bearer TOKEN` or the session cookie that
// a right token gives (POST /login, or ?token=TOKEN on any address, which then redirects
// to the same address without it). Without a token the inbox is bound to loopback only and
// answers only requests addressed to a loopback name, so that a web page elsewhere cannot
// reach it through a name of its own that points at this machine.

#include <memory>
#include <string>
#include <thread>

#include "order_store.h"

namespace httplib {
class Server;
}

namespace nebhost {

class InboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether every address `host` names is a loopback address (127.0.0.0/8, ::1).
bool isLoopbackHost(const std::string& host);

class InboxServer {
 public:
  // Binds `address`, [HOST:]PORT (HOST defaults to 127.0.0.1; port 0 takes a free one), and
  // starts serving. An empty `token` is allowed only on loopback. Throws InboxError.
  InboxServer(OrderStore& store, const std::string& address, std::string token);
  ~InboxServer();
  InboxServer(const InboxServer&) = delete;
  InboxServer& operator=(const InboxServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:8080/"
  std::string url() const;

 private:
  void routes();

  OrderStore& store_;
  std::string host_;
  std::string token_;
  std::string cookie_;  // the session cookie's value: derived from the token, not the token
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// Reads the token file (when given) and starts the inbox; refuses an address beyond
// loopback without a token file. Throws InboxError (or InboxTokenError).
std::unique_ptr<InboxServer> startInbox(OrderStore& store, const std::string& address, const std::string& tokenFile);

}  // namespace nebhost
