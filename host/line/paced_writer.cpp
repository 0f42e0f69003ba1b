#include "line/paced_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nebhost {

void PacedWriter::queue(std::string_view bytes) {
  const std::size_t room = maxPending - std::min(maxPending, queue_.size());
  const std::size_t n = std::min(room, bytes.size());
  queue_.append(bytes.substr(0, n));
  dropped_ += bytes.size() - n;
}

std::optional<std::int64_t> PacedWriter::nextDueUs(std::int64_t nowUs) const {
  if (queue_.empty()) return std::nullopt;
  return std::max(nowUs, nextUs_);
}

common::Result<std::string> PacedWriter::flush(int fd, std::int64_t nowUs) {
  if (queue_.empty()) return std::string();
  std::size_t due = queue_.size();
  if (intervalUs_ > 0) {
    // No credit is saved up while the line was quiet.
    if (nextUs_ < nowUs - intervalUs_) nextUs_ = nowUs;
    if (nowUs < nextUs_) return std::string();
    due = std::min(due, static_cast<std::size_t>((nowUs - nextUs_) / intervalUs_ + 1));
  }
  const ssize_t n =
      toSocket_ ? ::send(fd, queue_.data(), due, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, queue_.data(), due);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::string();
    return common::failure(std::strerror(errno));
  }
  const auto sent = static_cast<std::size_t>(n);
  std::string written(queue_, 0, sent);
  queue_.erase(0, sent);
  if (intervalUs_ > 0) nextUs_ += static_cast<std::int64_t>(sent) * intervalUs_;
  return written;
}

}  // namespace nebhost
