#pragma once
// One accepted network connection as a line: the line is the connection, and
// once it is gone the line is done.

#include <memory>
#include <string>

#include "line/line.h"

namespace nebhost {

// One accepted connection, `name` its label; `readsWait`: a socket in blocking mode
// (Line::readsWait), else a non-blocking descriptor.
std::unique_ptr<Line> connectionLine(int fd, const std::string& name, bool readsWait = false);

}  // namespace nebhost
