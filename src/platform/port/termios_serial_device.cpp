// The serial line on termios, in divisions:
//   Line settings  the com driver's rates and character sizes as termios has them
//   Whose device   the same device, the user's own terminals, an open's failure in words
//   Opening        the line format, the port programmed raw, taken for exclusive use (open)
//   Closing        the call dropped at once, the settings put back, the locks let go
//   Bytes          writing within a bound, reading ahead with a wake, the modem status lines

#include "platform/port/termios_serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/termios_speed.h"
#include "common/uucp_lock.h"
#include "platform/deadline_wait.h"
#include "platform/terminal/terminal_restore.h"

namespace {

using std::chrono::steady_clock;

// Line settings: the com driver's rates and character sizes as termios has them.

// The com driver's rates: 300 to 38400, the fastest of the PC's serial port.
constexpr int kFastestRate = 38400;

speed_t speedFor(int baud) { return baud <= kFastestRate ? common::termiosSpeed(baud).value_or(B0) : B0; }

tcflag_t sizeFor(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Whose device: the same device, the user's own terminals, an open's failure in words.

bool sameDevice(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return S_ISCHR(held.st_mode) && S_ISCHR(named.st_mode) && held.st_rdev == named.st_rdev;
}

// The terminal devices this program runs on: those of stdin, stdout and
// stderr and the controlling terminal. Taking one as the line would put the
// user's own screen into raw mode and lock it.
std::vector<dev_t> ownTerminals() {
  std::vector<dev_t> devices{::makedev(5, 0)};  // /dev/tty, whichever terminal it stands for
  for (int fd : {0, 1, 2}) {
    struct stat st {};
    if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) devices.push_back(st.st_rdev);
  }
#ifdef TIOCGDEV
  int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) {
    unsigned int device = 0;
    if (::ioctl(tty, TIOCGDEV, &device) == 0) devices.push_back(static_cast<dev_t>(device));
    ::close(tty);
  }
#endif
  return devices;
}

bool isOwnTerminal(dev_t device) {
  for (dev_t own : ownTerminals())
    if (own == device) return true;
  return false;
}

// "permission denied", with the group to join where membership of the
// device's group would let the user in (dialout for the serial ports on
// Debian).
std::string permissionDenied(const std::string& path) {
  std::string reason = "permission denied";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return reason;
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_gid == 0) return reason;
  return reason + "; join the " + g->gr_name + " group";
}

std::string inUse(pid_t holder) {
  std::string reason = "in use by another program";
  if (holder > 0) reason += " (pid " + std::to_string(holder) + ")";
  return reason;
}

// A failed open, realpath, flock or ioctl in plain words.
std::string reasonFor(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:  // a serial port without a UART behind it, a pty without master
      return "no such device";
    case EACCES:
    case EPERM:
    case EROFS: return permissionDenied(path);
    case EBUSY:
    case EWOULDBLOCK: return inUse(0);
    case EISDIR:
    case ENOTTY:
    case EINVAL: return "not a serial device";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

}  // namespace

// Opening: the line format, the port programmed raw, taken for exclusive use (open).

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

bool TermiosSerialDevice::fail(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

bool TermiosSerialDevice::open(const std::string& path, int baud, const WaitHook& /*watch: opens at once*/) {
  failure_.clear();
  if (speedFor(baud) == B0) return fail("cannot run at " + std::to_string(baud) + " baud");
  if (fd_ >= 0 && sameDevice(fd_, path)) return configure(fd_, baud) || fail("does not take the line settings");

  const std::string device = resolved(path);
  struct stat st {};
  if (device.empty() || ::stat(device.c_str(), &st) != 0) return fail(reasonFor(errno, path));
  if (!S_ISCHR(st.st_mode)) return fail("not a serial device");
  if (isOwnTerminal(st.st_rdev)) return fail("this program's own terminal");

  // A lock file under the device's own name, symbolic links resolved
  // (/dev/serial/by-id/..., /dev/modem), where the names of one device meet,
  // and one under the name as given, where a tool that does not resolve
  // links (minicom) looks for it and puts its own.
  // A signal that ends the program runs no destructor: the terminal's restore
  // takes the lock files away then.
  atEndingSignal(common::dropHeldUucpLocks);
  common::DeviceLocks lock = common::takeDeviceLocks(common::uucpLockDirectory(), path, device);
  if (lock.outcome == common::UucpLock::Outcome::InUse) return fail(inUse(lock.holder));
  // Every failure from here on gives the lock files back.
  auto refuse = [&](int fd, std::string reason) {
    common::releaseDevice(fd, lock.paths);
    return fail(std::move(reason));
  };

  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(-1, reasonFor(errno, path));
  if (!::isatty(fd)) return refuse(fd, "not a serial device");
  if (::fstat(fd, &st) == 0 && isOwnTerminal(st.st_rdev)) return refuse(fd, "this program's own terminal");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(fd, reasonFor(errno, path));
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return refuse(fd, "not a serial device");
  if (::ioctl(fd, TIOCEXCL) != 0) return refuse(fd, reasonFor(errno, path));
  if (!configure(fd, baud)) {
    ::tcsetattr(fd, TCSANOW, &saved);
    return refuse(fd, "does not take the line settings");
  }
  close();
  fd_ = fd;
  saved_ = saved;
  gone_ = false;
  stuck_ = false;
  lockPaths_ = std::move(lock.paths);
  return true;
}

// Closing: the call dropped at once, the settings put back, the locks let go.

void TermiosSerialDevice::hangUp() {
  if (fd_ < 0) return;
  // DTR off: a modem hangs up (a pty has no modem lines and ignores it). It
  // stays off through the close, which sets no speed.
  int dtr = TIOCM_DTR;
  ::ioctl(fd_, TIOCMBIC, &dtr);
}

void TermiosSerialDevice::close() {
  if (fd_ < 0) return;
  // Output that a stuck line never took would hold close() until the
  // driver's closing wait (30 s on a serial port) ran out: drop it.
  if (stuck_) ::tcflush(fd_, TCOFLUSH);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  common::releaseDevice(fd_, lockPaths_);
  fd_ = -1;
  gone_ = false;
  stuck_ = false;
  readAhead_.clear();
}

// Bytes: writing within a bound, reading ahead with a wake, the modem status lines.

WriteResult TermiosSerialDevice::write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (fd_ < 0) return WriteResult::LineGone;
  const Deadline deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  while (size > 0 && !gone_) {
    ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The line's output buffer is full: wait for room, but only until the
      // deadline, so that a line that never drains cannot hold the program.
      int ms = msLeft(deadline);
      if (ms == 0) {
        stuck_ = true;
        return WriteResult::TimedOut;
      }
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, ms) < 0 && errno != EINTR) break;
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
      continue;
    }
    break;
  }
  if (size == 0) return WriteResult::Written;
  gone_ = true;
  return WriteResult::LineGone;
}

long TermiosSerialDevice::fill(std::uint8_t* data, std::size_t size, Deadline deadline, const WaitWake& wake) {
  while (!gone_) {
    const PollResult r = pollWithWake(fd_, POLLIN, deadline, wake);
    if (r == PollResult::TimedOut) return 0;
    if (r == PollResult::Woken) return kWoken;
    ssize_t n = ::read(fd_, data, size);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Readable but no data: end of file, the other end has hung up.
    gone_ = true;
  }
  return -1;
}

int TermiosSerialDevice::readByte(int timeoutMs, const WaitWake& wake) {
  if (fd_ < 0) return -1;
  return readAhead_.readByte(
      timeoutMs,
      [&](std::uint8_t* data, std::size_t size, Deadline deadline) { return fill(data, size, deadline, wake); }, wake);
}

bool TermiosSerialDevice::byteWaiting() {
  if (fd_ < 0) return false;
  return readAhead_.byteWaiting(
      [this](std::uint8_t* data, std::size_t size, Deadline deadline) { return fill(data, size, deadline, {}); });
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
