#pragma once
// The termios speed constants of the line rates a serial port is driven at.

#include <termios.h>

#include <optional>

namespace common {

// The speed of a rate in bits a second, 300 to 115200 (the standard rates from
// 300 up); nothing for any other rate.
std::optional<speed_t> termiosSpeed(int baud);

}  // namespace common
