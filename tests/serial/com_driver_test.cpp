#include "serial/com_driver.h"
#include "env_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_serial_device.h"
#include "platform/clock.h"
#include "program_state.h"
#include "virtual_clock.h"

namespace {

class ComDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.paths = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    setClock(&clock);
    setSerialDevice(&device);
    resetProgramState();
  }
  void TearDown() override {
    resetComDriver();
    setSerialDevice(nullptr);
    setClock(nullptr);
  }
  std::string receive(std::uint16_t maxLength, CommError expected = comm::NoError) {
    char buffer[90];
    std::fill(std::begin(buffer), std::end(buffer), 'X');
    EXPECT_EQ(comReceiveLine(buffer, maxLength), expected);
    return buffer;
  }

  // The ports' paths from the environment: none, unless a test gives one.
  EnvGuard com1{"NEB_COM1", std::nullopt}, com2{"NEB_COM2", std::nullopt};
  EnvGuard com3{"NEB_COM3", std::nullopt}, com4{"NEB_COM4", std::nullopt};
  VirtualClock clock;
  // Declared after the clock because it is built with a reference to it.
  FakeSerialDevice device{clock};
};

struct OpenCase {
  int port, baud, parity, dataBits, stopBits;
  CommError expected;
};

class ComOpenArguments : public ComDriverTest, public ::testing::WithParamInterface<OpenCase> {};

// An accepted case is read back from the fake; a refused one must not have reached the device at
// all, and must leave no port open.
TEST_P(ComOpenArguments, FirstBadArgumentInOrderGivesItsCode) {
  const OpenCase& c = GetParam();
  EXPECT_EQ(comOpen(c.port, c.baud, c.parity, c.dataBits, c.stopBits), c.expected);
  if (c.expected == comm::NoError) {
    EXPECT_EQ(device.openPath, "/dev/ttyS" + std::to_string(c.port - 1));
    EXPECT_EQ(device.openBaud, c.baud);
    // Format takes data bits before parity, the reverse of comOpen.
    EXPECT_EQ(device.format, (FakeSerialDevice::Format{c.dataBits, c.parity, c.stopBits}));
    EXPECT_EQ(comClose(), comm::NoError);
  } else {
    EXPECT_EQ(device.opens, 0);
    EXPECT_EQ(comClose(), comm::NotInitialized);
  }
}

// Cases with several bad arguments fix the order of the checks: baud, parity, data bits, stop
// bits, and the port last. {7, 110, 5, 4, 3} is wrong throughout and gives 11 for the baud; {0,
// 1200, 3, 4, 3} gives 12 for the parity; {9, 1200, 0, 4, 0} gives 13, {9, 1200, 0, 8, 0} gives
// 14, and only {5, 1200, 0, 8, 1} gets as far as 10 for the port.
INSTANTIATE_TEST_SUITE_P(
    Table, ComOpenArguments,
    ::testing::Values(OpenCase{1, 2400, 0, 8, 1, 0}, OpenCase{2, 1200, 0, 8, 1, 0}, OpenCase{4, 300, 0, 8, 1, 0},
                      OpenCase{3, 38400, 2, 7, 2, 0}, OpenCase{1, 600, 1, 5, 1, 0}, OpenCase{1, 4800, 0, 6, 2, 0},
                      OpenCase{1, 9600, 0, 8, 1, 0}, OpenCase{1, 19200, 0, 8, 1, 0}, OpenCase{1, 110, 0, 8, 1, 11},
                      OpenCase{1, 57600, 0, 8, 1, 11}, OpenCase{1, 0, 0, 8, 1, 11}, OpenCase{1, 76800, 0, 8, 1, 11},
                      OpenCase{1, 150, 0, 8, 1, 11}, OpenCase{1, 1201, 0, 8, 1, 11}, OpenCase{1, -300, 0, 8, 1, 11},
                      OpenCase{7, 110, 5, 4, 3, 11}, OpenCase{0, 1200, 3, 4, 3, 12}, OpenCase{1, 1200, -1, 8, 1, 12},
                      OpenCase{1, 1200, 3, 8, 1, 12}, OpenCase{9, 1200, 0, 4, 0, 13}, OpenCase{1, 1200, 0, 9, 1, 13},
                      OpenCase{9, 1200, 0, 8, 0, 14}, OpenCase{1, 1200, 0, 8, 3, 14}, OpenCase{5, 1200, 0, 8, 1, 10},
                      OpenCase{0, 1200, 0, 8, 1, 10}, OpenCase{-1, 1200, 0, 8, 1, 10}),
    [](const auto& p) {
      const OpenCase& c = p.param;
      // Test names may hold only letters, digits and underscores, so a value such as -300 cannot
      // go in as it is.
      return "Com" + caseNumber(c.port) + "_Baud" + caseNumber(c.baud) + "_Parity" + caseNumber(c.parity) + "_Bits" +
             caseNumber(c.dataBits) + "_Stop" + caseNumber(c.stopBits);
    });

TEST_F(ComDriverTest, PortPathComesFromTheEnvironment) {
  com2.set("/dev/pts/77");
  device.paths.insert("/dev/pts/77");
  ASSERT_EQ(comOpen(2, 2400, 0, 8, 1), comm::NoError);
  EXPECT_EQ(device.openPath, "/dev/pts/77");
  // A port whose path does not open does not exist.
  com3.set("/nowhere");
  EXPECT_EQ(comOpen(3, 2400, 0, 8, 1), comm::InvalidPort);
}

TEST_F(ComDriverTest, EveryPortOperationWithoutAnOpenPortGivesOne) {
  EXPECT_EQ(comSendString("AT\r"), comm::NotInitialized);
  EXPECT_EQ(comDataWaiting(), comm::NotInitialized);
  // The helper's filler is gone from the result, so the driver stores an empty string even when it
  // refuses the call.
  EXPECT_EQ(receive(80, comm::NotInitialized), "");
  EXPECT_EQ(comClose(), comm::NotInitialized);
  EXPECT_EQ(device.output, "");
  // The operations that need no port work without one.
  EXPECT_EQ(comSetTimeout(5), comm::NoError);
  EXPECT_EQ(comRequireStatus(0), comm::NoError);
  // A length of 0 succeeds without a port and still stores the terminator.
  EXPECT_EQ(receive(0), "");
}

TEST_F(ComDriverTest, CloseTwiceGivesZeroThenOne) {
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  EXPECT_TRUE(comTimerHookInstalled());
  EXPECT_EQ(comClose(), comm::NoError);
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(comTimerHookInstalled());
  EXPECT_EQ(comClose(), comm::NotInitialized);
  // The second close is answered by the driver and does not reach the device.
  EXPECT_EQ(device.closes, 1);
}

// Opens are not counted: the second replaces the first, and a single close releases the port and
// the timer hook.
TEST_F(ComDriverTest, OpenTwiceCloseOnceReprogramsThenReleasesEverything) {
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  ASSERT_EQ(comOpen(2, 2400, 0, 8, 1), comm::NoError);
  EXPECT_EQ(device.openPath, "/dev/ttyS1");
  EXPECT_EQ(device.openBaud, 2400);
  EXPECT_TRUE(comTimerHookInstalled());
  EXPECT_EQ(comClose(), comm::NoError);
  EXPECT_FALSE(comTimerHookInstalled());
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(comClose(), comm::NotInitialized);
}

TEST_F(ComDriverTest, FailedOpenLeavesTheOpenStateAsItWas) {
  device.paths.erase("/dev/ttyS1");
  EXPECT_EQ(comOpen(2, 1200, 0, 8, 1), comm::InvalidPort);
  EXPECT_FALSE(comTimerHookInstalled());
  EXPECT_EQ(comSendString("A"), comm::NotInitialized);

  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  // One refusal comes from the device and the next from the argument check; port 1 has to survive
  // both.
  EXPECT_EQ(comOpen(2, 1200, 0, 8, 1), comm::InvalidPort);
  EXPECT_EQ(comOpen(1, 57600, 0, 8, 1), comm::InvalidBaud);
  EXPECT_TRUE(comTimerHookInstalled());
  EXPECT_EQ(comSendString("AT"), comm::NoError);
  EXPECT_EQ(device.output, "AT");
  EXPECT_EQ(comClose(), comm::NoError);
}

TEST_F(ComDriverTest, TimeOutAndRequiredLinesOutliveCloseAndOpen) {
  comSetTimeout(10);
  comRequireStatus(1);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  comClose();
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  // Virtual time starts at 0 and only waits move it, so the time-out set before the close and
  // reopen shows up exactly.
  EXPECT_EQ(clock.nowMs, ticksToMs(10));
  // Every line but CTS is on, so the code proves that the mask from before the first open still
  // applies.
  device.status = modem_line::Dsr | modem_line::Dcd;
  EXPECT_EQ(comSendString("A"), comm::ClearToSendFalse);
}

// The required-lines mask table, checked through the codes the lines give.
TEST_F(ComDriverTest, RequiredLinesTableDecidesTheCodes) {
  // Indexed by the argument of comRequireStatus: 1 asks for CTS (0x10), 2 for DSR (0x20), 4 for
  // carrier (0x80).
  const std::uint8_t masks[8] = {0x00, 0x10, 0x20, 0x30, 0x80, 0x90, 0xA0, 0xB0};
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  for (std::uint16_t lines = 0; lines < 8; ++lines) {
    EXPECT_EQ(comRequireStatus(lines), comm::NoError);
    for (int on = 0; on < 8; ++on) {
      device.status = static_cast<std::uint8_t>(((on & 1) ? 0x10 : 0) | ((on & 2) ? 0x20 : 0) | ((on & 4) ? 0x80 : 0));
      std::uint8_t missing = masks[lines] & static_cast<std::uint8_t>(~device.status);
      CommError expected = (missing & 0x10)   ? comm::ClearToSendFalse
                           : (missing & 0x20) ? comm::DataSetReadyFalse
                           : missing != 0     ? comm::CarrierDetectFalse
                                              : comm::NoError;
      EXPECT_EQ(comDataWaiting(), expected) << "lines " << lines << " on " << on;
      device.output.clear();
      EXPECT_EQ(comSendString("Q"), expected) << "lines " << lines << " on " << on;
      // With a required line missing, the byte must not go out at all.
      EXPECT_EQ(device.output, expected == comm::NoError ? "Q" : "");
    }
  }
}

// The argument plus 4, in 16 bits, has the two halves of its low byte swapped, and only 0x10, 0x20
// and 0x80 of the result count. So 8 becomes 0x0C and then 0xC0, and 0xFFFF wraps to 3 and becomes
// 0x30. The small values agree with the mask table: 1 becomes 5, then 0x50, of which 0x10 counts.
TEST_F(ComDriverTest, RequireStatusTakesAnySixteenBitValueByTheSwapFormula) {
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  // With all lines off, the code names the first required line in the order CTS, DSR, carrier.
  device.status = 0;
  comRequireStatus(8);  // 12 swapped is 0xC0: carrier detect only
  EXPECT_EQ(comDataWaiting(), comm::CarrierDetectFalse);
  comRequireStatus(0xFFFF);  // 3: CTS and DSR
  EXPECT_EQ(comDataWaiting(), comm::ClearToSendFalse);
  comRequireStatus(12);  // 16 swapped is 0x01: no line
  EXPECT_EQ(comDataWaiting(), comm::NoError);
}

TEST_F(ComDriverTest, WithoutRequiredLinesTheModemLinesNeverStopAnything) {
  comRequireStatus(0);
  comSetTimeout(0);
  device.status = 0;
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  EXPECT_EQ(comSendString("ATZ\r"), comm::NoError);
  EXPECT_EQ(device.output, "ATZ\r");
  device.queue("OK\r");
  EXPECT_EQ(comDataWaiting(), comm::DataWaiting);
  EXPECT_EQ(receive(80), "OK");
  EXPECT_EQ(comDataWaiting(), comm::NoError);
}

TEST_F(ComDriverTest, LineDroppingMidSendStopsAtThatByte) {
  comRequireStatus(1);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  // CTS drops once the second byte is out. The driver has to look at the lines again before the
  // third, so "CD" is never written.
  device.onWrite = [this] {
    if (device.output.size() == 2) device.status = modem_line::Dsr | modem_line::Dcd;
  };
  EXPECT_EQ(comSendString("ABCD"), comm::ClearToSendFalse);
  EXPECT_EQ(device.output, "AB");
}

TEST_F(ComDriverTest, LineDroppingMidWaitEndsTheReceiveWithinATick) {
  comRequireStatus(4);
  // About 10 s, far beyond the drop at 1 s, so an early end can only come from the carrier.
  comSetTimeout(182);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  device.queue("AB");
  device.onWait = [this] {
    if (clock.nowMs >= 1000) device.status = modem_line::Cts | modem_line::Dsr;
  };
  EXPECT_EQ(receive(80, comm::CarrierDetectFalse), "AB");
  EXPECT_GE(clock.nowMs, 1000);
  EXPECT_LE(clock.nowMs, 1000 + ticksToMs(1));
  // A required line can change without a byte arriving, so the driver must not sleep longer than a
  // tick between looks.
  EXPECT_LE(device.longestWaitMs, ticksToMs(1));
}

TEST_F(ComDriverTest, WithoutRequiredLinesOneWaitCoversTheWholeTimeOut) {
  comSetTimeout(36);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  int waits = 0;
  device.onWait = [&] { ++waits; };
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  EXPECT_EQ(clock.nowMs, ticksToMs(36));
  // With no line to watch and no hook to run, there is no reason to wake early.
  EXPECT_EQ(waits, 1);
}

// A wait hook that wakes the receive at the given times (ms on the clock);
// awake notes each wake and gives up at giveUpAtMs.
struct WakeAt {
  VirtualClock& clock;
  std::vector<std::int64_t> times;
  std::int64_t giveUpAtMs = -1;
  std::vector<std::int64_t> awakes;

  WaitHook hook() {
    WaitHook h;
    h.wake = [this] {
      for (std::int64_t t : times)
        if (t >= clock.nowMs) return WaitWake{-1, static_cast<int>(t - clock.nowMs)};
      return WaitWake{};
    };
    h.awake = [this] {
      awakes.push_back(clock.nowMs);
      times.erase(times.begin());
      return giveUpAtMs >= 0 && clock.nowMs >= giveUpAtMs;
    };
    return h;
  }
};

TEST_F(ComDriverTest, AWaitSleepsUntilTheLineOrTheWakeAndEndsAtItsTimeOut) {
  comSetTimeout(36);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  WakeAt wakes{clock, {300, 1500}, -1, {}};
  comSetWaitHook(wakes.hook());
  int waits = 0;
  device.onWait = [&] { ++waits; };
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  EXPECT_EQ(clock.nowMs, ticksToMs(36));  // the wakes do not move the time-out
  EXPECT_EQ(wakes.awakes, (std::vector<std::int64_t>{300, 1500}));
  EXPECT_EQ(waits, 3);  // to each wake, then the rest of the time-out

  // A byte that comes is taken at once; the countdown starts afresh after it.
  clock.nowMs = 0;
  waits = 0;
  wakes.times = {200};
  wakes.awakes.clear();
  device.queue("A");
  device.onWait = [&] {
    ++waits;
    if (clock.nowMs == 200) device.queue("B\r");
  };
  EXPECT_EQ(receive(80), "AB");
  EXPECT_EQ(clock.nowMs, 200);
  EXPECT_EQ(waits, 1);

  // Without the hook one wait covers the whole time-out again.
  comSetWaitHook({});
  clock.nowMs = 0;
  waits = 0;
  device.onWait = [&] { ++waits; };
  EXPECT_EQ(receive(80, comm::TimeOut), "");
  EXPECT_EQ(device.longestWaitMs, ticksToMs(36));
  EXPECT_EQ(waits, 1);
}

TEST_F(ComDriverTest, AHookThatGivesUpEndsTheReceiveAsATimeOutWithWhatCame) {
  comSetTimeout(91);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  WakeAt wakes{clock, {1000, 2000, 3000}, 2000, {}};
  comSetWaitHook(wakes.hook());
  device.queue("12");
  EXPECT_EQ(receive(80, comm::TimeOut), "12");
  EXPECT_EQ(clock.nowMs, 2000);
  EXPECT_EQ(wakes.awakes, (std::vector<std::int64_t>{1000, 2000}));
}

TEST_F(ComDriverTest, OpenHandsTheHookToTheDeviceAndFailsWhenItGivesUp) {
  WakeAt wakes{clock, {0}, 0, {}};
  comSetWaitHook(wakes.hook());
  bool gaveUp = false;
  device.onOpen = [&](const WaitHook& watch) {
    gaveUp = watch.awake && watch.awake();
    return gaveUp;
  };
  device.failure = "cancelled";
  EXPECT_EQ(comOpen(1, 1200, 0, 8, 1), comm::InvalidPort);
  EXPECT_TRUE(gaveUp);
  EXPECT_EQ(comOpenFailure(76), "/dev/ttyS0: cancelled");
  EXPECT_EQ(comClose(), comm::NotInitialized);
  comSetWaitHook({});
  EXPECT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
}

TEST_F(ComDriverTest, CountdownStartsAfreshForEveryByte) {
  comSetTimeout(36);  // about 2 s of silence allowed
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  std::string script = "ABCD\r";
  std::size_t next = 0;
  // One byte a second: the line takes five seconds, no silence reaches two.
  device.onWait = [&] {
    // Byte 0 is due at 1000 ms and the CR, index 4, at 5000 ms.
    if (next < script.size() && clock.nowMs >= static_cast<std::int64_t>(next + 1) * 1000)
      device.queue(std::string(1, script[next++]));
  };
  // With a required line the wait wakes every tick, so the fake delivers each
  // byte within a tick of its second.
  comRequireStatus(1);
  EXPECT_EQ(receive(80), "ABCD");
  EXPECT_GE(clock.nowMs, 5000);
}

TEST_F(ComDriverTest, ZeroTimeOutTakesAWaitingByteAndOtherwiseTimesOutAtOnce) {
  comSetTimeout(0);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  device.queue("Z");
  EXPECT_EQ(receive(1), "Z");
  EXPECT_EQ(receive(1, comm::TimeOut), "");
  // Neither call moved the clock, so a zero time-out does not wait even one tick.
  EXPECT_EQ(clock.nowMs, 0);
}

TEST_F(ComDriverTest, ReceiveFailureKeepsWhatWasStoredTerminated) {
  comSetTimeout(5);
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  // The LF is dropped and not stored, so the kept part starts at "P".
  device.queue("\nPART");
  EXPECT_EQ(receive(80, comm::TimeOut), "PART");
}

TEST_F(ComDriverTest, AVanishedLineReportsLostCarrierOnSend) {
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  device.lineGone = true;
  EXPECT_EQ(comSendString("ATH0\r"), comm::CarrierDetectFalse);
  EXPECT_EQ(comSendString(""), comm::NoError);  // nothing to send, nothing lost
}

// A stuck line (a peer that stopped reading, flow control that never lets
// go) ends a send as a time-out, with or without required lines; the port
// stays open for the caller to close.
TEST_F(ComDriverTest, ASendThatTheLineDoesNotTakeEndsAsATimeOut) {
  // Without required lines the string goes to the device in one write; with CTS required it is
  // sent under a check for each byte. Both ways must end alike.
  for (std::uint16_t lines : {std::uint16_t{0}, std::uint16_t{1}}) {
    comRequireStatus(lines);
    ASSERT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError);
    // Cleared so that the second pass compares only its own bytes.
    device.output.clear();
    device.stuckAfter = 3;
    EXPECT_EQ(comSendString("AT E0 Q0 V0\r"), comm::TimeOut) << lines;
    EXPECT_EQ(device.output, "AT ") << lines;
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(comClose(), comm::NoError);
  }
}

// Data bits come before parity here, unlike in OpenCase.
struct SendBoundCase {
  int baud, dataBits, parity, stopBits;
  std::size_t bytes;
};

class SendBound : public ComDriverTest, public ::testing::WithParamInterface<SendBoundCase> {};

// The time a send may take: enough for a line that drains at half its rate,
// and only a few seconds more, at every rate and character format.
TEST_P(SendBound, CoversTheLineTimeWithAMarginAndLittleMore) {
  const SendBoundCase& c = GetParam();
  ASSERT_EQ(comOpen(1, c.baud, c.parity, c.dataBits, c.stopBits), comm::NoError);
  // Start bit, data bits, parity bit if there is one, and stop bits: 10 for 8N1, 11 for seven bits
  // with parity and two stop bits.
  const int bits = 1 + c.dataBits + (c.parity != 0 ? 1 : 0) + c.stopBits;
  const double lineMs = static_cast<double>(c.bytes) * bits * 1000.0 / c.baud;
  ASSERT_EQ(comSendString(std::string(c.bytes, 'x').c_str()), comm::NoError);
  // One write for the whole string, so this single time-out bounds the entire send.
  ASSERT_EQ(device.writeTimeoutsMs.size(), 1u);
  const int bound = device.writeTimeoutsMs[0];
  // 80 bytes at 2400 baud take 80 x 10 x 1000 / 2400 = 333.3 ms, so the bound must lie between
  // 3666.7 and 3668.7 ms.
  EXPECT_GE(bound, 2 * lineMs + 3000);
  EXPECT_LE(bound, 2 * lineMs + 3002);  // whole milliseconds, rounded up
}

INSTANTIATE_TEST_SUITE_P(Rates, SendBound,
                         ::testing::Values(SendBoundCase{300, 8, 0, 1, 1}, SendBoundCase{300, 8, 0, 1, 250},
                                           SendBoundCase{2400, 8, 0, 1, 80}, SendBoundCase{300, 7, 2, 2, 250},
                                           SendBoundCase{38400, 5, 0, 1, 3}),
                         [](const auto& p) {
                           const SendBoundCase& c = p.param;
                           return "Baud" + caseNumber(c.baud) + "_Bits" + caseNumber(c.dataBits) + "_Parity" +
                                  caseNumber(c.parity) + "_Stop" + caseNumber(c.stopBits) + "_Bytes" +
                                  caseNumber(static_cast<long long>(c.bytes));
                         });

// The third line of the port alert: the device and why it would not open.
TEST_F(ComDriverTest, OpenFailureNamesTheDeviceAndTheReasonWithinTheWidth) {
  struct Case {
    std::string path, reason, expected;
  };
  const std::string deep = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const Case cases[] = {
      {"/dev/ttyUSB0", "permission denied; join the dialout group",
       "/dev/ttyUSB0: permission denied; join the dialout group"},
      {"/dev/ttyS9", "", "/dev/ttyS9: cannot be opened"},
      {deep, "in use by another program (pid 4242)", "...5BI-if00-port0: in use by another program (pid 4242)"},
  };
  for (const Case& c : cases) {
    com3.set(c.path);
    device.failure = c.reason;
    EXPECT_EQ(comOpen(3, 1200, 0, 8, 1), comm::InvalidPort);
    EXPECT_EQ(comOpenFailure(55), c.expected) << c.path;
    EXPECT_LE(comOpenFailure(55).size(), 55u);
  }
  EXPECT_EQ(comOpenFailure(76), "...FT232R_USB_UART_A50285BI-if00-port0: in use by another program (pid 4242)");
  EXPECT_EQ(comOpenFailure(100), deep + ": in use by another program (pid 4242)");
  EXPECT_EQ(comOpenFailure(10), "(pid 4242)");
  // Only an open whose device refused leaves a line.
  EXPECT_EQ(comOpen(5, 1200, 0, 8, 1), comm::InvalidPort);
  EXPECT_EQ(comOpenFailure(76), "");
  ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError);
  EXPECT_EQ(comOpenFailure(76), "");
}

// "abc" adds up to 294, which is 0x26 modulo 256 and 0xA6 with the top bit set. A sum that wraps
// to zero, as for 0xFF and 0x01, gives 0x80, the same as an empty or null text.
TEST(ComChecksum, SumModulo256WithTheTopBitSet) {
  struct {
    const char* text;
    std::uint16_t expected;
  } cases[] = {
      {"abc", 0xA6},  {"", 0x80},         {nullptr, 0x80}, {"A", 0xC1},
      {"\x80", 0x80}, {"\xff\x01", 0x80}, {"\x7f", 0xFF},  {"\xff\xff", 0xFE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comChecksum(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
  std::string tildes(300, '~');  // 300 x 126 = 37800, 168 modulo 256
  EXPECT_EQ(comChecksum(tildes.c_str()), 0xA8);
}

}  // namespace
