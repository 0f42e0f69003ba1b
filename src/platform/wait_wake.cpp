#include "platform/wait_wake.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/deadline_wait.h"
#include "platform/ending_signal.h"
#include "platform/signal_wake.h"

using std::chrono::steady_clock;

PollResult pollWithWake(int fd, short events, steady_clock::time_point deadline, const WaitWake& wake) {
  const steady_clock::time_point wakeAt = wake.withinMs >= 0
                                              ? steady_clock::now() + std::chrono::milliseconds(wake.withinMs)
                                              : steady_clock::time_point::max();
  for (;;) {
    // A signal that ends the program runs its route (which closes the line)
    // here, whichever wait took the signal's wake; once it runs, nothing is
    // waited for.
    serviceEndingSignal();
    if (endingUnderway()) return PollResult::TimedOut;
    const int ms = msLeft(std::min(deadline, wakeAt));
    // poll leaves out a negative descriptor.
    pollfd p[3] = {{fd, events, 0}, {ms > 0 && wake.signals ? signalWakeFd() : -1, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    const int n = ::poll(p, 3, ms);
    if (n < 0 && errno == EINTR) {
      serviceEndingSignal();
      if (wake.signals) return PollResult::Woken;  // a handler ran
      continue;
    }
    if (n < 0) return PollResult::Ready;
    if (p[0].revents != 0) return PollResult::Ready;
    if (p[1].revents != 0) {
      drainSignalWake();
      serviceEndingSignal();
      return PollResult::Woken;
    }
    if (p[2].revents != 0) return PollResult::Woken;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= deadline) return PollResult::TimedOut;
    if (now >= wakeAt) return PollResult::Woken;
  }
}

PollResult pollWatched(int fd, short events, steady_clock::time_point deadline, const WaitHook& hook) {
  for (;;) {
    const PollResult r = pollWithWake(fd, events, deadline, hook.wake ? hook.wake() : WaitWake{});
    if (r != PollResult::Woken) return r;
    if (hook.awake && hook.awake()) return PollResult::GaveUp;
    if (steady_clock::now() >= deadline) return PollResult::TimedOut;
  }
}
