#include "common/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/process_alive.h"

namespace common {

namespace {

// The lock files this process holds, where a signal handler can find them: two
// names for each of the host's serial devices, or the order program's port.
// A slot is claimed (Filling) before its path is written and shown to the
// handler (Held) after; lock-free atomics, since the lines take their locks on
// threads of their own and the handler may come at any moment.
constexpr int kHeldSlots = 32;
constexpr std::size_t kHeldPathSize = 512;
enum SlotState : int { Free, Filling, Held };
char heldPaths[kHeldSlots][kHeldPathSize];
std::atomic<int> heldState[kHeldSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void rememberHeld(const std::string& path) {
  if (path.size() >= kHeldPathSize) return;  // a directory too deep: left to the next program's stale check
  for (int i = 0; i < kHeldSlots; ++i) {
    int expected = Free;
    if (!heldState[i].compare_exchange_strong(expected, Filling)) continue;
    std::memcpy(heldPaths[i], path.c_str(), path.size() + 1);
    heldState[i].store(Held);
    return;
  }
}

// A held slot changes only when the line that holds its lock gives it back.
void forgetHeld(const std::string& path) {
  for (int i = 0; i < kHeldSlots; ++i)
    if (heldState[i].load() == Held && path == heldPaths[i]) heldState[i].store(Free);
}

bool isDirectory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The pid a lock file names: 0 when it names none we can read (empty, being
// written, garbage), nullopt when there is no file.
// A directory we may not look into shows no lock file.
std::optional<pid_t> lockHolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<pid_t>(0);
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  // Old binary lock files hold the pid as 4 raw bytes; its high byte is 0,
  // never a character of the text form.
  if (n == 4 && std::strspn(text, "0123456789 \n") < 4) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0 || pid > 0x7FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

// A lock file that names no pid we can read counts as held.
bool alive(pid_t pid) { return pid <= 0 || processAlive(pid); }

bool writeAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Our lock file, written whole under a temporary name and then linked to its
// name, so that no other program ever reads it half-written. False with errno
// EEXIST when the name is taken.
bool createLock(const std::string& directory, const std::string& path) {
  char content[16];
  std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(::getpid()));
  std::string temp = directory + "/LTMP.neb.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, content, std::strlen(content));
  written = ::close(fd) == 0 && written;
  int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
  int linkError = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return true;
  if (!written || linkError == EEXIST) {
    errno = written ? EEXIST : EIO;
    return false;
  }
  // A file system without hard links: create the name itself, exclusively.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  written = writeAll(fd, content, std::strlen(content));
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace

std::string uucpLockDirectory() {
  const char* configured = std::getenv("NEB_LOCK_DIR");
  if (configured != nullptr && *configured != '\0') return configured;
  if (isDirectory("/run/lock")) return "/run/lock";
  return "/var/lock";
}

std::string uucpLockName(const std::string& devicePath) {
  static constexpr std::string_view kDev = "/dev/";
  std::string name;
  if (devicePath.compare(0, kDev.size(), kDev) == 0 && devicePath.size() > kDev.size()) {
    name = devicePath.substr(kDev.size());
    for (char& c : name)
      if (c == '/') c = '_';
  } else {
    std::size_t slash = devicePath.find_last_of('/');
    name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
  }
  return "LCK.." + name;
}

UucpLock takeUucpLock(const std::string& directory, const std::string& devicePath) {
  UucpLock lock;
  const std::string path = directory + "/" + uucpLockName(devicePath);
  // A few rounds: a stale file removed here may be replaced by another
  // program's lock before ours goes in.
  for (int round = 0; round < 3; ++round) {
    if (createLock(directory, path)) {
      lock.outcome = UucpLock::Outcome::Taken;
      lock.path = path;
      rememberHeld(path);
      return lock;
    }
    const bool taken = errno == EEXIST;
    std::optional<pid_t> holder = lockHolder(path);
    if (!holder) {
      // No lock file, and we cannot write one (a directory that is not ours
      // or not there): go on without one.
      if (!taken) return lock;
      continue;
    }
    if (alive(*holder)) {
      // Also a file we cannot read or that names no pid: it may be another
      // program's lock still being written, and talking into a held line
      // is worse than asking the user to look.
      lock.outcome = UucpLock::Outcome::InUse;
      lock.holder = *holder;
      return lock;
    }
    // Stale: its program is gone. Where we cannot remove it, we cannot put
    // ours there either, and nobody holds the port. (Two programs removing
    // the same stale lock at once can both go on, as with every UUCP lock;
    // flock and TIOCEXCL still keep the second one off the line.)
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return lock;
  }
  lock.outcome = UucpLock::Outcome::InUse;
  return lock;
}

void dropUucpLock(const std::string& path) {
  if (path.empty()) return;
  forgetHeld(path);
  std::optional<pid_t> holder = lockHolder(path);
  if (holder && *holder == ::getpid()) ::unlink(path.c_str());
}

DeviceLocks takeDeviceLocks(const std::string& directory, const std::string& givenPath, const std::string& devicePath) {
  DeviceLocks locks;
  // The device's own name first: the one every program that resolves links meets at.
  for (const std::string* name : {&devicePath, &givenPath}) {
    if (name == &givenPath && uucpLockName(givenPath) == uucpLockName(devicePath)) break;
    const UucpLock lock = takeUucpLock(directory, *name);
    if (lock.outcome == UucpLock::Outcome::InUse) {
      dropDeviceLocks(locks.paths);
      locks.outcome = UucpLock::Outcome::InUse;
      locks.holder = lock.holder;
      return locks;
    }
    if (lock.outcome == UucpLock::Outcome::Taken) {
      locks.outcome = UucpLock::Outcome::Taken;
      locks.paths.push_back(lock.path);
    }
  }
  return locks;
}

void dropDeviceLocks(std::vector<std::string>& paths) {
  for (const std::string& path : paths) dropUucpLock(path);
  paths.clear();
}

void releaseDevice(int fd, std::vector<std::string>& lockPaths) {
  dropDeviceLocks(lockPaths);
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void dropHeldUucpLocks() {
  const long me = static_cast<long>(::getpid());
  for (int i = 0; i < kHeldSlots; ++i) {
    if (heldState[i].load() != Held) continue;
    // Only open, read, close and unlink here: the text form of our own pid.
    const int fd = ::open(heldPaths[i], O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    char text[16];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    long pid = 0;
    for (ssize_t k = 0; k < n; ++k) {
      if (text[k] >= '0' && text[k] <= '9')
        pid = pid * 10 + (text[k] - '0');
      else if (text[k] != ' ')
        break;
    }
    if (pid == me) ::unlink(heldPaths[i]);
    heldState[i].store(Free);
  }
}

namespace {

void dropHeldAndEnd(int sig) {
  const int saved = errno;
  dropHeldUucpLocks();
  errno = saved;
  // SA_RESETHAND put the default action back, and SA_NODEFER lets it come now.
  ::raise(sig);
}

}  // namespace

void dropHeldUucpLocksOnEndingSignals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    sigset_t blocked;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0)
        continue;
      if (::sigismember(&blocked, sig) == 1) continue;
      struct sigaction action {};
      action.sa_handler = dropHeldAndEnd;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(sig, &action, nullptr);
    }
  });
}

}  // namespace common
