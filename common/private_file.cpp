#include "common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace common {

namespace {

std::string modeDigits(mode_t mode) {
  return std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) + std::to_string(mode & 7);
}

}  // namespace

Result<std::string> readPrivateFile(const std::string& path, const PrivateFileKind& kind) {
  // O_NONBLOCK: a FIFO or a device put at the path must not hold the start up in
  // open() (a FIFO waits there for a writer, with the stop signals blocked); the
  // type check below then refuses it. A regular file reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return failure(path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(path + ": not a regular file");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return failure(path + ": " + std::string(kind.file) + " is open to other users (mode " + modeDigits(st.st_mode) +
                   "); chmod 600 it");
  }
  std::string contents;
  // Room for the whole file at once: a string that grew would leave copies
  // of the secret behind in freed memory.
  contents.reserve(std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), kind.maxBytes) + 1);
  char buffer[4096];
  bool readAll = true;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || contents.size() + static_cast<std::size_t>(n) > kind.maxBytes) {
      readAll = false;
      break;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::explicit_bzero(buffer, sizeof buffer);
  if (!readAll) {
    ::explicit_bzero(contents.data(), contents.size());
    return failure(path + ": cannot read " + std::string(kind.contents));
  }
  return contents;
}

}  // namespace common
