#pragma once
// The pages of the seller's inbox, as HTML texts: the list of orders with its
// filters, one order's page, and the small pages around them. Every text that
// came from an order or the line goes through htmlEscape.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/order_data.h"
#include "store/order_store.h"

namespace nebhost {

// Orders on one page of the list.
constexpr std::int64_t inboxPageSize = 50;

// What the address bar asks of the list: ?status=sent&since=2024-05-01&until=2024-05-31&before=42
struct InboxQuery {
  std::string status;        // "", "sent", "accepted" or "cancelled"
  std::string since, until;  // as given: YYYY-MM-DD[ HH:MM[:SS]] (UTC)
  std::int64_t before = 0;   // the page below this order id; 0: the newest
  OrderFilter filter;        // the store's filter for the above, without a limit
};

// Reads the query's parameters into `query` (unknown ones are ignored); fails, saying why, for
// one that is not valid, `query` then holding what was valid (the page shows it again).
common::Result<> parseInboxQuery(const std::multimap<std::string, std::string>& params, InboxQuery& query);

// The query's filters as an address's query part ("?status=sent&before=42"), with `before`
// in place of the query's own; "" when there is nothing to say.
std::string inboxQueryString(const InboxQuery& query, std::int64_t before);

// The list: `orders` is the page (newest first); `more` when older orders follow; `error`
// is shown above the list when not empty.
std::string renderOrderList(const InboxQuery& query, const std::vector<StoredOrder>& orders, bool more,
                            std::string_view error = {});
std::string renderOrderPage(const StoredOrder& order, const std::vector<StoredRecord>& records);
std::string renderMessagePage(std::string_view title, std::string_view message);
// The form that asks for the token; `failed` after a wrong one.
std::string renderLoginPage(bool failed);

// The page's script (served as /inbox.js): asks every few seconds for the newest order's id
// and reloads the list when it changed. The pages work without it.
const std::string& inboxScript();
// The header every page goes out with: no script but /inbox.js, no style but the page's own
// (by its hash), nothing from elsewhere, no framing.
const std::string& contentSecurityPolicy();

}  // namespace nebhost
