#pragma once
// The host's TCP listener, whose connections are each a line of its own
// (connectionLine).

#include <memory>
#include <string>

#include "common/result.h"

namespace nebhost {

// A listening TCP socket; "PORT" alone listens on 127.0.0.1.
class TcpListener {
 public:
  // A connection taken: its descriptor (in blocking mode, TCP_NODELAY, close-on-exec)
  // and the caller's address ("127.0.0.1:40312").
  struct Accepted {
    int fd = -1;
    std::string peer;
  };

  // Listens on `hostPort` (non-blocking, SO_REUSEADDR, TCP_NODELAY).
  static common::Result<std::unique_ptr<TcpListener>> listen(const std::string& hostPort);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int fd() const { return fd_; }
  const std::string& address() const { return address_; }  // "127.0.0.1:5000"
  // The next connection; a failure when there is none, errno left as accept set it
  // (EAGAIN: none waits), so that the caller can tell a queue that is empty from a
  // want of descriptors, which the listener, still readable, would meet again at once.
  common::Result<Accepted> accept();

 private:
  TcpListener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

  int fd_;
  std::string address_;
};

}  // namespace nebhost
