#pragma once
#include <string>

// A port that is a network address: tcp://HOST:PORT or tls://HOST:PORT, the
// host a name, an IPv4 address or an IPv6 address in brackets ([::1]:4000).
struct NetAddress {
  bool tls = false;
  std::string host;
  std::string port;
};

// True when path names a network address rather than a device (by its form
// alone: "tcp://" or "tls://" in front).
bool isNetworkPath(const std::string& path);
// Splits a network path; false when it is not of the form above (no host, a
// port outside 1..65535, anything after the port).
bool parseNetAddress(const std::string& path, NetAddress& address);
// True when host is written as an IP address (no name to look up).
bool isIpLiteral(const std::string& host);
