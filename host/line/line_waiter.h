#pragma once
// What one line waits on, in an epoll set of the line's own: a few slots, each a
// descriptor and the events wanted of it (POLLIN, POLLOUT). The set is made when
// first waited on and kept: a thread that serves one caller after another waits
// in the same set for each, and a descriptor stays registered until what the
// slot waits for changes. Should epoll refuse a descriptor, the waiter polls.

namespace nebhost {

class LineWaiter {
 public:
  static constexpr int slots = 3;

  LineWaiter() = default;
  ~LineWaiter();
  LineWaiter(const LineWaiter&) = delete;
  LineWaiter& operator=(const LineWaiter&) = delete;

  // Slot `i` waits for `events` on `fd`; -1: on nothing.
  void want(int i, int fd, short events);
  // Before the descriptor of slot `i` is closed: a descriptor closed while in the
  // set leaves it, and its number may come back for the next connection.
  void forget(int i);
  // Waits up to `timeoutMs` (-1: without end) for any slot; each slot's news, as poll bits, in `revents`.
  int wait(int timeoutMs, short (&revents)[slots]);

 private:
  struct Slot {
    int fd = -1;
    short events = 0;
  };

  bool open();
  bool control(int op, int i, int fd, short events);

  int epoll_ = -1;
  bool polling_ = false;  // epoll refused a descriptor: every slot is polled from here on
  Slot slots_[slots];
};

}  // namespace nebhost
