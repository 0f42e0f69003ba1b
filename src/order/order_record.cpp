/*
 * Holds the run's one order, resets it either to the defaults or to its start-of-run state, and
 * gives uniform access to address lines and card entries.
 */
#include "order/order_record.h"

OrderRecord order;

void setOrderDefaults(OrderRecord& r) {
  r = OrderRecord{};
  r.setup.comPort = 1;
  r.setup.baudChoice = 1;
  r.setup.accessCode.fillBlanks();
  r.setup.dialMode = 1;
  for (auto* line : addressLines(r.soldTo)) line->fillBlanks();
  for (auto* line : addressLines(r.shipTo)) line->fillBlanks();
  r.payment.shipVia = 1;
  r.payment.paymentMethod = 1;
  for (auto& card : r.payment.cards) {
    card.cardNumber.fillBlanks();
    card.cardExpiry.fillBlanks();
    card.cardHolder.fillBlanks();
  }
  for (auto& line : r.lines) {
    line.isbn.fillBlanks();
    line.title.fillBlanks();
    line.qty = 0;
  }
  r.ackNumber.fillBlanks();
  r.transmitSeq = 0;
}

void clearOrder(OrderRecord& r) { r = OrderRecord{}; }

std::array<AddressLine*, 5> addressLines(AddressBlock& b) {
  // The pointers lead into b itself, so writing through them changes the block, and they must not
  // outlive it.
  return {&b.name, &b.address1, &b.address2, &b.cityStZip, &b.phone};
}

std::array<const AddressLine*, 5> addressLines(const AddressBlock& b) {
  return {&b.name, &b.address1, &b.address2, &b.cityStZip, &b.phone};
}

CardEntry* cardEntryFor(PaymentInfo& payment, int method) {
  // Method 2 gives cards[1]; 0, as clearOrder leaves it, gives null.
  if (method == 1 || method == 2) return &payment.cards[static_cast<std::size_t>(method - 1)];
  return nullptr;
}
