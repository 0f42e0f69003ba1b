// The inbox's pages, in divisions:
//   Style and script   the pages' CSS and their one script, and the hash of the CSS for the CSP
//   Pieces             every text escaped (e), times, accounts, payments, addresses, the head and end of a page
//   The query          the filter form, the query read from a request and written back into a link
//   Pages              the order list, one order with its call's records, a message, the sign-in
//   Script and policy  the script served as a file, the content security policy that lets in only it and the CSS

#include "inbox/inbox_pages.h"

#include <openssl/evp.h>

#include "common/cp437.h"
#include "inbox/html.h"
#include "store/order_report.h"

namespace nebhost {

namespace {

// Style and script: the pages' CSS and their one script, and the hash of the CSS for the CSP.

// Small and responsive: a table on a wide screen, one card per order on a phone.
constexpr const char* style = R"css(
:root{color-scheme:light dark;--line:#8884;--muted:#777}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,sans-serif}
header,main{padding:.5rem 1rem;max-width:72rem;margin:auto}
header{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:baseline;border-bottom:1px solid var(--line)}
h1{font-size:1.3rem;margin:0}h2{font-size:1.1rem;margin:1.2rem 0 .4rem}
a{color:inherit}
form.filters{display:flex;flex-wrap:wrap;gap:.5rem;align-items:end;margin:.5rem 0}
label{display:flex;flex-direction:column;font-size:.85rem}
input,select,button{font:inherit;padding:.2rem .4rem}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:.35rem .5rem;border-bottom:1px solid var(--line)}
th{font-size:.85rem}
.num{white-space:nowrap;font-variant-numeric:tabular-nums}
.status{font-weight:600}.status-cancelled{text-decoration:line-through}
.muted,.note{color:var(--muted);font-size:.85rem}
.error{border:1px solid #c33;padding:.4rem .6rem;margin:.5rem 0}
.pager{margin:1rem 0;display:flex;gap:1rem}
.cols{display:grid;grid-template-columns:repeat(auto-fit,minmax(15rem,1fr));gap:0 1.5rem}
address{font-style:normal;white-space:pre-line}
dl{display:grid;grid-template-columns:auto 1fr;gap:.2rem 1rem;margin:0}dt{color:var(--muted)}dd{margin:0}
code{word-break:break-all}
@media (max-width:40rem){
 table.orders thead{display:none}
 table.orders tr{display:block;border-bottom:1px solid var(--line);padding:.4rem 0}
 table.orders td{display:block;border:0;padding:.1rem 0}
 table.orders td::before{content:attr(data-label) ": ";color:var(--muted);font-size:.85rem}
 .wide{overflow-x:auto}
}
)css";

constexpr const char* script = R"js('use strict';
(function () {
  var body = document.body;
  var poll = body.getAttribute('data-poll');
  var newest = body.getAttribute('data-newest');
  if (!poll || !window.fetch) return;
  function later(ms) { setTimeout(check, ms); }
  function check() {
    fetch(poll, {credentials: 'same-origin', cache: 'no-store'})
      .then(function (r) { return r.ok ? r.text() : null; })
      .then(function (t) {
        if (t !== null && t.trim() !== newest) location.reload(); else later(5000);
      }, function () { later(15000); });
  }
  later(5000);
})();
)js";

std::string base64Sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Pieces: every text escaped (e), times, accounts, payments, addresses, the head and end of a page.

std::string e(std::string_view text) { return htmlEscape(text); }

// 2024-05-01T12:34:56.789Z -> 2024-05-01 12:34:56
std::string shownTime(std::string_view iso) {
  std::string t(iso.substr(0, 19));
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

std::string pageHead(std::string_view title, std::string_view bodyAttributes, bool refresh) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>";
  out += e(title);
  out += " · NEB seller's inbox</title><style>";
  out += style;
  out += "</style>";
  // Without the script, the newest page still refreshes itself now and then.
  if (refresh) out += "<noscript><meta http-equiv=\"refresh\" content=\"30\"></noscript>";
  out += "</head><body";
  out += bodyAttributes;
  out += "><header><h1><a href=\"/\">Orders received</a></h1></header><main>";
  return out;
}

std::string pageEnd(bool withScript) {
  return withScript ? "</main><script src=\"/inbox.js\"></script></body></html>\n" : "</main></body></html>\n";
}

std::string accountText(std::string_view digits) {
  if (digits.size() != 10) return std::string(digits);
  return std::string(digits.substr(0, 3)) + "-" + std::string(digits.substr(3, 3)) + "-" +
         std::string(digits.substr(6));
}

std::string paymentText(const ReceivedOrder& o) {
  std::string text = e(splitChoice(o.payment).label);
  if (o.hasCard) text += "<br><span class=\"num\">" + e(o.cardNumber) + "</span>";
  return text;
}

std::string addressBlock(const std::array<std::string, 5>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return "<address>" + e(text) + "</address>";
}

// The query: the filter form, the query read from a request and written back into a link.

const char* const statuses[] = {"sent", "accepted", "cancelled"};

std::string filterForm(const InboxQuery& q) {
  std::string out = "<form class=\"filters\" method=\"get\" action=\"/\"><label>Status<select name=\"status\">";
  out += "<option value=\"\">any</option>";
  for (const char* s : statuses) {
    out += "<option value=\"" + std::string(s) + "\"" + (q.status == s ? " selected" : "") + ">" + s + "</option>";
  }
  out += "</select></label><label>Received from<input name=\"since\" placeholder=\"YYYY-MM-DD\" value=\"" + e(q.since) +
         "\"></label><label>Received to<input name=\"until\" placeholder=\"YYYY-MM-DD\" value=\"" + e(q.until) +
         "\"></label><button type=\"submit\">Show</button>";
  const std::string all = inboxQueryString(q, 0);
  out += "<a href=\"/orders.csv" + e(all) + "\">CSV</a><a href=\"/orders.json" + e(all) + "\">JSON</a></form>";
  return out;
}

}  // namespace

common::Result<> parseInboxQuery(const std::multimap<std::string, std::string>& params, InboxQuery& q) {
  auto value = [&](const char* name) {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  q = InboxQuery{};
  common::Result<> parsed;
  auto fail = [&](const std::string& why) {
    if (parsed) parsed = common::failure(why);  // the first fault is the one shown
  };
  const std::string status = value("status");
  if (!status.empty()) {
    bool known = false;
    for (const char* s : statuses) known = known || status == s;
    if (known) {
      q.status = status;
      q.filter.statuses = {status};
    } else {
      fail("The status must be sent, accepted or cancelled.");
    }
  }
  auto bound = [&](const char* name, bool upper, std::string& given, std::string& stored) {
    const std::string text = value(name);
    if (text.empty()) return;
    std::string t;
    if (reportTimeBound(text, upper, t)) {
      given = text;
      stored = t;
    } else {
      fail(std::string("The date must be YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC)."));
    }
  };
  bound("since", false, q.since, q.filter.since);
  bound("until", true, q.until, q.filter.until);
  const std::string before = value("before");
  if (!before.empty()) {
    std::int64_t n = 0;
    bool digits = before.size() <= 18;
    for (char c : before) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) n = n * 10 + (c - '0');
    }
    if (digits && n > 0) {
      q.before = n;
      q.filter.beforeId = n;
    } else {
      fail("The page is not a valid order number.");
    }
  }
  return parsed;
}

std::string inboxQueryString(const InboxQuery& q, std::int64_t before) {
  std::string out;
  auto add = [&](const char* name, const std::string& v) {
    if (v.empty()) return;
    out += out.empty() ? "?" : "&";
    out += name;
    out += '=';
    out += urlEncode(v);
  };
  add("status", q.status);
  add("since", q.since);
  add("until", q.until);
  if (before > 0) add("before", std::to_string(before));
  return out;
}

// Pages: the order list, one order with its call's records, a message, the sign-in.

std::string renderOrderList(const InboxQuery& q, const std::vector<StoredOrder>& orders, bool more,
                            std::string_view error) {
  const bool newest = q.before == 0;
  std::string attributes;
  if (newest && error.empty()) {
    // The script compares this with /latest for the same filters.
    const std::string latest = "/latest" + inboxQueryString(q, 0);
    attributes = " data-poll=\"" + e(latest) + "\" data-newest=\"" +
                 std::to_string(orders.empty() ? 0 : orders.front().id) + "\"";
  }
  std::string out = pageHead("Orders", attributes, newest);
  out += filterForm(q);
  if (!error.empty()) out += "<p class=\"error\" role=\"alert\">" + e(error) + "</p>";
  if (orders.empty()) {
    out += "<p id=\"none\">No orders" + std::string(q.before > 0 ? " further back" : "") +
           (q.filter.statuses.empty() && q.since.empty() && q.until.empty() ? "" : " match these filters") + ".</p>";
  } else {
    out +=
        "<table class=\"orders\"><thead><tr><th>Order</th><th>Received (UTC)</th><th>Status</th>"
        "<th>Buyer</th><th>Items</th><th>Payment</th></tr></thead><tbody>";
    for (const StoredOrder& s : orders) {
      const ReceivedOrder& o = s.order;
      out += "<tr id=\"order-" + std::to_string(s.id) + "\"><td data-label=\"Order\" class=\"num\"><a href=\"/order/" +
             urlEncode(s.ackNumber) + "\">" + e(s.ackNumber) + "</a>";
      if (!s.repeatOf.empty()) out += "<br><span class=\"note\">repeat of " + e(s.repeatOf) + "</span>";
      out += "</td><td data-label=\"Received\" class=\"num\">" + e(shownTime(s.receivedAt)) +
             "</td><td data-label=\"Status\"><span class=\"status status-" + e(s.status) + "\">" + e(s.status) +
             "</span></td><td data-label=\"Buyer\">" + e(o.soldTo[0]) + "<br><span class=\"muted\">" + e(o.soldTo[3]) +
             " · " + e(accountText(o.account)) + "</span></td><td data-label=\"Items\">";
      for (std::size_t i = 0; i < o.lines.size(); ++i) {
        if (i > 0) out += "<br>";
        out += std::to_string(o.lines[i].qty) + " × " + e(o.lines[i].title);
      }
      out += "</td><td data-label=\"Payment\">" + paymentText(o) + "</td></tr>";
    }
    out += "</tbody></table>";
  }
  out += "<nav class=\"pager\">";
  if (q.before > 0) out += "<a href=\"/" + e(inboxQueryString(q, 0)) + "\">Newest orders</a>";
  if (more && !orders.empty())
    out += "<a rel=\"next\" href=\"/" + e(inboxQueryString(q, orders.back().id)) + "\">Older orders</a>";
  out += "</nav>";
  if (newest) out += "<p class=\"note\">This page updates itself when an order arrives.</p>";
  out += pageEnd(newest && error.empty());
  return out;
}

std::string renderOrderPage(const StoredOrder& s, const std::vector<StoredRecord>& records) {
  const ReceivedOrder& o = s.order;
  std::string out = pageHead("Order " + s.ackNumber, "", false);
  out += "<h2>Order <span class=\"num\" id=\"ack\">" + e(s.ackNumber) + "</span></h2><dl>";
  auto item = [&](const char* term, const std::string& html) {
    out += "<dt>" + std::string(term) + "</dt><dd>" + html + "</dd>";
  };
  item("Received (UTC)", e(shownTime(s.receivedAt)));
  item("Status", "<span class=\"status status-" + e(s.status) + "\">" + e(s.status) + "</span>");
  if (!s.repeatOf.empty())
    item("Repeat of", "<a href=\"/order/" + urlEncode(s.repeatOf) + "\">" + e(s.repeatOf) + "</a>");
  item("Account", e(accountText(o.account)));
  item("Transmission", std::to_string(o.transmitSeq));
  item("Ship via", e(splitChoice(o.shipVia).label));
  item("Payment", e(splitChoice(o.payment).label));
  if (o.hasCard) {
    item("Card", "<span class=\"num\">" + e(o.cardNumber) + "</span>");
    item("Expires", e(o.cardExpiry));
    item("Card holder", e(o.cardHolder));
  }
  out += "</dl><div class=\"cols\"><section><h2>Sold to</h2>" + addressBlock(o.soldTo) +
         "</section><section><h2>Ship to</h2>" + addressBlock(o.shipTo) + "</section></div>";
  out +=
      "<h2>Lines</h2><div class=\"wide\"><table><thead><tr><th>#</th><th>ISBN</th><th>Title</th>"
      "<th>Qty</th></tr></thead><tbody>";
  for (const ReceivedLine& l : o.lines) {
    out += "<tr><td class=\"num\">" + std::to_string(l.lineNo) + "</td><td class=\"num\">" + e(l.isbn) + "</td><td>" +
           e(l.title) + "</td><td class=\"num\">" + std::to_string(l.qty) + "</td></tr>";
  }
  out += "</tbody></table></div><h2>Records of the call</h2>";
  if (records.empty()) {
    out += "<p>No records were logged for this call.</p>";
  } else {
    out +=
        "<div class=\"wide\"><table class=\"records\"><thead><tr><th>Time (UTC)</th><th>Code</th>"
        "<th>Record</th><th>Check</th><th>Answer</th></tr></thead><tbody>";
    for (const StoredRecord& r : records) {
      const ReceivedRecord& rec = r.record;
      std::string check = rec.checkChar < 0 ? "none" : std::to_string(rec.checkChar);
      if (rec.checkChar >= 0 && !rec.checkOk) check += " (wrong)";
      out += "<tr><td class=\"num\">" + e(shownTime(r.receivedAt)) + "</td><td class=\"num\">" +
             e(common::cp437ToUtf8(rec.code)) + "</td><td><code>" + e(common::cp437ToUtf8(rec.record)) +
             "</code></td><td class=\"num\">" + check + "</td><td>" + (rec.accepted ? "ACK" : "NAK") +
             (rec.fault.empty() ? "" : ": " + e(rec.fault)) + "</td></tr>";
    }
    out += "</tbody></table></div>";
  }
  out += pageEnd(false);
  return out;
}

std::string renderMessagePage(std::string_view title, std::string_view message) {
  return pageHead(title, "", false) + "<h2>" + e(title) + "</h2><p>" + e(message) + "</p><p><a href=\"/\">" +
         "All orders</a></p>" + pageEnd(false);
}

std::string renderLoginPage(bool failed) {
  std::string out = pageHead("Sign in", "", false);
  out += "<h2>Sign in</h2>";
  if (failed) out += "<p class=\"error\" role=\"alert\">That token is not the inbox's token.</p>";
  out +=
      "<p>This inbox asks for the token in the host's token file.</p>"
      "<form method=\"post\" action=\"/login\"><label>Token<input type=\"password\" name=\"token\" "
      "autocomplete=\"current-password\" required></label> <button type=\"submit\">Sign in</button></form>";
  out += pageEnd(false);
  return out;
}

// Script and policy: the script served as a file, the content security policy that lets in only it and the CSS.

const std::string& inboxScript() {
  static const std::string text = script;
  return text;
}

const std::string& contentSecurityPolicy() {
  static const std::string policy = "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'sha256-" +
                                    base64Sha256(style) +
                                    "'; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace nebhost
