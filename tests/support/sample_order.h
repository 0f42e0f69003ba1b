#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "order/order_record.h"

// The sample order of the tests, the fuzz targets and the benchmarks.

// s blank-padded (or cut) to n characters.
inline std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Puts text into a field, blank-padded to its full width as the forms leave it.
template <std::size_t N>
void setPadded(FixedText<N>& field, std::string_view text) {
  field.fillBlanks();
  std::memcpy(field.data, text.data(), std::min(text.size(), N));
}

// A complete order as the forms leave it: every field at its full width.
inline void fillCompleteOrder(OrderRecord& r) {
  setOrderDefaults(r);
  setPadded(r.soldTo.name, "JOHN Q BUYER");
  setPadded(r.soldTo.address1, "12 MAIN STREET");
  setPadded(r.soldTo.address2, "SUITE 400");
  setPadded(r.soldTo.cityStZip, "SPRINGFIELD IL 62701");
  setPadded(r.soldTo.phone, "217-555-0123");
  setPadded(r.shipTo.name, "MARY RECEIVER");
  setPadded(r.shipTo.address1, "9 ELM ROAD");
  setPadded(r.shipTo.address2, "BUILDING C");
  setPadded(r.shipTo.cityStZip, "SHELBYVILLE IL 62565");
  setPadded(r.shipTo.phone, "217-555-0199");
  r.payment.shipVia = 1;
  r.payment.paymentMethod = 1;
  setPadded(r.payment.cards[0].cardNumber, "5412 3456 7890 1234");
  r.payment.cards[0].cardExpiry.assign("12/29");
  setPadded(r.payment.cards[0].cardHolder, "JOHN Q BUYER");
  r.lines[0].isbn.assign("0131103628   ");
  setPadded(r.lines[0].title, "THE C PROGRAMMING LANG");
  r.lines[0].qty = 2;
  r.lines[2].isbn.assign("0201633612   ");
  setPadded(r.lines[2].title, "DESIGN PATTERNS");
  r.lines[2].qty = 7;
}

// The order with the most records: the complete order with every order line
// filled (quantities 1, 2, ...).
inline void fillLargestOrder(OrderRecord& r) {
  fillCompleteOrder(r);
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    setPadded(r.lines[i].isbn, "0131103628");
    setPadded(r.lines[i].title, "THE C PROGRAMMING LANG");
    r.lines[i].qty = static_cast<std::int16_t>(i + 1);
  }
}
