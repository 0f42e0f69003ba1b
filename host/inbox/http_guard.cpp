// The inbox's front door, in divisions:
//   Bounds and answers     a connection's bounds, the clock, the guard's own short answers (408, 503, a refusal)
//   Starting and stopping  the epoll set, the guard's thread and the workers; the stop that ends them
//   The guard's thread     connections taken, each request read whole within its bounds (run, accept, read)
//   Handing over           a whole request to the workers, a kept connection back for its next one
//   The workers            each answers a request, a peer at most half of them at once (work)
//   Closing                a connection closed and its peer's share given back

#include "inbox/http_guard.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace nebhost {

namespace {

// Bounds and answers: a connection's bounds, the clock, the guard's own short answers (408, 503, a refusal).

constexpr int requestsPerConnection = 100;
constexpr std::int64_t acceptPauseMs = 100;  // after the process ran out of descriptors

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Service Unavailable";
  }
}

// A short answer of the guard's own, sent as far as the socket takes it at once.
void sendPlain(int fd, int status, const std::string& text) {
  const std::string body = text + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                             "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                             (status == 503 ? "Retry-After: 5\r\n" : "") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // the client is gone, or does not read: it is closed all the same
  }
}

}  // namespace

// Starting and stopping: the epoll set, the guard's thread and the workers; the stop that ends them.

struct HttpGuard::Connection {
  Connection(int fd_, std::string peer_, std::string key_, RequestReader::Limits limits)
      : fd(fd_), peer(std::move(peer_)), key(std::move(key_)), reader(limits) {}
  int fd;
  std::string peer, key;
  RequestReader reader;
  std::int64_t deadlineMs = 0;
  bool bodyTimed = false;
  bool started = false;  // a byte of this request has come
  int requests = 0;
};

HttpGuard::HttpGuard(std::unique_ptr<TcpListener> listener, const HttpGuardOptions& options, Answer answer)
    : listener_(std::move(listener)),
      options_(options),
      answer_(std::move(answer)),
      peers_(options.perPeer),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (epoll_ < 0 || wake_ < 0) {
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("the inbox cannot wait for its connections");
  }
  for (int fd : {listener_->fd(), wake_}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }
  thread_ = std::thread([this] { run(); });
  for (int i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
}

HttpGuard::~HttpGuard() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // An answer being written ends at once, not at its deadline.
    for (int fd : answering_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ready_.notify_all();
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // the flag alone stops the thread at its next wake-up
  }
  thread_.join();
  for (std::thread& t : workers_) t.join();
  for (auto& [fd, c] : reading_) ::close(fd);
  for (Owned& c : queue_) ::close(c->fd);
  for (Owned& c : back_) ::close(c->fd);
  ::close(epoll_);
  ::close(wake_);
}

// The guard's thread: connections taken, each request read whole within its bounds (run, accept, read).

void HttpGuard::run() {
  std::int64_t listenPausedUntil = 0;
  epoll_event events[64];
  for (;;) {
    std::int64_t now = nowMs();
    // No connection being read: nothing to time, and the thread sleeps until one comes.
    std::int64_t wakeMs = -1;
    for (const auto& [fd, c] : reading_) wakeMs = wakeMs < 0 ? c->deadlineMs : std::min(wakeMs, c->deadlineMs);
    if (listenPausedUntil > 0) wakeMs = wakeMs < 0 ? listenPausedUntil : std::min(wakeMs, listenPausedUntil);
    const int timeout = wakeMs < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, wakeMs - now));
    const int ready = ::epoll_wait(epoll_, events, 64, timeout);
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    now = nowMs();
    if (listenPausedUntil > 0 && now >= listenPausedUntil) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = listener_->fd();
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_->fd(), &e);
      listenPausedUntil = 0;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_->fd()) {
        if (!accept(now)) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_->fd(), nullptr);
          listenPausedUntil = now + acceptPauseMs;
        }
      } else if (fd == wake_) {
        std::uint64_t count = 0;
        if (::read(wake_, &count, sizeof count) < 0) {
          // nothing to take: another wake-up took it
        }
        takeBack(now);
      } else if (auto it = reading_.find(fd); it != reading_.end()) {
        read(it->second, now);
      }
    }
    // Those past their time: a request begun is answered 408, an idle connection just closed.
    std::vector<int> late;
    for (const auto& [fd, c] : reading_)
      if (c->deadlineMs <= now) late.push_back(fd);
    for (int fd : late) {
      Owned c = std::move(reading_[fd]);
      reading_.erase(fd);
      if (c->started) sendPlain(c->fd, 408, "The request did not come in time.");
      close(std::move(c));
    }
  }
}

bool HttpGuard::accept(std::int64_t now) {
  for (;;) {
    common::Result<TcpListener::Accepted> accepted = listener_->accept();
    if (!accepted) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
    const int fd = accepted->fd;
    const std::string& peer = accepted->peer;
    const std::string key = peerKey(peer);
    bool room;
    {
      std::lock_guard lock(mutex_);
      room = open_ < options_.maxConnections;
      if (room) ++open_;
    }
    if (!room || !peers_.take(key)) {
      sendPlain(fd, 503, room ? "Too many connections from your address." : "Too many connections.");
      ::close(fd);
      if (room) {
        std::lock_guard lock(mutex_);
        --open_;
      }
      continue;
    }
    auto c = std::make_unique<Connection>(fd, peer, key, options_.limits);
    c->deadlineMs = now + options_.headMs;
    watch(*c);
    reading_.emplace(fd, std::move(c));
  }
}

void HttpGuard::watch(Connection& c) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.fd = c.fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
}

void HttpGuard::read(Owned& c, std::int64_t now) {
  char buffer[16 * 1024];
  RequestReader::State state = c->reader.state();
  // At most a few reads at a time: one fast client does not hold up the others.
  bool gone = false;
  for (int round = 0; round < 4 && state == RequestReader::State::More; ++round) {
    const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      gone = true;
      break;
    }
    if (n < 0) break;
    c->started = true;
    state = c->reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  const int fd = c->fd;
  if (state == RequestReader::State::More && !gone) {
    if (c->reader.headRead() && !c->bodyTimed) {
      c->bodyTimed = true;
      c->deadlineMs = now + options_.bodyMs;
    }
    if (c->reader.wantsContinue()) {
      const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(fd, go, sizeof go - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        // the client sends its body all the same, or is gone
      }
    }
    return;
  }
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  Owned taken = std::move(c);
  reading_.erase(fd);
  if (state == RequestReader::State::Done) {
    handOver(std::move(taken));
  } else {
    if (state == RequestReader::State::Refused) sendPlain(fd, taken->reader.status(), taken->reader.reason());
    close(std::move(taken));
  }
}

// Handing over: a whole request to the workers, a kept connection back for its next one.

void HttpGuard::handOver(Owned c) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
  }
  ready_.notify_all();
}

void HttpGuard::takeBack(std::int64_t now) {
  std::vector<Owned> back;
  {
    std::lock_guard lock(mutex_);
    back.swap(back_);
  }
  for (Owned& c : back) {
    c->deadlineMs = now + options_.headMs;
    c->bodyTimed = c->started = false;
    // The next request may have come with the last one, whole.
    const RequestReader::State state = c->reader.feed("");
    if (state == RequestReader::State::Done) {
      handOver(std::move(c));
    } else if (state == RequestReader::State::Refused) {
      sendPlain(c->fd, c->reader.status(), c->reader.reason());
      close(std::move(c));
    } else {
      watch(*c);
      const int fd = c->fd;
      reading_.emplace(fd, std::move(c));
    }
  }
}

// The workers: each answers a request, a peer at most half of them at once (work).

void HttpGuard::work() {
  const int share = std::max(1, options_.workers / 2);
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = queue_.end();
    ready_.wait(lock, [&] {
      next = std::find_if(queue_.begin(), queue_.end(), [&](const Owned& c) { return answering_[c->key] < share; });
      return stop_ || next != queue_.end();
    });
    if (stop_) return;
    Owned c = std::move(*next);
    queue_.erase(next);
    ++answering_[c->key];
    answering_fds_.insert(c->fd);
    lock.unlock();

    const bool last = ++c->requests >= requestsPerConnection;
    bool keep = answer_(c->fd, c->reader.request(), c->peer, nowMs() + options_.answerMs, last) && !last;

    lock.lock();
    answering_fds_.erase(c->fd);
    if (--answering_[c->key] <= 0) answering_.erase(c->key);
    keep = keep && !stop_;
    if (keep) {
      c->reader.next();
      back_.push_back(std::move(c));
      const std::uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) {
        // the guard thread is woken by the next event all the same
      }
    } else {
      lock.unlock();
      close(std::move(c));
      lock.lock();
    }
    // A request of the same peer may go now.
    ready_.notify_all();
  }
}

// Closing: a connection closed and its peer's share given back.

void HttpGuard::close(Owned c) {
  ::close(c->fd);
  peers_.give(c->key);
  std::lock_guard lock(mutex_);
  --open_;
}

}  // namespace nebhost
