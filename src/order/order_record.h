#pragma once
#include <array>
#include <cstdint>

#include "runtime/fixed_text.h"

using AddressLine = FixedText<30>;

struct SetupSettings {
  std::int16_t comPort = 0;
  std::int16_t baudChoice = 0;
  FixedText<4> accessCode;
  std::int16_t dialMode = 0;
};

struct AddressBlock {
  AddressLine name;
  AddressLine address1;
  AddressLine address2;
  AddressLine cityStZip;
  AddressLine phone;
};

struct CardEntry {
  FixedText<24> cardNumber;
  FixedText<5> cardExpiry;
  FixedText<30> cardHolder;
};

struct PaymentInfo {
  std::int16_t shipVia = 0;
  std::int16_t paymentMethod = 0;
  std::array<CardEntry, 2> cards;  // [0] MasterCard (1), [1] Visa (2)
};

struct OrderLine {
  FixedText<13> isbn;
  FixedText<24> title;
  std::int16_t qty = 0;
};

struct OrderRecord {
  SetupSettings setup;
  AddressBlock soldTo;
  AddressBlock shipTo;
  PaymentInfo payment;
  std::array<OrderLine, 5> lines;  // order lines 1 to 5
  FixedText<12> ackNumber;
  std::int16_t transmitSeq = 0;
};

// The one order of the run. Before readOrderFile every text is empty and every
// number 0.
extern OrderRecord order;

// The defaults: choices 1, texts blanks of full width, quantities and
// transmitSeq 0.
void setOrderDefaults(OrderRecord& record);
// Back to the start-of-run state: empty texts, zeros.
void clearOrder(OrderRecord& record);

// The five lines of an address block in their order (name .. phone).
std::array<AddressLine*, 5> addressLines(AddressBlock& block);
std::array<const AddressLine*, 5> addressLines(const AddressBlock& block);

// The card entry that a payment method names (1 MasterCard, 2 Visa), or null.
CardEntry* cardEntryFor(PaymentInfo& payment, int method);
