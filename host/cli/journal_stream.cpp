#include "cli/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace nebhost {

bool stderrIsJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (!named) return false;
  std::uintmax_t device = 0, inode = 0;
  char rest = 0;
  if (std::sscanf(named, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2) return false;
  struct stat st {};
  if (fstat(2, &st) != 0) return false;
  return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}

}  // namespace nebhost
