#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env_guard.h"

// A program on a pseudo-terminal of its own: keys in, the bytes it draws
// out, and the resources it used once it has ended.
class PtyProgram {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts program in a fresh temporary folder, on an 80x25 xterm-256color.
  explicit PtyProgram(const std::string& program) : PtyProgram({program}, "", {}) {}
  // Starts argv in dir (empty: a fresh temporary folder, removed at the end)
  // with the variables env ("NAME=value") set as well.
  PtyProgram(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env) {
    if (dir.empty()) {
      char tmpl[] = "/tmp/neb-bench-XXXXXX";
      dir_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
      ownDir_ = dir_ != "/tmp";
    } else {
      dir_ = dir;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    started_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const EnvGuard term("TERM", "xterm-256color");
      const EnvGuard lang("LANG", "C.UTF-8");
      const EnvGuard lcAll("LC_ALL", std::nullopt);
      std::deque<EnvGuard> given;
      for (const std::string& e : env) {
        const std::size_t eq = e.find('=');
        given.emplace_back(e.substr(0, eq), e.substr(eq + 1));
      }
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    stop();
    if (master_ >= 0) ::close(master_);
    std::error_code ec;
    if (ownDir_) std::filesystem::remove_all(dir_, ec);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool ended() const { return ended_; }
  Clock::time_point startTime() const { return started_; }
  // When the last byte read so far arrived.
  Clock::time_point lastByteTime() const { return lastByte_; }

  void type(std::string_view keys) const {
    if (::write(master_, keys.data(), keys.size()) < 0) return;
  }

  // Reads what the program draws until it has been quiet for quietMs, or
  // limitMs have passed; stops early once until(all output so far) is true and
  // quiet follows.
  template <typename Pred>
  std::string readUntilQuiet(int quietMs, int limitMs, Pred until) {
    std::string out;
    const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
    bool satisfied = false;
    while (!ended_ && Clock::now() < limit) {
      pollfd p{master_, POLLIN, 0};
      const int wait = satisfied || !out.empty() ? quietMs : 50;
      const int n = poll(&p, 1, wait);
      if (n == 0) {
        if (satisfied) break;
        if (!out.empty() && until(out)) break;
        continue;
      }
      char buf[8192];
      const ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) {
        ended_ = true;  // the program closed the terminal: it has ended
        break;
      }
      lastByte_ = Clock::now();
      out.append(buf, static_cast<std::size_t>(got));
      satisfied = until(out);
    }
    return out;
  }
  std::string readUntilQuiet(int quietMs, int limitMs) {
    return readUntilQuiet(quietMs, limitMs, [](const std::string&) { return true; });
  }

  // Ends the program (SIGTERM, then SIGKILL) and returns its peak resident
  // memory in KiB.
  long stop() {
    if (pid_ <= 0) return maxRssKiB_;
    kill(pid_, SIGTERM);
    rusage ru{};
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      const pid_t r = wait4(pid_, &status, WNOHANG, &ru);
      if (r == pid_) {
        maxRssKiB_ = ru.ru_maxrss;
        pid_ = 0;
        return maxRssKiB_;
      }
      // Keep the terminal drained so that the program can finish its writes.
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[8192];
        if (::read(master_, buf, sizeof buf) <= 0) ended_ = true;
      }
    }
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &ru);
    maxRssKiB_ = ru.ru_maxrss;
    pid_ = 0;
    return maxRssKiB_;
  }

 private:
  std::string dir_;
  bool ownDir_ = false;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  long maxRssKiB_ = 0;
  Clock::time_point started_{};
  Clock::time_point lastByte_{};
};
