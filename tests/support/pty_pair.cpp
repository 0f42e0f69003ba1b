/*
 * Opens a pseudo-terminal and plays its far end through the master descriptor, with reads bounded
 * by a deadline. jamSlaveOutput fills the line from the other side through a slave descriptor of
 * its own. The object owns both descriptors, and closeMaster resets them to -1 so that the
 * destructor can call it again.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

// Clamped at 0, since poll takes a negative time-out as a wait without limit.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error("posix_openpt failed");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    throw std::runtime_error("pty set-up failed");
  }
  slavePath_ = name;
}

PtyPair::~PtyPair() { closeMaster(); }

void PtyPair::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to pty master failed");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PtyPair::readExactly(std::size_t n, int timeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < n && master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    // A hang-up without POLLIN means that nothing is left to read, so the bytes got so far are
    // returned.
    if (r <= 0 || (p.revents & POLLIN) == 0) break;
    char chunk[256];
    // Never asks for more than is still missing, so later bytes stay for the next call: 300 bytes
    // come as at most 256, then the rest.
    std::size_t want = std::min(sizeof chunk, n - got.size());
    ssize_t k = ::read(master_, chunk, want);
    if (k <= 0) break;
    got.append(chunk, static_cast<std::size_t>(k));
  }
  return got;
}

std::string PtyPair::readAvailable(int timeoutMs) {
  std::string got = readExactly(1, timeoutMs);
  if (got.empty()) return got;
  // Each round gathers for up to 20 ms or 4096 bytes; the first round that brings nothing ends the
  // loop.
  for (std::string more = readExactly(4096, 20); !more.empty(); more = readExactly(4096, 20)) got += more;
  return got;
}

void PtyPair::closeMaster() {
  if (jammer_ >= 0) ::close(jammer_);
  jammer_ = -1;
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::size_t PtyPair::jamSlaveOutput() {
  // O_NONBLOCK makes a full buffer show as EAGAIN instead of blocking the test. A second call uses
  // the same descriptor again.
  if (jammer_ < 0) jammer_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (jammer_ < 0) throw std::runtime_error("cannot open the pty slave");
  // Raw mode keeps the kernel from translating the output. The settings belong to the terminal,
  // not to this descriptor, so they also hold for the program that has the slave open.
  termios raw{};
  if (::tcgetattr(jammer_, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(jammer_, TCSANOW, &raw);
  }
  const std::string block(4096, 'J');
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::write(jammer_, block.data(), block.size());
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The kernel moves buffered bytes on to the master's reader a little
      // later, which makes room again: full is when no room comes back.
      pollfd p{jammer_, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 0) return total;
      continue;
    }
    throw std::runtime_error("cannot fill the pty");
  }
}
