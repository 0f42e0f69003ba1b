#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// The seam to the file system: DOS-style file services with DOS error codes
// (0 = done) and DOS's critical-error call.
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
// Device-level failures first go to the installed critical-error handler,
// with drive 2 (C:, the current directory), as a disk error:
//   EROFS                     0 "Write Protected Diskette"
//   ENXIO, ENODEV, ENOMEDIUM  2 "Drive Not Ready"
//   EIO                      10 "Device Write Fault" on a write, 11 "Device Read Fault" on a read
// Retry makes the system call again; Fail gives the DOS code above; Abort
// removes any unfinished replacement file and ends the program through the
// installed abort callback. Ignore is never offered: every call here is one
// whose result the caller relies on, so pretending it succeeded would report a
// failure as success. A handler that answers Ignore anyway is taken as Fail.
//
// The DOS read-only attribute is a regular file without any write permission
// bit. Such a file is neither replaced nor deleted (code 5), for every user,
// root included.
//
// Only normal files are opened: a regular file, reached through symbolic links
// if the name is one. A directory, FIFO or device cannot be opened (code 5);
// opening never blocks. findNormalFile finds only a regular file that is not
// itself a symbolic link (code 2 for anything else).

using DosError = std::uint16_t;
using FileHandle = int;

inline constexpr DosError kDosOk = 0;
inline constexpr std::uint16_t kCurrentDrive = 2;  // C:

class Files {
 public:
  virtual ~Files() = default;
  // Opens a normal file for reading only.
  virtual DosError openRead(const char* name, FileHandle& handle) = 0;
  // Creates name empty with normal attributes, replacing a file of that name.
  // The replacement is atomic: what is written goes to a new file in the same
  // directory that takes the name only when close succeeds, so until then (and
  // after any failure) the old file stays whole. The new file has no name until
  // then where the file system allows it; elsewhere it is ".name.XXXXXX",
  // which removeStaleCopies clears after a crash. A read-only file is not
  // replaced (5), nor is a directory, nor a file of another user in a
  // directory that others can write. A new file gets mode 0600; a replaced
  // regular file of the user's keeps its mode, one of another user's gets
  // 0600. A symbolic link is followed and stays a link: its target is
  // replaced, in the target's directory (a link to nothing creates its
  // target). In a directory that others can write (group- or world-writable,
  // sticky, another user's) only a link of the user's or of the directory's
  // owner is followed, as the kernel's protected_symlinks does; another is
  // refused (5). A FIFO or device of that
  // name is itself replaced: nothing is written through it. In a directory
  // that refuses the user a new file, an existing regular file that the user
  // can write is rewritten in place instead (not atomic).
  virtual DosError create(const char* name, FileHandle& handle) = 0;
  // Reads up to count bytes; done is how many arrived (fewer only at the end of
  // the file or on an error).
  virtual DosError read(FileHandle handle, void* buffer, std::size_t count, std::size_t& done) = 0;
  // Writes count bytes; done is how many were written.
  virtual DosError write(FileHandle handle, const void* buffer, std::size_t count, std::size_t& done) = 0;
  // Closes. For a created file: flushes it to the disk and puts it in place of
  // the old one; on failure the old file is left and the new one removed.
  virtual DosError close(FileHandle handle) = 0;
  // Closes a created file without putting it in place: the old file is kept.
  virtual void discard(FileHandle handle) = 0;
  // Deletes a normal file; a read-only one is refused with 5.
  virtual DosError remove(const char* name) = 0;
  // 0 when a normal file of that name exists, else 2.
  virtual DosError findNormalFile(const char* name) = 0;
};

// The file services on POSIX calls. Each system call goes through one
// protected hook, so that a test layer can make any of them fail.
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

// The file that name stands for: symbolic links followed, each relative one
// from the directory of the link; name itself when it cannot be followed.
std::string orderPathOf(const char* name);

// Whether the order file may be used at all: Usable, ForeignLink when name
// is (or leads through) a link that create() would not follow, ForeignFile
// when the file it names belongs to another user in a directory that others
// can write. path is the full name of the file, or of the refused link.
enum class OrderFileTrust { Usable, ForeignLink, ForeignFile };
OrderFileTrust trustOfOrderFile(const char* name, std::string& path);

// Removes what a crash during a replacement of name can leave: ".name.XXXXXX"
// beside the file (links followed), only regular files of this user, and only
// beside a file of this user's (or where there is none yet, in a directory
// that only this user writes). Call it only while holding lockFileDirectory,
// so that no replacement is under way.
void removeStaleCopies(const char* name);

// An exclusive lock on the directory of the file that name stands for, held
// until the process ends; directory is that directory's full name.
// Unavailable: the directory cannot be opened or the file system has no locks.
enum class FileLock { Taken, InUse, Unavailable };
FileLock lockFileDirectory(const char* name, std::string& directory);

// The errno -> DOS code table above.
DosError dosErrorFromErrno(int err, bool isWrite);
// The critical error code of a device-level errno, or -1 for any other.
int criticalErrorFromErrno(int err, bool isWrite);

// The dialog's arguments -> the action: Ignore 0, Retry 1, Abort 2, Fail 3.
using CriticalErrorHandler = std::uint16_t (*)(std::uint16_t errorCode, std::uint16_t isCharDevice,
                                               std::uint16_t canIgnore, std::uint16_t canRetry, std::uint16_t canFail,
                                               std::uint16_t isWrite, std::uint16_t drive, std::uint16_t isDisk);
// Without a handler a device-level failure fails at once.
void installCriticalErrorHandler(CriticalErrorHandler handler);
// Called on Abort; it should not return (if it does, the process exits with 3).
using CriticalAbortHandler = void (*)();
void installCriticalAbortHandler(CriticalAbortHandler handler);

// The file services the program uses; a real PosixFiles unless one is set
// (nullptr puts the real one back).
Files& files();
void setFiles(Files* f);
