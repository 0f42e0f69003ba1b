#pragma once
// How many connections each peer address holds at once, against a share: a
// peer beyond its share is turned away before it costs a line or a thread,
// so that a few addresses cannot take what every caller needs.

#include <mutex>
#include <string>
#include <unordered_map>

namespace nebhost {

// The address a connection's peer is counted under, from its text as the
// listener gives it ("203.0.113.5:4242", "[2001:db8::1]:4242"): the IPv4
// address, or the IPv6 network of 64 bits (which one subscriber holds whole),
// an IPv4 address mapped into IPv6 as that IPv4 address.
std::string peerKey(const std::string& peer);

class PeerLimit {
 public:
  explicit PeerLimit(int share) : share_(share) {}

  // Counts one more connection of `key`; false, counting nothing, when `key`
  // holds its share already.
  bool take(const std::string& key);
  // The end of a connection that take() counted.
  void give(const std::string& key);
  int held(const std::string& key) const;
  int share() const { return share_; }

 private:
  const int share_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> held_;
};

}  // namespace nebhost
