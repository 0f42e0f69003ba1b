#include "line/connection_line.h"

#include <unistd.h>

namespace nebhost {

namespace {

class ConnectionLine : public Line {
 public:
  ConnectionLine(int fd, std::string name, bool readsWait) : fd_(fd), name_(std::move(name)), readsWait_(readsWait) {}
  ~ConnectionLine() override { disconnect(); }

  std::string name() const override { return name_; }
  int fd() const override { return fd_; }
  common::Result<> connect() override {
    if (fd_ < 0) return common::failure("the connection is gone");
    return {};
  }
  void disconnect() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool reusable() const override { return false; }
  bool readsWait() const override { return readsWait_; }

 private:
  int fd_;
  std::string name_;
  bool readsWait_;
};

}  // namespace

std::unique_ptr<Line> connectionLine(int fd, const std::string& name, bool readsWait) {
  return std::make_unique<ConnectionLine>(fd, name, readsWait);
}

}  // namespace nebhost
