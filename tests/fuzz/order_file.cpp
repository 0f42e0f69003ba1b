// Any bytes as an order file: every text ends within its capacity, and the
// record written back reads into the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "order/order_file.h"

namespace {
template <std::size_t N>
void checkText(const FixedText<N>& t) {
  if (::memchr(t.data, '\0', N + 1) == nullptr) std::abort();
}

void checkRecord(const OrderRecord& r) {
  checkText(r.setup.accessCode);
  for (const auto* block : {&r.soldTo, &r.shipTo})
    for (const auto* line : addressLines(*block)) checkText(*line);
  for (const auto& card : r.payment.cards) {
    checkText(card.cardNumber);
    checkText(card.cardExpiry);
    checkText(card.cardHolder);
  }
  for (const auto& line : r.lines) {
    checkText(line.isbn);
    checkText(line.title);
  }
  checkText(r.ackNumber);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OrderRecord record;
  bool whole = decodeOrderRecord({data, size}, record);
  if (whole != (size >= kOrderFileSize)) std::abort();
  checkRecord(record);
  OrderFileBytes bytes = encodeOrderRecord(record);
  OrderRecord again;
  if (!decodeOrderRecord(bytes, again)) std::abort();
  if (encodeOrderRecord(again) != bytes) std::abort();
  return 0;
}
