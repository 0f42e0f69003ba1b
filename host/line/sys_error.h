#pragma once
// The text of a failed system call: what was being done and errno's message.

#include <cerrno>
#include <cstring>
#include <string>

namespace nebhost {

inline std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace nebhost
