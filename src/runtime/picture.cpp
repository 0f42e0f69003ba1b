#include "runtime/picture.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The letters whose capital code page 437 has besides a-z: é ü ñ ç ä ö å æ.
// clang-format off
constexpr struct {
  unsigned char small, capital;
} kCp437Capitals[] = {
    {0x82, 0x90}, {0x81, 0x9A}, {0xA4, 0xA5}, {0x87, 0x80},
    {0x84, 0x8E}, {0x94, 0x99}, {0x86, 0x8F}, {0x91, 0x92},
};
// The accented small letters whose capital code page 437 lacks become the
// capital of their letter, as DOS's own upper-case table for the code page has
// it and as a capital the page lacks is typed (À as A): a field that is
// upper-cased holds no small letter. ß is also the page's Greek beta and stays.
constexpr struct {
  unsigned char small;
  char capital;
} kBareCapitals[] = {
    {0x83, 'A'}, {0x85, 'A'}, {0xA0, 'A'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'},
    {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0xA1, 'I'}, {0x93, 'O'}, {0x95, 'O'},
    {0xA2, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0xA3, 'U'}, {0x98, 'Y'},
};
// clang-format on

char upperCase(char ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 'a' + 'A');
  const auto byte = static_cast<unsigned char>(ch);
  for (const auto& pair : kCp437Capitals) {
    if (byte == pair.small) return static_cast<char>(pair.capital);
  }
  for (const auto& pair : kBareCapitals) {
    if (byte == pair.small) return pair.capital;
  }
  return ch;
}

}  // namespace

bool isEditPosition(FieldKind kind, char pictureChar) {
  // An integer field's picture supplies only its width; its characters are not looked at.
  if (kind == FieldKind::Integer) return true;
  return pictureChar == '!' || pictureChar == '9' || pictureChar == '#';
}

bool takesAnyCharacter(FieldKind kind, char pictureChar) { return kind == FieldKind::Text && pictureChar == '!'; }

std::optional<char> acceptKey(FieldKind kind, char pictureChar, KeyCode key) {
  if (key < 32 || key == 127 || key > 255) return std::nullopt;
  const char ch = static_cast<char>(static_cast<unsigned char>(key));
  const bool digit = ch >= '0' && ch <= '9';
  if (kind == FieldKind::Integer) {
    if (digit || ch == '-') return ch;
    return std::nullopt;
  }
  switch (pictureChar) {
    case '!': return upperCase(ch);
    case '9':
      if (digit) return ch;
      return std::nullopt;
    case '#':
      if (digit || ch == ' ' || ch == '.' || ch == '-' || ch == '+') return ch;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::string formatInteger(std::int16_t value, int width) {
  if (width <= 0) return {};
  std::string digits = std::to_string(value);
  const auto w = static_cast<std::size_t>(width);
  // Asterisks replace a number that would otherwise be cut: 100 in width 2 shows "**", while -5
  // just fits.
  if (digits.size() > w) return std::string(w, '*');
  return std::string(w - digits.size(), ' ') + digits;
}

std::int16_t parseInteger(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  std::size_t i = 0;
  bool negative = false;
  if (i < compact.size() && compact[i] == '-') {
    negative = true;
    ++i;
  }
  std::int32_t magnitude = 0;
  constexpr std::int32_t kLimit = 1 << 16;  // beyond any 16-bit value, so clamping stays exact
  // Stops at the first non-digit, so "5-3" gives 5 and a lone "-" gives 0. Capping at each digit
  // keeps the product far inside 32 bits; "-40000" ends as -32768.
  for (; i < compact.size() && compact[i] >= '0' && compact[i] <= '9'; ++i)
    magnitude = std::min(kLimit, magnitude * 10 + (compact[i] - '0'));
  const std::int32_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}
