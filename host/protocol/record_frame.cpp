#include "protocol/record_frame.h"

#include <algorithm>
#include <cctype>

namespace nebhost {

namespace {

constexpr std::size_t prefixLength = recordPrefixLength, headerLength = recordHeaderLength;

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

bool knownCode(std::string_view code) {
  if (code.size() != 4 || code[0] != '0' || code[2] != '0') return false;
  const char group = code[1], item = code[3];
  switch (group) {
    case '1':
    case '2':
    case '4': return item >= '0' && item <= '4';
    case '3': return item >= '1' && item <= '5';
    default: return false;
  }
}

// Whether a record of `code` as the order program sends it can be `length` long: the
// addresses and the order lines have fixed widths, the choice records the width of one
// of their list's texts.
bool lengthFitsCode(std::string_view code, std::size_t length) {
  switch (code[1]) {
    case '1':
    case '2': return length == headerLength + 30;
    case '4': return length == headerLength + 39;
    default: break;
  }
  switch (code[3]) {
    case '1': return length == headerLength + 24 || length == headerLength + 22 || length == headerLength + 18;
    case '2': return length == headerLength + 13 || length == headerLength + 7 || length == headerLength + 9;
    case '3': return length == headerLength + 24;
    case '4': return length == headerLength + 5;
    default: return length == headerLength + 30;
  }
}

bool prefixIntact(std::string_view record) {
  return record.size() >= prefixLength && record.substr(0, 9) == "000000001" && record.substr(9, 7) == "0000018" &&
         allDigits(record.substr(16, 10)) && allDigits(record.substr(26, 2));
}

}  // namespace

std::uint8_t checkCharacter(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>((sum & 0xFFu) | 0x80u);
}

std::string frameFault(std::string_view frame) {
  if (frame.size() < headerLength + 1) return "short";
  const std::string_view record = frame.substr(0, frame.size() - 1);
  if (checkCharacter(record) != static_cast<std::uint8_t>(frame.back())) return "check";
  for (char c : record) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 32 || b == 127) return "control";
  }
  if (!prefixIntact(record)) return "prefix";
  const std::string_view code = record.substr(prefixLength, 4);
  if (!knownCode(code)) return "code";
  if (code[1] == '4' && (record.size() < headerLength + 2 || !allDigits(record.substr(record.size() - 2))))
    return "quantity";
  // The card field takes digits and separators only. A bit 7 flipped in a digit leaves
  // the check character as it was: refused, the caller offers the record again, instead
  // of an order with a wrong card number.
  if (code == "0303" && !std::all_of(record.begin() + headerLength, record.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '.' || c == '+';
      }))
    return "card";
  return "";
}

// The record code a frame's record shows, or "" when it cannot be trusted to be one:
// the prefix must be intact, since the rest of a frame that a noise DC1 broke off
// can come with a good check character (the lost part's bytes summing to a multiple
// of 128, as eight '0's do) and a card number's digits in the code's place. A frame
// whose check character did not match keeps it only with a known code and a length
// that fits it: a card frame that lost the last byte of its code reads as "030" and
// the number's first digit, which is another card code, but it is then a byte short
// of any record of that code.
std::string trustedCode(std::string_view record, bool checkOk) {
  if (record.size() < headerLength || !prefixIntact(record)) return "";
  const std::string_view code = record.substr(prefixLength, 4);
  if (!allDigits(code)) return "";
  if (checkOk || (knownCode(code) && lengthFitsCode(code, record.size()))) return std::string(code);
  return "";
}

}  // namespace nebhost
