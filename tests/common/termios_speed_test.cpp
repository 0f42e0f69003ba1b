#include "common/termios_speed.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TermiosSpeed, EachStandardRateFrom300Up) {
  struct Case {
    int baud;
    speed_t speed;
  };
  const Case cases[] = {
      {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Case& c : cases) EXPECT_EQ(termiosSpeed(c.baud), c.speed) << c.baud;
}

TEST(TermiosSpeed, NoOtherRate) {
  for (int baud : {0, -1, 50, 110, 150, 200, 1800, 2401, 14400, 28800, 76800, 230400})
    EXPECT_FALSE(termiosSpeed(baud).has_value()) << baud;
}

}  // namespace
}  // namespace common
