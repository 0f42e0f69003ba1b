#include "line/pty_line.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "line/raw_termios.h"
#include "line/sys_error.h"

namespace nebhost {

namespace {

class PtyLine : public Line {
 public:
  explicit PtyLine(const std::string& link) : link_(link) {}
  ~PtyLine() override { closeAll(); }

  // The pty, its settings, the watch on its slave and the link; what is open
  // of them on a failure is closed with the line.
  common::Result<> open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0) return common::failure(sysError("posix_openpt"));
    char path[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, path, sizeof path) != 0)
      return common::failure(sysError("pty"));
    slavePath_ = path;
    // Our own descriptor on the slave keeps the pty up between calls: without
    // it the master sees a hang-up each time the program closes its port.
    slave_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return common::failure(sysError(slavePath_));
    makeRaw(t);
    tcsetattr(slave_, TCSANOW, &t);
    // Opens and closes of the slave by programs, so that the line knows when
    // one has let go of it. Our own descriptor was opened before the watch; the
    // watch is in place before the link is made, so that a program opening the
    // line as soon as the link appears is counted and its close is seen.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      ::close(watch_);
      watch_ = -1;
    }
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return common::failure(link_ + " exists and is not a symbolic link");
      ::unlink(link_.c_str());
    }
    if (::symlink(slavePath_.c_str(), link_.c_str()) != 0) return common::failure(sysError("symlink " + link_));
    linked_ = true;
    return {};
  }

  std::string name() const override { return "pty:" + link_ + " (" + slavePath_ + ")"; }
  int fd() const override { return master_; }
  common::Result<> connect() override { return {}; }
  void disconnect() override {}
  std::int64_t retryMs() const override { return 200; }
  // A program that opened the port exclusively leaves the flag behind on the
  // slave, which our descriptor keeps open: it is cleared for the next program
  // once the last program has closed the line, never while one holds it.
  bool needsHousekeeping() const override { return watch_ < 0; }
  void housekeeping() override {
    if (watch_ < 0) ioctl(slave_, TIOCNXCL);  // no news of closes: the old way, every second
  }
  int eventFd() const override { return watch_; }
  bool farEndClosed() override {
    alignas(inotify_event) char buffer[4096];
    bool closed = false;
    for (;;) {
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & IN_OPEN) ++openers_;
        if ((e->mask & IN_CLOSE) && openers_ > 0 && --openers_ == 0) closed = true;
        if (e->mask & IN_Q_OVERFLOW) openers_ = 0;  // the count is lost; the next close settles it
        p += sizeof(inotify_event) + e->len;
      }
    }
    // A program that closed and opened the line again at once still holds it.
    if (!closed || openers_ > 0) return false;
    ioctl(slave_, TIOCNXCL);
    return true;
  }

 private:
  void closeAll() {
    if (linked_) {
      char target[256];
      const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) ::unlink(link_.c_str());
      linked_ = false;
    }
    if (watch_ >= 0) ::close(watch_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = watch_ = -1;
  }

  std::string link_, slavePath_;
  int master_ = -1, slave_ = -1, watch_ = -1;
  int openers_ = 0;  // programs that hold the slave open
  bool linked_ = false;
};

}  // namespace

common::Result<std::unique_ptr<Line>> openPtyLine(const std::string& link) {
  auto line = std::make_unique<PtyLine>(link);
  if (auto opened = line->open(); !opened) return opened.failed();
  return std::unique_ptr<Line>(std::move(line));
}

}  // namespace nebhost
