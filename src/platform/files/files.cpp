#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string_view>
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

// The letters mkstemp fills its six X with; our own temporary names use them too.
constexpr const char* kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempSuffix = 6;

// ".name.XXXXXX" beside the file: the name every replacement file of ours has
// while it has a name at all.
std::string tempPatternFor(const std::string& target) {
  return directoryOf(target) + "/." + baseNameOf(target) + "." + std::string(kTempSuffix, 'X');
}

bool isTempNameFor(const std::string& entry, const std::string& base) {
  std::string prefix = "." + base + ".";
  if (entry.size() != prefix.size() + kTempSuffix || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    if (std::string_view(kTempLetters).find(entry[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::string randomTempName(const std::string& target) {
  static std::mt19937_64 generator{std::random_device{}()};
  std::string name = tempPatternFor(target);
  std::uniform_int_distribution<std::size_t> pick(0, std::string_view(kTempLetters).size() - 1);
  for (std::size_t i = name.size() - kTempSuffix; i < name.size(); ++i) name[i] = kTempLetters[pick(generator)];
  return name;
}

// The file system has no unnamed files (or not in this directory).
bool noUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// No link can be made to an unnamed file by this process.
bool cannotLinkUnnamed(int err) { return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP; }

// The directory itself refuses a new entry to this user.
bool directoryRefuses(int err) { return err == EACCES || err == EPERM; }

// Someone besides the user (and root) can put a file or a link in the
// directory: it is writable by its group or by all, sticky, or another
// user's. A directory that cannot be looked at counts as such.
bool othersCanWrite(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return true;
  if ((st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

// The link may be followed as the kernel's protected_symlinks would: where
// others can write, only a link of the user's own or of the directory's owner.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
  const std::string directory = directoryOf(link);
  if (!othersCanWrite(directory)) return true;
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) return false;
  return linkStat.st_uid == ::geteuid() || linkStat.st_uid == dir.st_uid;
}

// An existing file that belongs to another user in a directory others can
// write: it may have been planted there, so it is neither read nor replaced.
bool plantedFile(const std::string& path, const struct stat& st) {
  return st.st_uid != ::geteuid() && othersCanWrite(directoryOf(path));
}

// What followLinksWith answers for a link that may not be followed; no lstat
// gives it, and it means "Access denied." as the kernel's refusal would.
constexpr int kLinkNotFollowed = EPERM;

template <class Lstat>
int followLinksWith(const std::string& name, std::string& out, Lstat lstatCall) {
  // As the kernel does: at most 40 links, each relative one taken from the
  // directory of the link.
  std::string path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (lstatCall(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      out = path;  // a link to nothing: the name it holds
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = path;
      return 0;
    }
    if (!mayFollow(path, st)) {
      out = path;  // the link refused
      return kLinkNotFollowed;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return errno;
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    path = (link.empty() || link[0] == '/') ? link : directoryOf(path) + "/" + link;
  }
  return ELOOP;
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
    return followLinksWith(name, target, [this](const char* p, struct stat* st) { return sysLstat(p, st); });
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
  if (exists && plantedFile(target, old)) return kAccessDenied;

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
    std::string pattern = tempPatternFor(target);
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
      std::string name = randomTempName(file.target);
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
  std::string pattern = tempPatternFor(file.target);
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
int PosixFiles::sysOpenTmpfile(const char* directory, mode_t mode) {
  return ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}
int PosixFiles::sysLinkat(int fromDir, const char* from, const char* to, int flags) {
  return ::linkat(fromDir, from, AT_FDCWD, to, flags);
}
int PosixFiles::sysFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

std::string orderPathOf(const char* name) {
  std::string target;
  if (followLinksWith(name, target, [](const char* p, struct stat* st) { return ::lstat(p, st); }) != 0) return name;
  return target;
}

OrderFileTrust trustOfOrderFile(const char* name, std::string& path) {
  std::string target;
  const int err = followLinksWith(name, target, [](const char* p, struct stat* st) { return ::lstat(p, st); });
  path = target.empty() ? std::string(name) : target;
  if (char* real = ::realpath(directoryOf(path).c_str(), nullptr)) {
    path = std::string(real) + "/" + baseNameOf(path);
    std::free(real);
  }
  if (err == kLinkNotFollowed) return OrderFileTrust::ForeignLink;
  struct stat st {};
  if (err == 0 && ::lstat(target.c_str(), &st) == 0 && plantedFile(target, st)) return OrderFileTrust::ForeignFile;
  return OrderFileTrust::Usable;
}

void removeStaleCopies(const char* name) {
  std::string target = orderPathOf(name);
  std::string directory = directoryOf(target);
  std::string base = baseNameOf(target);
  // Only beside a file of the user's (or where none is yet, in a directory
  // that only the user writes): elsewhere a look-alike name may be anyone's.
  struct stat own {};
  if (::lstat(target.c_str(), &own) == 0) {
    if (!S_ISREG(own.st_mode) || own.st_uid != ::geteuid()) return;
  } else if (othersCanWrite(directory)) {
    return;
  }
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    if (isTempNameFor(e->d_name, base)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& entry : stale) {
    std::string path = directory + "/" + entry;
    struct stat st {};
    // Only what we could have left: a regular file of this user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(path.c_str());
  }
}

FileLock lockFileDirectory(const char* name, std::string& directory) {
  std::string target = orderPathOf(name);
  directory = directoryOf(target);
  char* real = ::realpath(directory.c_str(), nullptr);
  if (real != nullptr) {
    directory = real;
    std::free(real);
  }
  // The lock is on the directory, not on the file: each save puts a new file
  // in place of the old one, and a lock on the old file would not hold the
  // name; the directory stays the same, no lock file is left behind, and the
  // kernel drops the lock when the process ends however it ends.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileLock::Unavailable;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock::Taken;  // kept open until the end
    if (errno != EINTR) break;
  }
  int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? FileLock::InUse : FileLock::Unavailable;
}
