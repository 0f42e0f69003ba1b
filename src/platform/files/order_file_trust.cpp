#include "platform/files/order_file_trust.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/files/file_paths.h"

using file_paths::baseNameOf;
using file_paths::directoryOf;

namespace {

int lstatCall(const char* path, struct stat* st) { return ::lstat(path, st); }

}  // namespace

std::string orderPathOf(const char* name) {
  std::string target;
  if (file_paths::followLinks(name, target, lstatCall) != 0) return name;
  return target;
}

OrderFileTrust trustOfOrderFile(const char* name, std::string& path) {
  std::string target;
  const int err = file_paths::followLinks(name, target, lstatCall);
  path = target.empty() ? std::string(name) : target;
  if (char* real = ::realpath(directoryOf(path).c_str(), nullptr)) {
    path = std::string(real) + "/" + baseNameOf(path);
    std::free(real);
  }
  if (err == file_paths::kLinkNotFollowed) return OrderFileTrust::ForeignLink;
  struct stat st {};
  if (err == 0 && ::lstat(target.c_str(), &st) == 0 && file_paths::plantedFile(target, st)) {
    return OrderFileTrust::ForeignFile;
  }
  return OrderFileTrust::Usable;
}
