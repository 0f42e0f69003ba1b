#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port/read_ahead_buffer.h"
#include "platform/port/serial_device.h"
#include "platform/port/tls_client.h"

// A serial line that is a network connection: the path is tcp://HOST:PORT
// (only to this machine's loopback addresses: the line carries card numbers)
// or tls://HOST:PORT (any host, its certificate and name checked). open
// connects, waiting at most kConnectTimeoutMs for the connection and the
// handshake. The connection stands for a null-modem cable: every modem line
// is on while it is up; a connection the other end closed reads as a line
// that has gone away (no modem lines, reads that wait out their time-out,
// writes that fail). With NEB_NET_PACE=1 sends are paced to the baud rate, a
// byte at a time, as a UART would send them; by default they go at once.
class SocketSerialDevice final : public SerialDevice {
 public:
  static constexpr int kConnectTimeoutMs = 10000;

  SocketSerialDevice() = default;
  ~SocketSerialDevice() override;
  SocketSerialDevice(const SocketSerialDevice&) = delete;
  SocketSerialDevice& operator=(const SocketSerialDevice&) = delete;

  // On a connection that is up, the same path only takes the new rate;
  // another path connects first and drops the old connection only when the
  // new one is up.
  using SerialDevice::open;
  using SerialDevice::readByte;
  // Connecting and the TLS handshake wait with watch: "cancelled" when it
  // gives them up.
  bool open(const std::string& path, int baud, const WaitHook& watch) override;
  void setLineFormat(int dataBits, int parity, int stopBits) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) override;
  int readByte(int timeoutMs, const WaitWake& wake) override;
  bool byteWaiting() override;
  std::uint8_t modemStatus() override;
  // Why the last open failed, in a few plain words ("connection refused");
  // empty after an open that worked.
  std::string openFailure() const override { return reason_; }

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  long readSome(std::uint8_t* data, std::size_t size, NetWait& wait);
  long writeSome(const std::uint8_t* data, std::size_t size, NetWait& wait);
  WriteResult writeAll(const std::uint8_t* data, std::size_t size, Deadline deadline);
  long fill(std::uint8_t* data, std::size_t size, Deadline deadline, const WaitWake& wake);
  // fill without a wake, for the looks that do not wait.
  long look(std::uint8_t* data, std::size_t size, Deadline deadline);
  PollResult waitFor(NetWait wait, Deadline deadline, const WaitWake& wake) const;
  void takeRate(int baud);

  int fd_ = -1;
  std::unique_ptr<TlsClient> tls_;
  std::string path_;
  std::string reason_;
  bool gone_ = false;
  int bitsPerChar_ = 10;
  std::chrono::microseconds byteTime_{0};  // 0: not paced
  Deadline lineFree_{};
  ReadAheadBuffer readAhead_;
};
