#include "platform/signal_wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

int readEnd = -1;
int writeEnd = -1;

}  // namespace

void openSignalWake() {
  if (readEnd >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  writeEnd = ends[1];
  readEnd = ends[0];
}

int signalWakeFd() { return readEnd; }

void wakeFromSignal() {
  if (writeEnd < 0) return;
  const int saved = errno;
  const char byte = 0;
  // A full pipe already wakes every wait: the byte that does not fit is not needed.
  (void)!::write(writeEnd, &byte, 1);
  errno = saved;
}

void drainSignalWake() {
  if (readEnd < 0) return;
  char bytes[64];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {}
}
