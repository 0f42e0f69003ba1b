#pragma once
// A real serial device as a line, held as the order program holds its port.

#include <memory>
#include <string>

#include "common/result.h"
#include "line/line.h"

namespace nebhost {

// A serial device, raw 8N1 at `baud`, held as the order program holds its port:
// flock, TIOCEXCL and UUCP lock files under the device's name and the name as
// given (a stale one, of a process that is gone, is removed; a signal that
// ends the host takes them away).
common::Result<std::unique_ptr<Line>> openDeviceLine(const std::string& path, int baud);

}  // namespace nebhost
