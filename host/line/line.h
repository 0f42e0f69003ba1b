#pragma once
// The lines the host serves: a pseudo-terminal, a real serial device, or TCP
// on loopback; and the pacing of what the host sends to a line rate.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nebhost {

class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Line {
 public:
  virtual ~Line() = default;
  virtual std::string name() const = 0;
  // The connected line, -1 when there is none.
  virtual int fd() const = 0;
  // Readable when a new connection can be taken; -1 when connect() is retried on a timer instead.
  virtual int waitFd() const { return -1; }
  // Takes the next connection; false (with `note` telling why) when there is none yet.
  virtual bool connect(std::string& note) = 0;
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

// A new pseudo-terminal and the symlink `link` to its device; the link is removed again.
std::unique_ptr<Line> openPtyLine(const std::string& link);
// A serial device, raw 8N1 at `baud`, held as the order program holds its port:
// flock, TIOCEXCL and a UUCP lock file (a stale one, of a process that is gone,
// is removed).
std::unique_ptr<Line> openDeviceLine(const std::string& path, int baud);
// A listening TCP socket; "PORT" alone listens on 127.0.0.1. Each connection it
// takes is a line of its own (connectionLine).
class TcpListener {
 public:
  explicit TcpListener(const std::string& hostPort);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int fd() const { return fd_; }
  const std::string& address() const { return address_; }  // "127.0.0.1:5000"
  // The next connection (in blocking mode, TCP_NODELAY, close-on-exec); -1 when there is none, with
  // `note` telling why.
  int accept(std::string& peer, std::string& note);

 private:
  int fd_ = -1;
  std::string address_;
};

// One accepted connection, `name` its label; `readsWait`: a socket in blocking mode
// (Line::readsWait), else a non-blocking descriptor.
std::unique_ptr<Line> connectionLine(int fd, const std::string& name, bool readsWait = false);

bool splitHostPort(const std::string& text, std::string& host, std::string& port);
bool isSupportedBaud(int baud);

// What the host sends, paced to baud/10 bytes a second (baud 0: as fast as the line takes it).
class PacedWriter {
 public:
  static constexpr std::size_t maxPending = 64 * 1024;

  // `toSocket`: the descriptor is a socket, written without waiting whatever its mode.
  explicit PacedWriter(int baud, bool toSocket = false)
      : intervalUs_(baud > 0 ? 10'000'000 / baud : 0), toSocket_(toSocket) {}
  // Bytes beyond maxPending are dropped: a caller that never reads cannot make the host grow.
  void queue(std::string_view bytes);
  bool pending() const { return !queue_.empty(); }
  // When the next byte may go; nothing when none waits.
  std::optional<std::int64_t> nextDueUs(std::int64_t nowUs) const;
  // Writes what is due; `written` gets the bytes sent. False on a write error other than EAGAIN.
  bool flush(int fd, std::int64_t nowUs, std::string& written);
  void clear() { queue_.clear(); }
  std::size_t dropped() const { return dropped_; }

 private:
  std::int64_t intervalUs_;
  bool toSocket_;
  std::int64_t nextUs_ = 0;
  std::string queue_;
  std::size_t dropped_ = 0;
};

}  // namespace nebhost
