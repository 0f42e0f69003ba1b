// The driver over the real termios device on a pseudo-terminal, with the test
// or a peer thread playing the modem on the master side.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "platform/clock.h"
#include "platform/port/serial_device.h"
#include "platform/port/termios_serial_device.h"
#include "program_state.h"
#include "pty_pair.h"
#include "serial/com_driver.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// Processor time of the whole process, its threads included. A sleeping wait adds next to nothing
// to it while a busy loop adds its full length, which is how the hang-up test tells the two apart.
double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ComDriverPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(nullptr);
    setSerialDevice(nullptr);
    resetProgramState();
    com1.set(pty.slavePath());
  }
  void TearDown() override {
    if (peer.joinable()) peer.join();
    resetComDriver();
  }
  void openPort() { ASSERT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError); }
  // The received line as bytes: up to the terminating NUL that the driver
  // stored, found as the first NUL after `expectedLength` bytes.
  std::string receive(std::uint16_t maxLength, CommError expected, std::size_t expectedLength) {
    std::vector<char> buffer(static_cast<std::size_t>(maxLength) + 1, '\x55');
    EXPECT_EQ(comReceiveLine(buffer.data(), maxLength), expected);
    if (expectedLength > maxLength) return "<too long>";
    if (buffer[expectedLength] != '\0') return "<not terminated at " + std::to_string(expectedLength) + ">";
    return std::string(buffer.data(), expectedLength);
  }
  std::string receive(std::uint16_t maxLength, CommError expected = comm::NoError) {
    char buffer[100];
    EXPECT_EQ(comReceiveLine(buffer, maxLength), expected);
    return buffer;
  }

  PtyPair pty;
  std::thread peer;
  EnvGuard com1{"NEB_COM1", std::nullopt}, com2{"NEB_COM2", std::nullopt};
};

struct LineCase {
  const char* name;
  std::string input;
  std::uint16_t maxLength;
  std::vector<std::string> lines;  // what successive calls return, each with 0
};

class ReceiveLineTable : public ComDriverPtyTest, public ::testing::WithParamInterface<LineCase> {};

// The whole input is written before the first receive, so the split into lines does not depend on
// timing. The final call has to time out with an empty buffer, which shows that no byte of the
// input was left over.
TEST_P(ReceiveLineTable, GivesTheLinesThenTimesOutWithNothingLeft) {
  const LineCase& c = GetParam();
  // The port is opened before the write so that the line is already raw: a cooked terminal would
  // act on bytes such as 0x03 or 0x7f instead of passing them on.
  openPort();
  comSetTimeout(9);
  pty.write(c.input);
  for (const std::string& line : c.lines) EXPECT_EQ(receive(c.maxLength, comm::NoError, line.size()), line);
  EXPECT_EQ(receive(c.maxLength, comm::TimeOut, 0), "");
}

using namespace std::string_literals;
// A full buffer ends a call without looking at the next byte. With "ABC\rD\r" and length 3 the
// first call returns "ABC", the second meets the CR at once and returns "", the third returns "D";
// "ABCDEFG\r" ends with "G" because its CR is taken in the same call. The s suffix keeps the
// leading NUL in the string, and "A" is a literal of its own because \x7fA would be read as one
// escape.
INSTANTIATE_TEST_SUITE_P(Pty, ReceiveLineTable,
                         ::testing::Values(LineCase{"CrEndsLfSkippedByNextCall", "AB\r\nCD\r", 80, {"AB", "CD"}},
                                           LineCase{"EmptyLineFirst", "\r\nAB\r", 80, {"", "AB"}},
                                           LineCase{"MaxLengthOne", "XY\r", 1, {"X", "Y", ""}},
                                           LineCase{"LongLineInPieces", "ABCDEFG\r", 3, {"ABC", "DEF", "G"}},
                                           LineCase{"ExactFitLeavesTheCrForNextCall", "ABC\rD\r", 3, {"ABC", "", "D"}},
                                           LineCase{"LfAnywhereIsDropped", "\nA\nB\n\r", 80, {"AB"}},
                                           LineCase{"HighBytesAndNulPassThrough",
                                                    "\x00\xff\x80\x7f"
                                                    "A\x1a\r"s,
                                                    80,
                                                    {"\x00\xff\x80\x7f"
                                                     "A\x1a"s}},
                                           LineCase{"NoTranslationOfControlBytes",
                                                    "\x03\x04\x11\x13\x1c\x7f\r"s,
                                                    80,
                                                    {"\x03\x04\x11\x13\x1c\x7f"s}}),
                         [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

TEST_F(ComDriverPtyTest, SilentLineTimesOutAfterAbout36Ticks) {
  openPort();
  comSetTimeout(36);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  // 36 ticks are about 2 seconds; the upper bound allows for a late wake-up.
  double elapsed = secondsSince(start);
  EXPECT_GT(elapsed, 1.7);
  EXPECT_LT(elapsed, 3.0);
}

// Six bytes 250 ms apart take about 1.5 s, three times the time-out, while no gap comes near half
// a second. A countdown for the whole line would end after the first byte or two.
TEST_F(ComDriverPtyTest, CountdownIsPerByteNotPerLine) {
  openPort();
  comSetTimeout(9);  // about half a second of silence
  peer = std::thread([this] {
    for (char c : std::string("ABCDE\r")) {
      std::this_thread::sleep_for(250ms);
      pty.write(std::string(1, c));
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(80), "ABCDE");
  EXPECT_GT(secondsSince(start), 1.2);
}

TEST_F(ComDriverPtyTest, ByteAlreadyWaitingIsTakenWithZeroTimeOut) {
  openPort();
  comSetTimeout(0);
  EXPECT_EQ(comDataWaiting(), comm::NoError);
  pty.write("Z\r");
  waitUntil([] { return comDataWaiting() == comm::DataWaiting; }, 2s);
  // Asking does not take the byte.
  EXPECT_EQ(comDataWaiting(), comm::DataWaiting);
  EXPECT_EQ(receive(1), "Z");
  EXPECT_EQ(comDataWaiting(), comm::DataWaiting);
  EXPECT_EQ(receive(1), "");
  EXPECT_EQ(comDataWaiting(), comm::NoError);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(1, comm::TimeOut), "");
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(ComDriverPtyTest, SendHandsEveryByteToTheLineUntranslated) {
  openPort();
  const std::string text = "ATDT 1-800\r\n\x80\xff\x7f\x11\x13\x1a";
  EXPECT_EQ(comSendString(text.c_str()), comm::NoError);
  // One byte more than was sent is asked for, so the read runs its 300 ms and would also catch an
  // added byte, such as a CR put before the LF.
  EXPECT_EQ(pty.readExactly(text.size() + 1, 300), text);
  EXPECT_EQ(comSendString(""), comm::NoError);
  EXPECT_EQ(pty.readAvailable(100), "");
}

TEST_F(ComDriverPtyTest, LargeSendIsNotCutShort) {
  openPort();
  std::string big;
  for (int i = 0; i < 20000; ++i) big += static_cast<char>('A' + i % 26);
  std::string got;
  // The reader has to run during the send: if nobody drained the pty, its buffer could fill and
  // the send would stall.
  peer = std::thread([&] { got = pty.readExactly(big.size(), 5000); });
  EXPECT_EQ(comSendString(big.c_str()), comm::NoError);
  // Joined before the comparison because the thread writes to got.
  peer.join();
  EXPECT_EQ(got, big);
}

// "AB" comes at 100 ms and the hang-up at 400 ms, but the receive still ends about 2 s after the
// last byte. The lower bound of 1.7 s shows that the hang-up does not cut the wait short.
TEST_F(ComDriverPtyTest, PeerHangingUpMidLineGivesATimeOutWithoutSpinning) {
  openPort();
  comSetTimeout(36);
  peer = std::thread([this] {
    std::this_thread::sleep_for(100ms);
    pty.write("AB");
    std::this_thread::sleep_for(300ms);
    pty.closeMaster();
  });
  double cpuStart = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(80, comm::TimeOut), "AB");
  double wall = secondsSince(start);
  EXPECT_GT(wall, 1.7);
  EXPECT_LT(wall, 3.5);
  peer.join();

  // The vanished line keeps timing out at the pace of the time-out.
  comSetTimeout(9);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  EXPECT_GT(secondsSince(start), 0.4);
  // Covers both waits, about 2.5 s together. A hung-up terminal reports itself ready at once, so a
  // loop that only polled and read again would burn that time.
  EXPECT_LT(cpuSeconds() - cpuStart, 0.2);

  // Nothing waits on it, and a send reports the lost line.
  EXPECT_EQ(comDataWaiting(), comm::NoError);
  EXPECT_EQ(comSendString("ATH0\r"), comm::CarrierDetectFalse);
  EXPECT_EQ(comClose(), comm::NoError);
}

TEST_F(ComDriverPtyTest, PortHeldByAnotherProgramDoesNotOpen) {
  int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file description, so this second descriptor shuts the driver out
  // although both are in the same process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(comOpen(1, 2400, 0, 8, 1), comm::InvalidPort);
  EXPECT_EQ(comClose(), comm::NotInitialized);
  ::flock(other, LOCK_UN);
  // The other descriptor is still open here; giving up the lock is enough.
  EXPECT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError);
  ::close(other);
}

// The lock is tried from both sides: a separate device is refused while the driver has the port,
// and once it holds the port itself, the driver is refused.
TEST_F(ComDriverPtyTest, OpenPortIsHeldExclusivelyUntilClosed) {
  openPort();
  TermiosSerialDevice second;
  EXPECT_FALSE(second.open(pty.slavePath(), 2400));
  EXPECT_EQ(comClose(), comm::NoError);
  EXPECT_TRUE(second.open(pty.slavePath(), 2400));
  EXPECT_EQ(comOpen(1, 2400, 0, 8, 1), comm::InvalidPort);
}

TEST_F(ComDriverPtyTest, PathsThatAreNoTerminalDeviceGiveInvalidPort) {
  char file[] = "/tmp/neb_serial_XXXXXX";
  int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  char dir[] = "/tmp/neb_serial_dir_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  openPort();
  for (const char* path :
       {"/dev/null", static_cast<const char*>(file), static_cast<const char*>(dir), "/nonexistent/ttyS9"}) {
    com2.set(path);
    EXPECT_EQ(comOpen(2, 2400, 0, 8, 1), comm::InvalidPort) << path;
  }
  // The port that was open stays open and usable.
  EXPECT_EQ(comSendString("OK"), comm::NoError);
  EXPECT_EQ(pty.readExactly(2, 2000), "OK");
  EXPECT_EQ(comClose(), comm::NoError);
  EXPECT_EQ(comClose(), comm::NotInitialized);
  ::unlink(file);
  ::rmdir(dir);
}

TEST_F(ComDriverPtyTest, LineIsProgrammedRawAndItsSettingsPutBackOnClose) {
  // Settings belong to the terminal and not to a descriptor, so this one sees what the driver
  // programs. It takes no lock and so does not keep the driver out.
  int watch = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watch, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watch, &before), 0);
  // The line must start out cooked, or the comparison after the close would prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  termios t{};
  ASSERT_EQ(::tcgetattr(watch, &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // With CLOCAL the kernel ignores the carrier; required lines are checked by the driver itself.
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_NE(t.c_iflag & IGNPAR, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // VMIN and VTIME of 0 make a read return at once with what is there, so the time-out cannot come
  // from the terminal.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1200));
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B1200));

  // A second open of the same port re-programs it and keeps the first saved
  // settings, so the one close puts back what was there before both.
  ASSERT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError);
  ASSERT_EQ(::tcgetattr(watch, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));

  ASSERT_EQ(comClose(), comm::NoError);
  termios after{};
  ASSERT_EQ(::tcgetattr(watch, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // On Linux the speed bits are part of c_cflag, so this covers the old rate too.
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
  ::close(watch);
}

TEST_F(ComDriverPtyTest, OtherLineFormatsOpenOnAPtyThatStaysEightBit) {
  // The kernel holds a pty at 8N1 whatever it is asked; the open still works.
  ASSERT_EQ(comOpen(1, 9600, 2, 7, 2), comm::NoError);
  // A byte with its top bit set would not fit seven data bits; it arrives whole because the pty
  // stays at eight.
  EXPECT_EQ(comSendString("\xff"), comm::NoError);
  EXPECT_EQ(pty.readExactly(1, 2000), "\xff");
}

TEST_F(ComDriverPtyTest, OpeningAnotherPortReleasesTheFirst) {
  PtyPair second;
  com2.set(second.slavePath());
  openPort();
  ASSERT_EQ(comOpen(2, 2400, 0, 8, 1), comm::NoError);
  TermiosSerialDevice other;
  EXPECT_TRUE(other.open(pty.slavePath(), 2400));
  EXPECT_EQ(comSendString("2"), comm::NoError);
  EXPECT_EQ(second.readExactly(1, 2000), "2");
  EXPECT_EQ(comClose(), comm::NoError);
  EXPECT_EQ(comClose(), comm::NotInitialized);
}

// A line whose buffer was full before the port was opened, with a peer that
// never reads: the first modem command cannot go out, and the send ends as a
// time-out instead of blocking for ever. The close after it gives the port
// back at once.
TEST_F(ComDriverPtyTest, ASendOnALineThatDoesNotDrainEndsAsATimeOut) {
  // Without a filled buffer the send would simply succeed, so the test stops here if nothing was
  // jammed.
  ASSERT_GT(pty.jamSlaveOutput(), 0u);
  openPort();
  // By the bound that the SendBound cases check, 12 bytes at 2400 baud and 10 bits each take 50
  // ms, so this call lasts about 3.1 s.
  EXPECT_EQ(comSendString("AT E0 Q0 V0\r"), comm::TimeOut);
  EXPECT_EQ(comClose(), comm::NoError);
  TermiosSerialDevice other;
  EXPECT_TRUE(other.open(pty.slavePath(), 2400));
}

}  // namespace
