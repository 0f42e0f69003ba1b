#include "line_pool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace nebhost {

namespace {

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  bool connection = false;  // a TCP caller, not a fixed line
  bool busy = false;        // answers BUSY only
};

}  // namespace

int serveLines(std::vector<std::unique_ptr<Line>>& lines, TcpListener* listener, TlsServer* tls, OrderStore& store,
               HostLog& log, const PoolOptions& options, const volatile std::sig_atomic_t& stopSignal,
               const sigset_t* waitMask) {
  StopSignal stop;
  std::atomic<int> status{0};
  std::vector<Worker> workers;

  auto start = [&](Line* line, std::unique_ptr<Line> owned, const std::string& label, SessionOptions session,
                   bool busy) {
    Worker w;
    w.connection = owned != nullptr;
    w.busy = busy;
    session.lineName = line->name();
    auto done = w.done;
    w.thread = std::thread([&, line, label, session, done, owned = std::move(owned)]() mutable {
      LineLog lineLog(log, label);
      HostSession host(store, session, [&](const std::string& text) { lineLog.message(text); });
      if (serveLine(*line, host, lineLog, options.limits, stop) != 0) status = 1;
      owned.reset();
      *done = true;
    });
    workers.push_back(std::move(w));
  };

  for (std::size_t i = 0; i < lines.size(); ++i)
    start(lines[i].get(), nullptr, lines.size() > 1 || listener ? "line" + std::to_string(i + 1) : "", options.session,
          false);

  const std::string scheme = tls ? "tls:" : "tcp:";
  if (listener)
    log.message("serving " + scheme + listener->address() + ", " + std::to_string(options.maxConnections) +
                " callers at once");
  long connections = 0;
  while (!stopSignal) {
    pollfd fd{listener ? listener->fd() : -1, POLLIN, 0};
    timespec wait{0, 200'000'000};
    const int ready = ppoll(&fd, 1, &wait, waitMask);
    if (ready < 0 && errno != EINTR) {
      log.message(std::string("poll: ") + std::strerror(errno));
      status = 1;
      break;
    }
    // Finished connections free their place.
    for (auto it = workers.begin(); it != workers.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    if (stopSignal || ready <= 0 || !(fd.revents & POLLIN)) continue;
    std::string peer, note;
    int c = listener->accept(peer, note);
    if (c < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) log.message(note);
      continue;
    }
    const std::string label = (tls ? "tls#" : "tcp#") + std::to_string(++connections);
    if (tls) {
      // The relay takes the socket over; the host serves the relay's plain end.
      c = tls->wrap(c, scheme + peer, note);
      if (c < 0) {
        log.message(label + ": " + note);
        continue;
      }
    }
    int serving = 0, busy = 0;
    // A line whose caller has gone is free at once, joined or not.
    for (const Worker& w : workers)
      if (w.connection && !*w.done) ++(w.busy ? busy : serving);
    auto line = connectionLine(c, scheme + listener->address() + " from " + peer);
    Line* raw = line.get();
    if (serving < options.maxConnections) {
      SessionOptions session = options.session;
      session.closeWhenIdle = true;
      start(raw, std::move(line), label, session, false);
    } else if (busy < options.maxConnections) {
      log.message(label + ": all " + std::to_string(options.maxConnections) + " lines taken, the caller from " + peer +
                  " gets BUSY");
      SessionOptions session = options.session;
      session.closeWhenIdle = true;
      session.hangUpAfterFailedDial = true;
      session.answer = DialAnswer{DialAnswer::Mode::Busy, 7};
      session.idleTimeoutMs = std::min(session.idleTimeoutMs, options.busyIdleTimeoutMs);
      session.callTimeoutMs = std::min(session.callTimeoutMs, options.busyIdleTimeoutMs);
      start(raw, std::move(line), label, session, true);
    } else {
      // Even the modems that answer BUSY are all taken: the word, and the line is dropped.
      log.message(label + ": all lines taken, the caller from " + peer + " is disconnected");
      const char text[] = "\r\nBUSY\r\n";
      if (::write(c, text, sizeof text - 1) < 0) {
        // the caller is gone already
      }
    }
  }

  stop.request();
  for (Worker& w : workers) w.thread.join();
  log.message("stopped");
  return status;
}

}  // namespace nebhost
