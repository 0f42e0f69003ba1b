#pragma once
// The host's main loop on one line: waits for bytes, connections and the
// deadlines of the modem and the seller, one call at a time.

#include <csignal>

#include "host_log.h"
#include "host_session.h"
#include "line.h"

namespace nebhost {

// Runs until `stop` is set by a signal; `waitMask` is the signal mask during the wait
// (the caller blocks the stopping signals everywhere else). Returns the exit status.
int serveLine(Line& line, HostSession& session, HostLog& log, int baud, const volatile std::sig_atomic_t& stop,
              const sigset_t* waitMask);

}  // namespace nebhost
