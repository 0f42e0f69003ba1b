#pragma once
#include <cstdint>
#include <string>

// The result of every serial driver operation: 0 success, 1-15 below.
using CommError = std::uint16_t;

namespace comm {
inline constexpr CommError NoError = 0;
inline constexpr CommError NotInitialized = 1;
inline constexpr CommError ClearToSendFalse = 2;
inline constexpr CommError DataSetReadyFalse = 3;
inline constexpr CommError CarrierDetectFalse = 4;
inline constexpr CommError TimeOut = 8;
inline constexpr CommError InvalidPort = 10;
inline constexpr CommError InvalidBaud = 11;
inline constexpr CommError InvalidParity = 12;
inline constexpr CommError InvalidWordSize = 13;
inline constexpr CommError InvalidStopBits = 14;
inline constexpr CommError DataWaiting = 15;
}  // namespace comm

// The text of a value; every value outside 0..15 gives "Unknown Error".
std::string commErrorText(std::uint16_t value);
