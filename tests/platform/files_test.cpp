#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_files.h"
#include "platform/files/order_file_lock.h"
#include "platform/files/posix_files.h"

namespace {

using Sys = FakeFiles::Sys;

// The fields stand in the order of recordingHandler's parameters, since an entry is filled by
// position.
struct CriticalCall {
  std::uint16_t errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk;
};
// These are globals because the handler is installed as a plain function and has no object to keep
// them in.
std::vector<CriticalCall> criticalCalls;
std::vector<std::uint16_t> answers;  // answered in turn; Fail once they run out

std::uint16_t recordingHandler(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                               std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                               std::uint16_t drive, std::uint16_t isDisk) {
  criticalCalls.push_back({errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk});
  // The tests answer 0 for Ignore, 1 for Retry, 2 for Abort and 3 for Fail. With 3 as the
  // fallback, a question that was not scripted ends the call instead of retrying it.
  if (answers.empty()) return 3;
  std::uint16_t a = answers.front();
  answers.erase(answers.begin());
  return a;
}

struct AbortCalled {};
// The exception brings control back to the test at the point where the program would end.
void throwingAbort() { throw AbortCalled{}; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    criticalCalls.clear();
    answers.clear();
    installCriticalErrorHandler(recordingHandler);
    installCriticalAbortHandler(throwingAbort);
  }
  // The handlers are global too, so they are taken out again before another test can run into
  // them.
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
      // A partly written file must not reach close, because close is the step that puts the new
      // file in place of the old one.
      fs.discard(h);
      return err;
    }
    return fs.close(h);
  }
  // The mode is that of the name itself, because lstat does not follow a link. To check a link's
  // target, pass the target's own name. The mask drops the file type bits.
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
    // The value -1 means that the errno has no critical code; 0 cannot serve for that, as it is
    // the code for EROFS. EIO depends on the direction: 28 and 10 for a write, 29 and 11 for a
    // read.
    int critical;
  } cases[] = {
      {ENOENT, false, 2, -1}, {ENOTDIR, false, 3, -1}, {ENAMETOOLONG, false, 3, -1}, {EMFILE, false, 4, -1},
      {ENFILE, true, 4, -1},  {EACCES, true, 5, -1},   {EPERM, true, 5, -1},         {EISDIR, false, 5, -1},
      {EBADF, false, 6, -1},  {ENOMEM, false, 8, -1},  {EINVAL, false, 1, -1},       {EXDEV, true, 16, -1},
      {EROFS, true, 18, 0},   {ENXIO, false, 20, 2},   {ENODEV, true, 20, 2},        {ENOMEDIUM, false, 20, 2},
      {ENOSPC, true, 28, -1}, {EDQUOT, true, 28, -1},  {EIO, true, 28, 10},          {EIO, false, 29, 11},
      {EBUSY, false, 31, -1}, {ETXTBSY, true, 31, -1}, {ENOLCK, true, 32, -1},       {EPIPE, true, 30, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosErrorFromErrno(c.err, c.isWrite), c.dos) << "errno " << c.err << " write " << c.isWrite;
    EXPECT_EQ(criticalErrorFromErrno(c.err, c.isWrite), c.critical) << "errno " << c.err;
  }
}

TEST_F(FilesTest, ReadOnlyFileIsNeitherReplacedNorDeletedEvenByRoot) {
  // Mode 0444 has no write bit for anyone. The kernel would not refuse here by itself: replacing
  // or deleting a name needs write permission on the directory, not on the file, and root passes
  // anyway. The layer has to look at the mode bits.
  writeWholeFile("ro.dat", "old contents", 0444);
  EXPECT_EQ(replace(fake, "ro.dat", "new"), 5);
  EXPECT_EQ(fake.remove("ro.dat"), 5);
  EXPECT_EQ(readWholeFile("ro.dat"), "old contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ro.dat"});
  // Any write bit makes it writable again.
  ::chmod("ro.dat", 0400 | 0020);
  // Mode 0420 lets only the group write, so an owner without root's rights could not open the file
  // for writing. The save still works because it makes a new file and moves it into place.
  EXPECT_EQ(replace(fake, "ro.dat", "new"), 0);
  EXPECT_EQ(readWholeFile("ro.dat"), "new");
  EXPECT_EQ(fake.remove("ro.dat"), 0);
  EXPECT_EQ(fake.findNormalFile("ro.dat"), 2);
}

// A replaced file of the user's keeps its mode; one of another user's (here,
// where only the user writes) is replaced by the user's own with mode 0600:
// its mode may have been made for others to read.
TEST_F(FilesTest, NewFileIsForTheOwnerOnlyAndAReplacedOneKeepsTheUsersMode) {
  mode_t oldMask = ::umask(0);
  EXPECT_EQ(replace(fake, "new.dat", "abc"), 0);
  EXPECT_EQ(modeOf("new.dat"), 0600u);

  writeWholeFile("kept.dat", "old", 0640);
  EXPECT_EQ(replace(fake, "kept.dat", "newer"), 0);
  EXPECT_EQ(readWholeFile("kept.dat"), "newer");
  EXPECT_EQ(modeOf("kept.dat"), 0640u);

  if (::geteuid() == 0) {
    writeWholeFile("theirs.dat", "old", 0644);
    ASSERT_EQ(::chown("theirs.dat", 1234, 4321), 0);
    EXPECT_EQ(replace(fake, "theirs.dat", "newer"), 0);
    EXPECT_EQ(readWholeFile("theirs.dat"), "newer");
    EXPECT_EQ(modeOf("theirs.dat"), 0600u);
    struct stat st {};
    ASSERT_EQ(::stat("theirs.dat", &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  ::umask(oldMask);
}

// Where others can write, a link or a file that another user put there is
// neither followed nor replaced by a save (it may have come after the start):
// "Access denied.", as the kernel's protected_symlinks refuses such a link.
TEST_F(FilesTest, WhereOthersWriteAnotherUsersLinkOrFileIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
  struct Case {
    const char* what;
    mode_t directoryMode;
    bool link;
    uid_t owner;
    DosError expected;
  } cases[] = {
      {"another user's link in a sticky directory", 01777, true, 1234, 5},
      {"another user's link in a directory all can write", 0777, true, 1234, 5},
      {"another user's file in a directory all can write", 0777, false, 1234, 5},
      {"another user's file in a directory its group can write", 0770, false, 1234, 5},
      {"the user's own link in a sticky directory", 01777, true, 0, 0},
      {"another user's link where only the user writes", 0755, true, 1234, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = "d" + std::to_string(i), target = "target" + std::to_string(i++);
    const std::string name = d + "/neb20.cnf";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(d.c_str(), c.directoryMode), 0);
    const std::string planted = c.link ? target : name;
    writeWholeFile(planted, "old", 0600);
    if (c.link) {
      ASSERT_EQ(::symlink(("../" + target).c_str(), name.c_str()), 0);
    }
    ASSERT_EQ(::lchown(name.c_str(), c.owner, c.owner), 0);
    EXPECT_EQ(replace(fake, name.c_str(), "new"), c.expected);
    EXPECT_EQ(readWholeFile(planted), c.expected == 0 ? "new" : "old");
  }
}

TEST_F(FilesTest, FailedReplacementLeavesTheOldFileWholeAndNoTemporaryFile) {
  // EMLINK from Linkat fails the save. ENOENT and EPERM from the same call do not: they lead to a
  // named copy, as a later test shows.
  struct Case {
    const char* what;
    Sys sys;
    int err;
    DosError expected;
  } cases[] = {
      {"disk full", Sys::Write, ENOSPC, 28},
      {"flush fails", Sys::Fsync, ENOSPC, 28},
      {"rename fails", Sys::Rename, EXDEV, 16},
      {"cannot create", Sys::Tmpfile, ENOSPC, 28},
      {"cannot give the new file a name", Sys::Linkat, EMLINK, 30},
      {"named copy cannot be created", Sys::Mkstemp, ENOSPC, 28},
  };
  // Each case on both kinds of replacement: unnamed, and named where the file
  // system has no unnamed files.
  for (bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? " / named" : " / unnamed"));
      writeWholeFile("order.dat", "the old order", 0644);
      // A new FakeFiles for each case keeps unused failures and call counts from leaking into the
      // next one.
      FakeFiles fs;
      // EOPNOTSUPP is how a file system says that it has no unnamed files, and it sends create to
      // the named path.
      if (named) fs.failCall(Sys::Tmpfile, EOPNOTSUPP);
      fs.failCall(c.sys, c.err);
      DosError expected = c.expected;
      if ((named && c.sys == Sys::Tmpfile) || (named && c.sys == Sys::Linkat) || (!named && c.sys == Sys::Mkstemp)) {
        expected = 0;  // that call is not made on this path
      }
      EXPECT_EQ(replace(fs, "order.dat", "a new order"), expected);
      EXPECT_EQ(readWholeFile("order.dat"), expected == 0 ? "a new order" : "the old order");
      // A temporary file left behind would show up here as a second entry.
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"order.dat"});
    }
  }
}

TEST_F(FilesTest, ShortWriteOnAFullDiskReportsWhatWasWritten) {
  // Five of the ten bytes fit, so write returns 28 with done at 5. The 99 put into done beforehand
  // shows that write really sets it.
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
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a plain blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo("a-fifo", 0644), 0);
  ASSERT_EQ(::symlink("a-fifo", "link-to-fifo"), 0);
  ASSERT_EQ(::symlink("a-dir", "link-to-dir"), 0);
  for (const char* name : {"a-dir", "a-fifo", "link-to-fifo", "link-to-dir", "/dev/null"}) {
    FileHandle h = -1;
    // The two calls refuse differently: opening an odd entry is access denied (5), while a search
    // acts as if it were not there (2).
    EXPECT_EQ(fake.openRead(name, h), 5) << name;
    EXPECT_EQ(fake.findNormalFile(name), 2) << name;
  }
  writeWholeFile("target.dat", "secret", 0644);
  ASSERT_EQ(::symlink("target.dat", "a-link"), 0);
  EXPECT_EQ(fake.findNormalFile("target.dat"), 0);
  EXPECT_EQ(fake.findNormalFile("a-link"), 2) << "a search finds no link";
  EXPECT_EQ(fake.findNormalFile("missing"), 2);
  FileHandle h = -1;
  EXPECT_EQ(fake.openRead("missing", h), 2);

  // Creating over them: a directory is refused, also through a link; a FIFO
  // is itself replaced and nothing goes through it.
  EXPECT_EQ(replace(fake, "a-dir", "x"), 5);
  EXPECT_EQ(replace(fake, "link-to-dir", "x"), 5);
  EXPECT_EQ(fake.remove("a-dir"), 5);
  EXPECT_EQ(replace(fake, "a-fifo", "fifo gone"), 0);
  // If the FIFO were still there, this read would find no writer and no data. The contents prove
  // that a regular file took over the name.
  EXPECT_EQ(readWholeFile("a-fifo"), "fifo gone");
}

TEST_F(FilesTest, ReadDeliversExactCountsAndStopsAtTheEnd) {
  writeWholeFile("data.dat", "0123456789");
  FileHandle h = -1;
  ASSERT_EQ(fake.openRead("data.dat", h), 0);
  char buf[8];
  std::size_t got = 0;
  // The failure is armed after openRead and hits the first read, which must still deliver its full
  // eight bytes.
  fake.failCall(Sys::Read, EINTR);  // an interrupted call is simply made again
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "01234567");
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "89");
  // The ten bytes come as 8, then 2, then 0. The end of the file is no error: the code stays 0 and
  // only the count tells.
  EXPECT_EQ(fake.read(h, buf, 8, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fake.close(h), 0);
  // A closed handle gives 6, the code that the errno table has for EBADF.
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
      {"write protected", Sys::Tmpfile, EROFS, 0, 1, 18}, {"no medium on write", Sys::Write, ENOMEDIUM, 2, 1, 20},
      {"write fault", Sys::Fsync, EIO, 10, 1, 28},        {"not ready on read", Sys::Read, ENXIO, 2, 0, 20},
      {"read fault", Sys::Read, EIO, 11, 0, 29},
  };
  for (const Case& c : cases) {
    for (bool retry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (retry ? " / Retry" : " / Fail"));
      writeWholeFile("f.dat", "contents", 0644);
      criticalCalls.clear();
      answers = retry ? std::vector<std::uint16_t>{1} : std::vector<std::uint16_t>{3};
      FakeFiles fs;
      // The third argument says how many calls fail in a row. With Retry it is one, so the
      // repeated call goes through. With Fail it is two, so a repeat that nobody asked for would
      // fail as well and show up in the call count.
      fs.failCall(c.sys, c.err, retry ? 1 : 2);
      DosError result = 0;
      if (c.sys == Sys::Read) {
        FileHandle h = -1;
        ASSERT_EQ(fs.openRead("f.dat", h), 0);
        char buf[8];
        std::size_t got = 0;
        result = fs.read(h, buf, sizeof buf, got);
        // The file's eight bytes fill the buffer exactly, so one successful read returns all of
        // them.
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
      // Fsync with Retry gives 2 + 1 = 3 calls: the failed flush, its repeat and the directory's
      // flush. The other calls give 2 with Retry, and each one gives 1 with Fail.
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
  // Two Retries and a Fail make three questions and three calls. Five failures are armed, so it is
  // the answer that ends the loop and not a success.
  answers = {1, 1, 3};
  fake.failCall(Sys::Tmpfile, EROFS, 5);
  FileHandle h = -1;
  EXPECT_EQ(fake.create("x.dat", h), 18);
  EXPECT_EQ(criticalCalls.size(), 3u);
  EXPECT_EQ(fake.calls(Sys::Tmpfile), 3);
}

TEST_F(FilesTest, IgnoreIsNotHonouredAndWithoutAHandlerTheCallFails) {
  // Answer 0 is Ignore, which the handler is told it may not give (canIgnore is 0). It ends as
  // Fail does, with code 18.
  answers = {0};
  fake.failCall(Sys::Tmpfile, EROFS);
  FileHandle h = -1;
  EXPECT_EQ(fake.create("x.dat", h), 18);
  installCriticalErrorHandler(nullptr);
  fake.failCall(Sys::Tmpfile, EIO);
  EXPECT_EQ(fake.create("x.dat", h), 28);
  // The count stays at 1 because the second create had no handler to ask. It fails with 28, the
  // code for EIO on a write.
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
  // The failed flush asks the handler, answer 2 runs the abort handler, and its exception leaves
  // through close. The flush comes before the new file gets its name, so the old contents still
  // stand.
  EXPECT_THROW(fake.close(h), AbortCalled);
  EXPECT_EQ(readWholeFile("f.dat"), "contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
}

// One read into 64 bytes is enough for the short texts used here; a longer file would come back
// cut off.
std::string readThrough(Files& fs, const char* name) {
  FileHandle h = -1;
  if (fs.openRead(name, h) != 0) return "<cannot open>";
  char buf[64];
  std::size_t got = 0;
  fs.read(h, buf, sizeof buf, got);
  fs.close(h);
  return std::string(buf, got);
}

bool isLink(const char* name) {
  struct stat st {};
  // A stat would follow the link and report its target, so the answer would be false for every
  // working link.
  return ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(FilesTest, ALinkIsReadThroughAndItsTargetReplacedInItsOwnDirectory) {
  ASSERT_EQ(::mkdir("dotfiles", 0700), 0);
  ASSERT_EQ(::mkdir("work", 0700), 0);
  // Relative link texts count from the directory that holds the link. From work/,
  // "../dotfiles/a.cnf" is dotfiles/a.cnf; taken from the test directory it would point outside
  // it.
  struct Case {
    const char* what;
    const char* link;    // in work/
    const char* target;  // what the save must change (from the test directory)
    const char* second;  // a further link: name -> link text, or nullptr
    const char* secondTo;
    bool targetExists;
  } cases[] = {
      {"relative link", "../dotfiles/a.cnf", "dotfiles/a.cnf", nullptr, nullptr, true},
      {"absolute link", nullptr, "dotfiles/b.cnf", nullptr, nullptr, true},
      {"link to a link", "../dotfiles/c-link", "dotfiles/c.cnf", "dotfiles/c-link", "c.cnf", true},
      {"link to nothing: the target is made", "../dotfiles/d.cnf", "dotfiles/d.cnf", nullptr, nullptr, false},
  };
  for (bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? " / named" : " / unnamed"));
      ::unlink("work/neb.cnf");
      ::unlink(c.target);
      // An absolute link can only be built here, because the path of the temporary directory is
      // not known before the test runs.
      std::string link = c.link != nullptr ? c.link : dir.path() + "/" + c.target;
      // The old link has to be removed first, since symlink refuses a name that exists and each
      // case runs twice over the same paths.
      ASSERT_EQ(::symlink(link.c_str(), "work/neb.cnf"), 0);
      if (c.second != nullptr) {
        ::unlink(c.second);
        ASSERT_EQ(::symlink(c.secondTo, c.second), 0);
      }
      if (c.targetExists) writeWholeFile(c.target, "old order", 0640);
      FakeFiles fs;
      if (named) fs.failCall(Sys::Tmpfile, EOPNOTSUPP);
      EXPECT_EQ(readThrough(fs, "work/neb.cnf"), c.targetExists ? "old order" : "<cannot open>");
      EXPECT_EQ(replace(fs, "work/neb.cnf", "new order"), 0);
      EXPECT_EQ(readWholeFile(c.target), "new order");
      // Renaming the new file onto the path as given would replace the link itself and leave the
      // target with the old order.
      EXPECT_TRUE(isLink("work/neb.cnf"));
      EXPECT_EQ(readThrough(fs, "work/neb.cnf"), "new order");
      // An existing target keeps its 0640; one made through a dangling link gets the 0600 of any
      // new file.
      EXPECT_EQ(modeOf(c.target), c.targetExists ? 0640u : 0600u);
      if (c.second != nullptr) {
        EXPECT_TRUE(isLink(c.second));
      }
    }
  }
  // A link loop is a path that cannot be found; a link to a missing directory too.
  ASSERT_EQ(::symlink("loop-b", "loop-a"), 0);
  ASSERT_EQ(::symlink("loop-a", "loop-b"), 0);
  EXPECT_EQ(replace(fake, "loop-a", "x"), 3);
  ASSERT_EQ(::symlink("no-such-dir/x.cnf", "lost"), 0);
  // The two dead ends have different codes: the loop gives 3, while the missing directory gives 2,
  // the code for ENOENT.
  EXPECT_EQ(replace(fake, "lost", "x"), 2);
  EXPECT_TRUE(isLink("loop-a"));
  EXPECT_TRUE(isLink("lost"));
}

TEST_F(FilesTest, AnUnnamedReplacementLeavesNoNameUntilItIsInPlace) {
  writeWholeFile("f.dat", "old", 0644);
  FileHandle h = -1;
  ASSERT_EQ(fake.create("f.dat", h), 0);
  // A call to Mkstemp means that create has fallen back to a named file, and then there is nothing
  // to test here.
  if (fake.calls(Sys::Mkstemp) != 0) GTEST_SKIP() << "this file system has no unnamed files";
  std::size_t done = 0;
  ASSERT_EQ(fake.write(h, "new", 3, done), 0);
  // The new data is already written, yet only the old name is in the directory. If the process
  // died now, no stray file would be left.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
  EXPECT_EQ(fake.close(h), 0);
  EXPECT_EQ(readWholeFile("f.dat"), "new");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
  EXPECT_EQ(fake.calls(Sys::Linkat), 1);
}

TEST_F(FilesTest, AnUnnamedFileThatCannotBeLinkedIsSavedThroughANamedCopy) {
  // No /proc (ENOENT), and AT_EMPTY_PATH refused to a user without
  // CAP_DAC_READ_SEARCH (ENOENT or EPERM): the save still happens, through a
  // named copy; a failure of that copy keeps the old file and leaves nothing.
  struct Case {
    const char* what;
    int linkErr;
    Sys copyFault;
    int copyErr;
    DosError expected;
  } cases[] = {
      {"no /proc, no capability", ENOENT, Sys::Ftruncate, 0, 0},
      {"AT_EMPTY_PATH not permitted", EPERM, Sys::Ftruncate, 0, 0},
      {"copy cannot be created", ENOENT, Sys::Mkstemp, ENOSPC, 28},
      {"unnamed file cannot be read back", ENOENT, Sys::Read, EBADF, 6},
      {"copy does not fit", ENOENT, Sys::Write, ENOSPC, 28},
      {"copy cannot be flushed", ENOENT, Sys::Fsync, EDQUOT, 28},
      {"copy cannot be renamed", ENOENT, Sys::Rename, EXDEV, 16},
  };
  std::string order(20000, 'o');  // more than one buffer of the copy
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeWholeFile("order.dat", "the old order", 0640);
    FakeFiles fs;
    // Two failures are armed because there are two ways to name the unnamed file, through /proc
    // and with AT_EMPTY_PATH. Both must fail before the named copy is tried.
    fs.failCall(Sys::Linkat, c.linkErr, 2);
    FileHandle h = -1;
    ASSERT_EQ(fs.create("order.dat", h), 0);
    if (fs.calls(Sys::Mkstemp) != 0) GTEST_SKIP() << "this file system has no unnamed files";
    std::size_t done = 0;
    ASSERT_EQ(fs.write(h, order.data(), order.size(), done), 0);
    // A copyErr of 0 arms nothing, so Ftruncate in those rows only fills the field. The failure is
    // armed after the write above, so that Sys::Write hits the copy and not the first write. For
    // Fsync one call is let through first: that is the flush of the unnamed file, and the second
    // one flushes the copy.
    if (c.copyErr != 0) fs.failCall(c.copyFault, c.copyErr, 1, c.copyFault == Sys::Fsync ? 1 : 0);
    EXPECT_EQ(fs.close(h), c.expected);
    EXPECT_EQ(readWholeFile("order.dat"), c.expected == 0 ? order : "the old order");
    EXPECT_EQ(modeOf("order.dat"), 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"order.dat"});
  }
}

TEST_F(FilesTest, ADirectoryThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  struct Case {
    const char* what;
    bool tmpfileUnsupported;
    // The longer old text shows that the file is cut to its new length; otherwise its tail would
    // remain after "new order".
    std::string old;
  } cases[] = {
      {"unnamed refused", false, "a much longer old order than the new one"},
      {"named refused", true, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeWholeFile("f.dat", c.old, 0640);
    struct stat before {};
    ASSERT_EQ(::stat("f.dat", &before), 0);
    FakeFiles fs;
    if (c.tmpfileUnsupported) {
      fs.failCall(Sys::Tmpfile, EOPNOTSUPP);
      fs.failCall(Sys::Mkstemp, EACCES);
    } else {
      fs.failCall(Sys::Tmpfile, EACCES);
    }
    EXPECT_EQ(replace(fs, "f.dat", "new order"), 0);
    EXPECT_EQ(readWholeFile("f.dat"), "new order");
    struct stat after {};
    ASSERT_EQ(::stat("f.dat", &after), 0);
    // Replacing by rename would bring in another inode, so an equal number proves that the file
    // itself was written.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(fs.calls(Sys::Ftruncate), 1);
    EXPECT_EQ(fs.calls(Sys::Fsync), 1) << "the file is flushed; the directory did not change";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.dat"});
  }
  // Without a file to rewrite the refusal stands; a flush that fails is reported.
  FakeFiles fs;
  fs.failCall(Sys::Tmpfile, EACCES);
  // EACCES leads to a rewrite only where a file exists. Here it comes out as 5, and no file is
  // made.
  EXPECT_EQ(replace(fs, "missing.dat", "x"), 5);
  EXPECT_TRUE(dir.entries() == std::vector<std::string>{"f.dat"});
  fs.failCall(Sys::Tmpfile, EACCES);
  fs.failCall(Sys::Fsync, ENOSPC);
  EXPECT_EQ(replace(fs, "f.dat", "x"), 28);
}

// The real condition: a directory the user cannot write. Root ignores the
// permission, so as root the case runs in a child that has become nobody.
TEST_F(FilesTest, InPlaceRewriteInARealReadOnlyDirectory) {
  ASSERT_EQ(::mkdir("locked", 0755), 0);
  writeWholeFile("locked/f.dat", "the old order", 0644);
  bool root = ::geteuid() == 0;
  if (root) {
    // The child runs as another user and must be able to pass through the temporary directory to
    // reach "locked".
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown("locked", 65534, 65534), 0);
    ASSERT_EQ(::chown("locked/f.dat", 65534, 65534), 0);
  }
  // This has to come after the file is written. Mode 0555 still allows reading and passing
  // through, but no names can be added or removed.
  ASSERT_EQ(::chmod("locked", 0555), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Exit codes 90 and 91 mean that the condition could not be set up, and the parent
    // turns them into a skip.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    // Nobody may write the directory now: the atomic replace is impossible.
    if (::access("locked", W_OK) == 0) ::_exit(91);
    // The real layer is used here, because the refusal should come from the kernel and not from an
    // armed failure.
    PosixFiles fs;
    ::_exit(replace(fs, "locked/f.dat", "new order") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod("locked", 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 90 || WEXITSTATUS(status) == 91) GTEST_SKIP() << "cannot make the directory read-only";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readWholeFile("locked/f.dat"), "new order");
}

TEST_F(FilesTest, StaleCopiesOfOursAreRemovedAndNothingElse) {
  ASSERT_EQ(::mkdir("real", 0700), 0);
  ASSERT_EQ(::symlink("real/neb.cnf", "neb.cnf"), 0);
  writeWholeFile("real/neb.cnf", "order");
  // A copy's name is a dot, the file's name, another dot and exactly six letters or digits.
  const std::vector<std::string> ours = {".neb.cnf.AbC123", ".neb.cnf.zzzzzz", ".neb.cnf.000000"};
  for (const std::string& name : ours) writeWholeFile("real/" + name, "an old copy");
  // Each name misses by one point: too short or too long an ending (4, 5 or 7 characters), a
  // hyphen, another file's name, no leading dot. The last three have the right form but become a
  // directory, a link and another user's file below.
  const std::vector<std::string> kept = {".neb.cnf.lock",   ".neb.cnf.AbC12",  ".neb.cnf.AbC1234",
                                         ".neb.cnf.Ab-123", ".other.AbC123",   "neb.cnf.AbC123",
                                         ".neb.cnf.Dir123", ".neb.cnf.Lnk123", ".neb.cnf.Oth123"};
  for (const std::string& name : kept) writeWholeFile("real/" + name, "not ours to remove");
  ::unlink("real/.neb.cnf.Dir123");
  ASSERT_EQ(::mkdir("real/.neb.cnf.Dir123", 0700), 0);
  ::unlink("real/.neb.cnf.Lnk123");
  ASSERT_EQ(::symlink("neb.cnf", "real/.neb.cnf.Lnk123"), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("real/.neb.cnf.Oth123", 1234, 1234), 0);  // another user's
  } else {
    ::unlink("real/.neb.cnf.Oth123");
  }
  writeWholeFile(".neb.cnf.AbC123", "beside the link, not beside the file");

  removeStaleCopies("neb.cnf");

  std::vector<std::string> expected = kept;
  // Without root the file cannot be given to another user, so it was removed above and is not
  // expected either.
  if (!root) expected.erase(std::find(expected.begin(), expected.end(), ".neb.cnf.Oth123"));
  expected.push_back("neb.cnf");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/real")) {
    left.push_back(e.path().filename().string());
  }
  // A directory iterator promises no order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(readWholeFile(".neb.cnf.AbC123"), "beside the link, not beside the file");
}

TEST_F(FilesTest, TheDirectoryLockIsOneProcessAtATimeAndEndsWithIt) {
  ASSERT_EQ(::mkdir("shared", 0700), 0);
  ASSERT_EQ(::symlink("shared/neb.cnf", "link.cnf"), 0);
  // The first pipe tells the parent that the lock has been tried. Nothing is written to the
  // second, so the holder waits in its read until it is killed.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::string directory;
    // The file neb.cnf is not created in this test, so the lock has to work from the directory
    // alone.
    char taken = lockFileDirectory("shared/neb.cnf", directory) == FileLock::Taken ? 'y' : 'n';
    (void)!::write(ready[1], &taken, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  // Through the link it is the same directory, named in full.
  std::string directory;
  EXPECT_EQ(lockFileDirectory("link.cnf", directory), FileLock::InUse);
  EXPECT_EQ(directory, std::filesystem::canonical(dir.path() + "/shared").string());
  // The holder dies without letting go: the kernel releases the lock.
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // The waitpid before this matters: kill only sends the signal, and the lock is free once the
  // holder has really ended.
  EXPECT_EQ(lockFileDirectory("link.cnf", directory), FileLock::Taken);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(FilesTest, TheGlobalFileLayerIsTheRealOneUnlessReplaced) {
  setFiles(&fake);
  EXPECT_EQ(&files(), &fake);
  // The layer keeps a pointer to the fake, which ends with this test, so the pointer has to be
  // reset before then.
  setFiles(nullptr);
  EXPECT_NE(&files(), &fake);
  writeWholeFile("g.dat", "x");
  EXPECT_EQ(files().findNormalFile("g.dat"), 0);
}

}  // namespace
