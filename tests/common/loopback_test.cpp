#include "common/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace common {
namespace {

struct Case {
  const char* address;
  bool loopback;
};
constexpr Case kAddresses[] = {
    {"127.0.0.1", true},    {"127.255.3.4", true}, {"::1", true},       {"::ffff:127.0.0.1", true},
    {"128.0.0.1", false},   {"192.0.2.1", false},  {"0.0.0.0", false},  {"::ffff:192.0.2.1", false},
    {"2001:db8::1", false}, {"::", false},         {"10.0.0.1", false}, {"126.255.255.255", false},
};

TEST(Loopback, OnlyThe127NetworkAndOneAndTheirMappedForm) {
  for (const Case& c : kAddresses) {
    sockaddr_storage storage{};
    if (std::string(c.address).find(':') == std::string::npos) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &in->sin_addr), 1);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
    }
    EXPECT_EQ(isLoopbackAddress(reinterpret_cast<sockaddr*>(&storage)), c.loopback) << c.address;
  }
  sockaddr unix{};
  unix.sa_family = AF_UNIX;
  EXPECT_FALSE(isLoopbackAddress(&unix));
}

TEST(Loopback, ALiteralIsJudgedAsItsAddressAndANameIsNoLiteral) {
  for (const Case& c : kAddresses) EXPECT_EQ(isLoopbackLiteral(c.address), c.loopback) << c.address;
  for (const char* text : {"localhost", "", "127.0.0.1:80", "[::1]", "127.0.0.1 ", "loopback"})
    EXPECT_FALSE(isLoopbackLiteral(text)) << text;
}

TEST(Loopback, AHostIsLoopbackWhenEveryAddressItNamesIs) {
  EXPECT_TRUE(isLoopbackHost("localhost"));
  EXPECT_TRUE(isLoopbackHost("::1"));
  EXPECT_TRUE(isLoopbackHost("127.0.0.2"));
  EXPECT_FALSE(isLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(isLoopbackHost("192.0.2.1"));
  EXPECT_FALSE(isLoopbackHost("no-such-host.invalid"));
}

}  // namespace
}  // namespace common
