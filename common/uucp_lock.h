#pragma once
// UUCP lock files for the serial devices the host serves, as the order program
// and the serial tools on Linux write them: LCK..<name> in the lock directory,
// holding the holder's pid as ten characters right-aligned and a newline. They
// stand beside flock and TIOCEXCL, which tools that look only for lock files
// do not see.

#include <sys/types.h>

#include <string>

namespace nebhost {

// NEB_LOCK_DIR when set, else /run/lock, else /var/lock.
std::string uucpLockDirectory();

// The lock file's name for a device path (symbolic links resolved): under /dev/
// the rest of the path with '/' as '_' (/dev/pts/3 -> LCK..pts_3), else the basename.
std::string uucpLockName(const std::string& devicePath);

struct UucpLock {
  enum class Outcome { Taken, Skipped, InUse };
  Outcome outcome = Outcome::Skipped;  // Skipped: no lock file could be made, and nobody holds one
  std::string path;                    // ours, when Taken
  pid_t holder = 0;                    // InUse: the live process that holds it (0 when unreadable)
};

// Takes the lock of the device; a lock file whose pid names no process is stale and removed.
UucpLock takeUucpLock(const std::string& devicePath);

// Removes a lock file taken by takeUucpLock, if it still holds our pid.
void dropUucpLock(const std::string& path);

}  // namespace nebhost
