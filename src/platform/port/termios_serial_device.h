#pragma once
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/port/read_ahead_buffer.h"
#include "platform/port/serial_device.h"

// A serial line over a termios tty or pty, opened the way careful serial
// tools open one: non-blocking, not as the controlling terminal, held
// exclusively (flock, TIOCEXCL and a UUCP lock file, see common/uucp_lock.h),
// its previous settings saved and put back on close, HUPCL set so the modem
// hangs up if the program dies mid-call. The program's own terminal is never
// taken as a line.
// The line is raw, CLOCAL (open and reads never depend on carrier detect),
// without flow control; bytes with parity or framing errors and breaks are
// dropped. DTR and RTS are left as the kernel sets them on open.
class TermiosSerialDevice final : public SerialDevice {
 public:
  TermiosSerialDevice() = default;
  ~TermiosSerialDevice() override;
  TermiosSerialDevice(const TermiosSerialDevice&) = delete;
  TermiosSerialDevice& operator=(const TermiosSerialDevice&) = delete;

  using SerialDevice::open;
  using SerialDevice::readByte;
  bool open(const std::string& path, int baud, const WaitHook& watch) override;
  std::string openFailure() const override { return failure_; }
  void setLineFormat(int dataBits, int parity, int stopBits) override;
  void hangUp() override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) override;
  int readByte(int timeoutMs, const WaitWake& wake) override;
  bool byteWaiting() override;
  std::uint8_t modemStatus() override;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // Reads what the line has, waiting up to the deadline for the first byte:
  // the count, 0 when nothing came, -1 once the line has gone, kWoken when
  // the wake ended the wait.
  long fill(std::uint8_t* data, std::size_t size, Deadline deadline, const WaitWake& wake);
  bool configure(int fd, int baud) const;
  bool fail(std::string reason);

  int fd_ = -1;
  termios saved_{};
  bool gone_ = false;   // the other end hung up (a closed pty master, EIO)
  bool stuck_ = false;  // a write timed out: output is pending on a stuck line
  std::vector<std::string> lockPaths_;
  std::string failure_;
  int dataBits_ = 8;
  int parity_ = 0;
  int stopBits_ = 1;
  ReadAheadBuffer readAhead_;
};
