#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

class RealClock final : public Clock {
 public:
  std::int64_t monotonicMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::int32_t secondsSinceMidnight() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  }
  void sleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

RealClock realClock;
Clock* current = &realClock;

}  // namespace

Clock& systemClock() { return *current; }
void setClock(Clock* c) { current = c != nullptr ? c : &realClock; }
