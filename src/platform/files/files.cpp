#include "platform/files/files.h"

#include "platform/files/posix_files.h"

namespace {

Files* current = nullptr;

}  // namespace

Files& files() {
  static PosixFiles real;
  return current != nullptr ? *current : real;
}

void setFiles(Files* f) { current = f; }
