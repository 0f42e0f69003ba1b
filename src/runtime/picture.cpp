#include "runtime/picture.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The letters whose capital code page 437 has besides a-z: é ü ñ ç ä ö å æ.
// The others (á, ó, ß, ...) have no capital there and stay as they are.
// clang-format off
constexpr struct {
  unsigned char small, capital;
} kCp437Capitals[] = {
    {0x82, 0x90}, {0x81, 0x9A}, {0xA4, 0xA5}, {0x87, 0x80},
    {0x84, 0x8E}, {0x94, 0x99}, {0x86, 0x8F}, {0x91, 0x92},
};
// clang-format on

char upperCase(char ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 'a' + 'A');
  for (const auto& pair : kCp437Capitals) {
    if (static_cast<unsigned char>(ch) == pair.small) return static_cast<char>(pair.capital);
  }
  return ch;
}

}  // namespace

bool isEditPosition(FieldKind kind, char pictureChar) {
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
  for (; i < compact.size() && compact[i] >= '0' && compact[i] <= '9'; ++i)
    magnitude = std::min(kLimit, magnitude * 10 + (compact[i] - '0'));
  const std::int32_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}
