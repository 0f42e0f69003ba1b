// The pool of lines and callers, in divisions:
//   Jobs             one call to serve, with its line, its log's label and its session's set-up
//   Caller threads   the threads that wait on the listener, each serving the caller it takes (run)
//   Taking a caller  a connection taken, numbered, handshaken, and given a line or a BUSY modem, or dropped
//   Holds            what a connection of an address holds, given back when its caller is done or gone
//   Places           refusals counted, a caller placed, a thread that stops or starts waiting again
//   State            the listener, the counts, each address's share and holds, the threads
//   The pool         a thread for each fixed line, the caller threads, the metrics, the wait for a signal (serveLines)

#include "line/line_pool.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "line/connection_line.h"
#include "line/service_notify.h"

namespace nebhost {

namespace {

// Jobs: one call to serve, with its line, its log's label and its session's set-up.

// One call to serve: the line, the label its log lines carry, and how its session is set up.
struct Job {
  Line* line = nullptr;
  std::unique_ptr<Line> owned;  // a TCP caller's connection, closed once it is served
  std::string label;
  SessionOptions session;
  bool busy = false;               // answers BUSY only
  LineWaiter* waiter = nullptr;    // the serving thread's epoll set
  std::function<void()> lineLost;  // the caller is gone, the call's end not yet written
};

using Serve = std::function<void(Job&)>;

// Caller threads: the threads that wait on the listener, each serving the caller it takes (run).

// The threads that take the TCP callers and serve them. A thread without a
// caller waits on the listener itself, takes the next connection and serves
// it, then waits again: a call is neither handed from thread to thread nor
// pays for a thread's start and end (its stack released and mapped again,
// which every other thread of the process feels as a flush of its address
// translations). One thread always waits; the others are the callers up at
// the busiest moment, a few times --lines of them: the callers served, those
// that get BUSY, and calls over whose threads still write their ends.
class CallerThreads {
 public:
  CallerThreads(TcpListener& listener, TlsServer* tls, HostLog& log, const PoolOptions& options, const StopSignal& stop,
                Serve serve)
      : listener_(listener),
        tls_(tls),
        log_(log),
        options_(options),
        stop_(stop),
        serve_(std::move(serve)),
        scheme_(tls ? "tls:" : "tcp:") {}
  ~CallerThreads() { join(); }
  CallerThreads(const CallerThreads&) = delete;
  CallerThreads& operator=(const CallerThreads&) = delete;

  void start() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    threads_.emplace_back([this] { run(); });
  }
  // Once the stop is requested: each thread ends when its call is over.
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      // A thread may have started another before it saw the stop: the next round joins it.
      for (std::thread& t : threads) t.join();
    }
  }

 private:
  void run() {
    // The thread's two epoll sets, kept for all its callers: the listener's, and the one its calls wait in.
    LineWaiter callWaiter;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    bool exclusive = epoll >= 0;
    if (exclusive) {
      epoll_event stop{};
      stop.events = EPOLLIN;
      stop.data.fd = stop_.fd();
      // One of the threads that wait is woken for a connection, not all of them.
      epoll_event listen{};
      listen.events = EPOLLIN | EPOLLEXCLUSIVE;
      listen.data.fd = listener_.fd();
      exclusive = ::epoll_ctl(epoll, EPOLL_CTL_ADD, stop_.fd(), &stop) == 0 &&
                  ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener_.fd(), &listen) == 0;
    }
    while (!stop_.requested()) {
      if (exclusive) {
        epoll_event news[2];
        if (::epoll_wait(epoll, news, 2, -1) < 0 && errno != EINTR) exclusive = false;
      } else {
        pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        ::poll(fds, 2, 200);
      }
      if (stop_.requested()) break;
      takeNext(callWaiter);
    }
    if (epoll >= 0) ::close(epoll);
  }

  enum class Place { None, Served, Busy, Dropped, Handshake, Refused };

  // Taking a caller: a connection taken, numbered, handshaken, and given a line or a BUSY modem, or dropped.

  // The next connection, if there is one: served on this thread, answered BUSY
  // here, or dropped. It is taken, numbered and given its place in one step, so
  // that callers are numbered and placed in the order they were taken. A TLS
  // connection first makes its handshake on this thread and is placed once it
  // has. A peer beyond its share is answered BUSY while it holds no more
  // than its share of such answers too, else refused before either.
  void takeNext(LineWaiter& waiter) {
    std::string peer, note, label, key, refusal;
    bool logRefusal = false, overShare = false;
    Hold hold;
    Place place = Place::None;
    int c = -1, error = 0;
    {
      std::lock_guard lock(mutex_);
      common::Result<TcpListener::Accepted> accepted = listener_.accept();
      error = errno;
      if (!accepted) note = accepted.error();
      if (accepted) {
        c = accepted->fd;
        peer = std::move(accepted->peer);
        label = (tls_ ? "tls#" : "tcp#") + std::to_string(++connections_);
        key = peerKey(peer);
        overShare = !peers_.take(key) && !(takeFromGone(key) && peers_.take(key));
        if (overShare && !(busy_ < options_.maxConnections && overShare_.take(key))) {
          place = Place::Refused;
          refusal = std::to_string(peers_.share()) + " connections from " + key + " already";
        } else if (tls_ && handshaking_ >= options_.maxHandshakes) {
          (overShare ? overShare_ : peers_).give(key);
          place = Place::Refused;
          refusal = std::to_string(handshaking_) + " TLS handshakes at once already";
        } else if (tls_) {
          ++handshaking_;
          place = Place::Handshake;
          leaveWaiting();
        } else {
          place = placeCaller(true, overShare);
        }
        if (place == Place::Refused) {
          logRefusal = countRefusal(key, refusal);
        } else {
          hold.overShare = overShare;
          hold.fd = tls_ ? -1 : c;
          hold.place = place;
          holds_.emplace(key, &hold);
        }
      }
    }
    if (c < 0) {
      if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) log_.message(note);
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The listener stays readable: wait a moment before trying again, not in a loop.
        pollfd stop{stop_.fd(), POLLIN, 0};
        ::poll(&stop, 1, 100);
      }
      return;
    }
    if (place == Place::Refused) {
      if (logRefusal) log_.message(label + ": the caller from " + peer + " is disconnected: " + refusal);
      ::close(c);
      return;
    }
    if (place == Place::Handshake) {
      // The relay takes the socket over; the host serves the relay's plain end.
      const common::Result<int> plain = tls_->wrap(c, scheme_ + peer);
      c = plain ? *plain : -1;
      if (!plain) note = plain.error();
      std::lock_guard lock(mutex_);
      --handshaking_;
      if (c < 0) {
        letGo(key, hold);
        ++waiting_;
      } else {
        hold.fd = c;
        place = placeCaller(false, overShare);
        hold.place = place;
      }
    }
    if (c < 0) {
      log_.message(label + ": " + note);
      return;
    }
    Job job;
    // A TCP caller's socket, and the TLS relay's end, are in blocking mode: the loop sleeps in its reads.
    job.owned = connectionLine(c, scheme_ + listener_.address() + " from " + peer, true);
    job.line = job.owned.get();
    job.waiter = &waiter;
    job.label = label;
    job.session = options_.session;
    job.session.closeWhenIdle = true;
    // A caller gone leaves its address's share and its line at once: the same buyer calling
    // again at once finds them free while this thread still writes the end of the last call.
    job.lineLost = [&] {
      std::lock_guard lock(mutex_);
      giveBack(key, hold, Gone::Seen);
      hold.fd = -1;  // closed soon, and its number may come back with another connection
    };
    if ((place == Place::Dropped || place == Place::Busy) && options_.metrics) ++options_.metrics->busyAnswers;
    if (place == Place::Dropped) {
      // Even the modems that answer BUSY are all taken: the word, and the line is dropped.
      log_.message(label + ": all lines taken, the caller from " + peer + " is disconnected");
      const char text[] = "\r\nBUSY\r\n";
      if (::write(c, text, sizeof text - 1) < 0) {
        // the caller is gone already
      }
      job.owned.reset();
      release(place, key, hold);
      return;
    }
    if (place == Place::Busy) {
      if (overShare)
        log_.message(label + ": " + std::to_string(peers_.share()) + " connections from " + key +
                     " already, the caller from " + peer + " gets BUSY");
      else
        log_.message(label + ": all " + std::to_string(options_.maxConnections) + " lines taken, the caller from " +
                     peer + " gets BUSY");
      SessionOptions& session = job.session;
      session.hangUpAfterFailedDial = true;
      session.answer = DialAnswer{DialAnswer::Mode::Busy, 7};
      session.idleTimeoutMs = std::min(session.idleTimeoutMs, options_.busyIdleTimeoutMs);
      session.callTimeoutMs = std::min(session.callTimeoutMs, options_.busyIdleTimeoutMs);
      session.dialTimeoutMs = std::min(session.dialTimeoutMs, options_.busyIdleTimeoutMs);
      job.busy = true;
    }
    serve_(job);
    job.owned.reset();  // the connection is closed before its place is given back
    release(place, key, hold);
  }

  // Holds: what a connection of an address holds, given back when its caller is done or gone.

  // What a connection of an address holds: its place in the address's share (or in its BUSY
  // answers), and the line or the modem that answers BUSY that serves it.
  struct Hold {
    int fd = -1;  // the connection, while the host reads it
    bool overShare = false;
    bool held = true;
    Place place = Place::None;  // Served or Busy until given back
    bool foundGone = false;     // given back as another thread found the caller gone, its own not back yet
  };

  // Why a hold is given back: its thread is done with the connection; its thread has seen the
  // caller gone and has the call's end yet to write; or another thread found the caller gone,
  // which the connection's thread, busy or waiting for the store, has not seen yet.
  enum class Gone { Released, Seen, Found };

  // Gives back what `hold` still holds (under the lock). A place found gone is given back
  // only while fewer than twice --lines such connections' threads are not back: they may be
  // waiting for a stalled store, and the threads stay bounded; under a heavy load threads
  // merely late by some milliseconds stay within it. A thread that has seen its caller gone
  // holds no place while it writes the call's end.
  void giveBack(const std::string& key, Hold& hold, Gone gone) {
    if (gone != Gone::Found && hold.foundGone) {
      hold.foundGone = false;
      --foundGone_;
    }
    if (hold.held) (hold.overShare ? overShare_ : peers_).give(key);
    hold.held = false;
    if (hold.place != Place::Served && hold.place != Place::Busy) return;
    if (gone == Gone::Found && foundGone_ >= maxFoundGone()) return;
    --(hold.place == Place::Served ? serving_ : busy_);
    hold.place = Place::None;
    if (gone == Gone::Found) {
      hold.foundGone = true;
      ++foundGone_;
    }
  }

  // The end of a connection's hold (under the lock).
  void letGo(const std::string& key, Hold& hold) {
    giveBack(key, hold, Gone::Released);
    const auto [from, to] = holds_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (it->second != &hold) continue;
      holds_.erase(it);
      break;
    }
  }

  // A connection of `key` in its share whose caller has hung up, which its thread has
  // not seen yet (under the lock): what it holds is given back, true. A buyer who calls
  // again as soon as the last call failed is not turned away by the call that is over.
  bool takeFromGone(const std::string& key) {
    const auto [from, to] = holds_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      Hold& h = *it->second;
      if (!h.held || h.overShare || h.fd < 0 || !hungUp(h.fd)) continue;
      giveBack(key, h, Gone::Found);
      return true;
    }
    return false;
  }

  // A connection served on `place` (a line, or a modem that answers BUSY) whose caller has
  // hung up, which its thread has not seen yet (under the lock): its place is given back,
  // true. The buyers calling again the moment their calls are over do not find every line
  // taken by the calls that are over.
  bool takeGonePlace(Place place) {
    if (foundGone_ >= maxFoundGone()) return false;
    for (auto& [key, h] : holds_) {
      if (h->place != place || h->fd < 0 || !hungUp(h->fd)) continue;
      giveBack(key, *h, Gone::Found);
      return true;
    }
    return false;
  }

  int maxFoundGone() const { return 2 * options_.maxConnections; }

  static bool hungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
  }

  // Places: refusals counted, a caller placed, a thread that stops or starts waiting again.

  // Counts a refused connection of `key` (under the lock); true when it is to be logged: the
  // 1st, 10th, 100th... of the address, so that a flood of them cannot fill the log.
  bool countRefusal(const std::string& key, std::string& refusal) {
    if (refused_.size() >= maxRefusedPeers) refused_.clear();
    const long n = ++refused_[key];
    long power = 1;
    while (power * 10 <= n) power *= 10;
    if (n != power) return false;
    if (n > 1) refusal += " (" + std::to_string(n) + " refused so far)";
    return true;
  }

  // A line, a modem that answers BUSY, or neither, for a caller just taken
  // (under the lock). `waiting`: this thread is still counted as waiting;
  // `overShare`: the caller's address holds its share of lines, so that it
  // gets no line whatever is free.
  Place placeCaller(bool waiting, bool overShare) {
    Place place = Place::Dropped;
    if (!overShare && (serving_ < options_.maxConnections || takeGonePlace(Place::Served))) {
      ++serving_;
      place = Place::Served;
    } else if (busy_ < options_.maxConnections || takeGonePlace(Place::Busy)) {
      ++busy_;
      place = Place::Busy;
    }
    if (waiting && place != Place::Dropped) leaveWaiting();
    return place;
  }

  // This thread stops waiting on the listener (under the lock): another takes its place.
  void leaveWaiting() {
    if (--waiting_ == 0 && !stop_.requested()) {
      ++waiting_;
      threads_.emplace_back([this] { run(); });
    }
  }

  // The place of a caller that is gone; this thread waits for the next.
  void release(Place place, const std::string& key, Hold& hold) {
    std::lock_guard lock(mutex_);
    letGo(key, hold);
    // A dropped caller of a thread that was waiting all along leaves the count as it was.
    if (place != Place::Dropped || tls_) ++waiting_;
  }

  // State: the listener, the counts, each address's share and holds, the threads.

  TcpListener& listener_;
  TlsServer* tls_;
  HostLog& log_;
  const PoolOptions& options_;
  const StopSignal& stop_;
  Serve serve_;
  const std::string scheme_;
  std::mutex mutex_;
  long connections_ = 0;
  int waiting_ = 0, serving_ = 0, busy_ = 0, handshaking_ = 0;
  int foundGone_ = 0;  // connections whose place was given back as found gone, their threads not back yet
  PeerLimit peers_{options_.maxPerPeer};
  // The BUSY answers of each address beyond its share: buyers behind one address, or one
  // that calls again before its last connection is seen gone, hear why they got no line
  // (their program says that all lines are busy), and a crowd still costs few threads.
  PeerLimit overShare_{options_.maxPerPeer};
  std::unordered_multimap<std::string, Hold*> holds_;  // the connections counted in each address's places
  static constexpr std::size_t maxRefusedPeers = 4096;
  std::unordered_map<std::string, long> refused_;  // refused connections of each address
  std::vector<std::thread> threads_;
};

}  // namespace

// The pool: a thread for each fixed line, the caller threads, the metrics, the wait for a signal (serveLines).

int serveLines(std::vector<std::unique_ptr<Line>>& lines, TcpListener* listener, TlsServer* tls, OrderStore& store,
               HostLog& log, const PoolOptions& options, HostSignals& signals, const std::function<void()>& reopenLog,
               const std::function<void()>& ready) {
  StopSignal stop;
  std::atomic<int> status{0};

  auto serve = [&](Job& job) {
    job.session.lineName = job.line->name();
    LineLog lineLog(log, job.label);
    HostSession host(store, job.session, [&](const std::string& text) { lineLog.message(text); });
    if (serveLine(*job.line, host, lineLog, options.limits, stop, *job.waiter, job.lineLost) != 0) status = 1;
  };

  // The fixed lines (pseudo-terminals, serial devices): a thread each, for as long as the host runs.
  std::vector<std::thread> fixed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Job job;
    job.line = lines[i].get();
    job.label = lines.size() > 1 || listener ? "line" + std::to_string(i + 1) : "";
    job.session = options.session;
    fixed.emplace_back([&serve, job = std::move(job)]() mutable {
      LineWaiter waiter;
      job.waiter = &waiter;
      serve(job);
    });
  }
  // The listener queues its callers already: the inbox's health says so before the log
  // names the address, which whoever watches the log may ask the inbox about at once.
  if (options.metrics) {
    options.metrics->lines = static_cast<int>(lines.size()) + (listener ? options.maxConnections : 0);
    options.metrics->listening = true;
  }
  std::unique_ptr<CallerThreads> callers;
  if (listener) {
    log.message("serving " + std::string(tls ? "tls:" : "tcp:") + listener->address() + ", " +
                std::to_string(options.maxConnections) + " callers at once");
    callers = std::make_unique<CallerThreads>(*listener, tls, log, options, stop, serve);
    callers->start();
  }

  // This thread sleeps until a signal comes.
  if (ready) ready();
  while (signals.wait() == HostSignal::ReopenLog) reopenLog();
  notifyStopping();

  if (options.metrics) options.metrics->listening = false;
  stop.request();
  if (callers) callers->join();
  for (std::thread& t : fixed) t.join();
  log.message("stopped");
  return status;
}

}  // namespace nebhost
