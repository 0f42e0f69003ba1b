#pragma once
#include <chrono>
#include <thread>

// Whether `condition` holds within `limit`, asked every millisecond: for a
// real-time test that needs something to have happened in another thread or
// process before it goes on, instead of a sleep that hopes it has.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
