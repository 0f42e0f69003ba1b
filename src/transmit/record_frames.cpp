/*
 * Turns the fields of an order into the pieces of its records, and a finished record into the
 * bytes sent. Cutting and padding hold the prefix at a fixed width. The frame comes last, since
 * its check character covers the whole record.
 */
#include "transmit/record_frames.h"

#include <array>

#include "serial/com_driver.h"

namespace {

// Keeps the last two digits and wraps negatives: 107 gives "07", -5 gives "95".
std::string twoDigits(int value) {
  value %= 100;
  if (value < 0) value += 100;
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string choiceText(const std::array<const char*, 3>& texts, std::int16_t n) {
  if (n >= 1 && n <= 3) return texts[static_cast<std::size_t>(n - 1)];
  return std::to_string(n) + ":";
}

}  // namespace

std::string recordPrefix(const OrderRecord& record) {
  std::string_view phone = record.soldTo.phone.view();
  auto part = [&](std::size_t from, std::size_t length) {
    std::string s(from < phone.size() ? phone.substr(from, length) : std::string_view{});
    s.resize(length, ' ');  // a short phone line keeps the prefix at its width
    return s;
  };
  // Nine, seven, ten and two characters make 28; "555-123-4567" gives 5551234567, as positions 3
  // and 7 are skipped.
  return "000000001" + std::string("0000018") + part(0, 3) + part(4, 3) + part(8, 4) + twoDigits(record.transmitSeq);
}

std::string shipViaText(std::int16_t shipVia) {
  return choiceText({"1: United Parcel Service", "2: U.S. Postal Service", "3: Federal Express"}, shipVia);
}

std::string paymentMethodText(std::int16_t paymentMethod) {
  return choiceText({"1: MasterCard", "2: Visa", "3: C.O.D."}, paymentMethod);
}

std::string orderLineData(const OrderLine& line) {
  return std::string(line.isbn.view()) + std::string(line.title.view()) + twoDigits(line.qty + 100);
}

std::string recordFrame(std::string_view record) {
  std::string frame(record);
  frame += static_cast<char>(comChecksum(frame.c_str()));
  frame += "\r\n";
  return frame;
}
