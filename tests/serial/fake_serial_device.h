#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/port/serial_device.h"
#include "virtual_clock.h"

// An in-process line on virtual time: input bytes queued by the test, output
// collected, modem lines set by the test. Waits advance the clock.
class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(VirtualClock& clock) : clock_(clock) {}

  using SerialDevice::open;
  using SerialDevice::readByte;
  bool open(const std::string& path, int baud, const WaitHook& watch) override {
    if (onOpen && onOpen(watch)) return false;
    if (paths.count(path) == 0) return false;
    openPath = path;
    openBaud = baud;
    format = {dataBits_, parity_, stopBits_};
    ++opens;
    return true;
  }
  void setLineFormat(int dataBits, int parity, int stopBits) override {
    dataBits_ = dataBits;
    parity_ = parity;
    stopBits_ = stopBits;
  }
  void close() override {
    openPath.clear();
    ++closes;
  }
  bool isOpen() const override { return !openPath.empty(); }
  WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
    writeTimeoutsMs.push_back(timeoutMs);
    for (std::size_t i = 0; i < size; ++i) {
      if (lineGone) return WriteResult::LineGone;
      if (stuckAfter >= 0 && static_cast<int>(output.size()) >= stuckAfter) {
        clock_.sleepMs(timeoutMs);
        return WriteResult::TimedOut;
      }
      output += static_cast<char>(data[i]);
      if (onWrite) onWrite();
    }
    return WriteResult::Written;
  }
  std::string openFailure() const override { return failure; }
  // A wake due within the time-out ends the wait there.
  int readByte(int timeoutMs, const WaitWake& wake) override {
    longestWaitMs = std::max(longestWaitMs, timeoutMs);
    if (input.empty()) {
      const bool woken = wake.withinMs >= 0 && wake.withinMs <= timeoutMs;
      clock_.sleepMs(woken ? wake.withinMs : timeoutMs);
      if (onWait) onWait();
      return woken ? kWoken : -1;
    }
    int b = input.front();
    input.pop_front();
    return b;
  }
  bool byteWaiting() override { return !input.empty(); }
  std::uint8_t modemStatus() override { return status; }

  void queue(const std::string& bytes) {
    // Stored unsigned, 0xFF is read back as 255 and cannot be confused with the -1 of an empty
    // line.
    for (char c : bytes) input.push_back(static_cast<std::uint8_t>(c));
  }

  std::set<std::string> paths;  // the paths that open
  std::string openPath;
  int openBaud = 0;
  struct Format {
    int dataBits, parity, stopBits;
    bool operator==(const Format&) const = default;
  } format{0, 0, 0};
  int opens = 0;
  int closes = 0;
  std::deque<std::uint8_t> input;
  std::string output;
  std::uint8_t status = modem_line::Cts | modem_line::Dsr | modem_line::Dcd;
  bool lineGone = false;
  int stuckAfter = -1;  // >= 0: the line takes no byte once output holds this many
  std::vector<int> writeTimeoutsMs;
  std::string failure;  // what openFailure() says
  int longestWaitMs = 0;
  std::function<void()> onWrite;  // after each byte written
  std::function<void()> onWait;   // after each wait that found nothing
  // Run by each open with its watch before it opens; true fails the open, as
  // a connection given up.
  std::function<bool(const WaitHook&)> onOpen;

 private:
  VirtualClock& clock_;
  int dataBits_ = 8;
  int parity_ = 0;
  int stopBits_ = 1;
};
