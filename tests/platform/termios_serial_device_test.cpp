#include "platform/port/termios_serial_device.h"
#include "env_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/uucp_lock.h"
#include "fake_files.h"
#include "platform/terminal/terminal_restore.h"
#include "pty_pair.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

class TermiosSerialDeviceTest : public ::testing::Test {
 protected:
  void waitForByte() {
    waitUntil([this] { return device.byteWaiting(); }, 2s);
  }
  PtyPair pty;
  TermiosSerialDevice device;
};

TEST_F(TermiosSerialDeviceTest, ReadAheadBytesCountAsWaiting) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.readByte(0), -1);
  pty.write("ABC");
  waitForByte();
  EXPECT_EQ(device.readByte(0), 'A');
  // B and C sit in the read-ahead buffer now; the line itself is empty.
  EXPECT_TRUE(device.byteWaiting());
  EXPECT_EQ(device.readByte(0), 'B');
  EXPECT_EQ(device.readByte(0), 'C');
  EXPECT_FALSE(device.byteWaiting());
}

TEST_F(TermiosSerialDeviceTest, ReadWaitsForALateByte) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  std::thread peer([this] {
    std::this_thread::sleep_for(100ms);
    pty.write("\xfe");
  });
  EXPECT_EQ(device.readByte(2000), 0xFE);
  peer.join();
}

TEST_F(TermiosSerialDeviceTest, OnlyTheRatesOf300To38400Open) {
  for (int baud : {110, 150, 57600, 115200, 0, -1}) EXPECT_FALSE(device.open(pty.slavePath(), baud)) << baud;
  // The device is not closed between rounds, so from 600 on each open is a reopen of a path it
  // already holds, which must succeed too.
  for (int baud : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400}) {
    EXPECT_TRUE(device.open(pty.slavePath(), baud)) << baud;
    EXPECT_TRUE(device.isOpen());
  }
}

TEST_F(TermiosSerialDeviceTest, PtyWithoutModemLinesReportsThemAllOn) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_EQ(device.modemStatus(), modem_line::Cts | modem_line::Dsr | modem_line::Dcd);
}

TEST_F(TermiosSerialDeviceTest, VanishedPeerWaitsOutTheTimeOutAndShowsNoLines) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  pty.closeMaster();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.readByte(300), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.modemStatus(), 0);
  const std::uint8_t byte = 'A';
  EXPECT_EQ(device.write(&byte, 1, 1000), WriteResult::LineGone);
  device.close();
  EXPECT_FALSE(device.isOpen());
}

TEST_F(TermiosSerialDeviceTest, ClosedDeviceDoesNothing) {
  const std::uint8_t byte = 'A';
  EXPECT_EQ(device.write(&byte, 1, 1000), WriteResult::LineGone);
  EXPECT_EQ(device.readByte(0), -1);
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.modemStatus(), 0);
  device.close();
}

TEST_F(TermiosSerialDeviceTest, FailedOpenOfAnotherPathKeepsTheOpenLine) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_FALSE(device.open("/dev/null", 2400));
  EXPECT_TRUE(device.isOpen());
  const std::uint8_t byte = 'K';
  EXPECT_EQ(device.write(&byte, 1, 1000), WriteResult::Written);
  EXPECT_EQ(pty.readExactly(1, 2000), "K");
}

TEST_F(TermiosSerialDeviceTest, WriteToALineThatDoesNotDrainTimesOut) {
  ASSERT_GT(pty.jamSlaveOutput(), 0u);
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  const std::string command = "AT E0 Q0 V0\r";
  EXPECT_EQ(device.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), 200),
            WriteResult::TimedOut);
  // The line is still there; closing drops what it never took and returns.
  EXPECT_TRUE(device.isOpen());
  device.close();
  EXPECT_FALSE(device.isOpen());
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
}

// A lock file's content in the HDB format.
std::string hdb(pid_t pid) {
  // Ten columns, a newline and the terminating zero take 12 of the 16 bytes. Pid 4321 becomes six
  // spaces, "4321" and a newline.
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The pid of a process that has ended and been reaped.
pid_t deadPid() {
  // Reaping matters: until waitpid collects it, an ended child still holds its pid and would pass
  // for a live process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Lock files in a directory of the test's own.
class PortLockTest : public TermiosSerialDeviceTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/neb-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    lockDir.emplace("NEB_LOCK_DIR", dir);
    lockFile = dir + "/" + common::uucpLockName(pty.slavePath());
  }
  void TearDown() override {
    device.close();
    lockDir.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::optional<EnvGuard> lockDir;
  std::string lockFile;
};

TEST_F(PortLockTest, OpenCreatesTheLockFileAndCloseRemovesIt) {
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_EQ(readWholeFile(lockFile), hdb(::getpid()));
  EXPECT_EQ(std::filesystem::status(lockFile).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
  device.close();
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  // Nothing else of ours is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Programs that let a pseudo-terminal go while others open new ones: the number of one
// whose last descriptor is closed goes to the next one opened, which must not find the
// lock file of the last one still there. Each program closes the terminal's other side
// first, so that the device's close lets the number go.
TEST_F(PortLockTest, ATerminalLetGoLeavesNoLockForTheNextWithItsNumber) {
  constexpr int programs = 6, rounds = 300;
  std::vector<pid_t> children;
  for (int k = 0; k < programs; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int refused = 0;
      for (int i = 0; i < rounds; ++i) {
        PtyPair line;
        TermiosSerialDevice opened;
        if (!opened.open(line.slavePath(), 2400)) ++refused;
        line.closeMaster();
        opened.close();
      }
      ::_exit(std::min(refused, 255));
    }
    children.push_back(child);
  }
  int refused = 0;
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    refused += WEXITSTATUS(status);
  }
  EXPECT_EQ(refused, 0) << "opens refused of " << programs * rounds;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(PortLockTest, MovingToAnotherLineMovesTheLock) {
  PtyPair other;
  const std::string otherLock = dir + "/" + common::uucpLockName(other.slavePath());
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  ASSERT_TRUE(device.open(other.slavePath(), 2400));
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  EXPECT_EQ(readWholeFile(otherLock), hdb(::getpid()));
  // A failed open leaves the held line and its lock as they were.
  EXPECT_FALSE(device.open(dir + "/missing", 2400));
  EXPECT_EQ(readWholeFile(otherLock), hdb(::getpid()));
}

struct LockCase {
  const char* name;
  // A function, not a string, so that the fork in deadPid happens while the test runs and not
  // during static initialization.
  std::string (*content)();  // what another program left in the lock file
  bool opens;
  // A printf format for the live pid; texts without %d simply ignore the argument.
  const char* failure;
};

// The parent process is running but is not this one, so its lock counts as another program's.
pid_t livePid() { return ::getppid(); }

const LockCase kLockCases[] = {
    {"StaleAscii", [] { return hdb(deadPid()); }, true, ""},
    {"StaleBinary",
     [] {
       int pid = deadPid();
       return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
     },
     true, ""},
    {"LiveAscii", [] { return hdb(livePid()); }, false, "in use by another program (pid %d)"},
    {"LiveBinary",
     [] {
       int pid = livePid();
       return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
     },
     false, "in use by another program (pid %d)"},
    // Another program's lock still being written, or one we cannot read.
    {"Empty", [] { return std::string(); }, false, "in use by another program"},
    {"Garbage", [] { return std::string("modem\n"); }, false, "in use by another program"},
};

class PortLockCases : public PortLockTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(PortLockCases, StaleLocksGoLiveOnesRefuse) {
  const LockCase& c = GetParam();
  const std::string left = c.content();
  writeWholeFile(lockFile, left);
  EXPECT_EQ(device.open(pty.slavePath(), 2400), c.opens);
  if (c.opens) {
    EXPECT_EQ(readWholeFile(lockFile), hdb(::getpid()));
  } else {
    char expected[80];
    std::snprintf(expected, sizeof expected, c.failure, static_cast<int>(livePid()));
    EXPECT_EQ(device.openFailure(), expected);
    EXPECT_EQ(readWholeFile(lockFile), left);  // another program's lock is never touched
    EXPECT_FALSE(device.isOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, PortLockCases, ::testing::ValuesIn(kLockCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(PortLockTest, WithoutAWritableLockDirectoryThePortStillOpens) {
  lockDir->set(dir + "/absent");
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(PortLockTest, AFailedOpenGivesItsLockFileBack) {
  // Held by flock only (another device of this process), as a program that
  // writes no lock file holds it.
  TermiosSerialDevice holder;
  lockDir->set(dir + "/absent");
  ASSERT_TRUE(holder.open(pty.slavePath(), 2400));
  lockDir->set(dir);
  EXPECT_FALSE(device.open(pty.slavePath(), 2400));
  EXPECT_EQ(device.openFailure(), "in use by another program");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A port opened through a symbolic link: tools that do not resolve links
// (minicom) name their lock after the link, the others after the device. The
// port is locked under both names while it is held, and both go with the close.
class LinkedPortLockTest : public PortLockTest {
 protected:
  void SetUp() override {
    PortLockTest::SetUp();
    link = dir + "/modem";
    std::filesystem::create_symlink(pty.slavePath(), link);
  }
  std::string link;
  std::string linkLock() const { return dir + "/LCK..modem"; }
};

TEST_F(LinkedPortLockTest, BothNamesAreLockedWhileTheLineIsHeld) {
  ASSERT_TRUE(device.open(link, 2400));
  EXPECT_EQ(readWholeFile(linkLock()), hdb(::getpid()));
  EXPECT_EQ(readWholeFile(lockFile), hdb(::getpid()));
  device.close();
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"modem"});
  // Opened by the device's own name, the line takes that lock alone.
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_EQ(readWholeFile(lockFile), hdb(::getpid()));
  EXPECT_FALSE(std::filesystem::exists(linkLock()));
}

TEST_F(LinkedPortLockTest, AHolderUnderEitherNameKeepsTheLine) {
  struct Case {
    const char* name;
    bool underLink;  // the other program's lock is under the link's name, else the device's
    bool live;
  };
  const Case cases[] = {
      {"live lock under the link", true, true},
      {"live lock under the device", false, true},
      {"stale lock under the link", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs = c.underLink ? linkLock() : lockFile;
    const std::string left = hdb(c.live ? livePid() : deadPid());
    writeWholeFile(theirs, left);
    const bool opened = device.open(link, 2400);
    EXPECT_EQ(opened, !c.live);
    if (c.live) {
      EXPECT_EQ(device.openFailure(), "in use by another program (pid " + std::to_string(livePid()) + ")");
      EXPECT_EQ(readWholeFile(theirs), left);
      // The lock taken under the other name before the held one was met is given back.
      EXPECT_EQ(namesIn(dir).size(), 2U);
    } else {
      EXPECT_EQ(readWholeFile(linkLock()), hdb(::getpid()));
      EXPECT_EQ(readWholeFile(lockFile), hdb(::getpid()));
    }
    device.close();
    std::filesystem::remove(theirs);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"modem"});
  }
}

// A signal that ends the program takes both lock files away.
TEST_F(LinkedPortLockTest, BothGoWhenASignalEndsTheProgram) {
  for (int sig : {SIGHUP, SIGTERM}) {
    const pid_t child = ::fork();
    if (child == 0) {
      installTerminalRestoreHandlers();
      TermiosSerialDevice held;
      if (!held.open(link, 2400) || !std::filesystem::exists(linkLock()) || !std::filesystem::exists(lockFile))
        ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"modem"}) << sig;
  }
}

// Why an open failed, in the words the port alert shows.
class OpenFailureTest : public PortLockTest {};

TEST_F(OpenFailureTest, EachReasonInPlainWords) {
  writeWholeFile(dir + "/plain-file", "x");
  std::filesystem::create_directory(dir + "/folder");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir + "/ttyS9", "no such device"},           {dir + "/plain-file/ttyS0", "no such device"},
      {dir + "/plain-file", "not a serial device"}, {dir + "/folder", "not a serial device"},
      {"/dev/null", "not a serial device"},         {"/dev/tty", "this program's own terminal"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(device.open(c.path, 2400)) << c.path;
    EXPECT_EQ(device.openFailure(), c.reason) << c.path;
  }
  ASSERT_TRUE(device.open(pty.slavePath(), 2400)) << device.openFailure();
  EXPECT_EQ(device.openFailure(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir / std::filesystem::path("folder")));
}

TEST_F(OpenFailureTest, TheTerminalOnStandardInputIsRefused) {
  int keep = ::dup(0);
  int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ::dup2(slave, 0);
  // Results are kept in locals and checked only after standard input is restored.
  const bool opened = device.open(pty.slavePath(), 2400);
  const std::string failure = device.openFailure();
  ::dup2(keep, 0);
  ::close(keep);
  ::close(slave);
  EXPECT_FALSE(opened);
  EXPECT_EQ(failure, "this program's own terminal");
  EXPECT_FALSE(std::filesystem::exists(lockFile));
}

// Run in a child as a user without rights on the device (root reads any).
std::string failureAsNobody(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe>";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The user id goes last, since after it the process may no longer change its groups.
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    TermiosSerialDevice d;
    std::string failure = d.open(path, 2400) ? "<opened>" : d.openFailure();
    ssize_t n = ::write(fds[1], failure.data(), failure.size());
    ::_exit(n < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[128];
  // Reads until end of file, which comes only because the parent closed its own copy of the write
  // end first.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

TEST_F(OpenFailureTest, PermissionDeniedNamesTheGroupThatWouldLetTheUserIn) {
  const std::string slave = pty.slavePath();
  // Group without read and write: joining it would not help.
  ASSERT_EQ(::chmod(slave.c_str(), ::getuid() == 0 ? 0600 : 0000), 0);
  EXPECT_EQ(failureAsNobody(slave), "permission denied");
  if (::getuid() != 0) GTEST_SKIP() << "giving the pty to another group needs root";
  // The device's group may read and write (as dialout may on /dev/ttyS0).
  const group* g = ::getgrnam("dialout");
  if (g == nullptr) GTEST_SKIP() << "no dialout group";
  ASSERT_EQ(::chown(slave.c_str(), 0, g->gr_gid), 0);
  ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
  // The child dropped its supplementary groups, so the group bits do not help it, yet they make
  // joining worthwhile advice.
  EXPECT_EQ(failureAsNobody(slave), "permission denied; join the dialout group");
}

}  // namespace
