#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_files.h"

namespace {

using Sys = FakeFiles::Sys;

struct CriticalCall {
  std::uint16_t errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk;
};
std::vector<CriticalCall> criticalCalls;
std::vector<std::uint16_t> answers;  // answered in turn; Fail once they run out

std::uint16_t recordingHandler(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                               std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                               std::uint16_t drive, std::uint16_t isDisk) {
  criticalCalls.push_back({errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk});
  if (answers.empty()) return 3;
  std::uint16_t a = answers.front();
  answers.erase(answers.begin());
  return a;
}

struct AbortCalled {};
void throwingAbort() { throw AbortCalled{}; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    criticalCalls.clear();
    answers.clear();
    installCriticalErrorHandler(recordingHandler);
    installCriticalAbortHandler(throwingAbort);
  }
  void TearDown() override {
    installCriticalErrorHandler(nullptr);
    installCriticalAbortHandler(nullptr);
  }
  // Creates name through fs with these bytes and closes it; the close's code.
  static DosError replace(Files& fs, const char* name, const std::string& bytes) {
    FileHandle h = -1;
    DosError err = fs.create(name, h);
    if (err != 0) return err;
    std::size_t done = 0;
    err = fs.write(h, bytes.data(), bytes.size(), done);
    if (err != 0) {
      fs.discard(h);
      return err;
    }
    return fs.close(h);
  }
  static mode_t modeOf(const char* name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name, &st), 0);
    return st.st_mode & 07777;
  }

  ScopedTempDir dir;
  FakeFiles fake;
};

TEST(FilesErrnoTable, MapsToDosCodesAndCriticalCodes) {
  struct Case {
    int err;
    bool isWrite;
    DosError dos;
    int critical;
  } cases[] = {
      {ENOENT, false, 2, -1},   {ENOTDIR, false, 3, -1}, {ENAMETOOLONG, false, 3, -1}, {EMFILE, false, 4, -1},
      {ENFILE, true, 4, -1},    {EACCES, true, 5, -1},   {EPERM, true, 5, -1},         {EISDIR, false, 5, -1},
      {EBADF, false, 6, -1},    {ENOMEM, false, 8, -1},  {EINVAL, false, 1, -1},       {EXDEV, true, 16, -1},
      {EROFS, true, 18, 0},     {ENXIO, false, 20, 2},   {ENODEV, true, 20, 2},        {ENOMEDIUM, false, 20, 2},
      {ENOSPC, true, 28, -1},   {EDQUOT, true, 28, -1},  {EIO, true, 28, 10},          {EIO, false, 29, 11},
      {EBUSY, false, 31, -1},   {ETXTBSY, true, 31, -1}, {ENOLCK, true, 32, -1},       {EPIPE, true, 30, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosErrorFromErrno(c.err, c.isWrite), c.dos) << "errno " << c.err << " write " << c.isWrite;
    EXPECT_EQ(criticalErrorFromErrno(c.err, c.isWrite), c.critical) << "errno " << c.err;
  }
}

TEST_F(FilesTest, ReadOnlyFileIsNeitherReplacedNorDeletedEvenByRoot) {
  writeWholeFile("ro.dat", "old contents", 0444);
  EXPECT_EQ(replace(fake, "ro.dat", "new"), 5);
  EXPECT_EQ(fake.remove("ro.dat"), 5);
  EXPECT_EQ(readWholeFile("ro.dat"), "old contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ro.dat"});
  // Any write bit makes it writable again.
  ::chmod("ro.dat", 0400 | 0020);
  EXPECT_EQ(replace(fake, "ro.dat", "new"), 0);
  EXPECT_EQ(readWholeFile("ro.dat"), "new");
  EXPECT_EQ(fake.remove("ro.dat"), 0);
  EXPECT_EQ(fake.findNormalFile("ro.dat"), 2);
}

TEST_F(FilesTest, NewFileIsForTheOwnerOnlyAndAReplacedOneKeepsModeAndOwner) {
  mode_t oldMask = ::umask(0);
  EXPECT_EQ(replace(fake, "new.dat", "abc"), 0);
  EXPECT_EQ(modeOf("new.dat"), 0600u);

  writeWholeFile("kept.dat", "old", 0640);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("kept.dat", 1234, 4321), 0);
  }
  EXPECT_EQ(replace(fake, "kept.dat", "newer"), 0);
  ::umask(oldMask);
  EXPECT_EQ(readWholeFile("kept.dat"), "newer");
  EXPECT_EQ(modeOf("kept.dat"), 0640u);
  if (root) {
    struct stat st {};
    ASSERT_EQ(::stat("kept.dat", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
}

TEST_F(FilesTest, FailedReplacementLeavesTheOldFileWholeAndNoTemporaryFile) {
  struct Case {
    const char* what;
    Sys sys;
    int err;
    DosError expected;
  } cases[] = {
      {"disk full", Sys::Write, ENOSPC, 28},
      {"flush fails", Sys::Fsync, ENOSPC, 28},
      {"rename fails", Sys::Rename, EXDEV, 16},
      {"cannot create", Sys::Mkstemp, EACCES, 5},
  };
  for (const Case& c : cases) {
    writeWholeFile("order.dat", "the old order", 0644);
    FakeFiles fs;
    fs.failCall(c.sys, c.err);
    EXPECT_EQ(replace(fs, "order.dat", "a new order"), c.expected) << c.what;
    EXPECT_EQ(readWholeFile("order.dat"), "the old order") << c.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"order.dat"}) << c.what;
  }
}

TEST_F(FilesTest, ShortWriteOnAFullDiskReportsWhatWasWritten) {
  fake.setDiskSpace(5);
  FileHandle h = -1;
  ASSERT_EQ(fake.create("full.dat", h), 0);
  std::size_t done = 99;
  EXPECT_EQ(fake.write(h, "0123456789", 10, done), 28);
  EXPECT_EQ(done, 5u);
  fake.discard(h);
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(FilesTest, OddEntriesAreNotOpenedAndNothingBlocks) {
  ASSERT_EQ(::mkdir("a-dir", 0755), 0);
  ASSERT_EQ(::mkfifo("a-fifo", 0644), 0);
  writeWholeFile("target.dat", "secret", 0644);
  ASSERT_EQ(::symlink("target.dat", "a-link"), 0);
  for (const char* name : {"a-dir", "a-fifo", "a-link"}) {
    FileHandle h = -1;
    EXPECT_EQ(fake.openRead(name, h), 5) << name;
    EXPECT_EQ(fake.findNormalFile(name), 2) << name;
  }
  EXPECT_EQ(fake.findNormalFile("target.dat"), 0);
  EXPECT_EQ(fake.findNormalFile("missing"), 2);
  FileHandle h = -1;
  EXPECT_EQ(fake.openRead("missing", h), 2);

  // Creating over them: a directory is refused; a FIFO or a link is itself
  // replaced and nothing goes through it.
  EXPECT_EQ(replace(fake, "a-dir", "x"), 5);
  EXPECT_EQ(fake.remove("a-dir"), 5);
  EXPECT_EQ(replace(fake, "a-fifo", "fifo gone"), 0);
  EXPECT_EQ(readWholeFile("a-fifo"), "fifo gone");
  EXPECT_EQ(replace(fake, "a-link", "link gone"), 0);
  EXPECT_EQ(readWholeFile("target.dat"), "secret");
  EXPECT_EQ(fake.findNormalFile("a-link"), 0);
}

TEST_F(FilesTest, ReadDeliversExactCountsAndStopsAtTheEnd) {
  writeWholeFile("data.dat", "0123456789");
  FileHandle h = -1;
  ASSERT_EQ(fake.openRead("data.dat", h), 0);
  char buf[8];
  std::size_t got = 0;
  fake.failCall(Sys::Read, EINTR);  // an interrupted call is simply made again
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "01234567");
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "89");
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fake.close(h), 0);
  EXPECT_EQ(fake.read(h, buf, 8, got), 6);
  EXPECT_EQ(readWholeFile("data.dat"), "0123456789");
}

TEST_F(FilesTest, DeviceFailuresAskTheCriticalErrorHandler) {
  struct Case {
    const char* what;
    Sys sys;
    int err;
    std::uint16_t code;
    std::uint16_t isWrite;
    DosError failed;
  } cases[] = {
      {"write protected", Sys::Mkstemp, EROFS, 0, 1, 18},
      {"no medium on write", Sys::Write, ENOMEDIUM, 2, 1, 20},
      {"write fault", Sys::Fsync, EIO, 10, 1, 28},
      {"not ready on read", Sys::Read, ENXIO, 2, 0, 20},
      {"read fault", Sys::Read, EIO, 11, 0, 29},
  };
  for (const Case& c : cases) {
    for (bool retry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (retry ? " / Retry" : " / Fail"));
      writeWholeFile("f.dat", "contents", 0644);
      criticalCalls.clear();
      answers = retry ? std::vector<std::uint16_t>{1} : std::vector<std::uint16_t>{3};
      FakeFiles fs;
      fs.failCall(c.sys, c.err, retry ? 1 : 2);
      DosError result = 0;
      if (c.sys == Sys::Read) {
        FileHandle h = -1;
        ASSERT_EQ(fs.openRead("f.dat", h), 0);
        char buf[8];
        std::size_t got = 0;
        result = fs.read(h, buf, sizeof buf, got);
        EXPECT_EQ(got, retry ? 8u : 0u);
        fs.close(h);
      } else {
        result = replace(fs, "f.dat", "new");
      }
      ASSERT_EQ(criticalCalls.size(), 1u);
      const CriticalCall& call = criticalCalls[0];
      EXPECT_EQ(call.errorCode, c.code);
      EXPECT_EQ(call.isWrite, c.isWrite);
      EXPECT_EQ(call.isCharDevice, 0);
      EXPECT_EQ(call.canIgnore, 0);
      EXPECT_EQ(call.canRetry, 1);
      EXPECT_EQ(call.canFail, 1);
      EXPECT_EQ(call.drive, kCurrentDrive);
      EXPECT_EQ(call.isDisk, 1);
      // Retry makes the call once more (it then goes through); Fail gives the DOS code.
      // (a replacement that succeeds also flushes the directory once)
      int directoryFlush = c.sys == Sys::Fsync && retry ? 1 : 0;
      EXPECT_EQ(fs.calls(c.sys), (retry ? 2 : 1) + directoryFlush);
      EXPECT_EQ(result, retry ? 0 : c.failed);
      if (c.sys != Sys::Read) {
        EXPECT_EQ(readWholeFile("f.dat"), retry ? "new" : "contents");
      }
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
    }
  }
}

TEST_F(FilesTest, RetryAsksAgainWhileTheFailureLasts) {
  answers = {1, 1, 3};
  fake.failCall(Sys::Mkstemp, EROFS, 5);
  FileHandle h = -1;
  EXPECT_EQ(fake.create("x.dat", h), 18);
  EXPECT_EQ(criticalCalls.size(), 3u);
  EXPECT_EQ(fake.calls(Sys::Mkstemp), 3);
}

TEST_F(FilesTest, IgnoreIsNotHonouredAndWithoutAHandlerTheCallFails) {
  answers = {0};
  fake.failCall(Sys::Mkstemp, EROFS);
  FileHandle h = -1;
  EXPECT_EQ(fake.create("x.dat", h), 18);
  installCriticalErrorHandler(nullptr);
  fake.failCall(Sys::Mkstemp, EIO);
  EXPECT_EQ(fake.create("x.dat", h), 28);
  EXPECT_EQ(criticalCalls.size(), 1u);
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(FilesTest, AbortEndsThroughTheAbortHandlerAndLeavesNoHalfFile) {
  writeWholeFile("f.dat", "contents", 0644);
  answers = {2};
  FileHandle h = -1;
  ASSERT_EQ(fake.create("f.dat", h), 0);
  std::size_t done = 0;
  ASSERT_EQ(fake.write(h, "new", 3, done), 0);
  fake.failCall(Sys::Fsync, EIO);
  EXPECT_THROW(fake.close(h), AbortCalled);
  EXPECT_EQ(readWholeFile("f.dat"), "contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
}

TEST_F(FilesTest, TheGlobalFileLayerIsTheRealOneUnlessReplaced) {
  setFiles(&fake);
  EXPECT_EQ(&files(), &fake);
  setFiles(nullptr);
  EXPECT_NE(&files(), &fake);
  writeWholeFile("g.dat", "x");
  EXPECT_EQ(files().findNormalFile("g.dat"), 0);
}

}  // namespace
