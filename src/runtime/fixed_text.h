#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

// A text field of fixed capacity in CP437 characters, held NUL-terminated in
// capacity + 1 bytes so that it always ends within its storage.
template <std::size_t N>
struct FixedText {
  static constexpr std::size_t capacity = N;
  char data[N + 1] = {};

  std::string_view view() const { return {data, ::strnlen(data, N)}; }
  std::size_t size() const { return ::strnlen(data, N); }
  void assign(std::string_view s) {
    std::size_t n = std::min(s.size(), N);
    if (n != 0) std::memcpy(data, s.data(), n);
    data[n] = '\0';
  }
  void fillBlanks() {
    std::memset(data, ' ', N);
    data[N] = '\0';
  }
  void clear() { data[0] = '\0'; }
  // The one emptiness test of the program: the first two characters are blanks.
  bool beginsWithTwoBlanks() const { return data[0] == ' ' && data[1] == ' '; }
  bool operator==(const FixedText& o) const { return view() == o.view(); }
};

// A text is blank when it begins with two blanks; a shorter text is not.
inline bool beginsWithTwoBlanks(std::string_view s) { return s.size() >= 2 && s[0] == ' ' && s[1] == ' '; }
