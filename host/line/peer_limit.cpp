#include "line/peer_limit.h"

#include <arpa/inet.h>

#include <cstring>

namespace nebhost {

std::string peerKey(const std::string& peer) {
  if (peer.empty() || peer.front() != '[') return peer.substr(0, peer.rfind(':'));
  std::string inside = peer.substr(1, peer.find(']') - 1);
  in6_addr a{};
  if (inet_pton(AF_INET6, inside.c_str(), &a) != 1) return inside;
  char text[INET6_ADDRSTRLEN] = "";
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    return text;
  }
  std::memset(&a.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(text) + "/64";
}

bool PeerLimit::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  int& n = held_[key];
  if (n >= share_) return false;
  ++n;
  return true;
}

void PeerLimit::give(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(key);
  if (it == held_.end()) return;
  if (--it->second <= 0) held_.erase(it);
}

int PeerLimit::held(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(key);
  return it == held_.end() ? 0 : it->second;
}

}  // namespace nebhost
