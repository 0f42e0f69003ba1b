#include "line/device_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "common/uucp_lock.h"
#include "line/raw_termios.h"
#include "line/sys_error.h"

namespace nebhost {

namespace {

std::optional<speed_t> speedFor(int baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

class DeviceLine : public Line {
 public:
  DeviceLine(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}
  ~DeviceLine() override { disconnect(); }

  std::string name() const override { return "device:" + path_; }
  int fd() const override { return fd_; }
  common::Result<> connect() override {
    if (fd_ >= 0) return {};
    // The lock file is named after the device itself, symbolic links resolved,
    // as the order program names it.
    char resolved[PATH_MAX];
    const std::string device = ::realpath(path_.c_str(), resolved) ? resolved : path_;
    const UucpLock lock = takeUucpLock(device);
    if (lock.outcome == UucpLock::Outcome::InUse)
      return common::failure(path_ + " is in use" +
                             (lock.holder > 0 ? " by process " + std::to_string(lock.holder) : ""));
    auto refuse = [&](int fd, std::string why) -> common::Result<> {
      if (fd >= 0) ::close(fd);
      dropUucpLock(lock.path);
      return common::failure(std::move(why));
    };
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(-1, sysError(path_));
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return refuse(fd, path_ + " is not a terminal device");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(fd, sysError(path_ + " is in use"));
    if (ioctl(fd, TIOCEXCL) != 0) return refuse(fd, sysError(path_ + " is in use"));
    saved_ = t;
    makeRaw(t);
    const speed_t speed = speedFor(baud_).value_or(B2400);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      tcsetattr(fd, TCSANOW, &saved_);
      ioctl(fd, TIOCNXCL);
      return refuse(fd, sysError(path_));
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    lockPath_ = lock.path;
    return {};
  }
  void disconnect() override {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    dropUucpLock(lockPath_);
    lockPath_.clear();
  }

 private:
  std::string path_;
  int baud_;
  int fd_ = -1;
  termios saved_{};
  std::string lockPath_;
};

}  // namespace

common::Result<std::unique_ptr<Line>> openDeviceLine(const std::string& path, int baud) {
  auto line = std::make_unique<DeviceLine>(path, baud);
  if (auto connected = line->connect(); !connected) return connected.failed();
  return std::unique_ptr<Line>(std::move(line));
}

bool isSupportedBaud(int baud) { return speedFor(baud).has_value(); }

}  // namespace nebhost
