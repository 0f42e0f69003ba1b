#include "platform/ending_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "env_guard.h"
#include "platform/clock.h"
#include "platform/port/termios_serial_device.h"
#include "platform/signal_wake.h"
#include "platform/terminal/ncurses_terminal.h"
#include "platform/terminal/terminal_restore.h"
#include "pty_terminal.h"
#include "wait_until.h"

namespace {

bool cooked(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

// Waits up to limitMs for the child to end; kills it when it does not.
bool reaped(pid_t child, int& status, int limitMs) {
  if (waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::milliseconds(limitMs)))
    return true;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

// Whether the process sleeps in a system call (its state in /proc is S).
bool sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name = stat.rfind(')');  // the state follows the name in parentheses
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

// What the child process reports through, and its line.
int reportFd = -1;
TermiosSerialDevice* childLine = nullptr;

// The route as the program has it, in short: the line dropped and closed,
// a word to the test, the terminal given back, the end by the signal.
void route(int sig) {
  if (childLine != nullptr) {
    childLine->hangUp();
    childLine->close();
  }
  (void)!write(reportFd, "R", 1);
  restoreTerminal();
  endBySignal(sig);
}

enum class Wait { Key, Line, Sleep };

struct WaitCase {
  const char* name;
  Wait wait;
  int sig;  // 0: the terminal's window is closed (its master side)
};

class EndingSignalWait : public testing::TestWithParam<WaitCase> {};

// The real terminal in a child on a pty, waiting for a key, a byte on a line
// or the clock: the signal wakes the wait, which runs the route; the terminal
// is given back, the line's lock file is gone and the child ends by the
// signal.
TEST_P(EndingSignalWait, WakesTheWaitWhichRunsTheRoute) {
  const WaitCase& c = GetParam();
  PtyTerminal pty;
  int line = -1, lineSlave = -1;
  ASSERT_EQ(openpty(&line, &lineSlave, nullptr, nullptr, nullptr), 0);
  const std::string linePath = ttyname(lineSlave);
  char lockTemplate[] = "/tmp/neb-ending-locks.XXXXXX";
  ASSERT_NE(mkdtemp(lockTemplate), nullptr);
  const std::string lockDir = lockTemplate;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pty.closeMaster();  // the window's side is the test's alone
    setsid();
    dup2(pty.slave(), 0);
    dup2(pty.slave(), 1);
    const EnvGuard termName("TERM", "xterm-256color");
    const EnvGuard locks("NEB_LOCK_DIR", lockDir);
    std::setlocale(LC_ALL, "C.UTF-8");
    reportFd = report[1];
    Terminal* t = openRealTerminal();
    if (t == nullptr) _exit(99);
    static TermiosSerialDevice device;
    if (c.wait == Wait::Line) {
      if (!device.open(linePath, 1200)) _exit(98);
      childLine = &device;
    }
    setEndingRoute(route);
    (void)!write(report[1], "w", 1);
    switch (c.wait) {
      case Wait::Key: t->readKey(-1); break;
      case Wait::Line: device.readByte(60'000); break;
      case Wait::Sleep: systemClock().sleepMs(60'000); break;
    }
    _exit(97);  // the wait ended without running the route
  }
  // However the test ends, the child does not outlive it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  char got = 0;
  ASSERT_EQ(read(report[0], &got, 1), 1);
  ASSERT_EQ(got, 'w');
  if (c.wait == Wait::Line) {
    EXPECT_FALSE(std::filesystem::is_empty(lockDir));  // the line is held
  }
  ASSERT_TRUE(waitUntil([&] { return sleeping(child); })) << "the child never went into its wait";
  if (c.sig != 0) {
    kill(child, c.sig);
  } else {
    pty.closeMaster();
  }
  pollfd p{report[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "the route did not run";
  ASSERT_EQ(read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'R');
  int status = 0;
  ASSERT_TRUE(reaped(child, status, 5000));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), c.sig != 0 ? c.sig : SIGHUP);
  if (c.sig != 0) {
    EXPECT_TRUE(cooked(pty.slave()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(lockDir));
  std::filesystem::remove_all(lockDir);
  close(line);
  close(lineSlave);
  close(report[0]);
  close(report[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EndingSignalWait,
    testing::Values(WaitCase{"KeyTerminate", Wait::Key, SIGTERM}, WaitCase{"KeyHangup", Wait::Key, SIGHUP},
                    WaitCase{"KeyWindowClosed", Wait::Key, 0}, WaitCase{"LineTerminate", Wait::Line, SIGTERM},
                    WaitCase{"LineHangup", Wait::Line, SIGHUP}, WaitCase{"SleepTerminate", Wait::Sleep, SIGTERM}),
    [](const testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// Without a route SIGTERM ends the process at once, as before.
[[noreturn]] void terminateWithoutARoute() {
  installTerminalRestoreHandlers();
  raise(SIGTERM);
  std::exit(0);
}

int runs = 0;
int ranWith = 0;

// With a route the handler only notes the first signal and wakes the waits;
// the route runs once, when a wait asks. Exit 42 when all of it holds.
[[noreturn]] void signalWithARoute() {
  installTerminalRestoreHandlers();
  setEndingRoute([](int sig) {
    ++runs;
    ranWith = sig;
  });
  pollfd p{signalWakeFd(), POLLIN, 0};
  if (poll(&p, 1, 0) != 0) std::exit(1);  // nothing to wake for yet
  raise(SIGHUP);
  raise(SIGTERM);
  if (endingSignal() != SIGHUP || poll(&p, 1, 0) != 1) std::exit(2);
  if (runs != 0) std::exit(3);  // not in the handler
  serviceEndingSignal();
  serviceEndingSignal();
  if (runs != 1 || ranWith != SIGHUP || !endingUnderway()) std::exit(4);
  std::exit(42);
}

TEST(EndingSignal, NotedOnlyOnceARouteIsSet) {
  EXPECT_EXIT(terminateWithoutARoute(), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(signalWithARoute(), testing::ExitedWithCode(42), "");
}

}  // namespace
