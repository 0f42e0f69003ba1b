#include "line/host_signals.h"

#include <initializer_list>

namespace nebhost {

HostSignals::HostSignals() {
  sigemptyset(&taken_);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&taken_, s);
  pthread_sigmask(SIG_BLOCK, &taken_, &saved_);
  // A caller that hangs up while the host writes to it is a closed line, not a reason to end.
  signal(SIGPIPE, SIG_IGN);
}

HostSignals::~HostSignals() {
  // A signal that came after the last wait is taken here, not delivered once the mask is restored.
  const timespec now{0, 0};
  while (sigtimedwait(&taken_, nullptr, &now) > 0) {}
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

HostSignal HostSignals::wait() {
  for (;;) {
    const int s = sigwaitinfo(&taken_, nullptr);
    if (s == SIGHUP) return HostSignal::ReopenLog;
    if (s == SIGINT || s == SIGTERM) return HostSignal::Stop;
    // EINTR: a signal that is not ours (a debugger's, SIGCONT) interrupted the wait.
  }
}

}  // namespace nebhost
