#pragma once
#include <poll.h>

#include <chrono>

#include "platform/ending_signal.h"

// Waits counted against a deadline on the monotonic clock.

// Milliseconds to the deadline for poll, rounded up so that a wait never ends
// early; 0 once it has passed.
inline int msLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Blocks until the deadline (in poll, so it never spins). A signal that ends
// the program (which interrupts the poll) runs its ending route from here;
// once that runs, the wait ends at once. The signals' wake-up pipe is left to
// the waits that look at why they woke.
inline void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  for (int ms = msLeft(deadline); ms > 0 && !endingUnderway(); ms = msLeft(deadline)) {
    serviceEndingSignal();
    ::poll(nullptr, 0, ms);
  }
}
