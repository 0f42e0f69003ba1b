#pragma once
#include <cstddef>
#include <cstdint>

// The seam to the file system: DOS-style file services on one global
// instance, each call answering a DOS error code (0 = done), and DOS's
// critical-error call for a failure of the device itself.
//
// Principles of operation: the program asks files() for the services. A file
// is opened, read or written in exact counts, and closed; a created file is a
// replacement that takes its name only when it is closed, so that a failure
// anywhere leaves the old file whole. A device-level failure (the disk write
// protected, not ready, faulty) first goes to the installed critical-error
// handler, which answers Retry, Fail or Abort.
//
//   files()          the services in use: a PosixFiles unless setFiles named another
//   setFiles(f)      puts f in use; nullptr puts the real one back
//   openRead         opens a normal file for reading only
//   create           opens the replacement of a file, put in place at close
//   read, write      up to / exactly count bytes; done is how many moved
//   close            closes; a created file flushes and takes its name here
//   discard          closes a created file without putting it in place
//   remove           deletes a normal file that is not read-only
//   findNormalFile   0 when a normal file of that name exists, else 2
//   installCriticalErrorHandler   the dialog that answers a device-level failure
//   installCriticalAbortHandler   what Abort calls before the process ends
//
// Which failure of the system gives which DOS code, and the code's text, is
// in posix_files.h.
//
// The critical-error handler is asked with drive 2 (C:) as for a disk error.
// Retry makes the failed call again; Fail gives the call's DOS code; Abort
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
