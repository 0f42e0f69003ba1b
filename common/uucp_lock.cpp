#include "common/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nebhost {

namespace {

// The pid in a lock file: ten ASCII characters, or the four binary bytes of old
// systems (told apart by their zero high byte). -1 when unreadable.
pid_t lockHolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n == 4 && text[3] == 0) {
    int binary = 0;
    std::memcpy(&binary, text, 4);
    return binary;
  }
  if (n <= 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::string uucpLockDirectory() {
  if (const char* dir = std::getenv("NEB_LOCK_DIR"); dir && *dir) return dir;
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
  return "/var/lock";
}

std::string uucpLockName(const std::string& devicePath) {
  std::string name;
  if (devicePath.rfind("/dev/", 0) == 0) {
    name = devicePath.substr(5);
    for (char& c : name)
      if (c == '/') c = '_';
  } else {
    name = devicePath.substr(devicePath.rfind('/') + 1);
  }
  return "LCK.." + name;
}

UucpLock takeUucpLock(const std::string& devicePath) {
  UucpLock lock;
  const std::string path = uucpLockDirectory() + "/" + uucpLockName(devicePath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        return lock;
      }
      lock.outcome = UucpLock::Outcome::Taken;
      lock.path = path;
      return lock;
    }
    if (errno != EEXIST) return lock;  // a directory we may not write: no lock, as the other tools do
    const pid_t holder = lockHolder(path);
    if (holder == ::getpid() || alive(holder)) {
      lock.outcome = UucpLock::Outcome::InUse;
      lock.holder = holder > 0 ? holder : 0;
      return lock;
    }
    if (holder < 0) {
      lock.outcome = UucpLock::Outcome::InUse;  // a lock file we cannot read is not ours to remove
      return lock;
    }
    ::unlink(path.c_str());  // stale: its process is gone
  }
  return lock;
}

void dropUucpLock(const std::string& path) {
  if (!path.empty() && lockHolder(path) == ::getpid()) ::unlink(path.c_str());
}

}  // namespace nebhost
