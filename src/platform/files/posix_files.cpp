// The POSIX file services, in divisions:
//   Error codes          errno to the DOS code and to the critical error code
//   Critical errors      each system call made again, failed or ended as the handler answers (attempt)
//   Opening              a normal file to read, and a replacement to write (openRead, create)
//   Reading and writing  exact counts, a call again for each short one
//   Putting in place     a replacement synced and renamed over the old file, a link or a copy first (close)
//   Letting go           a replacement dropped, a file deleted or found, every handle closed
//   System calls         one hook a call, for a test layer to fail

#include "platform/files/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files/file_paths.h"
#include "platform/files/replacement_names.h"

using file_paths::directoryOf;

namespace {

CriticalErrorHandler criticalHandler = nullptr;
CriticalAbortHandler abortHandler = nullptr;

constexpr DosError kAccessDenied = 5;
constexpr DosError kInvalidHandle = 6;
constexpr DosError kFileNotFound = 2;
constexpr DosError kWriteFault = 28;

constexpr std::uint16_t kRetry = 1;
constexpr std::uint16_t kAbort = 2;

bool isReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

// The file system has no unnamed files (or not in this directory).
bool noUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// No link can be made to an unnamed file by this process.
bool cannotLinkUnnamed(int err) { return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP; }

// The directory itself refuses a new entry to this user.
bool directoryRefuses(int err) { return err == EACCES || err == EPERM; }

}  // namespace

// Error codes: errno to the DOS code and to the critical error code.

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

// Critical errors: each system call made again, failed or ended as the handler answers (attempt).

void installCriticalErrorHandler(CriticalErrorHandler handler) { criticalHandler = handler; }
void installCriticalAbortHandler(CriticalAbortHandler handler) { abortHandler = handler; }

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
    std::uint16_t action =
        criticalHandler(static_cast<std::uint16_t>(critical), 0, 0, 1, 1, isWrite ? 1 : 0, kCurrentDrive, 1);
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

// Opening: a normal file to read, and a replacement to write (openRead, create).

DosError PosixFiles::openRead(const char* name, FileHandle& handle) {
  int fd = -1;
  // Non-blocking so that a FIFO cannot hold the program; a link is read
  // through, what it leads to must be a regular file.
  DosError err = attempt(false, [&] {
    fd = sysOpen(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    return fd >= 0 ? 0 : errno;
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
  // A symbolic link is followed and stays as it is: the file it names is the
  // one replaced, in the directory where that file lives (order files kept
  // with the user's other settings elsewhere). A link to nothing makes the
  // file it names, when that directory exists.
  std::string target;
  DosError err = attempt(true, [&] {
    return file_paths::followLinks(name, target, [this](const char* p, struct stat* st) { return sysLstat(p, st); });
  });
  if (err != 0) return err;
  struct stat old {};
  bool exists = false;
  err = attempt(true, [&] {
    if (sysLstat(target.c_str(), &old) == 0) {
      exists = true;
      return 0;
    }
    return errno == ENOENT ? 0 : errno;
  });
  if (err != 0) return err;
  if (exists && (S_ISDIR(old.st_mode) || isReadOnly(old))) return kAccessDenied;
  if (exists && file_paths::plantedFile(target, old)) return kAccessDenied;

  Open file{true, Mode::Unnamed, "", target};
  int fd = -1;
  int refused = 0;
  // First choice: a file without a name, which a crash cannot leave behind.
  err = attempt(true, [&] {
    fd = sysOpenTmpfile(directoryOf(target).c_str(), 0600);
    if (fd >= 0) return 0;
    refused = errno;
    return noUnnamedFiles(errno) || directoryRefuses(errno) ? 0 : errno;
  });
  if (err != 0) return err;
  if (fd < 0 && noUnnamedFiles(refused)) {
    // A named one, ".name.XXXXXX", that removeStaleCopies clears after a crash.
    std::string pattern = replacement_names::patternFor(target);
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    err = attempt(true, [&] {
      std::copy(pattern.begin(), pattern.end(), path.begin());
      fd = sysMkstemp(path.data());
      if (fd >= 0) return 0;
      refused = errno;
      return directoryRefuses(errno) ? 0 : errno;
    });
    if (err != 0) return err;
    if (fd >= 0) {
      file.mode = Mode::Named;
      file.tempPath = path.data();
    }
  }
  if (fd < 0) {
    // The directory takes no new file from this user, so no replacement can be
    // put in place atomically; a file that the user may still write is then
    // rewritten where it stands (what a plain rewrite would do), rather than
    // not saved at all. A crash in the middle can leave it torn.
    if (!exists || !S_ISREG(old.st_mode)) return dosErrorFromErrno(refused, true);
    err = attempt(true, [&] {
      fd = sysOpen(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
      if (fd >= 0) return 0;
      return errno == ELOOP ? EACCES : errno;
    });
    if (err != 0) return err;
    struct stat st {};
    if (sysFstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      sysClose(fd);
      return kAccessDenied;
    }
    file.mode = Mode::InPlace;
    open_[fd] = file;
    handle = fd;
    return 0;
  }
  if (exists && S_ISREG(old.st_mode) && old.st_uid == ::geteuid()) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    // It holds card numbers: for the owner only. The mode of a file that was
    // another user's is not taken: it may have been made for others to read.
    ::fchmod(fd, 0600);
  }
  open_[fd] = file;
  handle = fd;
  return 0;
}

// Reading and writing: exact counts, a call again for each short one.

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

// Putting in place: a replacement synced and renamed over the old file, a link or a copy first (close).

DosError PosixFiles::close(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return kInvalidHandle;
  Open& file = it->second;
  if (!file.created) {
    // Nothing of a file opened for reading can be lost by its close.
    open_.erase(it);
    sysClose(handle);
    return 0;
  }
  // The entry stays listed until the end, so that an Abort removes the new file.
  DosError err = 0;
  if (file.mode == Mode::InPlace) {
    // What was written is the whole file: a longer old one loses its tail.
    off_t end = ::lseek(handle, 0, SEEK_CUR);
    err = attempt(true, [&] { return end >= 0 && sysFtruncate(handle, end) == 0 ? 0 : errno; });
  }
  if (err == 0) err = attempt(true, [&] { return sysFsync(handle) == 0 ? 0 : errno; });
  if (err == 0 && file.mode == Mode::Unnamed) err = linkUnnamed(handle, file);
  if (err == 0 && file.mode != Mode::InPlace) {
    err = attempt(true, [&] { return sysRename(file.tempPath.c_str(), file.target.c_str()) == 0 ? 0 : errno; });
  }
  Open done = file;
  open_.erase(handle);
  // close is never repeated: the descriptor is gone whatever it reports.
  sysClose(handle);
  if (err != 0) {
    if (!done.tempPath.empty()) sysUnlink(done.tempPath.c_str());
    return err;
  }
  if (done.mode != Mode::InPlace) syncDirectoryOf(done.target);
  return 0;
}

// Gives the unnamed file the temporary name that the rename then moves over
// the old file (a link cannot replace a name). A crash between the two leaves
// that name behind, for removeStaleCopies.
DosError PosixFiles::linkUnnamed(FileHandle handle, Open& file) {
  std::string proc = "/proc/self/fd/" + std::to_string(handle);
  bool unlinkable = false;
  DosError err = attempt(true, [&] {
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = replacement_names::randomNameFor(file.target);
      // Through /proc for an ordinary user; AT_EMPTY_PATH where /proc is missing.
      int rc = sysLinkat(AT_FDCWD, proc.c_str(), name.c_str(), AT_SYMLINK_FOLLOW);
      if (rc != 0 && errno == ENOENT) rc = sysLinkat(handle, "", name.c_str(), AT_EMPTY_PATH);
      if (rc == 0) {
        file.tempPath = name;
        return 0;
      }
      if (cannotLinkUnnamed(errno)) {
        unlinkable = true;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  });
  if (err != 0 || !unlinkable) return err;
  // Neither way of linking is open to this process (no /proc, and AT_EMPTY_PATH
  // needs CAP_DAC_READ_SEARCH): the order goes to a named copy instead, which
  // is then renamed into place like one made on a file system without
  // unnamed files.
  return copyToNamed(handle, file);
}

DosError PosixFiles::copyToNamed(FileHandle handle, Open& file) {
  std::string pattern = replacement_names::patternFor(file.target);
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = -1;
  DosError err = attempt(true, [&] {
    std::copy(pattern.begin(), pattern.end(), path.begin());
    fd = sysMkstemp(path.data());
    return fd >= 0 ? 0 : errno;
  });
  if (err != 0) return err;
  // Named from here on: the caller removes it if anything below fails.
  file.tempPath = path.data();
  struct stat st {};
  if (sysFstat(handle, &st) == 0) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not allowed for an ordinary user; the copy is the user's, as the unnamed file was.
    }
    ::fchmod(fd, st.st_mode & 07777);
  }
  if (::lseek(handle, 0, SEEK_SET) != 0) err = dosErrorFromErrno(errno, false);
  std::vector<char> buffer(8192);
  while (err == 0) {
    ssize_t n = 0;
    err = attempt(false, [&] {
      n = sysRead(handle, buffer.data(), buffer.size());
      return n >= 0 ? 0 : errno;
    });
    if (err != 0 || n == 0) break;
    for (ssize_t put = 0; err == 0 && put < n;) {
      ssize_t m = 0;
      err = attempt(true, [&] {
        m = sysWrite(fd, buffer.data() + put, static_cast<std::size_t>(n - put));
        return m >= 0 ? 0 : errno;
      });
      if (err == 0 && m == 0) err = kWriteFault;
      put += m;
    }
  }
  if (err == 0) err = attempt(true, [&] { return sysFsync(fd) == 0 ? 0 : errno; });
  if (sysClose(fd) != 0 && err == 0) err = dosErrorFromErrno(errno, true);
  return err;
}

// Makes the rename itself durable. The new file is in place whatever this
// reports, so a failure here is not one of the write.
void PosixFiles::syncDirectoryOf(const std::string& path) {
  int fd = sysOpen(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  sysFsync(fd);
  sysClose(fd);
}

// Letting go: a replacement dropped, a file deleted or found, every handle closed.

void PosixFiles::discard(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return;
  Open file = it->second;
  open_.erase(it);
  // A file rewritten in place keeps what reached it: there is no old copy to go back to.
  sysClose(handle);
  if (!file.tempPath.empty()) sysUnlink(file.tempPath.c_str());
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
    if (!file.tempPath.empty()) sysUnlink(file.tempPath.c_str());
  }
}

// System calls: one hook a call, for a test layer to fail.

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
int PosixFiles::sysOpenTmpfile(const char* directory, mode_t mode) {
  return ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}
int PosixFiles::sysLinkat(int fromDir, const char* from, const char* to, int flags) {
  return ::linkat(fromDir, from, AT_FDCWD, to, flags);
}
int PosixFiles::sysFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
