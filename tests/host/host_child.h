#pragma once
// The real nebhost in a child process, its standard error in a log file, and
// what its log says once it says it: the port it listens on, the lines it
// serves. For the tests and benchmarks that run the host as a process.
//
//   HostChild(args, log, portAfter)  starts it; waits for a port when asked
//   loggedPort(after) / logSays(text) wait up to 5 s for the log to name them
//   stop(signal) / waitExit()         its exit status, and then waitStatus(), cpuSeconds()

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "wait_until.h"

namespace hosttest {

class HostChild {
 public:
  // Starts NEB_BINARY_DIR/nebhost with `args`, its standard error in `logPath`,
  // emptied first here (so that no port of an older host is read from it, and
  // the file keeps its inode). With `portAfter` it waits for the log to name a
  // port after that text; port() is 0 if it never does.
  HostChild(std::vector<std::string> args, std::string logPath, const std::string& portAfter = "")
      : log_(std::move(logPath)) {
    args.insert(args.begin(), NEB_BINARY_DIR "/nebhost");
    const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(logFd, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (logFd >= 0) ::close(logFd);
    if (!portAfter.empty()) port_ = loggedPort(portAfter);
  }
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  ~HostChild() { stop(); }

  // `signal` (SIGTERM unless told), and the exit status once the host has
  // ended (-1 if it did not exit, or has been stopped already).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return waitExit();
  }
  // The exit status of a host that ends by itself (-1 as for stop).
  int waitExit() {
    if (pid_ <= 0) return -1;
    rusage usage{};
    ::wait4(pid_, &status_, 0, &usage);
    pid_ = -1;
    cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // How the host ended, as waitpid tells it (a signal as well as an exit), once it has.
  int waitStatus() const { return status_; }
  // The user and system time the host took, once it has ended.
  double cpuSeconds() const { return cpuSeconds_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The port the log names after `after`, once it does; 0 if it has not within 5 s.
  int loggedPort(const std::string& after) const {
    int port = 0;
    waitForLog([&](const std::string& text) {
      const auto at = text.find(after);
      if (at != std::string::npos) port = std::atoi(text.c_str() + at + after.size());
      return port != 0;
    });
    return port;
  }
  // Whether the log says `text`, within 5 s.
  bool logSays(const std::string& text) const {
    return waitForLog([&](const std::string& log) { return log.find(text) != std::string::npos; });
  }

 private:
  bool waitForLog(const std::function<bool(const std::string&)>& found) const {
    return waitUntil([&] { return found(log()); });
  }

  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
  double cpuSeconds_ = 0;
};

}  // namespace hosttest
