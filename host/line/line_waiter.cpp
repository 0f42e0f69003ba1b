#include "line/line_waiter.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace nebhost {

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

LineWaiter::~LineWaiter() {
  if (epoll_ >= 0) ::close(epoll_);
}

bool LineWaiter::open() {
  if (epoll_ < 0 && !polling_) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    polling_ = epoll_ < 0;
  }
  return !polling_;
}

void LineWaiter::want(int i, int fd, short events) {
  Slot& s = slots_[i];
  if (fd == s.fd && (fd < 0 || events == s.events)) return;
  if (open()) {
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

void LineWaiter::forget(int i) {
  Slot& s = slots_[i];
  if (s.fd >= 0 && epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
  s.fd = -1;
  s.events = 0;
}

int LineWaiter::wait(int timeoutMs, short (&revents)[slots]) {
  std::fill(std::begin(revents), std::end(revents), short{0});
  if (!open()) {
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

bool LineWaiter::control(int op, int i, int fd, short events) {
  epoll_event e{};
  e.events = static_cast<std::uint32_t>(events);
  e.data.u32 = static_cast<std::uint32_t>(i);
  if (::epoll_ctl(epoll_, op, fd, &e) == 0) return true;
  if (op == EPOLL_CTL_MOD && errno == ENOENT) return false;
  const int saved = errno;
  ::close(epoll_);
  epoll_ = -1;
  polling_ = true;
  errno = saved;
  return false;
}

}  // namespace nebhost
