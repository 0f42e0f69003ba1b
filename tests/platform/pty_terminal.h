#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

// A pseudo-terminal on which a test opens the real terminal backend: the test
// types into the master side and reads back what the backend drew.
class PtyTerminal {
 public:
  explicit PtyTerminal(int rows = 25, int cols = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  }
  ~PtyTerminal() {
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  int slave() const { return slave_; }

  // Closes the master side, as a terminal window that is closed does: the
  // slave side reads end of file from then on.
  void closeMaster() {
    ::close(master_);
    master_ = -1;
  }

  // Sends bytes as the terminal's keyboard would, in one write.
  void type(std::string_view bytes) const {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("pty write failed");
  }

  // What the backend wrote since the last call: read until nothing more comes
  // for quietMs.
  std::string output(int quietMs = 30) const {
    std::string out;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  void resize(int rows, int cols) const {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};
