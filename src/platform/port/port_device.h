#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/port/serial_device.h"
#include "platform/port/socket_serial_device.h"
#include "platform/port/termios_serial_device.h"

// The device behind a port, chosen by the form of its path: a network
// address (tcp://, tls://) is a socket line, anything else a termios device.
// As with one device, opening another path opens the new line first and
// closes the old one only when that has worked, whichever kinds they are.
class PortDevice final : public SerialDevice {
 public:
  using SerialDevice::open;
  using SerialDevice::readByte;
  bool open(const std::string& path, int baud, const WaitHook& watch) override;
  std::string openFailure() const override;
  void setLineFormat(int dataBits, int parity, int stopBits) override;
  void hangUp() override;
  void close() override;
  bool isOpen() const override { return open_ != nullptr && open_->isOpen(); }
  WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) override;
  int readByte(int timeoutMs, const WaitWake& wake) override;
  bool byteWaiting() override;
  std::uint8_t modemStatus() override;

 private:
  TermiosSerialDevice termios_;
  SocketSerialDevice socket_;
  SerialDevice* open_ = nullptr;   // the device holding the line, if any
  SerialDevice* tried_ = nullptr;  // the device of the last open
};
