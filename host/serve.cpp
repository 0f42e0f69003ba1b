#include "serve.h"

#include <poll.h>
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

int serveLine(Line& line, HostSession& session, HostLog& log, int baud, const volatile std::sig_atomic_t& stop,
              const sigset_t* waitMask) {
    PacedWriter writer(baud);
    bool connected = line.fd() >= 0;
    std::int64_t retryAtUs = 0;
    std::int64_t housekeepingUs = monotonicUs();
    std::size_t droppedReported = 0;
    log.message("serving " + line.name() + (baud > 0 ? ", paced to " + std::to_string(baud / 10) + " bytes/s" : ""));
    if (connected) session.lineConnected(monotonicUs() / 1000);

    auto drop = [&](const std::string& why, std::int64_t nowUs) {
        log.message(why);
        session.lineEnded("line-closed");
        writer.clear();
        line.disconnect();
        connected = false;
        retryAtUs = nowUs + line.retryMs() * 1000;
    };

    char buffer[4096];
    std::string written, sentTrace;
    while (!stop) {
        std::int64_t nowUs = monotonicUs();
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

        pollfd fds[1]{};
        nfds_t count = 0;
        if (connected) {
            fds[0] = {line.fd(), static_cast<short>(POLLIN | (writer.pending() ? POLLOUT : 0)), 0};
            count = 1;
        } else if (line.waitFd() >= 0) {
            fds[0] = {line.waitFd(), POLLIN, 0};
            count = 1;
        }
        std::int64_t wakeUs = housekeepingUs + 1'000'000;
        if (auto d = session.nextDeadline()) wakeUs = std::min(wakeUs, *d * 1000);
        if (connected) {
            if (auto d = writer.nextDueUs(nowUs); d && *d > nowUs) wakeUs = std::min(wakeUs, *d);
        } else if (line.waitFd() < 0) {
            wakeUs = std::min(wakeUs, retryAtUs);
        }
        const std::int64_t waitUs = std::max<std::int64_t>(0, wakeUs - nowUs);
        timespec ts{static_cast<time_t>(waitUs / 1'000'000), static_cast<long>(waitUs % 1'000'000) * 1000};
        // A writer that is paced waits for its time, not for POLLOUT.
        if (connected && writer.pending() && writer.nextDueUs(nowUs).value_or(0) > nowUs) fds[0].events = POLLIN;
        const int ready = ppoll(count ? fds : nullptr, count, &ts, waitMask);
        if (ready < 0 && errno != EINTR) {
            log.message(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (stop) break;
        nowUs = monotonicUs();

        if (ready > 0 && !connected && (fds[0].revents & POLLIN)) {
            std::string why;
            if (line.connect(why)) {
                connected = true;
                session.lineConnected(nowUs / 1000);
                log.message("connection on " + line.name());
            } else {
                log.message(why);
            }
        } else if (ready > 0 && connected && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(line.fd(), buffer, sizeof buffer);
            if (n > 0) {
                log.traceBytes(false, sentTrace);
                sentTrace.clear();
                const std::string_view in(buffer, static_cast<std::size_t>(n));
                log.traceBytes(true, in);
                writer.queue(session.receive(in, nowUs / 1000));
            } else if (n == 0) {
                drop("the caller closed the line", nowUs);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                drop(std::string("line error: ") + std::strerror(errno), nowUs);
            }
        }

        writer.queue(session.tick(nowUs / 1000));
        if (connected && writer.pending()) {
            if (!writer.flush(line.fd(), nowUs, written)) {
                drop(std::string("line error: ") + std::strerror(errno), nowUs);
            } else if (log.tracing()) {
                // Paced bytes go one by one; the trace shows them as one piece.
                sentTrace += written;
                if (!writer.pending() || sentTrace.size() >= 80) {
                    log.traceBytes(false, sentTrace);
                    sentTrace.clear();
                }
            }
        } else if (!connected) {
            writer.clear();
        }
        if (writer.dropped() != droppedReported) {
            droppedReported = writer.dropped();
            log.message("the caller does not read: " + std::to_string(droppedReported) + " bytes dropped so far");
        }
        if (nowUs - housekeepingUs >= 1'000'000) {
            housekeepingUs = nowUs;
            line.housekeeping();
        }
    }
    session.lineEnded("host-stopped");
    log.message("stopped");
    return 0;
}

}  // namespace nebhost
