#include "common/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(HostPort, SplitsTheFormsTheOptionsTake) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"5000", "127.0.0.1", "5000"},   {":5000", "127.0.0.1", "5000"}, {"0.0.0.0:80", "0.0.0.0", "80"},
      {"[::1]:4000", "::1", "4000"},   {"[::]:1", "::", "1"},          {"localhost:0", "localhost", "0"},
      {"host:65535", "host", "65535"}, {"a:b:7", "a:b", "7"},
  };
  for (const Case& c : cases) {
    std::string host, port;
    ASSERT_TRUE(splitHostPort(c.text, host, port)) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(HostPort, RefusesAPortThatIsNoPort) {
  for (const char* text : {"", "host:", "65536", "host:123456", "host:8o", "host:-1", "nonsense", "[::1]"}) {
    std::string host, port;
    EXPECT_FALSE(splitHostPort(text, host, port)) << text;
  }
}

}  // namespace
}  // namespace common
