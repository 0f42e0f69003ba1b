#include "line/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "common/uucp_lock.h"

namespace nebhost {

namespace {

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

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

void makeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

class PtyLine : public Line {
 public:
  explicit PtyLine(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0) throw LineError(sysError("posix_openpt"));
    char path[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, path, sizeof path) != 0) {
      const std::string e = sysError("pty");
      ::close(master_);
      throw LineError(e);
    }
    slavePath_ = path;
    // Our own descriptor on the slave keeps the pty up between calls: without
    // it the master sees a hang-up each time the program closes its port.
    slave_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
      const std::string e = sysError(slavePath_);
      closeAll();
      throw LineError(e);
    }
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
      if (!S_ISLNK(st.st_mode)) {
        closeAll();
        throw LineError(link_ + " exists and is not a symbolic link");
      }
      ::unlink(link_.c_str());
    }
    if (::symlink(slavePath_.c_str(), link_.c_str()) != 0) {
      const std::string e = sysError("symlink " + link_);
      closeAll();
      throw LineError(e);
    }
    linked_ = true;
  }
  ~PtyLine() override { closeAll(); }

  std::string name() const override { return "pty:" + link_ + " (" + slavePath_ + ")"; }
  int fd() const override { return master_; }
  bool connect(std::string&) override { return true; }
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

class DeviceLine : public Line {
 public:
  DeviceLine(std::string path, int baud) : path_(std::move(path)), baud_(baud) {
    std::string why;
    if (!connect(why)) throw LineError(why);
  }
  ~DeviceLine() override { disconnect(); }

  std::string name() const override { return "device:" + path_; }
  int fd() const override { return fd_; }
  bool connect(std::string& note) override {
    if (fd_ >= 0) return true;
    // The lock file is named after the device itself, symbolic links resolved,
    // as the order program names it.
    char resolved[PATH_MAX];
    const std::string device = ::realpath(path_.c_str(), resolved) ? resolved : path_;
    const UucpLock lock = takeUucpLock(device);
    if (lock.outcome == UucpLock::Outcome::InUse) {
      note = path_ + " is in use" + (lock.holder > 0 ? " by process " + std::to_string(lock.holder) : "");
      return false;
    }
    auto refuse = [&](int fd, const std::string& why) {
      if (fd >= 0) ::close(fd);
      dropUucpLock(lock.path);
      note = why;
      return false;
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
    return true;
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

std::string addressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  return std::string(text) + ":" + std::to_string(port);
}

class ConnectionLine : public Line {
 public:
  ConnectionLine(int fd, std::string name, bool readsWait) : fd_(fd), name_(std::move(name)), readsWait_(readsWait) {}
  ~ConnectionLine() override { disconnect(); }

  std::string name() const override { return name_; }
  int fd() const override { return fd_; }
  bool connect(std::string& note) override {
    note = "the connection is gone";
    return fd_ >= 0;
  }
  void disconnect() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool reusable() const override { return false; }
  bool readsWait() const override { return readsWait_; }

 private:
  int fd_;
  std::string name_;
  bool readsWait_;
};

}  // namespace

bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    host = "127.0.0.1";
    port = text;
  } else {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoi(port) <= 65535;
}

bool isSupportedBaud(int baud) { return speedFor(baud).has_value(); }

std::unique_ptr<Line> openPtyLine(const std::string& link) { return std::make_unique<PtyLine>(link); }
std::unique_ptr<Line> openDeviceLine(const std::string& path, int baud) {
  return std::make_unique<DeviceLine>(path, baud);
}
std::unique_ptr<Line> connectionLine(int fd, const std::string& name, bool readsWait) {
  return std::make_unique<ConnectionLine>(fd, name, readsWait);
}

TcpListener::TcpListener(const std::string& hostPort) {
  std::string host, port;
  if (!splitHostPort(hostPort, host, port)) throw LineError("bad address " + hostPort + " (want HOST:PORT)");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw LineError(hostPort + ": " + gai_strerror(rc));
  std::string why = "no address for " + hostPort;
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Nagle off, as on a modem line every byte goes at once: set here once, since Linux
    // gives every accepted socket the listener's TCP_NODELAY.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 128) == 0) {
      fd_ = s;
    } else {
      why = sysError(hostPort);
      ::close(s);
    }
  }
  freeaddrinfo(found);
  if (fd_ < 0) throw LineError(why);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  address_ = addressText(addr);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

int TcpListener::accept(std::string& peer, std::string& note) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (c < 0) {
    note = sysError("accept");
    return -1;
  }
  peer = addressText(addr);
  return c;
}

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

bool PacedWriter::flush(int fd, std::int64_t nowUs, std::string& written) {
  written.clear();
  if (queue_.empty()) return true;
  std::size_t due = queue_.size();
  if (intervalUs_ > 0) {
    // No credit is saved up while the line was quiet.
    if (nextUs_ < nowUs - intervalUs_) nextUs_ = nowUs;
    if (nowUs < nextUs_) return true;
    due = std::min(due, static_cast<std::size_t>((nowUs - nextUs_) / intervalUs_ + 1));
  }
  const ssize_t n =
      toSocket_ ? ::send(fd, queue_.data(), due, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, queue_.data(), due);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const auto sent = static_cast<std::size_t>(n);
  written.assign(queue_, 0, sent);
  queue_.erase(0, sent);
  if (intervalUs_ > 0) nextUs_ += static_cast<std::int64_t>(sent) * intervalUs_;
  return true;
}

}  // namespace nebhost
