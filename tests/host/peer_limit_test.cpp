#include "line/peer_limit.h"

#include <gtest/gtest.h>

namespace nebhost {
namespace {

TEST(PeerLimit, APeerIsCountedByItsAddressAndAnIpv6PeerByItsNetwork) {
  const struct {
    const char* peer;
    const char* key;
  } cases[] = {
      {"203.0.113.5:4242", "203.0.113.5"},
      {"127.0.0.2:1", "127.0.0.2"},
      {"[2001:db8:1:2:3:4:5:6]:4242", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:ffff::1]:80", "2001:db8:1:2::/64"},
      {"[::1]:5000", "::/64"},
      {"[::ffff:198.51.100.7]:4242", "198.51.100.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(peerKey(c.peer), c.key) << c.peer;
}

TEST(PeerLimit, APeerBeyondItsShareIsRefusedUntilOneOfItsConnectionsEnds) {
  PeerLimit limit(2);
  EXPECT_TRUE(limit.take("a"));
  EXPECT_TRUE(limit.take("a"));
  EXPECT_FALSE(limit.take("a"));
  EXPECT_EQ(limit.held("a"), 2) << "a refusal counts nothing";
  EXPECT_TRUE(limit.take("b")) << "another address has its own share";
  limit.give("a");
  EXPECT_TRUE(limit.take("a"));
  limit.give("a");
  limit.give("a");
  limit.give("a");
  EXPECT_EQ(limit.held("a"), 0) << "never below nothing";
  EXPECT_TRUE(limit.take("a"));
}

}  // namespace
}  // namespace nebhost
