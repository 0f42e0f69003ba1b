#include "serve.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace nebhost {

namespace {

std::int64_t monotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

// The descriptors one line waits on, in an epoll set of the line's own. They
// are registered once and changed only when what the line waits for changes,
// not again for every wait: every line waits on the one stop descriptor, and
// registering on it at every exchange made the lines contend for it. Should
// the set refuse a descriptor, the waiter falls back to poll.
class Waiter {
 public:
  static constexpr int slots = 3;

  Waiter() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~Waiter() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Slot `i` waits for `events` (POLLIN, POLLOUT) on `fd`; -1: on nothing.
  void want(int i, int fd, short events) {
    Slot& s = slots_[i];
    if (fd == s.fd && (fd < 0 || events == s.events)) return;
    if (epoll_ >= 0) {
      if (fd != s.fd) {
        if (s.fd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
        if (fd >= 0) control(EPOLL_CTL_ADD, i, fd, events);
      } else if (!control(EPOLL_CTL_MOD, i, fd, events) && errno == ENOENT) {
        control(EPOLL_CTL_ADD, i, fd, events);
      }
    }
    s.fd = fd;
    s.events = events;
  }
  // Before the descriptor of slot `i` is closed: a descriptor closed while in the
  // set leaves it, and its number may come back for the next connection.
  void forget(int i) {
    Slot& s = slots_[i];
    if (s.fd >= 0 && epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
    s.fd = -1;
    s.events = 0;
  }
  // Waits up to `timeoutMs` for any slot; the poll bits of each slot's news in `revents`.
  int wait(int timeoutMs, short (&revents)[slots]) {
    std::fill(std::begin(revents), std::end(revents), short{0});
    if (epoll_ < 0) {
      pollfd fds[slots];
      for (int i = 0; i < slots; ++i) fds[i] = {slots_[i].fd, slots_[i].events, 0};
      const int ready = ::poll(fds, slots, timeoutMs);
      for (int i = 0; i < slots; ++i) revents[i] = fds[i].revents;
      return ready;
    }
    epoll_event events[slots];
    const int ready = ::epoll_wait(epoll_, events, slots, timeoutMs);
    for (int k = 0; k < ready; ++k) {
      short& news = revents[events[k].data.u32];
      news = static_cast<short>(news | static_cast<short>(events[k].events & 0xffffU));
    }
    return ready;
  }

 private:
  struct Slot {
    int fd = -1;
    short events = 0;
  };

  bool control(int op, int i, int fd, short events) {
    epoll_event e{};
    e.events = static_cast<std::uint32_t>(events);
    e.data.u32 = static_cast<std::uint32_t>(i);
    if (::epoll_ctl(epoll_, op, fd, &e) == 0) return true;
    if (op == EPOLL_CTL_MOD && errno == ENOENT) return false;
    // A descriptor epoll does not take: every slot is polled from here on.
    const int saved = errno;
    ::close(epoll_);
    epoll_ = -1;
    errno = saved;
    return false;
  }

  int epoll_;
  Slot slots_[slots];
};

}  // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  requested_ = true;
  const std::uint64_t one = 1;
  if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
    // the flag alone still stops the loops at their next wake-up
  }
}

int serveLine(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, const StopSignal& stop) {
  PacedWriter writer(limits.baud);
  Waiter waiter;
  bool connected = line.fd() >= 0;
  std::int64_t retryAtUs = 0;
  std::int64_t housekeepingUs = monotonicUs();
  std::size_t droppedReported = 0;
  bool callWasActive = false;
  log.message((line.reusable() ? "serving " : "call on ") + line.name() +
              (limits.baud > 0 ? ", paced to " + std::to_string(limits.baud / 10) + " bytes/s" : ""));
  if (connected) session.lineConnected(monotonicUs() / 1000);

  auto drop = [&](const std::string& why, std::int64_t nowUs) {
    log.message(why);
    session.lineEnded("line-closed");
    log.flushTrace(true);
    writer.clear();
    waiter.forget(1);
    line.disconnect();
    connected = false;
    retryAtUs = nowUs + line.retryMs() * 1000;
  };

  char buffer[4096];
  while (!stop.requested()) {
    std::int64_t nowUs = monotonicUs();
    if (!connected && !line.reusable()) break;
    if (!connected && line.waitFd() < 0 && nowUs >= retryAtUs) {
      std::string why;
      if (line.connect(why)) {
        connected = true;
        session.lineConnected(nowUs / 1000);
        log.message("line " + line.name() + " ready");
      } else {
        retryAtUs = nowUs + line.retryMs() * 1000;
      }
    }

    waiter.want(0, stop.fd(), POLLIN);
    waiter.want(2, line.eventFd(), POLLIN);  // a negative descriptor is not waited on
    std::int64_t wakeUs = housekeepingUs + 1'000'000;
    if (auto d = session.nextDeadline()) wakeUs = std::min(wakeUs, *d * 1000);
    if (connected) {
      if (auto d = writer.nextDueUs(nowUs); d && *d > nowUs) wakeUs = std::min(wakeUs, *d);
    } else if (line.waitFd() < 0) {
      wakeUs = std::min(wakeUs, retryAtUs);
    }
    const std::int64_t waitUs = std::max<std::int64_t>(0, wakeUs - nowUs);
    if (connected) {
      // A writer that is paced waits for its time, not for POLLOUT.
      const bool writable = writer.pending() && writer.nextDueUs(nowUs).value_or(0) <= nowUs;
      waiter.want(1, line.fd(), static_cast<short>(POLLIN | (writable ? POLLOUT : 0)));
    } else {
      waiter.want(1, line.waitFd(), POLLIN);
    }
    short revents[Waiter::slots];
    const int ready = waiter.wait(static_cast<int>((waitUs + 999) / 1000), revents);
    if (ready < 0 && errno != EINTR) {
      log.message(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (stop.requested()) break;
    nowUs = monotonicUs();

    if (ready > 0 && !connected && line.waitFd() >= 0 && (revents[1] & POLLIN)) {
      std::string why;
      if (line.connect(why)) {
        connected = true;
        session.lineConnected(nowUs / 1000);
        log.message("connection on " + line.name());
      } else {
        log.message(why);
      }
    } else if (ready > 0 && connected && (revents[1] & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(line.fd(), buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view in(buffer, static_cast<std::size_t>(n));
        log.traceBytes(true, in);
        writer.queue(session.receive(in, nowUs / 1000));
      } else if (n == 0) {
        drop("the caller closed the line", nowUs);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        drop(std::string("line error: ") + std::strerror(errno), nowUs);
      }
    }

    if (ready > 0 && (revents[2] & POLLIN) && line.farEndClosed() && connected) {
      // The program let go of the line: a call on it is over, and the next
      // program finds the modem as it was at power-on.
      log.message("the program closed " + line.name());
      session.lineEnded("line-closed");
      log.flushTrace(true);
      writer.clear();
      session.lineConnected(nowUs / 1000);
    }
    if (connected) writer.queue(session.tick(nowUs / 1000));
    if (connected && log.traceWritten() > limits.maxTraceBytes) {
      log.resetTraceCount();
      writer.queue(session.refuse("more than " + std::to_string(limits.maxTraceBytes) + " bytes of trace"));
    }
    if (session.callActive() != callWasActive) {
      callWasActive = session.callActive();
      log.resetTraceCount();
    }
    if (connected && writer.pending()) {
      std::string written;
      if (!writer.flush(line.fd(), nowUs, written)) {
        drop(std::string("line error: ") + std::strerror(errno), nowUs);
      } else {
        log.traceBytes(false, written);
      }
    } else if (!connected) {
      writer.clear();
    }
    if (connected && session.hangUpWanted() && !writer.pending()) {
      if (line.reusable()) {
        session.lineConnected(nowUs / 1000);
      } else {
        drop("line closed by the host", nowUs);
      }
    }
    if (writer.dropped() != droppedReported) {
      droppedReported = writer.dropped();
      log.message("the caller does not read: " + std::to_string(droppedReported) + " bytes dropped so far");
    }
    if (nowUs - housekeepingUs >= 1'000'000) {
      housekeepingUs = nowUs;
      line.housekeeping();
      log.flushTrace(false);
    }
  }
  if (connected || stop.requested()) session.lineEnded("host-stopped");
  log.flushTrace(true);
  if (stop.requested()) log.message("line stopped");
  return 0;
}

}  // namespace nebhost
