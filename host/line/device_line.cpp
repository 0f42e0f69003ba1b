#include "line/device_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/termios_speed.h"
#include "common/uucp_lock.h"
#include "line/raw_termios.h"
#include "line/sys_error.h"

namespace nebhost {

namespace {

class DeviceLine : public Line {
 public:
  DeviceLine(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}
  ~DeviceLine() override { disconnect(); }

  std::string name() const override { return "device:" + path_; }
  int fd() const override { return fd_; }
  common::Result<> connect() override {
    if (fd_ >= 0) return {};
    // Lock files under the device's own name, symbolic links resolved, and
    // under the name as given, as the order program takes them for its port.
    char resolved[PATH_MAX];
    const std::string device = ::realpath(path_.c_str(), resolved) ? resolved : path_;
    common::dropHeldUucpLocksOnEndingSignals();
    common::DeviceLocks lock = common::takeDeviceLocks(common::uucpLockDirectory(), path_, device);
    if (lock.outcome == common::UucpLock::Outcome::InUse)
      return common::failure(path_ + " is in use" +
                             (lock.holder > 0 ? " by process " + std::to_string(lock.holder) : ""));
    auto refuse = [&](int fd, std::string why) -> common::Result<> {
      common::releaseDevice(fd, lock.paths);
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
    const speed_t speed = common::termiosSpeed(baud_).value_or(B2400);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      tcsetattr(fd, TCSANOW, &saved_);
      return refuse(fd, sysError(path_));
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    lockPaths_ = std::move(lock.paths);
    return {};
  }
  void disconnect() override {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    common::releaseDevice(fd_, lockPaths_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int baud_;
  int fd_ = -1;
  termios saved_{};
  std::vector<std::string> lockPaths_;
};

}  // namespace

common::Result<std::unique_ptr<Line>> openDeviceLine(const std::string& path, int baud) {
  auto line = std::make_unique<DeviceLine>(path, baud);
  if (auto connected = line->connect(); !connected) return connected.failed();
  return std::unique_ptr<Line>(std::move(line));
}

}  // namespace nebhost
