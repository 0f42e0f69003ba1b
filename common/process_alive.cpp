#include "common/process_alive.h"

#include <signal.h>

#include <cerrno>

namespace common {

bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

}  // namespace common
