#pragma once
// UUCP lock files, the way minicom, picocom and the other serial tools on
// Linux mark a port as held: a file LCK..<name> in the lock directory holding
// the holder's pid as ten characters right-aligned and a newline (the HDB
// format). They complement flock and TIOCEXCL, which programs that only look
// for lock files do not see. The order program locks its port with them, and
// the host its serial devices.

#include <sys/types.h>

#include <string>
#include <vector>

namespace common {

// The lock directory: NEB_LOCK_DIR when set (for tests and unusual systems),
// else /run/lock, else /var/lock where /run/lock is absent.
std::string uucpLockDirectory();

// The lock file's name for a device path.
// Under /dev/ the name is the rest of the path with '/' replaced by '_'
// (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3), as minicom names
// them: a plain basename would give every pty the name of a bare number and
// let /dev/pts/3 and a /dev/3 share one lock. Elsewhere the basename.
std::string uucpLockName(const std::string& devicePath);

struct UucpLock {
  enum class Outcome {
    Taken,    // our lock file stands at path
    Skipped,  // no lock file could be made; nobody else holds one
    InUse,    // a live process (holder; 0 if its file cannot be read) holds it
  };
  Outcome outcome = Outcome::Skipped;
  std::string path;  // the lock file, when Taken
  pid_t holder = 0;
};

// Takes the lock of devicePath in directory. A lock file whose pid names no
// process is stale and removed. A directory the user cannot write is no
// error: the lock is skipped, as the other tools do, since many systems let
// only root or the uucp/lock group write there.
UucpLock takeUucpLock(const std::string& directory, const std::string& devicePath);

// Removes a lock file taken by takeUucpLock, if it still holds our pid.
void dropUucpLock(const std::string& path);

// The locks of one device under each name it goes by: the path as given
// (a symbolic link such as /dev/modem, whose own name minicom and the other
// tools that do not resolve links give their lock) and the device it resolves
// to. Taken only when no name is held by another: a name in use gives back
// those already taken. One lock when both paths give the same name.
struct DeviceLocks {
  UucpLock::Outcome outcome = UucpLock::Outcome::Skipped;
  std::vector<std::string> paths;  // our lock files, when Taken
  pid_t holder = 0;
};
DeviceLocks takeDeviceLocks(const std::string& directory, const std::string& givenPath, const std::string& devicePath);
// Removes the lock files of takeDeviceLocks (those that still hold our pid).
void dropDeviceLocks(std::vector<std::string>& paths);
// Lets go of a device held with those locks: the lock files first, while the
// descriptor still holds the device, then its exclusive mode (TIOCEXCL) and its
// flock, and the descriptor is closed (none when `fd` is -1). A pseudo-terminal's
// number goes to the next one opened once its last descriptor is closed, and a
// lock file left a moment longer would refuse that other terminal to whoever
// opens it.
void releaseDevice(int fd, std::vector<std::string>& lockPaths);

// Removes every lock file this process holds (taken and not yet dropped) that
// still holds our pid. Async-signal-safe, for the handler of a signal that ends
// the process (SIGHUP when the terminal window closes, SIGTERM, SIGQUIT), which
// runs no destructor: the order program has its terminal's restore run it.
void dropHeldUucpLocks();

// For a program without handlers of its own (the host): each signal that ends
// a process by default and is not handled, ignored or blocked here already
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, and the crash
// signals) gets a handler that runs dropHeldUucpLocks and then ends the process
// by the signal as before. Installed once; safe to call from any thread.
void dropHeldUucpLocksOnEndingSignals();

}  // namespace common
