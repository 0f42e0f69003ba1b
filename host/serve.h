#pragma once
// One line's loop: waits for bytes, connections and the deadlines of the modem
// and the seller, one call at a time. Each line runs it on a thread of its own.

#include <atomic>
#include <cstddef>

#include "host_log.h"
#include "host_session.h"
#include "line.h"

namespace nebhost {

// Asks every line's loop to stop: the flag, and a descriptor that becomes
// readable so that a loop waiting in poll wakes at once.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  bool requested() const { return requested_.load(); }
  int fd() const { return fd_; }

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
};

struct LineLimits {
  int baud = 0;                          // pace what the host sends; 0 not at all
  std::size_t maxTraceBytes = 4u << 20;  // trace written for one call before it is refused
};

// Runs until `stop` is requested, or, for a line that is one connection, until
// the connection is gone. Returns the exit status.
int serveLine(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, const StopSignal& stop);

}  // namespace nebhost
