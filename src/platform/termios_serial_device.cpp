#include "platform/termios_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using std::chrono::steady_clock;

speed_t speedFor(int baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return B0;
  }
}

tcflag_t sizeFor(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Milliseconds to the deadline, rounded up so that a wait never ends early.
int msLeft(steady_clock::time_point deadline) {
  auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Blocks until the deadline: a vanished line answers every poll at once, so
// waiting out the time-out here keeps a caller's retry loop from spinning.
void sleepUntil(steady_clock::time_point deadline) {
  for (int ms = msLeft(deadline); ms > 0; ms = msLeft(deadline)) ::poll(nullptr, 0, ms);
}

void release(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

bool sameDevice(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return S_ISCHR(held.st_mode) && S_ISCHR(named.st_mode) && held.st_rdev == named.st_rdev;
}

}  // namespace

TermiosSerialDevice::~TermiosSerialDevice() { close(); }

void TermiosSerialDevice::setLineFormat(int dataBits, int parity, int stopBits) {
  dataBits_ = dataBits;
  parity_ = parity;
  stopBits_ = stopBits;
}

bool TermiosSerialDevice::configure(int fd, int baud) const {
  speed_t speed = speedFor(baud);
  if (speed == B0) return false;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= sizeFor(dataBits_) | CREAD | CLOCAL | HUPCL;
  if (parity_ == 1) t.c_cflag |= PARENB | PARODD;
  if (parity_ == 2) t.c_cflag |= PARENB;
  if (stopBits_ == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | INPCK);
  t.c_iflag |= IGNPAR | IGNBRK;
  if (parity_ != 0) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part of the request was applied: check the
  // parts that matter. Not the character format: a pty keeps itself at 8N1
  // whatever it is asked, and has no line for the format to matter on.
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return false;
  return ::cfgetospeed(&got) == speed && (got.c_cflag & CRTSCTS) == 0 && (got.c_lflag & ICANON) == 0;
}

bool TermiosSerialDevice::open(const std::string& path, int baud) {
  if (speedFor(baud) == B0) return false;
  if (fd_ >= 0 && sameDevice(fd_, path)) return configure(fd_, baud);

  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    release(fd);
    return false;
  }
  if (!configure(fd, baud)) {
    ::tcsetattr(fd, TCSANOW, &saved);
    release(fd);
    return false;
  }
  close();
  fd_ = fd;
  saved_ = saved;
  gone_ = false;
  return true;
}

void TermiosSerialDevice::close() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  release(fd_);
  fd_ = -1;
  gone_ = false;
  head_ = tail_ = 0;
}

bool TermiosSerialDevice::write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
      continue;
    }
    break;
  }
  if (size == 0) return true;
  gone_ = true;
  return false;
}

bool TermiosSerialDevice::fill(Deadline deadline) {
  while (!gone_) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, msLeft(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      gone_ = true;
      break;
    }
    if (r == 0) return false;
    if ((p.revents & POLLIN) != 0) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        head_ = 0;
        tail_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Readable but no data: end of file, the other end has hung up.
    }
    gone_ = true;
  }
  return false;
}

int TermiosSerialDevice::readByte(int timeoutMs) {
  if (fd_ < 0) return -1;
  if (head_ == tail_) {
    Deadline deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    if (!fill(deadline)) {
      if (gone_) sleepUntil(deadline);
      return -1;
    }
  }
  return buffer_[head_++];
}

bool TermiosSerialDevice::byteWaiting() {
  if (fd_ < 0) return false;
  return head_ != tail_ || fill(steady_clock::now());
}

std::uint8_t TermiosSerialDevice::modemStatus() {
  if (fd_ < 0 || gone_) return 0;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return modem_line::Cts | modem_line::Dsr | modem_line::Dcd;
  std::uint8_t status = 0;
  if ((lines & TIOCM_CTS) != 0) status |= modem_line::Cts;
  if ((lines & TIOCM_DSR) != 0) status |= modem_line::Dsr;
  if ((lines & TIOCM_CAR) != 0) status |= modem_line::Dcd;
  return status;
}
