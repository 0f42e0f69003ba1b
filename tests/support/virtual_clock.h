#pragma once
#include <cstdint>

#include "platform/clock.h"

// Time that passes only when the program waits, so that time-outs of seconds
// run in microseconds and always alike. The time of day runs with the
// monotonic time, from where in the day virtual time 0 falls, so a test can
// set the phase within a second; one jump of the time of day (the clock being
// set) can be scheduled.
class VirtualClock final : public Clock {
 public:
  static constexpr std::int64_t kDayMs = 86'400'000;

  std::int64_t monotonicMs() override { return nowMs; }
  std::int64_t msSinceMidnight() override {
    std::int64_t t = midnightOffsetMs + nowMs;
    if (todJumpAtMs >= 0 && nowMs >= todJumpAtMs) t += todJumpByMs;
    return ((t % kDayMs) + kDayMs) % kDayMs;
  }
  void sleepMs(int ms) override {
    if (ms > 0) nowMs += ms;
  }
  void advance(std::int64_t ms) { nowMs += ms; }
  // Makes the time of day read ms since midnight now.
  void setTimeOfDayMs(std::int64_t ms) { midnightOffsetMs = ms - nowMs; }
  // From virtual time atMs on, the time of day reads byMs later (earlier
  // when negative).
  void jumpTimeOfDay(std::int64_t atMs, std::int64_t byMs) {
    todJumpAtMs = atMs;
    todJumpByMs = byMs;
  }

  std::int64_t nowMs = 0;
  // Where in the day virtual time 0 falls: noon, at a second's boundary.
  std::int64_t midnightOffsetMs = 12LL * 3600 * 1000;
  std::int64_t todJumpAtMs = -1;
  std::int64_t todJumpByMs = 0;
};
