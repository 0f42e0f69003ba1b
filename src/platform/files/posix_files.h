#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

#include "platform/files/files.h"

// The file services on POSIX calls.
//
// errno -> DOS error code (texts as the fatal error handler shows them):
//   ENOENT                                   2  "File not found."
//   ENOTDIR, ENAMETOOLONG, ELOOP             3  "Path not found."
//   EMFILE, ENFILE                           4  "Too many files open."
//   EACCES, EPERM, EISDIR, EEXIST, ENOTEMPTY 5  "Access denied."
//   EBADF                                    6  "Invalid handle."
//   ENOMEM                                   8  "Insufficient memory."
//   EINVAL                                   1  "Invalid DOS function."
//   EXDEV                                   16  "Not the same device."
//   EROFS                                   18  "Disk is write protected."
//   ENXIO, ENODEV, ENOMEDIUM                20  "Drive is not ready."
//   ENOSPC, EDQUOT, EFBIG                   28  "Write fault."
//   EIO                                     28  "Write fault." on a write, 29 "Read fault." on a read
//   EBUSY, ETXTBSY                          31  "Sharing violation."
//   EAGAIN, ENOLCK, EDEADLK                 32  "Lock violation."
//   anything else                           30  "General failure."
// EINTR is never reported: the call is made again.
//
// Device-level failures first go to the installed critical-error handler, as
// a disk error:
//   EROFS                     0 "Write Protected Diskette"
//   ENXIO, ENODEV, ENOMEDIUM  2 "Drive Not Ready"
//   EIO                      10 "Device Write Fault" on a write, 11 "Device Read Fault" on a read

// Each system call goes through one protected hook, so that a test layer can
// make any of them fail.
class PosixFiles : public Files {
 public:
  PosixFiles() = default;
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;
  ~PosixFiles() override;

  DosError openRead(const char* name, FileHandle& handle) override;
  DosError create(const char* name, FileHandle& handle) override;
  DosError read(FileHandle handle, void* buffer, std::size_t count, std::size_t& done) override;
  DosError write(FileHandle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  DosError close(FileHandle handle) override;
  void discard(FileHandle handle) override;
  DosError remove(const char* name) override;
  DosError findNormalFile(const char* name) override;

  // Closes every handle; unfinished replacement files are removed.
  void abandonAll();

 protected:
  // The system calls: each returns what the POSIX call returns and sets errno.
  virtual int sysOpen(const char* path, int flags, mode_t mode);
  virtual int sysMkstemp(char* pathTemplate);
  virtual ssize_t sysRead(int fd, void* buffer, std::size_t count);
  virtual ssize_t sysWrite(int fd, const void* buffer, std::size_t count);
  virtual int sysFsync(int fd);
  virtual int sysClose(int fd);
  virtual int sysRename(const char* from, const char* to);
  virtual int sysUnlink(const char* path);
  virtual int sysLstat(const char* path, struct stat* st);
  virtual int sysFstat(int fd, struct stat* st);
  // open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode): readable, for a copy
  // when it cannot be linked in.
  virtual int sysOpenTmpfile(const char* directory, mode_t mode);
  // linkat(fromDir, from, AT_FDCWD, to, flags).
  virtual int sysLinkat(int fromDir, const char* from, const char* to, int flags);
  virtual int sysFtruncate(int fd, off_t length);

 private:
  // How a created file reaches its name: an unnamed file linked in, a named
  // temporary file renamed, or the old file rewritten where it stands.
  enum class Mode { Unnamed, Named, InPlace };
  struct Open {
    bool created = false;
    Mode mode = Mode::Unnamed;
    std::string tempPath;  // the replacement's name while it has one of its own
    std::string target;    // the file it replaces, links followed
  };
  template <class Call>
  DosError attempt(bool isWrite, Call call);
  DosError linkUnnamed(FileHandle handle, Open& file);
  DosError copyToNamed(FileHandle handle, Open& file);
  void syncDirectoryOf(const std::string& path);

  std::map<FileHandle, Open> open_;
};

// The errno -> DOS code table above.
DosError dosErrorFromErrno(int err, bool isWrite);
// The critical error code of a device-level errno, or -1 for any other.
int criticalErrorFromErrno(int err, bool isWrite);
