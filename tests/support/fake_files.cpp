/*
 * Passes file calls on to PosixFiles, but lets a test make chosen calls fail or the disk seem
 * full. failCall queues faults per kind of call, and each sys method asks injected first: if a
 * fault is due, it returns -1 with errno set and, except for close, leaves the real call out. The
 * rest gives tests a temporary working directory and helpers that read and write whole files.
 */
#include "fake_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

void FakeFiles::failCall(Sys sys, int err, int times, int skip) { faults_[sys].push_back({err, times, skip}); }

int FakeFiles::calls(Sys sys) const {
  auto it = calls_.find(sys);
  return it == calls_.end() ? 0 : it->second;
}

// Counts the call, then looks only at the oldest fault of its kind: while that one still has calls
// to skip, later faults wait too. With times 1 and skip 2, two calls pass, the third fails and
// uses the fault up, and the fourth passes.
bool FakeFiles::injected(Sys sys) {
  ++calls_[sys];
  auto& list = faults_[sys];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    errno = it->err;
    if (--it->times == 0) list.erase(it);
    return true;
  }
  return false;
}

int FakeFiles::sysOpen(const char* path, int flags, mode_t mode) {
  return injected(Sys::Open) ? -1 : PosixFiles::sysOpen(path, flags, mode);
}
int FakeFiles::sysMkstemp(char* pathTemplate) {
  return injected(Sys::Mkstemp) ? -1 : PosixFiles::sysMkstemp(pathTemplate);
}
ssize_t FakeFiles::sysRead(int fd, void* buffer, std::size_t count) {
  return injected(Sys::Read) ? -1 : PosixFiles::sysRead(fd, buffer, count);
}
ssize_t FakeFiles::sysWrite(int fd, const void* buffer, std::size_t count) {
  if (injected(Sys::Write)) return -1;
  if (limited_) {
    if (space_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    // With 10 bytes of space a write of 16 becomes a short write of 10, and the next one fails
    // with ENOSPC.
    count = std::min(count, space_);
  }
  ssize_t n = PosixFiles::sysWrite(fd, buffer, count);
  if (limited_ && n > 0) space_ -= static_cast<std::size_t>(n);
  return n;
}
int FakeFiles::sysFsync(int fd) { return injected(Sys::Fsync) ? -1 : PosixFiles::sysFsync(fd); }
int FakeFiles::sysClose(int fd) {
  // A close that fails still releases the descriptor, as on Linux.
  if (injected(Sys::Close)) {
    // The real close may change errno, so the injected value is kept and put back.
    int err = errno;
    PosixFiles::sysClose(fd);
    errno = err;
    return -1;
  }
  return PosixFiles::sysClose(fd);
}
int FakeFiles::sysRename(const char* from, const char* to) {
  return injected(Sys::Rename) ? -1 : PosixFiles::sysRename(from, to);
}
int FakeFiles::sysUnlink(const char* path) { return injected(Sys::Unlink) ? -1 : PosixFiles::sysUnlink(path); }
int FakeFiles::sysLstat(const char* path, struct stat* st) {
  return injected(Sys::Lstat) ? -1 : PosixFiles::sysLstat(path, st);
}
int FakeFiles::sysFstat(int fd, struct stat* st) { return injected(Sys::Fstat) ? -1 : PosixFiles::sysFstat(fd, st); }
int FakeFiles::sysOpenTmpfile(const char* directory, mode_t mode) {
  return injected(Sys::Tmpfile) ? -1 : PosixFiles::sysOpenTmpfile(directory, mode);
}
int FakeFiles::sysLinkat(int fromDir, const char* from, const char* to, int flags) {
  return injected(Sys::Linkat) ? -1 : PosixFiles::sysLinkat(fromDir, from, to, flags);
}
int FakeFiles::sysFtruncate(int fd, off_t length) {
  return injected(Sys::Ftruncate) ? -1 : PosixFiles::sysFtruncate(fd, length);
}

ScopedTempDir::ScopedTempDir() {
  // The current directory belongs to the whole process, so it is saved before the change below.
  // mkdtemp replaces the Xs in pattern itself, which is why path_ is taken from it only
  // afterwards.
  previous_ = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "neb-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  // The error_code forms keep the destructor from throwing, and the process leaves the directory
  // before it is removed.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScopedTempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string readWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWholeFile(const std::string& name, const std::string& bytes, mode_t mode) {
  {
    // The inner scope flushes and closes the file first; chmod then sets the exact mode, which the
    // umask does not alter.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(name.c_str(), mode);
}
