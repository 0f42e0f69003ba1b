#include "platform/ending_signal.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/signal_wake.h"

namespace {

volatile sig_atomic_t noted = 0;
volatile sig_atomic_t routeSet = 0;
bool underway = false;
EndingRoute route = nullptr;

}  // namespace

void setEndingRoute(EndingRoute r) {
  routeSet = 0;
  route = r;
  if (r == nullptr) return;
  openSignalWake();
  routeSet = 1;
}

bool noteEndingSignal(int sig) {
  if (routeSet == 0) return false;
  if (noted == 0) noted = sig;
  wakeFromSignal();
  return true;
}

int endingSignal() { return noted; }

bool endingUnderway() { return underway; }

void serviceEndingSignal() {
  if (noted == 0 || underway || route == nullptr) return;
  underway = true;
  route(noted);
}

void endBySignal(int sig) {
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void resetEndingSignal() {
  routeSet = 0;
  route = nullptr;
  noted = 0;
  underway = false;
}
