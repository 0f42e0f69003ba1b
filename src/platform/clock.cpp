#include "platform/clock.h"

#include <time.h>
#include <chrono>
#include <ctime>

#include "platform/deadline_wait.h"

namespace {

class RealClock final : public Clock {
 public:
  std::int64_t monotonicMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::int64_t msSinceMidnight() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return seconds * 1000 + now.tv_nsec / 1'000'000;
  }
  // Ends early only for a signal that ends the program (its route runs).
  void sleepMs(int ms) override {
    if (ms > 0) sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  }
};

RealClock realClock;
Clock* current = &realClock;

}  // namespace

Clock& systemClock() { return *current; }
// The caller keeps ownership, so c must outlive its use; null restores the real clock.
void setClock(Clock* c) { current = c != nullptr ? c : &realClock; }
