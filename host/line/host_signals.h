#pragma once
// The signals that steer a running host: SIGINT and SIGTERM stop it, SIGHUP asks
// it to reopen its log file (after logrotate has moved it). They are blocked in
// the thread that makes a HostSignals and in every thread started after it, and
// taken by wait() in one thread, which sleeps until one arrives.

#include <signal.h>

namespace nebhost {

enum class HostSignal { Stop, ReopenLog };

class HostSignals {
 public:
  HostSignals();
  ~HostSignals();  // the signal mask as it was
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

  HostSignal wait();

 private:
  sigset_t taken_{}, saved_{};
};

}  // namespace nebhost
