#include "platform/termios_serial_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

class TermiosSerialDeviceTest : public ::testing::Test {
 protected:
  void waitForByte() {
    auto until = std::chrono::steady_clock::now() + 2s;
    while (!device.byteWaiting() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  PtyPair pty;
  TermiosSerialDevice device;
};

TEST_F(TermiosSerialDeviceTest, ReadAheadBytesCountAsWaiting) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.readByte(0), -1);
  pty.write("ABC");
  waitForByte();
  EXPECT_EQ(device.readByte(0), 'A');
  // B and C sit in the read-ahead buffer now; the line itself is empty.
  EXPECT_TRUE(device.byteWaiting());
  EXPECT_EQ(device.readByte(0), 'B');
  EXPECT_EQ(device.readByte(0), 'C');
  EXPECT_FALSE(device.byteWaiting());
}

TEST_F(TermiosSerialDeviceTest, ReadWaitsForALateByte) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  std::thread peer([this] {
    std::this_thread::sleep_for(100ms);
    pty.write("\xfe");
  });
  EXPECT_EQ(device.readByte(2000), 0xFE);
  peer.join();
}

TEST_F(TermiosSerialDeviceTest, OnlyTheRatesOf300To38400Open) {
  for (int baud : {110, 150, 57600, 115200, 0, -1}) EXPECT_FALSE(device.open(pty.slavePath(), baud)) << baud;
  for (int baud : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400}) {
    EXPECT_TRUE(device.open(pty.slavePath(), baud)) << baud;
    EXPECT_TRUE(device.isOpen());
  }
}

TEST_F(TermiosSerialDeviceTest, PtyWithoutModemLinesReportsThemAllOn) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  EXPECT_EQ(device.modemStatus(), modem_line::Cts | modem_line::Dsr | modem_line::Dcd);
}

TEST_F(TermiosSerialDeviceTest, VanishedPeerWaitsOutTheTimeOutAndShowsNoLines) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  pty.closeMaster();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.readByte(300), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.modemStatus(), 0);
  const std::uint8_t byte = 'A';
  EXPECT_FALSE(device.write(&byte, 1));
  device.close();
  EXPECT_FALSE(device.isOpen());
}

TEST_F(TermiosSerialDeviceTest, ClosedDeviceDoesNothing) {
  const std::uint8_t byte = 'A';
  EXPECT_FALSE(device.write(&byte, 1));
  EXPECT_EQ(device.readByte(0), -1);
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.modemStatus(), 0);
  device.close();
}

TEST_F(TermiosSerialDeviceTest, FailedOpenOfAnotherPathKeepsTheOpenLine) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  EXPECT_FALSE(device.open("/dev/null", 2400));
  EXPECT_TRUE(device.isOpen());
  const std::uint8_t byte = 'K';
  EXPECT_TRUE(device.write(&byte, 1));
  EXPECT_EQ(pty.readExactly(1, 2000), "K");
}

}  // namespace
