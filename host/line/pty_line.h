#pragma once
// A pseudo-terminal line: the host holds the master, a program opens the slave
// through a symbolic link; the line knows when the last program has let go.

#include <memory>
#include <string>

#include "common/result.h"
#include "line/line.h"

namespace nebhost {

// A new pseudo-terminal and the symlink `link` to its device; the link is removed again.
common::Result<std::unique_ptr<Line>> openPtyLine(const std::string& link);

}  // namespace nebhost
