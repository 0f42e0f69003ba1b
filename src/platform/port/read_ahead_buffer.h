#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/deadline_wait.h"
#include "platform/wait_wake.h"

// The bytes a serial device has taken from its line and not yet handed out:
// the device reads all that its line holds (up to kCapacity bytes) in one
// call, and the program takes them a byte at a time.
//
// The device reads through a refill function,
//   long refill(std::uint8_t* data, std::size_t size, Deadline deadline),
// called only when no byte is held: it reads at most size bytes into data,
// waiting up to the deadline for the first, and returns the count, 0 when
// nothing came in time, -1 when the line has gone (closed by the other end,
// hung up, broken), or kWoken when its wait ended for something else
// (wait_wake.h).
class ReadAheadBuffer {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kCapacity = 256;

  // The next byte, -1 when none came within timeoutMs, or kWoken when the
  // refill's wait was woken. A line that has gone answers at once: its
  // time-out is waited out all the same, as a silent line's would be, so that
  // a caller's loop never spins; wake ends that wait too.
  template <typename Refill>
  int readByte(int timeoutMs, const Refill& refill, const WaitWake& wake = {}) {
    if (head_ == tail_) {
      const Deadline deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
      const long n = refillFrom(refill, deadline);
      if (n == kWoken) return kWoken;
      if (n <= 0) {
        if (n < 0 && pollWithWake(-1, 0, deadline, wake) == PollResult::Woken) return kWoken;
        return -1;
      }
    }
    return bytes_[head_++];
  }

  // Whether a byte is held or waits on the line; the line is looked at without
  // waiting.
  template <typename Refill>
  bool byteWaiting(const Refill& refill) {
    return head_ != tail_ || refillFrom(refill, std::chrono::steady_clock::now()) > 0;
  }

  // Drops the bytes held (they came from a line that has been closed).
  void clear() { head_ = tail_ = 0; }

 private:
  template <typename Refill>
  long refillFrom(const Refill& refill, Deadline deadline) {
    const long n = refill(bytes_.data(), bytes_.size(), deadline);
    if (n > 0) {
      head_ = 0;
      tail_ = static_cast<std::size_t>(n);
    }
    return n;
  }

  std::array<std::uint8_t, kCapacity> bytes_{};
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};
