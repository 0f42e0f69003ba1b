#pragma once
// How many digits of a card number a text still shows: the longest piece of
// the number's digits found in one run of the text's digits (blanks and dashes
// between them skipped). Shared by the tests and the host-line fuzz target.

#include <string>
#include <string_view>

namespace hosttest {

inline std::string digitsOf(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

inline std::size_t cardDigitsShown(std::string_view text, std::string_view cardNumber) {
  const std::string card = digitsOf(cardNumber);
  std::size_t best = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::string run;
    std::size_t j = i;
    while (j < text.size()) {
      if (text[j] >= '0' && text[j] <= '9') {
        run += text[j++];
        continue;
      }
      std::size_t k = j;
      while (k < text.size() && (text[k] == ' ' || text[k] == '-')) ++k;
      if (k == j || k >= text.size() || text[k] < '0' || text[k] > '9') break;
      j = k;
    }
    for (std::size_t len = card.size(); len > best; --len)
      for (std::size_t at = 0; at + len <= card.size(); ++at)
        if (run.find(card.substr(at, len)) != std::string::npos) {
          best = len;
          break;
        }
    i = j;
  }
  return best;
}

}  // namespace hosttest
