#include "serial/com_driver.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/port/serial_device.h"

namespace {

// One set of driver state for the whole program, as one port is open at a time.
bool portOpen = false;
// Stands for the timer hook of the PC driver: set by the first open, cleared
// by close, so a second open without a close re-programs the line only.
bool hookInstalled = false;
std::uint16_t timeoutTicks = 0;
std::uint8_t requiredStatus = 0;
// The open line's rate and bits per character (start, data, parity, stop).
int lineBaud = 0;
int lineBitsPerChar = 10;
// The device path and the reason of the last open that the device refused.
std::string openFailurePath;
std::string openFailureReason;

// A send may take twice the time its bytes need at the line rate, plus this
// much; a line that takes longer is stuck (a peer that stopped reading, flow
// control that never lets go) and the send ends as a time-out.
constexpr std::int64_t kSendSlackMs = 3000;
constexpr std::int64_t kSendRateMargin = 2;

// What the waits watch besides the line (comSetWaitHook).
WaitHook waitHook;

// How often a wait looks at the modem lines when some are required: one tick.
const int kTickMs = ticksToMs(1);

std::string portPath(int port) {
  std::string name = "NEB_COM" + std::to_string(port);
  const char* path = std::getenv(name.c_str());
  if (path != nullptr && *path != '\0') return path;
  return "/dev/ttyS" + std::to_string(port - 1);
}

// How long the bytes take on the line at its rate, rounded up.
std::int64_t lineMsFor(std::size_t bytes) {
  return (static_cast<std::int64_t>(bytes) * lineBitsPerChar * 1000 + lineBaud - 1) / std::max(lineBaud, 1);
}

std::int64_t sendBoundMs(std::size_t bytes) { return kSendRateMargin * lineMsFor(bytes) + kSendSlackMs; }

int clampMs(std::int64_t ms) { return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF)); }

// A write's outcome as the driver reports it. A line that has gone away has
// lost its carrier: say so rather than report bytes that went nowhere as sent.
CommError sendResult(WriteResult result) {
  switch (result) {
    case WriteResult::Written: return comm::NoError;
    case WriteResult::TimedOut: return comm::TimeOut;
    case WriteResult::LineGone: break;
  }
  return comm::CarrierDetectFalse;
}

bool validBaud(int baud) {
  for (int rate = 300; rate <= 38400; rate *= 2)
    if (baud == rate) return true;
  return false;
}

CommError checkModemStatus() {
  if (requiredStatus == 0) return comm::NoError;
  std::uint8_t missing = requiredStatus & static_cast<std::uint8_t>(~serialDevice().modemStatus());
  if (missing == 0) return comm::NoError;
  if ((missing & modem_line::Cts) != 0) return comm::ClearToSendFalse;
  if ((missing & modem_line::Dsr) != 0) return comm::DataSetReadyFalse;
  return comm::CarrierDetectFalse;
}

// One byte, waiting at most timeoutTicks since the call began; a byte that is
// already there is taken even with a time-out of 0. Returns the byte or -1
// with the failure in error.
int receiveByte(CommError& error) {
  if (!portOpen) {
    error = comm::NotInitialized;
    return -1;
  }
  SerialDevice& device = serialDevice();
  Clock& clock = systemClock();
  const std::int64_t deadline = clock.monotonicMs() + ticksToMs(timeoutTicks);
  for (;;) {
    if (requiredStatus != 0) {
      int b = device.readByte(0);
      if (b >= 0) return b;
      error = checkModemStatus();
      if (error != comm::NoError) return -1;
    }
    std::int64_t left = std::max<std::int64_t>(deadline - clock.monotonicMs(), 0);
    if (requiredStatus != 0) left = std::min<std::int64_t>(left, kTickMs);
    const int b = device.readByte(static_cast<int>(left), waitHook.wake ? waitHook.wake() : WaitWake{});
    if (b >= 0) return b;
    if (b == kWoken && waitHook.awake && waitHook.awake()) {
      error = comm::TimeOut;
      return -1;
    }
    if (clock.monotonicMs() >= deadline) {
      error = comm::TimeOut;
      return -1;
    }
  }
}

}  // namespace

CommError comOpen(int port, int baud, int parity, int dataBits, int stopBits) {
  openFailurePath.clear();
  openFailureReason.clear();
  if (!validBaud(baud)) return comm::InvalidBaud;
  if (parity < 0 || parity > 2) return comm::InvalidParity;
  if (dataBits < 5 || dataBits > 8) return comm::InvalidWordSize;
  if (stopBits < 1 || stopBits > 2) return comm::InvalidStopBits;
  if (port < 1 || port > 4) return comm::InvalidPort;

  SerialDevice& device = serialDevice();
  device.setLineFormat(dataBits, parity, stopBits);
  // On failure the device keeps a line that was open, and so does the driver.
  const std::string path = portPath(port);
  if (!device.open(path, baud, waitHook)) {
    openFailurePath = path;
    openFailureReason = device.openFailure();
    return comm::InvalidPort;
  }
  lineBaud = baud;
  lineBitsPerChar = 1 + dataBits + (parity != 0 ? 1 : 0) + stopBits;
  portOpen = true;
  hookInstalled = true;
  return comm::NoError;
}

CommError comClose() {
  if (!portOpen) return comm::NotInitialized;
  serialDevice().close();
  portOpen = false;
  hookInstalled = false;
  return comm::NoError;
}

CommError comSendString(const char* text) {
  if (!portOpen) return comm::NotInitialized;
  if (text == nullptr) return comm::NoError;
  SerialDevice& device = serialDevice();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  std::size_t size = std::char_traits<char>::length(text);
  if (size == 0) return comm::NoError;
  Clock& clock = systemClock();
  const std::int64_t bound = sendBoundMs(size);
  if (requiredStatus == 0) return sendResult(device.write(bytes, size, clampMs(bound)));
  const std::int64_t deadline = clock.monotonicMs() + bound;
  for (std::size_t i = 0; i < size; ++i) {
    CommError status = checkModemStatus();
    if (status != comm::NoError) return status;
    status = sendResult(device.write(bytes + i, 1, clampMs(deadline - clock.monotonicMs())));
    if (status != comm::NoError) return status;
  }
  return comm::NoError;
}

CommError comReceiveLine(char* buffer, std::uint16_t maxLength) {
  if (maxLength == 0) {
    buffer[0] = '\0';
    return comm::NoError;
  }
  std::uint16_t stored = 0;
  for (;;) {
    CommError error = comm::NoError;
    int b = receiveByte(error);
    if (b < 0) {
      buffer[stored] = '\0';
      return error;
    }
    if (b == '\n') continue;
    if (b == '\r') break;
    buffer[stored++] = static_cast<char>(b);
    if (stored == maxLength) break;
  }
  buffer[stored] = '\0';
  return comm::NoError;
}

CommError comDataWaiting() {
  if (!portOpen) return comm::NotInitialized;
  CommError status = checkModemStatus();
  if (status != comm::NoError) return status;
  return serialDevice().byteWaiting() ? comm::DataWaiting : comm::NoError;
}

void comSetWaitHook(WaitHook hook) { waitHook = std::move(hook); }

CommError comSetTimeout(std::uint16_t ticks) {
  timeoutTicks = ticks;
  return comm::NoError;
}

int comCharacterMs() {
  if (!portOpen) return 0;
  return static_cast<int>(lineMsFor(1));
}

// The argument's bit 0 asks for CTS, bit 1 for DSR and bit 2 for DCD. The
// arithmetic is the driver's own, kept so that every argument means what it
// always did: adding 4 and swapping the nibbles puts bits 0 and 1 on the
// modem status bits CTS (0x10) and DSR (0x20); a set bit 2 carries into bit 3,
// which lands on DCD (0x80), while a clear one leaves the added 4 on bit 6,
// the ring indicator, which the mask 0xB0 drops. So 0 requires nothing, 7 all
// three lines.
CommError comRequireStatus(std::uint16_t statusLines) {
  auto value = static_cast<std::uint8_t>(statusLines + 4);
  auto swapped = static_cast<std::uint8_t>((value << 4) | (value >> 4));
  requiredStatus = swapped & 0xB0;
  return comm::NoError;
}

std::uint16_t comChecksum(const char* text) {
  std::uint8_t sum = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p)
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(*p));
  return static_cast<std::uint16_t>(sum | 0x80);
}

std::string comOpenFailure(std::size_t width) {
  if (openFailurePath.empty()) return {};
  const std::string reason = openFailureReason.empty() ? "cannot be opened" : openFailureReason;
  std::string line = openFailurePath + ": " + reason;
  if (line.size() <= width) return line;
  // Too long: the end of the path names the device, so the front goes.
  static constexpr std::string_view kCut = "...";
  const std::size_t tail = reason.size() + 2 + kCut.size();
  if (tail >= width) return line.substr(line.size() - width);
  return std::string(kCut) + openFailurePath.substr(openFailurePath.size() - (width - tail)) + ": " + reason;
}

bool comTimerHookInstalled() { return hookInstalled; }

void resetComDriver() {
  if (portOpen) serialDevice().close();
  portOpen = false;
  hookInstalled = false;
  timeoutTicks = 0;
  requiredStatus = 0;
  waitHook = {};
  openFailurePath.clear();
  openFailureReason.clear();
}
