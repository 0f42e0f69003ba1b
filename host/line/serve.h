#pragma once
// One line's loop: waits for bytes, connections and the deadlines of the modem
// and the seller, one call at a time. Each line runs it on a thread of its own.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "line/host_log.h"
#include "line/line.h"
#include "line/line_waiter.h"
#include "protocol/host_session.h"

namespace nebhost {

// Asks every line's loop to stop: the flag, a descriptor that becomes readable
// so that a loop waiting in epoll wakes at once, and for a loop asleep in the
// read of its connection, that connection shut for reading (the read ends).
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  bool requested() const { return requested_.load(); }
  int fd() const { return fd_; }
  // A connection whose loop waits in its reads: shut for reading by request() (at once
  // when the stop was asked for already). Detached before it is closed.
  void attach(int socket);
  void detach(int socket);

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<int> attached_;
};

struct LineLimits {
  int baud = 0;                          // pace what the host sends; 0 not at all
  std::size_t maxTraceBytes = 4u << 20;  // trace written for one call before it is refused
};

// Runs until `stop` is requested, or, for a line that is one connection, until
// the connection is gone. `waiter`: the epoll set of the thread that serves the
// line, kept from one call to the next. `lineLost`, if given, is called as the
// line drops (the caller gone, or an error), before the call's end is written.
// Returns the exit status.
int serveLine(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, StopSignal& stop,
              LineWaiter& waiter, const std::function<void()>& lineLost = {});

}  // namespace nebhost
