#pragma once
// The host's TCP listener, whose connections are each a line of its own
// (connectionLine), and the [HOST:]PORT addresses it listens on.

#include <string>

namespace nebhost {

// A listening TCP socket; "PORT" alone listens on 127.0.0.1.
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

bool splitHostPort(const std::string& text, std::string& host, std::string& port);

}  // namespace nebhost
