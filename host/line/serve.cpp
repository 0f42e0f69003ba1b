#include "line/serve.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "line/paced_writer.h"

namespace nebhost {

namespace {

std::int64_t monotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr std::int64_t never = INT64_MAX;

// The time-out of a connection's reads (SO_RCVTIMEO), set only when a read must
// end sooner than the one set would: a read that ends early (its deadline moved
// later meanwhile) goes round the loop once more and costs one read, where
// setting it before every read would cost a call each time. It is set somewhat
// short of what is needed, so that a deadline that comes steadily nearer (the
// call's time limit) is not set again at every read.
class ReadTimeout {
 public:
  explicit ReadTimeout(int fd) : fd_(fd) {}

  // Before a read that must end within `us` (never: may wait without end).
  void atMost(std::int64_t us) {
    if (us >= setUs_) return;
    const std::int64_t next = us > 8000 ? us - us / 8 : std::max<std::int64_t>(us, 1);
    timeval tv{static_cast<time_t>(next / 1'000'000), static_cast<suseconds_t>(next % 1'000'000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) setUs_ = next;
  }

 private:
  int fd_;
  std::int64_t setUs_ = never;  // a new socket's reads wait without end
};

// A connection attached to the stop while its loop sleeps in its reads.
class StopAttachment {
 public:
  explicit StopAttachment(StopSignal& stop) : stop_(stop) {}
  ~StopAttachment() { release(); }
  StopAttachment(const StopAttachment&) = delete;
  StopAttachment& operator=(const StopAttachment&) = delete;

  void attach(int fd) {
    if (fd_ == fd) return;
    release();
    stop_.attach(fd);
    fd_ = fd;
  }
  void release() {
    if (fd_ >= 0) stop_.detach(fd_);
    fd_ = -1;
  }

 private:
  StopSignal& stop_;
  int fd_ = -1;
};

}  // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  const std::uint64_t one = 1;
  if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
    // the flag alone still stops the loops at their next wake-up
  }
  for (int socket : attached_) ::shutdown(socket, SHUT_RD);
}

void StopSignal::attach(int socket) {
  std::lock_guard lock(mutex_);
  attached_.push_back(socket);
  if (requested_) ::shutdown(socket, SHUT_RD);
}

void StopSignal::detach(int socket) {
  std::lock_guard lock(mutex_);
  std::erase(attached_, socket);
}

int serveLine(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, StopSignal& stop,
              LineWaiter& waiter, const std::function<void()>& lineLost) {
  PacedWriter writer(limits.baud, line.readsWait());
  StopAttachment attachment(stop);
  ReadTimeout readTimeout(line.fd());
  bool connected = line.fd() >= 0;
  std::int64_t retryAtUs = 0;
  std::int64_t housekeepingUs = monotonicUs();
  std::size_t droppedReported = 0;
  bool callWasActive = false;
  log.message((line.reusable() ? "serving " : "call on ") + line.name() +
              (limits.baud > 0 ? ", paced to " + std::to_string(limits.baud / 10) + " bytes/s" : ""));
  if (connected) session.lineConnected(monotonicUs() / 1000);

  auto drop = [&](const std::string& why, std::int64_t nowUs) {
    if (lineLost) lineLost();
    log.message(why);
    session.lineEnded("line-closed");
    log.flushTrace(true);
    writer.clear();
    waiter.forget(1);
    attachment.release();
    line.disconnect();
    connected = false;
    retryAtUs = nowUs + line.retryMs() * 1000;
  };

  char buffer[4096];
  while (!stop.requested()) {
    std::int64_t nowUs = monotonicUs();
    if (!connected && !line.reusable()) break;
    if (!connected && line.waitFd() < 0 && nowUs >= retryAtUs) {
      if (line.connect()) {
        connected = true;
        session.lineConnected(nowUs / 1000);
        log.message("line " + line.name() + " ready");
      } else {
        retryAtUs = nowUs + line.retryMs() * 1000;
      }
    }

    // The loop sleeps until the next thing due: a deadline of the modem or the seller,
    // the next paced byte, a retry of the line, the line's housekeeping, or the trace
    // held back on a run of digits; with none due, until the line or the stop has news.
    std::int64_t wakeUs = never;
    if (line.needsHousekeeping() || (log.tracing() && log.holdsTrace())) wakeUs = housekeepingUs + 1'000'000;
    if (auto d = session.nextDeadline()) wakeUs = std::min(wakeUs, *d * 1000);
    if (connected) {
      if (auto d = writer.nextDueUs(nowUs); d && *d > nowUs) wakeUs = std::min(wakeUs, *d);
    } else if (line.waitFd() < 0) {
      wakeUs = std::min(wakeUs, retryAtUs);
    }
    const std::int64_t waitUs = wakeUs == never ? never : std::max<std::int64_t>(0, wakeUs - nowUs);

    // What came in on the line: its byte count, 0 at its end, -1 (errno) for none or an error.
    ssize_t got = -1;
    bool readable = false, farEndNews = false, connectable = false;
    if (connected && line.readsWait() && !writer.pending()) {
      // Nothing to write: the read itself waits for the caller's next bytes.
      attachment.attach(line.fd());
      if (waitUs == 0) {
        got = ::recv(line.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      } else {
        readTimeout.atMost(waitUs);
        got = ::recv(line.fd(), buffer, sizeof buffer, 0);
      }
      readable = got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    } else {
      waiter.want(0, stop.fd(), POLLIN);
      waiter.want(2, line.eventFd(), POLLIN);  // a negative descriptor is not waited on
      if (connected) {
        // A writer that is paced waits for its time, not for POLLOUT.
        const bool writable = writer.pending() && writer.nextDueUs(nowUs).value_or(0) <= nowUs;
        waiter.want(1, line.fd(), static_cast<short>(POLLIN | (writable ? POLLOUT : 0)));
      } else {
        waiter.want(1, line.waitFd(), POLLIN);
      }
      short revents[LineWaiter::slots];
      const int timeoutMs =
          waitUs == never ? -1 : static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, INT_MAX));
      const int ready = waiter.wait(timeoutMs, revents);
      if (ready < 0 && errno != EINTR) {
        log.message(std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      if (ready > 0) {
        connectable = !connected && line.waitFd() >= 0 && (revents[1] & POLLIN);
        farEndNews = (revents[2] & POLLIN) != 0;
        if (connected && (revents[1] & (POLLIN | POLLHUP | POLLERR))) {
          got = ::read(line.fd(), buffer, sizeof buffer);
          readable = true;
        }
      }
    }
    if (stop.requested()) break;
    nowUs = monotonicUs();

    if (connectable) {
      if (const common::Result<> taken = line.connect()) {
        connected = true;
        session.lineConnected(nowUs / 1000);
        log.message("connection on " + line.name());
      } else {
        log.message(taken.error());
      }
    } else if (readable) {
      if (got > 0) {
        const std::string_view in(buffer, static_cast<std::size_t>(got));
        log.traceBytes(true, in);
        writer.queue(session.receive(in, nowUs / 1000));
      } else if (got == 0) {
        drop("the caller closed the line", nowUs);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        drop(std::string("line error: ") + std::strerror(errno), nowUs);
      }
    }

    if (farEndNews && line.farEndClosed() && connected) {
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
      if (const common::Result<std::string> written = writer.flush(line.fd(), nowUs); !written) {
        drop("line error: " + written.error(), nowUs);
      } else {
        log.traceBytes(false, *written);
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
  waiter.forget(1);
  waiter.forget(2);
  if (connected || stop.requested()) session.lineEnded("host-stopped");
  log.flushTrace(true);
  if (stop.requested()) log.message("line stopped");
  return 0;
}

}  // namespace nebhost
