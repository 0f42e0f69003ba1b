#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

// The paths the file services and the order file's checks share: a path's
// directory and base name, symbolic links followed as the kernel follows them,
// and whether someone besides the user could have put a file or a link there.
namespace file_paths {

// The directory of path: "." for a bare name, "/" for a name at the root.
std::string directoryOf(const std::string& path);
// What follows the last slash.
std::string baseNameOf(const std::string& path);

// Someone besides the user (and root) can put a file or a link in the
// directory: it is writable by its group or by all, sticky, or another
// user's. A directory that cannot be looked at counts as such.
bool othersCanWrite(const std::string& directory);

// An existing file that belongs to another user in a directory others can
// write: it may have been planted there, so it is neither read nor replaced.
bool plantedFile(const std::string& path, const struct stat& st);

// What followLinks answers for a link that may not be followed; no lstat
// gives it, and it means "Access denied." as the kernel's refusal would.
inline constexpr int kLinkNotFollowed = EPERM;

// The lstat that followLinks looks with (the file services pass their hook).
using LstatCall = std::function<int(const char* path, struct stat* st)>;

// Follows name's symbolic links as the kernel does (at most 40, each relative
// one from the directory of the link) and sets out to the file reached, or to
// the name a link to nothing holds; 0, or the errno of the lstat or readlink
// that failed. Where others can write, only a link of the user's own or of
// the directory's owner is followed, as protected_symlinks does: out is then
// the link refused and the answer kLinkNotFollowed.
int followLinks(const std::string& name, std::string& out, const LstatCall& lstatCall);

}  // namespace file_paths
