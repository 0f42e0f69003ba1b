#pragma once
#include <cctype>
#include <string>
#include <string_view>

// Names of the cases of a parameterised test, as ctest shows them
// (Suite/Test/<name>): letters, digits and underscores only.

// A description in words as one name: "Down from stored" gives
// "DownFromStored"; what cannot stand in a name is dropped.
inline std::string caseName(std::string_view text) {
  std::string out;
  bool wordStart = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 || u >= 0x80) {
      wordStart = true;
      continue;
    }
    out.push_back(wordStart ? static_cast<char>(std::toupper(u)) : c);
    wordStart = false;
  }
  return out;
}

// A number in a name: "12", or "Minus12" below zero.
inline std::string caseNumber(long long n) { return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n); }
