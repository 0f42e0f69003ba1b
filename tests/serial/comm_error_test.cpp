/*
 * Checks commErrorText twice: codes 0 to 15 against a table of exact texts, then the whole 16-bit
 * range for length and for the fallback text.
 */
#include "serial/comm_error.h"

#include <gtest/gtest.h>

namespace {

TEST(CommErrorText, EveryCodeHasItsText) {
  // clang-format off
  const char* expected[16] = {
      "No Error",          "COM Port Not Initialized", "Clear To Send False", "Data Set Ready False",
      "Carrier Detect False", "Data Overrun",          "Parity Error",        "Framing Error",
      "Time Out",          "Unknown Error",            "Invalid Port Number", "Invalid Baud Rate",
      "Invalid Parity Mode", "Invalid Word Size",      "Invalid Stop Bits",   "Data Waiting",
  };
  // clang-format on
  for (std::uint16_t code = 0; code < 16; ++code) EXPECT_EQ(commErrorText(code), expected[code]) << code;
}

TEST(CommErrorText, EveryOtherValueIsUnknownAndEveryTextFitsAnAlertLine) {
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end the
  // loop.
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    std::string text = commErrorText(static_cast<std::uint16_t>(v));
    // The longest text, "COM Port Not Initialized", is exactly 24 characters.
    EXPECT_LE(text.size(), 24u) << v;
    if (v >= 16) {
      ASSERT_EQ(text, "Unknown Error") << v;
    }
  }
  // A negative code reads as a large unsigned one.
  EXPECT_EQ(commErrorText(static_cast<std::uint16_t>(-1)), "Unknown Error");
}

}  // namespace
