#include "platform/files/file_paths.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace file_paths {

namespace {

// The link may be followed as the kernel's protected_symlinks would: where
// others can write, only a link of the user's own or of the directory's owner.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
  const std::string directory = directoryOf(link);
  if (!othersCanWrite(directory)) return true;
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) return false;
  return linkStat.st_uid == ::geteuid() || linkStat.st_uid == dir.st_uid;
}

}  // namespace

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool othersCanWrite(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return true;
  if ((st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

bool plantedFile(const std::string& path, const struct stat& st) {
  return st.st_uid != ::geteuid() && othersCanWrite(directoryOf(path));
}

int followLinks(const std::string& name, std::string& out, const LstatCall& lstatCall) {
  std::string path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (lstatCall(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      out = path;  // a link to nothing: the name it holds
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = path;
      return 0;
    }
    if (!mayFollow(path, st)) {
      out = path;  // the link refused
      return kLinkNotFollowed;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return errno;
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    path = (link.empty() || link[0] == '/') ? link : directoryOf(path) + "/" + link;
  }
  return ELOOP;
}

}  // namespace file_paths
