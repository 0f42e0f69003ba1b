#pragma once
// Many connections from one loopback address that hold on and say little:
// after an opening text, nothing more, or a few bytes every couple of seconds,
// so that an idle time-out never ends them. For the tests of a host that a few
// addresses must not take from everyone else. Bounded in count and in time:
// the trickle stops after `lifetime`, and every connection closes with the crowd.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_caller.h"

namespace hosttest {

class Crowd {
 public:
  struct Options {
    const char* from = "127.0.0.2";
    int count = 200;
    std::string opening;  // sent once connected
    std::string trickle;  // sent every `every`; empty: nothing more
    std::chrono::milliseconds every{2000};
    std::chrono::milliseconds lifetime{60000};
  };

  Crowd(int port, Options options) : options_(std::move(options)) {
    for (int i = 0; i < options_.count; ++i) {
      const int fd = caller::connectLoopback(port, options_.from);
      if (fd < 0) continue;
      if (!options_.opening.empty()) send(fd, options_.opening);
      fds_.push_back(fd);
    }
    if (!options_.trickle.empty()) trickler_ = std::thread([this] { trickle(); });
  }
  ~Crowd() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (trickler_.joinable()) trickler_.join();
    for (int fd : fds_) ::close(fd);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  int connected() const { return static_cast<int>(fds_.size()); }
  // How many of the connections the host has closed by now.
  int closedByHost() const {
    int closed = 0;
    for (int fd : fds_) {
      char buffer[512];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        // what the host said before it closed, if it did
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    return closed;
  }

 private:
  static void send(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      // a connection the host closed: nothing to send it
    }
  }
  void trickle() {
    const auto end = std::chrono::steady_clock::now() + options_.lifetime;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, options_.every, [this] { return stop_; }) && std::chrono::steady_clock::now() < end) {
      for (int fd : fds_) send(fd, options_.trickle);
    }
  }

  Options options_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread trickler_;
};

}  // namespace hosttest
