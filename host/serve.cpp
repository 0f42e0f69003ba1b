#include "serve.h"

#include <poll.h>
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
  bool connected = line.fd() >= 0;
  std::int64_t retryAtUs = 0;
  std::int64_t housekeepingUs = monotonicUs();
  std::size_t droppedReported = 0;
  bool callWasActive = false;
  log.message((line.reusable() ? "serving " : "call from ") + line.name() +
              (limits.baud > 0 ? ", paced to " + std::to_string(limits.baud / 10) + " bytes/s" : ""));
  if (connected) session.lineConnected(monotonicUs() / 1000);

  auto drop = [&](const std::string& why, std::int64_t nowUs) {
    log.message(why);
    session.lineEnded("line-closed");
    log.flushTrace(true);
    writer.clear();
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

    pollfd fds[3]{};
    fds[0] = {stop.fd(), POLLIN, 0};
    fds[2] = {line.eventFd(), POLLIN, 0};  // a negative descriptor is not polled
    nfds_t count = 1;
    if (connected) {
      fds[1] = {line.fd(), static_cast<short>(POLLIN | (writer.pending() ? POLLOUT : 0)), 0};
      count = 2;
    } else if (line.waitFd() >= 0) {
      fds[1] = {line.waitFd(), POLLIN, 0};
      count = 2;
    }
    std::int64_t wakeUs = housekeepingUs + 1'000'000;
    if (auto d = session.nextDeadline()) wakeUs = std::min(wakeUs, *d * 1000);
    if (connected) {
      if (auto d = writer.nextDueUs(nowUs); d && *d > nowUs) wakeUs = std::min(wakeUs, *d);
    } else if (line.waitFd() < 0) {
      wakeUs = std::min(wakeUs, retryAtUs);
    }
    const std::int64_t waitUs = std::max<std::int64_t>(0, wakeUs - nowUs);
    // A writer that is paced waits for its time, not for POLLOUT.
    if (connected && writer.pending() && writer.nextDueUs(nowUs).value_or(0) > nowUs) fds[1].events = POLLIN;
    if (count == 1) fds[1] = {-1, 0, 0};
    const int ready = ::poll(fds, 3, static_cast<int>((waitUs + 999) / 1000));
    if (ready < 0 && errno != EINTR) {
      log.message(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (stop.requested()) break;
    nowUs = monotonicUs();

    if (ready > 0 && !connected && count == 2 && (fds[1].revents & POLLIN)) {
      std::string why;
      if (line.connect(why)) {
        connected = true;
        session.lineConnected(nowUs / 1000);
        log.message("connection on " + line.name());
      } else {
        log.message(why);
      }
    } else if (ready > 0 && connected && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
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

    if (ready > 0 && (fds[2].revents & POLLIN) && line.farEndClosed() && connected) {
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
  if (stop.requested()) log.message("stopped");
  return 0;
}

}  // namespace nebhost
