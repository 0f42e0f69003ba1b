#include "common/uucp_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fake_files.h"

namespace common {
namespace {

// A lock file's content in the HDB format.
std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string newLockDir() {
  char pattern[] = "/tmp/neb-lock-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? pattern : "";
}

TEST(UucpLockName, NamesTheDeviceAsTheOtherSerialToolsDo) {
  EXPECT_EQ(uucpLockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(uucpLockName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(uucpLockName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(uucpLockName("/dev/serial/by-id/usb-modem"), "LCK..serial_by-id_usb-modem");
  EXPECT_EQ(uucpLockName("/home/me/lines/modem"), "LCK..modem");
  EXPECT_EQ(uucpLockName("modem"), "LCK..modem");
}

TEST(UucpLock, TakenWithOurPidAndDroppedOnlyWhileItHoldsIt) {
  const std::string dir = newLockDir();
  ASSERT_FALSE(dir.empty());
  const UucpLock lock = takeUucpLock(dir, "/dev/ttyS7");
  ASSERT_EQ(lock.outcome, UucpLock::Outcome::Taken);
  EXPECT_EQ(lock.path, dir + "/LCK..ttyS7");
  EXPECT_EQ(readWholeFile(lock.path), hdb(::getpid()));
  EXPECT_EQ(takeUucpLock(dir, "/dev/ttyS7").outcome, UucpLock::Outcome::InUse) << "our own lock is held too";
  dropUucpLock(lock.path);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // A lock file that is another program's by now is left alone.
  writeWholeFile(lock.path, hdb(::getppid()));
  dropUucpLock(lock.path);
  EXPECT_EQ(readWholeFile(lock.path), hdb(::getppid()));
  std::filesystem::remove_all(dir);
}

// A host ended by a signal that it does not take itself runs no destructor: its
// lock file goes all the same, and a lock it gave back before is not touched
// again (it may be another program's by then).
TEST(UucpLockOnSignal, TheLockFileGoesWhenASignalEndsTheProgram) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    const std::string dir = newLockDir();
    ASSERT_FALSE(dir.empty());
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's default action dumps core
      dropHeldUucpLocksOnEndingSignals();
      const UucpLock given = takeUucpLock(dir, "/dev/ttyS8");
      dropUucpLock(given.path);
      const int fd = ::open((dir + "/LCK..ttyS8").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      const std::string other = hdb(::getppid());
      if (fd < 0 || ::write(fd, other.data(), other.size()) != static_cast<ssize_t>(other.size())) ::_exit(2);
      ::close(fd);
      if (takeUucpLock(dir, "/dev/ttyS9").outcome != UucpLock::Outcome::Taken) ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_FALSE(std::filesystem::exists(dir + "/LCK..ttyS9")) << sig;
    EXPECT_EQ(readWholeFile(dir + "/LCK..ttyS8"), hdb(::getpid())) << sig << ": another program's lock stays";
    std::filesystem::remove_all(dir);
  }
}

// A signal the program ignores or waits for itself keeps its way: the clean-up
// takes no signal a program has a use for.
TEST(UucpLockOnSignal, ASignalIgnoredOrBlockedStaysAsItWas) {
  const std::string dir = newLockDir();
  ASSERT_FALSE(dir.empty());
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGUSR2, SIG_IGN);
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    dropHeldUucpLocksOnEndingSignals();
    if (takeUucpLock(dir, "/dev/ttyS9").outcome != UucpLock::Outcome::Taken) ::_exit(2);
    ::raise(SIGUSR2);
    ::raise(SIGTERM);
    int taken = 0;
    if (::sigwait(&waited, &taken) != 0 || taken != SIGTERM) ::_exit(2);
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
  EXPECT_TRUE(std::filesystem::exists(dir + "/LCK..ttyS9")) << "the program went on, holding its lock";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace common
