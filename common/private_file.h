#pragma once
// Reading a secret from a file that only its owner may read: the TLS server's
// private key, the inbox's token.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// What a secret file holds, as its error texts name it.
struct PrivateFileKind {
  std::string_view file;      // "the private key": "PATH: the private key is open to other users ..."
  std::string_view contents;  // "the key": "PATH: cannot read the key"
  std::size_t maxBytes;       // a longer file cannot be read
};

// The whole of the file at `path`, read from the descriptor whose mode was
// checked, so that the file cannot be swapped between the check and the read.
// The file must be a regular file that no other user may read or write (mode
// 600 or 400) and at most kind.maxBytes long; otherwise the reason, beginning
// with the path. The read buffer, and what was read of a file refused, are wiped.
Result<std::string> readPrivateFile(const std::string& path, const PrivateFileKind& kind);

}  // namespace common
