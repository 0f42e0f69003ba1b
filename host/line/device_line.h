#pragma once
// A real serial device as a line, held as the order program holds its port.

#include <memory>
#include <string>

#include "common/result.h"
#include "line/line.h"

namespace nebhost {

// A serial device, raw 8N1 at `baud`, held as the order program holds its port:
// flock, TIOCEXCL and a UUCP lock file (a stale one, of a process that is gone,
// is removed).
common::Result<std::unique_ptr<Line>> openDeviceLine(const std::string& path, int baud);
// Whether a serial device can be set to `baud`.
bool isSupportedBaud(int baud);

}  // namespace nebhost
