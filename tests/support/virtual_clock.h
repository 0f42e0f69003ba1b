#pragma once
#include <cstdint>

#include "platform/clock.h"

// Time that passes only when the program waits, so that time-outs of seconds
// run in microseconds and always alike.
class VirtualClock final : public Clock {
 public:
  std::int64_t monotonicMs() override { return nowMs; }
  std::int32_t secondsSinceMidnight() override {
    return static_cast<std::int32_t>(((midnightOffsetMs + nowMs) / 1000) % 86400);
  }
  void sleepMs(int ms) override {
    if (ms > 0) nowMs += ms;
  }
  void advance(std::int64_t ms) { nowMs += ms; }

  std::int64_t nowMs = 0;
  // Where in the day virtual time 0 falls (for pauses that span midnight).
  std::int64_t midnightOffsetMs = 12LL * 3600 * 1000;
};
