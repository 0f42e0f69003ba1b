#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/files/posix_files.h"

// The real file layer with failures injected at its system calls, so that the
// errno mapping, the critical-error routing and the atomic replace are the
// program's own.
class FakeFiles final : public PosixFiles {
 public:
  enum class Sys { Open, Mkstemp, Read, Write, Fsync, Close, Rename, Unlink, Lstat, Fstat, Tmpfile, Linkat, Ftruncate };

  // After `skip` calls of sys that go through, the next `times` fail with err.
  void failCall(Sys sys, int err, int times = 1, int skip = 0);
  // The disk holds this many more bytes: a write beyond them is cut short and
  // the next one fails with ENOSPC.
  void setDiskSpace(std::size_t bytes) {
    limited_ = true;
    space_ = bytes;
  }
  // How many times sys was called (failed calls included).
  int calls(Sys sys) const;

 protected:
  int sysOpen(const char* path, int flags, mode_t mode) override;
  int sysMkstemp(char* pathTemplate) override;
  ssize_t sysRead(int fd, void* buffer, std::size_t count) override;
  ssize_t sysWrite(int fd, const void* buffer, std::size_t count) override;
  int sysFsync(int fd) override;
  int sysClose(int fd) override;
  int sysRename(const char* from, const char* to) override;
  int sysUnlink(const char* path) override;
  int sysLstat(const char* path, struct stat* st) override;
  int sysFstat(int fd, struct stat* st) override;
  int sysOpenTmpfile(const char* directory, mode_t mode) override;
  int sysLinkat(int fromDir, const char* from, const char* to, int flags) override;
  int sysFtruncate(int fd, off_t length) override;

 private:
  struct Fault {
    int err;
    int times;
    int skip;
  };
  // Counts the call; true (errno set) when it is to fail.
  bool injected(Sys sys);

  std::map<Sys, std::vector<Fault>> faults_;
  std::map<Sys, int> calls_;
  bool limited_ = false;
  std::size_t space_ = 0;
};

// A fresh directory made the current one for the life of the object.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  // Names in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
  std::string previous_;
};

// Small file helpers for tests, on the current directory.
std::string readWholeFile(const std::string& name);
void writeWholeFile(const std::string& name, const std::string& bytes, mode_t mode = 0644);
