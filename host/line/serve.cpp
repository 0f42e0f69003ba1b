// Serving a line, in divisions:
//   Reads                   the read time-out of a connection set only when it must end sooner, the stop attached
//   The stop                the flag and eventfd that stop every loop, the sockets shut for reading (StopSignal)
//   The loop                one line's loop in steps, each round in the order run() names them (LineLoop)
//   Connecting and waiting  a connection tried on its timer, the wait in a read or in epoll
//   Taking and answering    the bytes and news a wait brought, the session's answer, what is due written
//   Keeping house           a dropped caller, the once-a-second work, the line given up, the loop's end
//   The call                serveLine, the one entry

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
#include <optional>
#include <string_view>

#include "line/paced_writer.h"

namespace nebhost {

namespace {

// Reads: the read time-out of a connection set only when it must end sooner, the stop attached.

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

// The stop: the flag and eventfd that stop every loop, the sockets shut for reading (StopSignal).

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

namespace {

// The loop: one line's loop in steps, each round in the order run() names them (LineLoop).

// The slots of the line's epoll set.
enum WaitSlot : int {
  stopSlot = 0,    // the stop's descriptor
  lineSlot = 1,    // the connected line, or while it has none the descriptor that tells of a connection
  farEndSlot = 2,  // news of the line's far end (a program that opened or closed the pty)
};
static_assert(farEndSlot + 1 == LineWaiter::slots);

// One line's loop, in steps. Each round connects a line that has no connection
// and is tried on a timer, waits for the next thing due, takes what the wait
// brought (a connection, the caller's bytes, news of the far end), lets the
// session answer and keep its time, writes what is due, and keeps house.
class LineLoop {
 public:
  LineLoop(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, StopSignal& stop,
           LineWaiter& waiter, const std::function<void()>& lineLost)
      : line_(line),
        session_(session),
        log_(log),
        limits_(limits),
        stop_(stop),
        waiter_(waiter),
        lineLost_(lineLost),
        writer_(limits.baud, line.readsWait()),
        attachment_(stop),
        readTimeout_(line.fd()),
        connected_(line.fd() >= 0),
        housekeepingUs_(monotonicUs()) {}

  int run() {
    announce();
    while (!stop_.requested()) {
      nowUs_ = monotonicUs();
      if (!connected_ && !line_.reusable()) break;
      retryConnection();
      const std::optional<News> news = waitForNews(untilNextDue());
      if (!news) return 1;
      if (stop_.requested()) break;
      nowUs_ = monotonicUs();
      take(*news);
      if (news->farEnd) takeFarEndNews();
      answer();
      writeDue();
      hangUpIfWanted();
      reportDropped();
      keepHouse();
    }
    finish();
    return 0;
  }

 private:
  // What one wait brought.
  struct News {
    ssize_t got = -1;          // bytes read from the line: their count, 0 at its end, -1 for none or an error
    int error = 0;             // the read's errno when `got` is -1
    bool readable = false;     // a read was made and has something to say (bytes, the end, an error)
    bool farEnd = false;       // news of the far end waits
    bool connectable = false;  // a connection waits to be taken
  };

  // Connecting and waiting: a connection tried on its timer, the wait in a read or in epoll.

  void announce() {
    log_.message((line_.reusable() ? "serving " : "call on ") + line_.name() +
                 (limits_.baud > 0 ? ", paced to " + std::to_string(limits_.baud / 10) + " bytes/s" : ""));
    if (connected_) session_.lineConnected(monotonicUs() / 1000);
  }

  // A line with nothing to wait on for a connection is tried again on its timer.
  void retryConnection() {
    if (connected_ || line_.waitFd() >= 0 || nowUs_ < retryAtUs_) return;
    if (line_.connect()) {
      connected_ = true;
      session_.lineConnected(nowUs_ / 1000);
      log_.message("line " + line_.name() + " ready");
    } else {
      retryAtUs_ = nowUs_ + line_.retryMs() * 1000;
    }
  }

  // The loop sleeps until the next thing due: a deadline of the modem or the seller,
  // the next paced byte, a retry of the line, the line's housekeeping, or the trace
  // held back on a run of digits; with none due, until the line or the stop has news.
  std::int64_t untilNextDue() const {
    std::int64_t wakeUs = never;
    if (line_.needsHousekeeping() || (log_.tracing() && log_.holdsTrace())) wakeUs = housekeepingUs_ + 1'000'000;
    if (auto d = session_.nextDeadline()) wakeUs = std::min(wakeUs, *d * 1000);
    if (connected_) {
      if (auto d = writer_.nextDueUs(nowUs_); d && *d > nowUs_) wakeUs = std::min(wakeUs, *d);
    } else if (line_.waitFd() < 0) {
      wakeUs = std::min(wakeUs, retryAtUs_);
    }
    return wakeUs == never ? never : std::max<std::int64_t>(0, wakeUs - nowUs_);
  }

  // Nothing when the wait itself failed.
  std::optional<News> waitForNews(std::int64_t waitUs) {
    if (connected_ && line_.readsWait() && !writer_.pending()) return readWaiting(waitUs);
    return pollLine(waitUs);
  }

  // Nothing to write: the read itself waits for the caller's next bytes.
  News readWaiting(std::int64_t waitUs) {
    News news;
    attachment_.attach(line_.fd());
    if (waitUs == 0) {
      news.got = ::recv(line_.fd(), buffer_, sizeof buffer_, MSG_DONTWAIT);
    } else {
      readTimeout_.atMost(waitUs);
      news.got = ::recv(line_.fd(), buffer_, sizeof buffer_, 0);
    }
    if (news.got < 0) news.error = errno;
    news.readable = news.got >= 0 || !nothingYet(news.error);
    return news;
  }

  std::optional<News> pollLine(std::int64_t waitUs) {
    News news;
    waiter_.want(stopSlot, stop_.fd(), POLLIN);
    waiter_.want(farEndSlot, line_.eventFd(), POLLIN);  // a negative descriptor is not waited on
    if (connected_) {
      // A writer that is paced waits for its time, not for POLLOUT.
      const bool writable = writer_.pending() && writer_.nextDueUs(nowUs_).value_or(0) <= nowUs_;
      waiter_.want(lineSlot, line_.fd(), static_cast<short>(POLLIN | (writable ? POLLOUT : 0)));
    } else {
      waiter_.want(lineSlot, line_.waitFd(), POLLIN);
    }
    short revents[LineWaiter::slots];
    const int timeoutMs =
        waitUs == never ? -1 : static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, INT_MAX));
    const int ready = waiter_.wait(timeoutMs, revents);
    if (ready < 0 && errno != EINTR) {
      log_.message(std::string("poll: ") + std::strerror(errno));
      return std::nullopt;
    }
    if (ready > 0) {
      news.connectable = !connected_ && line_.waitFd() >= 0 && (revents[lineSlot] & POLLIN);
      news.farEnd = (revents[farEndSlot] & POLLIN) != 0;
      if (connected_ && (revents[lineSlot] & (POLLIN | POLLHUP | POLLERR))) {
        news.got = ::read(line_.fd(), buffer_, sizeof buffer_);
        if (news.got < 0) news.error = errno;
        news.readable = true;
      }
    }
    return news;
  }

  // Taking and answering: the bytes and news a wait brought, the session's answer, what is due written.

  // A connection taken, or what the caller sent: the session's answer is queued.
  void take(const News& news) {
    if (news.connectable) {
      if (const common::Result<> taken = line_.connect()) {
        connected_ = true;
        session_.lineConnected(nowUs_ / 1000);
        log_.message("connection on " + line_.name());
      } else {
        log_.message(taken.error());
      }
    } else if (news.readable) {
      if (news.got > 0) {
        const std::string_view in(buffer_, static_cast<std::size_t>(news.got));
        log_.traceBytes(true, in);
        writer_.queue(session_.receive(in, nowUs_ / 1000));
      } else if (news.got == 0) {
        drop("the caller closed the line");
      } else if (!nothingYet(news.error)) {
        drop(std::string("line error: ") + std::strerror(news.error));
      }
    }
  }

  void takeFarEndNews() {
    if (!line_.farEndClosed() || !connected_) return;
    // The program let go of the line: a call on it is over, and the next
    // program finds the modem as it was at power-on.
    log_.message("the program closed " + line_.name());
    session_.lineEnded("line-closed");
    log_.flushTrace(true);
    writer_.clear();
    session_.lineConnected(nowUs_ / 1000);
  }

  // The session's time kept, and the bound of a call's trace.
  void answer() {
    if (connected_) writer_.queue(session_.tick(nowUs_ / 1000));
    if (connected_ && log_.traceWritten() > limits_.maxTraceBytes) {
      log_.resetTraceCount();
      writer_.queue(session_.refuse("more than " + std::to_string(limits_.maxTraceBytes) + " bytes of trace"));
    }
    if (session_.callActive() != callWasActive_) {
      callWasActive_ = session_.callActive();
      log_.resetTraceCount();
    }
  }

  void writeDue() {
    if (connected_ && writer_.pending()) {
      if (const common::Result<std::string> written = writer_.flush(line_.fd(), nowUs_); !written) {
        drop("line error: " + written.error());
      } else {
        log_.traceBytes(false, *written);
      }
    } else if (!connected_) {
      writer_.clear();
    }
  }

  // Keeping house: a dropped caller, the once-a-second work, the line given up, the loop's end.

  // The host hung up once all it had to say is sent: a line that is one connection is closed.
  void hangUpIfWanted() {
    if (!connected_ || !session_.hangUpWanted() || writer_.pending()) return;
    if (line_.reusable()) {
      session_.lineConnected(nowUs_ / 1000);
    } else {
      drop("line closed by the host");
    }
  }

  void reportDropped() {
    if (writer_.dropped() == droppedReported_) return;
    droppedReported_ = writer_.dropped();
    log_.message("the caller does not read: " + std::to_string(droppedReported_) + " bytes dropped so far");
  }

  void keepHouse() {
    if (nowUs_ - housekeepingUs_ < 1'000'000) return;
    housekeepingUs_ = nowUs_;
    line_.housekeeping();
    log_.flushTrace(false);
  }

  void drop(const std::string& why) {
    if (lineLost_) lineLost_();
    log_.message(why);
    session_.lineEnded("line-closed");
    log_.flushTrace(true);
    writer_.clear();
    waiter_.forget(lineSlot);
    attachment_.release();
    line_.disconnect();
    connected_ = false;
    retryAtUs_ = nowUs_ + line_.retryMs() * 1000;
  }

  void finish() {
    waiter_.forget(lineSlot);
    waiter_.forget(farEndSlot);
    if (connected_ || stop_.requested()) session_.lineEnded("host-stopped");
    log_.flushTrace(true);
    if (stop_.requested()) log_.message("line stopped");
  }

  // A read that found nothing yet, which is no error.
  static bool nothingYet(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

  Line& line_;
  HostSession& session_;
  LineLog& log_;
  const LineLimits& limits_;
  StopSignal& stop_;
  LineWaiter& waiter_;
  const std::function<void()>& lineLost_;
  PacedWriter writer_;
  StopAttachment attachment_;
  ReadTimeout readTimeout_;
  bool connected_;
  std::int64_t nowUs_ = 0;
  std::int64_t retryAtUs_ = 0;
  std::int64_t housekeepingUs_;
  std::size_t droppedReported_ = 0;
  bool callWasActive_ = false;
  char buffer_[4096];
};

}  // namespace

// The call: serveLine, the one entry.

int serveLine(Line& line, HostSession& session, LineLog& log, const LineLimits& limits, StopSignal& stop,
              LineWaiter& waiter, const std::function<void()>& lineLost) {
  return LineLoop(line, session, log, limits, stop, waiter, lineLost).run();
}

}  // namespace nebhost
