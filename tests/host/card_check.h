#pragma once
// How many digits of a card number a text still shows: the longest piece of
// the number's digits found in one run of the text's digits (the card field's
// separators, blank, '-', '.' and '+', and noise bytes, control bytes, DEL and
// 128 up, between them skipped). Shared by the tests and the host-line fuzz
// target.

#include <string>
#include <string_view>

namespace hosttest {

inline std::string digitsOf(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// The check is not the code under test: under a fuzzer it is kept out of the coverage
// (its compares, instrumented, cost more than the host's own work), and it calls no
// library code, which an unoptimised build does not inline.
#if defined(__clang__)
#define NEB_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NEB_NO_COVERAGE
#endif

NEB_NO_COVERAGE inline std::size_t cardDigitsShown(std::string_view text, std::string_view cardNumber) {
  constexpr std::size_t most = 32;
  char card[most];
  std::size_t n = 0;
  for (const char c : cardNumber)
    if (c >= '0' && c <= '9' && n < most) card[n++] = c;
  // ending[j]: the length of the longest piece of the run so far that ends with the card's
  // j-th digit (the longest common substring, one row at a time).
  std::size_t ending[most + 1] = {};
  std::size_t best = 0;
  bool inRun = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; p != end; ++p) {
    const char c = *p;
    if (c < '0' || c > '9') {
      const auto b = static_cast<unsigned char>(c);
      const bool joins = c == ' ' || c == '-' || c == '.' || c == '+' || b < 32 || b >= 127;
      if (inRun && !joins) {
        for (std::size_t j = 0; j <= n; ++j) ending[j] = 0;
        inRun = false;
      }
      continue;
    }
    inRun = true;
    for (std::size_t j = n; j > 0; --j) {
      ending[j] = card[j - 1] == c ? ending[j - 1] + 1 : 0;
      if (ending[j] > best) best = ending[j];
    }
  }
  return best;
}

}  // namespace hosttest
