#pragma once
// Whether an address is loopback: 127.0.0.0/8, ::1, and IPv4 loopback mapped
// into IPv6. Both programs keep to it where the other end must be this machine
// (the order program's tcp:// ports, the host's inbox without a token).

#include <sys/socket.h>

#include <string>

namespace common {

bool isLoopbackAddress(const sockaddr* address);

// A loopback address written out as an IPv4 or IPv6 address, without asking a
// resolver; false for a name.
bool isLoopbackLiteral(const std::string& text);

// Whether every address the resolver gives for host is loopback (false when it
// gives none).
bool isLoopbackHost(const std::string& host);

}  // namespace common
