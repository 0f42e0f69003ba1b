#include "transmit/completeness_check.h"

#include <string_view>

#include "order/order_record.h"
#include "transmit/call_keys.h"

namespace {

// Characters left once every blank and tab is taken out.
int countNonBlank(std::string_view text) {
  int n = 0;
  for (char c : text)
    if (c != ' ' && c != '\t') ++n;
  return n;
}

// The first two characters as a decimal number; blanks read as nothing, so
// "  " gives 0, " 5" and "5 " give 5, and a non-digit ends the number.
int expiryMonth(std::string_view expiry) {
  std::string_view two = expiry.substr(0, 2);
  std::size_t i = 0;
  while (i < two.size() && two[i] == ' ') ++i;
  int value = 0;
  for (; i < two.size() && two[i] >= '0' && two[i] <= '9'; ++i) value = value * 10 + (two[i] - '0');
  return value;
}

bool yearMissing(std::string_view expiry) {
  return expiry.size() >= 2 && expiry[expiry.size() - 2] == ' ' && expiry[expiry.size() - 1] == ' ';
}

bool addressIncomplete(const AddressBlock& b) {
  return b.name.beginsWithTwoBlanks() || b.address1.beginsWithTwoBlanks() || b.cityStZip.beginsWithTwoBlanks();
}

bool cardIncomplete(const CardEntry& card) {
  int month = expiryMonth(card.cardExpiry.view());
  return countNonBlank(card.cardNumber.view()) < 12 || month < 1 || month > 12 || yearMissing(card.cardExpiry.view()) ||
         card.cardHolder.beginsWithTwoBlanks();
}

}  // namespace

bool checkOrderComplete() {
  bool complete = true;
  // Also what the alert says when nothing at all is ordered.
  const char* line1 = "Order selections information is incomplete";
  const char* line2 = "ISBN number and quantity are required";
  auto fail = [&](const char* a, const char* b) {
    complete = false;
    line1 = a;
    line2 = b;
  };

  if (addressIncomplete(order.soldTo) || countNonBlank(order.soldTo.phone.view()) < 12)
    fail("Sold To information is incomplete", "Name, address and phone number required");
  if (addressIncomplete(order.shipTo)) fail("Ship To information is incomplete", "Name and address required");

  int method = order.payment.paymentMethod;
  if ((method == 1 || method == 2) && complete) {
    if (cardIncomplete(order.payment.cards[static_cast<std::size_t>(method - 1)]))
      fail("Credit Card information is incomplete", "Card number, Name and expiration date are required");
  }

  // A quantity outside 0..99 comes only from a damaged file (the form takes
  // two digits): it fails its line and adds nothing, so that +5 and -5 cannot
  // cancel out, and 100 or more cannot go out as its last two digits.
  int total = 0;
  for (const OrderLine& line : order.lines) {
    const bool qtyValid = line.qty >= 0 && line.qty <= 99;
    if (qtyValid) total += line.qty;
    if (!qtyValid || (line.isbn.beginsWithTwoBlanks() && line.qty > 0))
      fail("Order selections information is incomplete", "ISBN number and quantity are required");
  }

  if (complete && total != 0) return true;
  showCallAlert({line1, line2});
  return false;
}
