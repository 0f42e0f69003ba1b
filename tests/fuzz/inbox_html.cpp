// The inbox's pages with any texts in an order and its records: the markup is
// the same as with plain texts in their place (as many '<', '>', '"' and '\''
// and no more), and the page is valid UTF-8 without control characters but
// tab and line feed, so that nothing an order holds can open a tag, leave an
// attribute or confuse the browser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "inbox/inbox_pages.h"

namespace {

// The fuzzer's bytes cut into texts at 0x1F.
struct Texts {
  std::vector<std::string> parts;
  std::size_t next = 0;
  std::string take() { return next < parts.size() ? parts[next++] : std::string(); }
};

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t count(const std::string& s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

void checkUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      check(b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n'));
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    check(b >= 0xC2 && b <= 0xF4 && i + n <= s.size());
    for (std::size_t k = 1; k < n; ++k) check((static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80);
    i += n;
  }
}

void compare(const std::string& page, const std::string& plain) {
  for (char c : {'<', '>', '"', '\''}) check(count(page, c) == count(plain, c));
  checkUtf8(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Texts t;
  t.parts.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1F)
      t.parts.emplace_back();
    else
      t.parts.back() += static_cast<char>(data[i]);
  }
  nebhost::StoredOrder s;
  s.id = 42;
  s.callId = 7;
  s.ackNumber = t.take();
  s.receivedAt = t.take();
  s.status = t.take();
  s.repeatOf = t.take();
  nebhost::ReceivedOrder& o = s.order;
  o.account = t.take();
  for (auto& line : o.soldTo) line = t.take();
  for (auto& line : o.shipTo) line = t.take();
  o.shipVia = t.take();
  o.payment = t.take();
  o.hasCard = size % 2 == 1;
  o.cardNumber = t.take();
  o.cardExpiry = t.take();
  o.cardHolder = t.take();
  for (int i = 0; i < 2; ++i) o.lines.push_back({i + 1, t.take(), t.take(), i});
  std::vector<nebhost::StoredRecord> records(2);
  for (auto& r : records) {
    r.receivedAt = t.take();
    r.record.code = t.take();
    r.record.record = t.take();
    r.record.fault = t.take();
  }
  nebhost::InboxQuery q;
  q.since = t.take();
  q.until = t.take();

  // The same order with every text that is not empty made plain.
  auto plain = [](std::string& text) {
    if (!text.empty()) text = "x";
  };
  nebhost::StoredOrder p = s;
  for (auto* text : {&p.ackNumber, &p.receivedAt, &p.status, &p.repeatOf, &p.order.account, &p.order.shipVia,
                     &p.order.payment, &p.order.cardNumber, &p.order.cardExpiry, &p.order.cardHolder})
    plain(*text);
  for (auto& line : p.order.soldTo) plain(line);
  for (auto& line : p.order.shipTo) plain(line);
  for (auto& l : p.order.lines) plain(l.isbn), plain(l.title);
  std::vector<nebhost::StoredRecord> plainRecords = records;
  for (auto& r : plainRecords) plain(r.receivedAt), plain(r.record.code), plain(r.record.record), plain(r.record.fault);
  nebhost::InboxQuery pq = q;
  plain(pq.since);
  plain(pq.until);

  compare(nebhost::renderOrderPage(s, records), nebhost::renderOrderPage(p, plainRecords));
  compare(nebhost::renderOrderList(q, {s}, true, s.status), nebhost::renderOrderList(pq, {p}, true, p.status));
  return 0;
}
