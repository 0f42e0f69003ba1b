#pragma once
// A line the host serves: a pseudo-terminal (pty_line), a real serial device
// (device_line), or one network connection (connection_line, taken on a
// tcp_listener). The serving loop (serve) connects it, waits on its
// descriptors and reads and writes its fd(); what the host sends is paced to
// the line's rate (paced_writer).
//
//   name                 the line's label in the log
//   fd                   the connected line's descriptor; -1 when none is connected
//   waitFd               readable when a connection can be taken; -1: connect is tried on a timer
//   connect              takes the next connection, or fails saying why there is none yet
//   disconnect           lets the connection go
//   retryMs              how long after a connect that failed to try again
//   reusable             whether the line takes another connection once this one is gone
//   housekeeping         work about once a second, on a line whose needsHousekeeping says so
//   readsWait            a blocking socket: the loop sleeps in its read, not in epoll
//   eventFd              readable when there is news of the far end
//   farEndClosed         takes that news: whether the far end has let go of the line

#include <cstdint>
#include <string>

#include "common/result.h"

namespace nebhost {

class Line {
 public:
  virtual ~Line() = default;
  virtual std::string name() const = 0;
  // The connected line, -1 when there is none.
  virtual int fd() const = 0;
  // Readable when a new connection can be taken; -1 when connect() is retried on a timer instead.
  virtual int waitFd() const { return -1; }
  // Takes the next connection; a failure telling why when there is none yet.
  virtual common::Result<> connect() = 0;
  virtual void disconnect() = 0;
  virtual std::int64_t retryMs() const { return 1000; }
  // False for a line that is one connection: once it is gone, the line is done.
  virtual bool reusable() const { return true; }
  // Whether the line wants housekeeping() about once a second; most need none, and
  // their loops sleep until something happens.
  virtual bool needsHousekeeping() const { return false; }
  virtual void housekeeping() {}
  // True for a socket in blocking mode: the loop sleeps in its read (SO_RCVTIMEO
  // bounding it) while it has nothing to write, and sends without waiting
  // (MSG_DONTWAIT). Otherwise the descriptor is non-blocking and waited on in epoll.
  virtual bool readsWait() const { return false; }
  // Readable when there is news of the line's far end; -1 when the line has none to give.
  virtual int eventFd() const { return -1; }
  // Takes that news: true when the far end has let go of the line (a program closed the pty).
  virtual bool farEndClosed() { return false; }
};

}  // namespace nebhost
