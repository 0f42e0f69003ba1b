#include "platform/files/order_file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files/file_paths.h"
#include "platform/files/order_file_trust.h"
#include "platform/files/replacement_names.h"

FileLock lockFileDirectory(const char* name, std::string& directory) {
  std::string target = orderPathOf(name);
  directory = file_paths::directoryOf(target);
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

void removeStaleCopies(const char* name) {
  std::string target = orderPathOf(name);
  std::string directory = file_paths::directoryOf(target);
  std::string base = file_paths::baseNameOf(target);
  // Only beside a file of the user's (or where none is yet, in a directory
  // that only the user writes): elsewhere a look-alike name may be anyone's.
  struct stat own {};
  if (::lstat(target.c_str(), &own) == 0) {
    if (!S_ISREG(own.st_mode) || own.st_uid != ::geteuid()) return;
  } else if (file_paths::othersCanWrite(directory)) {
    return;
  }
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    if (replacement_names::isReplacementOf(e->d_name, base)) stale.emplace_back(e->d_name);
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
