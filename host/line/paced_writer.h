#pragma once
// The pacing of what the host sends to a line's rate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nebhost {

// What the host sends, paced to baud/10 bytes a second (baud 0: as fast as the line takes it).
class PacedWriter {
 public:
  static constexpr std::size_t maxPending = 64 * 1024;

  // `toSocket`: the descriptor is a socket, written without waiting whatever its mode.
  explicit PacedWriter(int baud, bool toSocket = false)
      : intervalUs_(baud > 0 ? 10'000'000 / baud : 0), toSocket_(toSocket) {}
  // Bytes beyond maxPending are dropped: a caller that never reads cannot make the host grow.
  void queue(std::string_view bytes);
  bool pending() const { return !queue_.empty(); }
  // When the next byte may go; nothing when none waits.
  std::optional<std::int64_t> nextDueUs(std::int64_t nowUs) const;
  // Writes what is due: the bytes sent (none while the line takes none), or a
  // failure on a write error other than EAGAIN, in errno's words.
  common::Result<std::string> flush(int fd, std::int64_t nowUs);
  void clear() { queue_.clear(); }
  std::size_t dropped() const { return dropped_; }

 private:
  std::int64_t intervalUs_;
  bool toSocket_;
  std::int64_t nextUs_ = 0;
  std::string queue_;
  std::size_t dropped_ = 0;
};

}  // namespace nebhost
