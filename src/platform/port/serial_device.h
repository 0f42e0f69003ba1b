#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wait_wake.h"

// The seam to the serial line: one port, opened by path at a rate, that
// writes bytes within a bound and reads them one at a time with a time-out,
// on one global instance.
//
// Principles of operation: the com driver opens the port, programs its
// format and talks to the modem through it, byte by byte. Every wait has a
// bound and ends early for the wake it is given (a key, a time) or a signal,
// so that a caller's loop neither spins nor hangs. A line that goes away is
// seen as reads that find nothing and writes that say LineGone.
//
//   serialDevice()   the device in use; setSerialDevice(d) puts d in use
//   open             opens (or re-programs) a path at a rate, raw; false on failure
//   openFailure      why the last open failed, in plain words
//   setLineFormat    data bits, parity and stop bits for the next open
//   hangUp           drops the call at once (DTR off), before close
//   close, isOpen    closes the line; whether one is open
//   write            every byte in order, or why not, within a time-out
//   readByte         one byte within a time-out, -1 for none, kWoken when woken
//   byteWaiting      whether a byte can be read without waiting
//   modemStatus      the modem status lines that are on (modem_line bits)

// Modem status lines, as the bits of a PC UART's modem status register.
namespace modem_line {
inline constexpr std::uint8_t Cts = 0x10;
inline constexpr std::uint8_t Dsr = 0x20;
inline constexpr std::uint8_t Dcd = 0x80;
}  // namespace modem_line

// How a write ended.
enum class WriteResult {
  Written,   // every byte handed to the line, in order
  LineGone,  // the line went away; the bytes before it may have gone out
  TimedOut,  // the line took no more within the time allowed (a stuck line)
};

// The real line is a termios tty or pty (or a socket); the test one is
// an in-process line with a scripted peer on virtual time.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Opens path at baud, raw, in the line format below (by default 8 data
  // bits, no parity, 1 stop bit). False when the path is not a terminal
  // device that can be had for exclusive use.
  // On a device that is already open, a path to the same device re-programs
  // the line in place; another path opens the new line first and closes the
  // old one only when that has worked, so a failed open leaves the old line
  // open as it was. An open that takes time (a network connection) waits
  // with watch (wait_wake.h) and fails when that gives it up.
  virtual bool open(const std::string& path, int baud, const WaitHook& watch) = 0;
  bool open(const std::string& path, int baud) { return open(path, baud, WaitHook{}); }
  // Why the last open that returned false failed, in plain words that follow
  // the path ("no such device", "in use by another program"); empty when the
  // device cannot tell or the last open worked.
  virtual std::string openFailure() const { return {}; }
  // The character format the next open programs: dataBits 5..8, parity 0
  // none, 1 odd, 2 even, stopBits 1 or 2. Until called, 8 data bits, no
  // parity, 1 stop bit. A device that has only the one format ignores it.
  virtual void setLineFormat(int dataBits, int parity, int stopBits) {
    (void)dataBits;
    (void)parity;
    (void)stopBits;
  }
  // Drops the call on the line at once (DTR off on a serial port), for a
  // program that must end without the modem's hang-up dialogue; close()
  // follows. A line that ends with its close (a socket) does nothing here.
  virtual void hangUp() {}
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Writes every byte, in order, giving up after timeoutMs (at least 0) when
  // the line stops taking them.
  virtual WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
  // Waits up to timeoutMs (0: only what is already there) for one byte;
  // -1 when none arrived (time-out, or a line that has gone away; that too
  // only after the wait, so a caller's loop never spins); kWoken when the
  // wake (or a signal) ended the wait first.
  virtual int readByte(int timeoutMs, const WaitWake& wake) = 0;
  int readByte(int timeoutMs) { return readByte(timeoutMs, WaitWake{}); }
  // True when a byte can be read without waiting.
  virtual bool byteWaiting() = 0;
  // The modem status lines that are on (modem_line bits); all on when the
  // device cannot tell, none once the line has gone away.
  virtual std::uint8_t modemStatus() = 0;
};

// The device the serial driver opens its ports on.
SerialDevice& serialDevice();
void setSerialDevice(SerialDevice* d);
