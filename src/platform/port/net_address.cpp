#include "platform/port/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isNetworkPath(const std::string& path) { return startsWith(path, "tcp://") || startsWith(path, "tls://"); }

bool parseNetAddress(const std::string& path, NetAddress& address) {
  if (!isNetworkPath(path)) return false;
  NetAddress parsed;
  parsed.tls = startsWith(path, "tls://");
  std::string rest = path.substr(6);
  std::size_t colon;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    parsed.host = rest.substr(1, close - 1);
    colon = close + 1;
    in6_addr probe{};
    if (::inet_pton(AF_INET6, parsed.host.c_str(), &probe) != 1) return false;
  } else {
    colon = rest.find(':');
    if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos) return false;
    parsed.host = rest.substr(0, colon);
    if (parsed.host.find_first_of("/@?# ") != std::string::npos) return false;
  }
  parsed.port = rest.substr(colon + 1);
  if (parsed.host.empty() || !allDigits(parsed.port) || parsed.port.size() > 5) return false;
  int port = std::stoi(parsed.port);
  if (port < 1 || port > 65535) return false;
  address = parsed;
  return true;
}

bool isIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}
