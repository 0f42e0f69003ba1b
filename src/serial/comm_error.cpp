/*
 * Turns a driver result into its text by using the value as the index into a table. The entries
 * must stay in the order of the codes, as an insertion would shift every later text.
 */
#include "serial/comm_error.h"

#include <array>

namespace {

// clang-format off
constexpr std::array<const char*, 16> kTexts = {
    "No Error",           "COM Port Not Initialized", "Clear To Send False", "Data Set Ready False",
    "Carrier Detect False", "Data Overrun",           "Parity Error",        "Framing Error",
    "Time Out",           "Unknown Error",            "Invalid Port Number", "Invalid Baud Rate",
    "Invalid Parity Mode", "Invalid Word Size",       "Invalid Stop Bits",   "Data Waiting",
};
// clang-format on

}  // namespace

std::string commErrorText(std::uint16_t value) { return value < kTexts.size() ? kTexts[value] : "Unknown Error"; }
