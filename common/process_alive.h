#pragma once
// Whether a process still runs, for the pids that lock files and the stores'
// claims hold.

#include <sys/types.h>

namespace common {

// True while pid names a process (a zombie not yet reaped included), also one
// of another user that we may not signal; false for a pid of no process and
// for a pid that names none (0 and below).
bool processAlive(pid_t pid);

}  // namespace common
