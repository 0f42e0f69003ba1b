#pragma once
// An address to listen on as the host's options write it: [HOST:]PORT.

#include <string>

namespace common {

// Splits "HOST:PORT", "[V6]:PORT" or "PORT" alone (HOST then 127.0.0.1, as also
// for ":PORT"); false unless PORT is 1 to 5 digits no greater than 65535 (0
// included: a free port).
bool splitHostPort(const std::string& text, std::string& host, std::string& port);

}  // namespace common
