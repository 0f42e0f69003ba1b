#pragma once
#include <cstdint>

// Actions answered to a critical error.
inline constexpr std::uint16_t kActionIgnore = 0;
inline constexpr std::uint16_t kActionRetry = 1;
inline constexpr std::uint16_t kActionAbort = 2;
inline constexpr std::uint16_t kActionFail = 3;

// The dialog's text of an error code ("Drive Not Ready").
const char* criticalErrorText(std::uint16_t errorCode);

// Shows what failed and the allowed actions, returns the action picked.
std::uint16_t criticalErrorDialog(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                                  std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                                  std::uint16_t drive, std::uint16_t isDisk);
