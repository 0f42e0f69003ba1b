#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

CriticalErrorHandler criticalHandler = nullptr;
CriticalAbortHandler abortHandler = nullptr;
Files* current = nullptr;

constexpr DosError kAccessDenied = 5;
constexpr DosError kInvalidHandle = 6;
constexpr DosError kFileNotFound = 2;
constexpr DosError kWriteFault = 28;

constexpr std::uint16_t kRetry = 1;
constexpr std::uint16_t kAbort = 2;

bool isReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DosError dosErrorFromErrno(int err, bool isWrite) {
  switch (err) {
    case 0: return 0;
    case EINVAL: return 1;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 16;
    case EROFS: return 18;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return 20;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 28;
    case EIO: return isWrite ? 28 : 29;
    case EBUSY:
    case ETXTBSY: return 31;
    case EAGAIN:
    case ENOLCK:
    case EDEADLK: return 32;
    default: return 30;
  }
}

int criticalErrorFromErrno(int err, bool isWrite) {
  switch (err) {
    case EROFS: return 0;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return 2;
    case EIO: return isWrite ? 10 : 11;
    default: return -1;
  }
}

void installCriticalErrorHandler(CriticalErrorHandler handler) { criticalHandler = handler; }
void installCriticalAbortHandler(CriticalAbortHandler handler) { abortHandler = handler; }

Files& files() {
  static PosixFiles real;
  return current != nullptr ? *current : real;
}

void setFiles(Files* f) { current = f; }

PosixFiles::~PosixFiles() { abandonAll(); }

// Makes one system call (call returns 0 or errno) until it succeeds or fails
// for good, asking the critical-error handler about device-level failures.
template <class Call>
DosError PosixFiles::attempt(bool isWrite, Call call) {
  for (;;) {
    int err = call();
    if (err == 0) return 0;
    if (err == EINTR) continue;
    int critical = criticalErrorFromErrno(err, isWrite);
    if (critical < 0 || criticalHandler == nullptr) return dosErrorFromErrno(err, isWrite);
    std::uint16_t action = criticalHandler(static_cast<std::uint16_t>(critical), 0, 0, 1, 1, isWrite ? 1 : 0,
                                           kCurrentDrive, 1);
    if (action == kRetry) continue;
    if (action == kAbort) {
      // The program ends here: no half-written replacement stays behind.
      abandonAll();
      if (abortHandler != nullptr) abortHandler();
      std::exit(3);
    }
    return dosErrorFromErrno(err, isWrite);
  }
}

DosError PosixFiles::openRead(const char* name, FileHandle& handle) {
  int fd = -1;
  // Non-blocking so that a FIFO cannot hold the program; no link is followed.
  DosError err = attempt(false, [&] {
    fd = sysOpen(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0) return 0;
    return errno == ELOOP ? EACCES : errno;
  });
  if (err != 0) return err;
  struct stat st {};
  if (sysFstat(fd, &st) != 0) {
    int e = errno;
    sysClose(fd);
    return dosErrorFromErrno(e, false);
  }
  if (!S_ISREG(st.st_mode)) {
    sysClose(fd);
    return kAccessDenied;
  }
  open_[fd] = Open{};
  handle = fd;
  return 0;
}

DosError PosixFiles::create(const char* name, FileHandle& handle) {
  std::string target = name;
  struct stat old {};
  bool exists = false;
  DosError err = attempt(true, [&] {
    if (sysLstat(name, &old) == 0) {
      exists = true;
      return 0;
    }
    return errno == ENOENT ? 0 : errno;
  });
  if (err != 0) return err;
  if (exists && (S_ISDIR(old.st_mode) || isReadOnly(old))) return kAccessDenied;

  std::string pattern = directoryOf(target) + "/." + baseNameOf(target) + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = -1;
  err = attempt(true, [&] {
    std::copy(pattern.begin(), pattern.end(), path.begin());
    fd = sysMkstemp(path.data());
    return fd >= 0 ? 0 : errno;
  });
  if (err != 0) return err;
  if (exists && S_ISREG(old.st_mode)) {
    // Owner first: a change of owner clears set-id bits that the mode then restores.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not allowed for an ordinary user; the file then belongs to the user.
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    // It holds card numbers: for the owner only.
    ::fchmod(fd, 0600);
  }
  open_[fd] = Open{true, path.data(), target};
  handle = fd;
  return 0;
}

DosError PosixFiles::read(FileHandle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (open_.find(handle) == open_.end()) return kInvalidHandle;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = 0;
    DosError err = attempt(false, [&] {
      n = sysRead(handle, bytes + done, count - done);
      return n >= 0 ? 0 : errno;
    });
    if (err != 0) return err;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

DosError PosixFiles::write(FileHandle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (open_.find(handle) == open_.end()) return kInvalidHandle;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = 0;
    DosError err = attempt(true, [&] {
      n = sysWrite(handle, bytes + done, count - done);
      return n >= 0 ? 0 : errno;
    });
    if (err != 0) return err;
    if (n == 0) return kWriteFault;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

DosError PosixFiles::close(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return kInvalidHandle;
  Open file = it->second;
  if (!file.created) {
    // Nothing of a file opened for reading can be lost by its close.
    open_.erase(it);
    sysClose(handle);
    return 0;
  }
  // The entry stays listed until the end, so that an Abort removes the new file.
  DosError err = attempt(true, [&] { return sysFsync(handle) == 0 ? 0 : errno; });
  if (err == 0) {
    err = attempt(true, [&] { return sysRename(file.tempPath.c_str(), file.target.c_str()) == 0 ? 0 : errno; });
  }
  open_.erase(handle);
  // close is never repeated: the descriptor is gone whatever it reports.
  sysClose(handle);
  if (err != 0) {
    sysUnlink(file.tempPath.c_str());
    return err;
  }
  syncDirectoryOf(file.target);
  return 0;
}

void PosixFiles::discard(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return;
  Open file = it->second;
  open_.erase(it);
  sysClose(handle);
  if (file.created) sysUnlink(file.tempPath.c_str());
}

DosError PosixFiles::remove(const char* name) {
  struct stat st {};
  DosError err = attempt(true, [&] { return sysLstat(name, &st) == 0 ? 0 : errno; });
  if (err != 0) return err;
  if (S_ISDIR(st.st_mode) || isReadOnly(st)) return kAccessDenied;
  return attempt(true, [&] { return sysUnlink(name) == 0 ? 0 : errno; });
}

DosError PosixFiles::findNormalFile(const char* name) {
  struct stat st {};
  if (sysLstat(name, &st) != 0) return errno == ENOENT ? kFileNotFound : dosErrorFromErrno(errno, false);
  return S_ISREG(st.st_mode) ? 0 : kFileNotFound;
}

void PosixFiles::abandonAll() {
  auto pending = std::move(open_);
  open_.clear();
  for (auto& [fd, file] : pending) {
    sysClose(fd);
    if (file.created) sysUnlink(file.tempPath.c_str());
  }
}

// Makes the rename itself durable. The new file is in place whatever this
// reports, so a failure here is not one of the write.
void PosixFiles::syncDirectoryOf(const std::string& path) {
  int fd = sysOpen(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  sysFsync(fd);
  sysClose(fd);
}

int PosixFiles::sysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int PosixFiles::sysMkstemp(char* pathTemplate) { return ::mkostemp(pathTemplate, O_CLOEXEC); }
ssize_t PosixFiles::sysRead(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t PosixFiles::sysWrite(int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); }
int PosixFiles::sysFsync(int fd) { return ::fsync(fd); }
int PosixFiles::sysClose(int fd) { return ::close(fd); }
int PosixFiles::sysRename(const char* from, const char* to) { return ::rename(from, to); }
int PosixFiles::sysUnlink(const char* path) { return ::unlink(path); }
int PosixFiles::sysLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int PosixFiles::sysFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
