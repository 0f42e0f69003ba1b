#include "platform/port/port_device.h"

#include "platform/port/net_address.h"

bool PortDevice::open(const std::string& path, int baud, const WaitHook& watch) {
  SerialDevice& next = isNetworkPath(path) ? static_cast<SerialDevice&>(socket_) : termios_;
  tried_ = &next;
  if (!next.open(path, baud, watch)) return false;
  if (open_ != nullptr && open_ != &next) open_->close();
  open_ = &next;
  return true;
}

std::string PortDevice::openFailure() const { return tried_ != nullptr ? tried_->openFailure() : std::string(); }

void PortDevice::setLineFormat(int dataBits, int parity, int stopBits) {
  termios_.setLineFormat(dataBits, parity, stopBits);
  socket_.setLineFormat(dataBits, parity, stopBits);
}

void PortDevice::hangUp() {
  if (open_ != nullptr) open_->hangUp();
}

void PortDevice::close() {
  if (open_ != nullptr) open_->close();
  open_ = nullptr;
}

WriteResult PortDevice::write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  return open_ != nullptr ? open_->write(data, size, timeoutMs) : WriteResult::LineGone;
}

int PortDevice::readByte(int timeoutMs, const WaitWake& wake) {
  return open_ != nullptr ? open_->readByte(timeoutMs, wake) : -1;
}

bool PortDevice::byteWaiting() { return open_ != nullptr && open_->byteWaiting(); }

std::uint8_t PortDevice::modemStatus() { return open_ != nullptr ? open_->modemStatus() : 0; }
