#pragma once
// The real nebhost in a child process, its standard error in a log file, and
// the port its log names once it listens: for the tests and benchmarks that
// call the host over the network.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hosttest {

class HostChild {
 public:
  // Starts NEB_BINARY_DIR/nebhost with `args`, its standard error in `logPath` (an
  // older log of that name goes first: its port is not this host's), and waits
  // up to 5 s for the log to name a port after `portAfter`; port() is 0 if it
  // never does.
  HostChild(std::vector<std::string> args, std::string logPath, const std::string& portAfter)
      : log_(std::move(logPath)) {
    args.insert(args.begin(), NEB_BINARY_DIR "/nebhost");
    ::unlink(log_.c_str());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* f = std::fopen(log_.c_str(), "w");
      ::dup2(fileno(f), 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      const std::string text = log();
      const auto at = text.find(portAfter);
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + portAfter.size());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  ~HostChild() { stop(); }

  // SIGTERM, and the exit status once the host has ended (-1 if it did not exit).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int port() const { return port_; }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace hosttest
