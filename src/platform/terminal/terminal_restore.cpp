#include "platform/terminal/terminal_restore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/ending_signal.h"
#include "platform/signal_wake.h"

namespace {

struct Bytes {
  char data[480];
  std::size_t size = 0;
};

volatile sig_atomic_t armed = 0;
volatile sig_atomic_t redrawRequested = 0;
int ttyFd = -1;
termios savedModes{};
termios rawModes{};
Bytes leaveBytes;
Bytes enterBytes;
constexpr int kCleanups = 4;
void (*volatile cleanups[kCleanups])() = {};

void copyBytes(Bytes& to, std::string_view from) {
  to.size = std::min(from.size(), sizeof to.data);
  std::memcpy(to.data, from.data(), to.size);
}

void writeBytes(const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size) {
    const ssize_t n = ::write(ttyFd, b.data + done, b.size - done);
    if (n <= 0) return;  // a terminal that is gone cannot be restored
    done += static_cast<std::size_t>(n);
  }
}

void leaveScreen() {
  writeBytes(leaveBytes);
  tcsetattr(ttyFd, TCSADRAIN, &savedModes);
}

void onEndingSignal(int sig) {
  // A closed window or a request to stop: the program saves on its way out,
  // when it has said how (the waits run its route).
  if ((sig == SIGHUP || sig == SIGTERM) && noteEndingSignal(sig)) return;
  for (auto* cleanup : cleanups)
    if (cleanup != nullptr) cleanup();
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  raise(sig);  // delivered once this handler returns: the process ends by sig
}

void onStop(int) {
  const bool wasArmed = armed != 0;
  if (wasArmed) leaveScreen();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: take the terminal again.
  installTerminalRestoreHandlers();
  if (wasArmed && armed != 0) {
    tcsetattr(ttyFd, TCSADRAIN, &rawModes);
    writeBytes(enterBytes);
    redrawRequested = 1;
    wakeFromSignal();
  }
}

void onResize(int) {
  redrawRequested = 1;
  wakeFromSignal();
}

void install(int sig, void (*handler)(int), bool onlyIfDefault) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (onlyIfDefault && old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait on the terminal wakes up to redraw
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void restoreTerminal() {
  if (armed == 0) return;
  armed = 0;
  leaveScreen();
}

void armTerminalRestore(int fd, const termios& saved, const termios& raw, std::string_view leave,
                        std::string_view enter) {
  armed = 0;
  ttyFd = fd;
  savedModes = saved;
  rawModes = raw;
  copyBytes(leaveBytes, leave);
  copyBytes(enterBytes, enter);
  armed = 1;
}

void updateLeaveBytes(std::string_view leave) {
  if (armed == 0) return;
  armed = 0;
  copyBytes(leaveBytes, leave);
  armed = 1;
}

void installTerminalRestoreHandlers() {
  static bool atexitInstalled = false;
  if (!atexitInstalled) {
    atexitInstalled = true;
    std::atexit(restoreTerminal);
  }
  openSignalWake();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) install(sig, onEndingSignal, false);
  install(SIGTSTP, onStop, false);
  // A crash leaves a sane terminal too, unless a sanitizer or debugger
  // already handles these.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, onEndingSignal, true);
}

void atEndingSignal(void (*cleanup)()) {
  for (auto& slot : cleanups) {
    if (slot == cleanup) return;
    if (slot == nullptr) {
      slot = cleanup;
      return;
    }
  }
}

void ignoreInterruptSignals() {
  for (int sig : {SIGINT, SIGQUIT}) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void installResizeHandler() {
  openSignalWake();
  install(SIGWINCH, onResize, false);
}

bool takeRedrawRequest() {
  if (redrawRequested == 0) return false;
  redrawRequested = 0;
  return true;
}
