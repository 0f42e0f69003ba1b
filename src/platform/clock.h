#pragma once
#include <cstdint>

// The seam to time: a monotonic count, the time of day and sleeping, on one
// global instance.
//
// Principles of operation: the program measures time only through
// systemClock(), so that the same code runs in real time and, in the tests,
// on a virtual clock that moves only when the program waits or sleeps. Time
// that the PC counted in timer ticks (18.2 a second) is converted here.
//
//   systemClock()    the clock in use; setClock(c) puts c in use
//   monotonicMs      milliseconds on a monotonic clock, for intervals
//   msSinceMidnight  the local time of day in milliseconds, which may jump
//   sleepMs          blocks for a number of milliseconds
//   ticksToMs        how long a count of timer ticks lasts

// About 18.2 timer ticks a second, as the PC's timer counted.
inline constexpr double kTicksPerSecond = 18.2;

// The real clock is steady_clock and the time of day; the test clock is
// virtual and advances only when the program waits.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic clock (arbitrary origin).
  virtual std::int64_t monotonicMs() = 0;
  // Milliseconds since local midnight on the real-time clock (the time of
  // day, which may jump when the clock is set; 0 to 86'399'999).
  virtual std::int64_t msSinceMidnight() = 0;
  // Blocks for ms milliseconds (never spins).
  virtual void sleepMs(int ms) = 0;
};

Clock& systemClock();
void setClock(Clock* c);

// Milliseconds that a count of timer ticks lasts.
constexpr int ticksToMs(std::uint32_t ticks) {
  return static_cast<int>(static_cast<double>(ticks) * 1000.0 / kTicksPerSecond);
}
