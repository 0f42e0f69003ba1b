#include "line_pool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nebhost {

namespace {

// One call to serve: the line, the label its log lines carry, and how its session is set up.
struct Job {
  Line* line = nullptr;
  std::unique_ptr<Line> owned;  // a TCP caller's connection, closed once it is served
  std::string label;
  SessionOptions session;
  bool busy = false;  // answers BUSY only
};

// The threads that serve the TCP callers. A thread that has served one caller
// waits for the next instead of ending, so that a call does not pay for a
// thread's start and end (its stack released and mapped again, which every
// other thread of the process feels as a flush of its address translations).
// There are never more threads than callers served at once at the busiest
// moment, at most twice --lines (the callers served and those that get BUSY).
class ConnectionThreads {
 public:
  using Serve = std::function<void(Job&)>;
  explicit ConnectionThreads(Serve serve) : serve_(std::move(serve)) {}
  ~ConnectionThreads() { stopAndJoin(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Callers being served, and callers that get BUSY: a caller counts from the
  // moment it is handed over until its connection is closed.
  void counts(int& serving, int& busy) {
    std::lock_guard lock(mutex_);
    serving = serving_;
    busy = busy_;
  }

  void hand(Job job) {
    std::unique_lock lock(mutex_);
    ++(job.busy ? busy_ : serving_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      lock.unlock();
      wake_.notify_one();
      return;
    }
    threads_.emplace_back([this] { run(); });
  }

  // Every caller handed over is served to its end (at once, when the lines are
  // stopping), then the threads end.
  void stopAndJoin() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      serve_(job);
      const bool busy = job.busy;
      job.owned.reset();  // the connection is closed before its place is given back
      lock.lock();
      --(busy ? busy_ : serving_);
    }
  }

  Serve serve_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  int serving_ = 0, busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

int serveLines(std::vector<std::unique_ptr<Line>>& lines, TcpListener* listener, TlsServer* tls, OrderStore& store,
               HostLog& log, const PoolOptions& options, const volatile std::sig_atomic_t& stopSignal,
               const sigset_t* waitMask) {
  StopSignal stop;
  std::atomic<int> status{0};

  auto serve = [&](Job& job) {
    job.session.lineName = job.line->name();
    LineLog lineLog(log, job.label);
    HostSession host(store, job.session, [&](const std::string& text) { lineLog.message(text); });
    if (serveLine(*job.line, host, lineLog, options.limits, stop) != 0) status = 1;
  };

  // The fixed lines (pseudo-terminals, serial devices): a thread each, for as long as the host runs.
  std::vector<std::thread> fixed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Job job;
    job.line = lines[i].get();
    job.label = lines.size() > 1 || listener ? "line" + std::to_string(i + 1) : "";
    job.session = options.session;
    fixed.emplace_back([&serve, job = std::move(job)]() mutable { serve(job); });
  }
  ConnectionThreads connectionThreads(serve);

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
    // A line whose caller has gone is free at once.
    int serving = 0, busy = 0;
    connectionThreads.counts(serving, busy);
    Job job;
    job.owned = connectionLine(c, scheme + listener->address() + " from " + peer);
    job.line = job.owned.get();
    job.label = label;
    job.session = options.session;
    job.session.closeWhenIdle = true;
    if (serving < options.maxConnections) {
      connectionThreads.hand(std::move(job));
    } else if (busy < options.maxConnections) {
      log.message(label + ": all " + std::to_string(options.maxConnections) + " lines taken, the caller from " + peer +
                  " gets BUSY");
      SessionOptions& session = job.session;
      session.hangUpAfterFailedDial = true;
      session.answer = DialAnswer{DialAnswer::Mode::Busy, 7};
      session.idleTimeoutMs = std::min(session.idleTimeoutMs, options.busyIdleTimeoutMs);
      session.callTimeoutMs = std::min(session.callTimeoutMs, options.busyIdleTimeoutMs);
      job.busy = true;
      connectionThreads.hand(std::move(job));
    } else {
      // Even the modems that answer BUSY are all taken: the word, and the line is dropped.
      log.message(label + ": all lines taken, the caller from " + peer + " is disconnected");
      const char text[] = "\r\nBUSY\r\n";
      if (::write(c, text, sizeof text - 1) < 0) {
        // the caller is gone already
      }
      // the connection is closed with `job`
    }
  }

  stop.request();
  connectionThreads.stopAndJoin();
  for (std::thread& t : fixed) t.join();
  log.message("stopped");
  return status;
}

}  // namespace nebhost
