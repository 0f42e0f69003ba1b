/*
 * Checks the order file from its byte layout up to its behaviour when the system fails. One sample
 * record with distinct field values is encoded and compared with a table of offsets; the other
 * file tests then use those encoded bytes as the expected content on disk. Reads and saves go
 * through the global order and run inside expectAlerts, which also checks the alerts shown.
 * Failures come from FakeFiles or from odd directory entries, and the tests check both the order
 * in memory and what is left in the directory.
 */
#include "order/order_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "order_test_support.h"

namespace {

using Sys = FakeFiles::Sys;

const std::string kReadAlert = "Error reading disk file: neb20.cnf";
const std::string kOpenAlert = "Error opening disk file: neb20.cnf";
const std::string kWriteAlert = "Error writing data to file: neb20.cnf";

// text must not be longer than width: the subtraction is unsigned, so a longer text would ask for
// a huge number of NULs instead of none.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), '\0'); }
std::string bytesOf(const OrderFileBytes& b) { return {b.begin(), b.end()}; }
std::string full(char c, std::size_t n) { return std::string(n, c); }

// A record with a different value in every field: full-width texts (no
// terminator) and shorter ones, numbers with both bytes set.
OrderRecord sampleRecord() {
  OrderRecord r;
  r.setup.comPort = 0x1234;
  r.setup.baudChoice = 2;
  r.setup.accessCode.assign("9871");
  r.setup.dialMode = -2;
  r.soldTo.name.assign("Sold Name");
  r.soldTo.address1.assign(full('A', 30));
  r.soldTo.address2.assign("");
  r.soldTo.cityStZip.assign("Springfield IL 62701");
  r.soldTo.phone.assign("217-555-0101");
  r.shipTo.name.assign("Ship Name");
  r.shipTo.address1.assign("1 Ship St");
  r.shipTo.address2.assign(full('b', 29));
  r.shipTo.cityStZip.assign("Shelbyville");
  r.shipTo.phone.assign("312-555-0199");
  r.payment.shipVia = 3;
  r.payment.paymentMethod = 0x0201;
  r.payment.cards[0].cardNumber.assign("5555444433332222");
  r.payment.cards[0].cardExpiry.assign("12/29");
  r.payment.cards[0].cardHolder.assign("Card Holder One");
  r.payment.cards[1].cardNumber.assign(full('4', 24));
  r.payment.cards[1].cardExpiry.assign("01/3");
  r.payment.cards[1].cardHolder.assign(full('V', 30));
  for (int n = 0; n < 5; ++n) {
    auto& line = r.lines[static_cast<std::size_t>(n)];
    line.isbn.assign(n == 0 ? full('7', 13) : std::string("ISBN-") + static_cast<char>('1' + n));
    line.title.assign(n == 4 ? full('T', 24) : std::string("Title ") + static_cast<char>('1' + n));
    // The high byte is n + 1 and the low byte n + 10, so swapped bytes or swapped lines are
    // noticed. The first line gets 0x010A and the last 0x050E.
    line.qty = static_cast<std::int16_t>(0x0100 * (n + 1) + n + 10);
  }
  r.ackNumber.assign("ACK123456789");
  r.transmitSeq = 99;
  return r;
}

using OrderFileTest = OrderFilesTest;

TEST_F(OrderFileTest, EncodesEveryFieldAtItsOffset) {
  struct Expect {
    std::size_t offset;
    std::string bytes;
  };
  // Numbers are stored low byte first, so 0x1234 becomes 34 12 and -2 becomes FE FF. Name and
  // address texts hold 30 characters but take 32 bytes. The strings with \x00 give their length,
  // because a plain literal would stop at the NUL.
  std::vector<Expect> table = {
      {0, std::string("\x34\x12", 2)},
      {2, std::string("\x02\x00", 2)},
      {4, "9871"},
      {8, std::string("\xFE\xFF", 2)},
      {10, padded("Sold Name", 32)},
      {42, padded(full('A', 30), 32)},
      {74, padded("", 32)},
      {106, padded("Springfield IL 62701", 32)},
      {138, padded("217-555-0101", 32)},
      {170, padded("Ship Name", 32)},
      {202, padded("1 Ship St", 32)},
      {234, padded(full('b', 29), 32)},
      {266, padded("Shelbyville", 32)},
      {298, padded("312-555-0199", 32)},
      {330, std::string("\x03\x00", 2)},
      {332, std::string("\x01\x02", 2)},
      {334, padded("5555444433332222", 24)},
      {358, "12/29"},
      {363, padded("Card Holder One", 32)},
      {395, full('4', 24)},
      {419, padded("01/3", 5)},
      {424, padded(full('V', 30), 32)},
  };
  for (int n = 1; n <= 5; ++n) {
    // A line takes 13 + 24 + 2 = 39 bytes, so the five lines run from 456 to 651, where the
    // acknowledgement number starts. n counts from 1 here and from 0 in sampleRecord, hence n + 9
    // for the low byte of qty.
    std::size_t base = 456 + 39 * static_cast<std::size_t>(n - 1);
    char digit = static_cast<char>('0' + n);
    table.push_back({base, n == 1 ? full('7', 13) : padded(std::string("ISBN-") + digit, 13)});
    table.push_back({base + 13, n == 5 ? full('T', 24) : padded(std::string("Title ") + digit, 24)});
    table.push_back({base + 37, std::string{static_cast<char>(n + 9), static_cast<char>(n)}});
  }
  table.push_back({651, "ACK123456789"});
  table.push_back({663, std::string("\x63\x00", 2)});

  std::string bytes = bytesOf(encodeOrderRecord(sampleRecord()));
  ASSERT_EQ(bytes.size(), kOrderFileSize);
  std::size_t next = 0;
  for (const Expect& e : table) {
    // Each field must start where the one before it ended. Together with the check after the loop
    // this proves that the table covers the whole record, so no byte goes unchecked.
    ASSERT_EQ(e.offset, next) << "the table covers the file without gaps";
    EXPECT_EQ(bytes.substr(e.offset, e.bytes.size()), e.bytes) << "field at offset " << e.offset;
    next = e.offset + e.bytes.size();
  }
  EXPECT_EQ(next, kOrderFileSize);
}

TEST_F(OrderFileTest, WrittenFileReadsBackIdenticallyAndIsForTheOwnerOnly) {
  // With no mask in force, the mode 0600 checked below can only come from the writer itself. Under
  // a usual mask a file created with wider rights might pass as well.
  mode_t oldMask = ::umask(0);
  order = sampleRecord();
  expectAlerts({}, writeOrderFile);
  ::umask(oldMask);
  std::string onDisk = readWholeFile(kOrderFileName);
  EXPECT_EQ(onDisk, bytesOf(encodeOrderRecord(sampleRecord())));
  struct stat st {};
  ASSERT_EQ(::stat(kOrderFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kOrderFileName});

  clearOrder(order);
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(bytesOf(encodeOrderRecord(order)), onDisk);
  EXPECT_EQ(order.payment.cards[1].cardHolder.view(), full('V', 30));
  EXPECT_EQ(order.setup.dialMode, -2);
  EXPECT_EQ(order.lines[4].qty, 0x050E);
}

TEST_F(OrderFileTest, NoFileGivesTheDefaultsWithoutAnAlert) {
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(order.setup.comPort, 1);
  EXPECT_EQ(order.setup.baudChoice, 1);
  EXPECT_EQ(order.setup.dialMode, 1);
  EXPECT_EQ(order.setup.accessCode.view(), "    ");
  EXPECT_EQ(order.soldTo.phone.view(), full(' ', 30));
  EXPECT_EQ(order.payment.paymentMethod, 1);
  EXPECT_EQ(order.payment.cards[1].cardNumber.view(), full(' ', 24));
  EXPECT_EQ(order.lines[4].title.view(), full(' ', 24));
  EXPECT_EQ(order.lines[4].qty, 0);
  EXPECT_EQ(order.ackNumber.view(), full(' ', 12));
  EXPECT_EQ(order.transmitSeq, 0);
}

TEST_F(OrderFileTest, EmptyFileAlertsAndLeavesEmptyTextsAndZeros) {
  // Starts from the defaults instead of the cleared order of SetUp, so the zeros found afterwards
  // are the work of the read.
  setOrderDefaults(order);
  writeWholeFile(kOrderFileName, "");
  expectAlerts({kReadAlert}, readOrderFile);
  EXPECT_EQ(bytesOf(encodeOrderRecord(order)), std::string(kOrderFileSize, '\0'));
  EXPECT_EQ(order.setup.comPort, 0);
  EXPECT_EQ(order.soldTo.name.size(), 0u);
  EXPECT_EQ(order.ackNumber.size(), 0u);
}

TEST_F(OrderFileTest, FileCutShortKeepsWhatArrivedAndTheRestStaysEmpty) {
  const std::string whole = bytesOf(encodeOrderRecord(sampleRecord()));
  // The cuts fall inside fields of each kind and on field borders. 1, 3, 9, 494 and 664 split a
  // number between its two bytes; 5, 20, 41, 52, 360 and 500 end inside a text; 334 and 456 lie
  // exactly before the first card and the first order line. For 494: the first line starts at 456
  // and its qty at 456 + 37 = 493, so only the low byte arrives.
  for (std::size_t cut : {1u, 3u, 5u, 9u, 20u, 41u, 52u, 334u, 360u, 456u, 494u, 500u, 664u}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    setOrderDefaults(order);
    writeWholeFile(kOrderFileName, whole.substr(0, cut));
    expectAlerts({kReadAlert}, readOrderFile);
    // Every byte that arrived is in place; every later one is empty or 0.
    EXPECT_EQ(bytesOf(encodeOrderRecord(order)), whole.substr(0, cut) + std::string(kOrderFileSize - cut, '\0'));
  }
  // A number cut after its first byte keeps that byte; a text keeps the
  // characters that arrived.
  writeWholeFile(kOrderFileName, whole.substr(0, 1));
  expectAlerts({kReadAlert}, readOrderFile);
  // The low byte of 0x1234 comes first in the file, so the single byte that arrived gives 0x34 and
  // the high byte stays 0.
  EXPECT_EQ(order.setup.comPort, 0x34);
  writeWholeFile(kOrderFileName, whole.substr(0, 52));
  expectAlerts({kReadAlert}, readOrderFile);
  // address1 starts at offset 42, so a file of 52 bytes holds 10 of its 30 characters.
  EXPECT_EQ(order.soldTo.address1.view(), full('A', 10));
  EXPECT_EQ(order.soldTo.address2.size(), 0u);
  EXPECT_EQ(order.payment.shipVia, 0);
}

TEST_F(OrderFileTest, LongerFileIsReadWithoutAnAlertAndTheExtraIsDroppedOnWrite) {
  const std::string whole = bytesOf(encodeOrderRecord(sampleRecord()));
  writeWholeFile(kOrderFileName, whole + "extra bytes after the record");
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(bytesOf(encodeOrderRecord(order)), whole);
  expectAlerts({}, writeOrderFile);
  EXPECT_EQ(readWholeFile(kOrderFileName), whole);
}

TEST_F(OrderFileTest, BytesAfterALinesThirtiethAreIgnored) {
  std::string whole = bytesOf(encodeOrderRecord(sampleRecord()));
  // address1 of soldTo fills its 30 bytes; bytes 31 and 32 take odd values.
  for (int filler : {0x00, 0x20, 0x7F, 0xFF}) {
    // The text at 42 has its 30 characters in bytes 42 to 71, which leaves 72 and 73 as filler;
    // byte 41 is the last filler byte of the name. None of them may lengthen a text or reach
    // address2, which starts at 74.
    whole[42 + 30] = static_cast<char>(filler);
    whole[42 + 31] = static_cast<char>(filler);
    whole[10 + 31] = static_cast<char>(filler);
    writeWholeFile(kOrderFileName, whole);
    expectAlerts({}, readOrderFile);
    EXPECT_EQ(order.soldTo.address1.view(), full('A', 30)) << filler;
    EXPECT_EQ(order.soldTo.name.view(), "Sold Name") << filler;
    EXPECT_EQ(order.soldTo.address2.size(), 0u);
  }
}

// A save ends in a rename, which asks for rights on the directory and not on the file it replaces.
// The read-only mode therefore has to be noticed before that, and it is reported as a failure to
// open.
TEST_F(OrderFileTest, ReadOnlyFileIsNotReplaced) {
  const std::string old = bytesOf(encodeOrderRecord(sampleRecord()));
  writeWholeFile(kOrderFileName, old, 0444);
  setOrderDefaults(order);
  expectAlerts({kOpenAlert}, writeOrderFile);
  EXPECT_EQ(readWholeFile(kOrderFileName), old);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kOrderFileName});
}

TEST_F(OrderFileTest, ReplacedFileKeepsItsMode) {
  writeWholeFile(kOrderFileName, "old", 0640);
  order = sampleRecord();
  expectAlerts({}, writeOrderFile);
  struct stat st {};
  ASSERT_EQ(::stat(kOrderFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kOrderFileSize));
}

TEST_F(OrderFileTest, FailedWriteLeavesTheOldFileWhole) {
  // The new content is written to a separate file and takes the old one's place only by the final
  // rename, so a failure at any of these steps leaves the old bytes alone. A failure to create
  // that file gives the open alert, the later ones the write alert. An err of 0 means that no call
  // is made to fail and diskSpace alone stops the write.
  struct Case {
    const char* what;
    Sys sys;
    int err;
    std::size_t diskSpace;  // 0: unlimited
    const std::string* alert;
  } cases[] = {
      {"disk full mid-record", Sys::Write, 0, 100, &kWriteAlert},
      {"write error", Sys::Write, EFBIG, 0, &kWriteAlert},
      {"flush to disk fails", Sys::Fsync, ENOSPC, 0, &kWriteAlert},
      {"rename fails", Sys::Rename, EBUSY, 0, &kWriteAlert},
      {"cannot create", Sys::Tmpfile, ENOSPC, 0, &kOpenAlert},
  };
  const std::string old = "the previous order file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeWholeFile(kOrderFileName, old, 0600);
    FakeFiles fake;
    setFiles(&fake);
    if (c.err != 0) fake.failCall(c.sys, c.err);
    if (c.diskSpace != 0) fake.setDiskSpace(c.diskSpace);
    order = sampleRecord();
    expectAlerts({*c.alert}, writeOrderFile);
    EXPECT_EQ(readWholeFile(kOrderFileName), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kOrderFileName});
    // The fake is destroyed at the end of this pass, so the file layer must stop using it first.
    setFiles(nullptr);
  }
}

TEST_F(OrderFileTest, EveryFieldIsStillWrittenAfterAFailedWrite) {
  FakeFiles fake;
  setFiles(&fake);
  // The first six fields take 74 bytes. The seventh, 32 bytes wide, gets the remaining 26 and then
  // fails, and each of the 32 fields after it fails once: 6 + 2 + 32 = 40 calls.
  fake.setDiskSpace(100);
  order = sampleRecord();
  expectAlerts({kWriteAlert}, writeOrderFile);
  // 39 fields; the one that meets the full disk takes a short write and a failed one.
  EXPECT_EQ(fake.calls(Sys::Write), 40);
  EXPECT_TRUE(dir.entries().empty());
}

// Entries that are not regular files are read as missing, giving the defaults without an alert.
// Opening a FIFO in the ordinary way would wait for a partner at the other end, so a mistake here
// shows as a test that does not finish. A save replaces the FIFO but cannot replace a directory.
TEST_F(OrderFileTest, OddEntriesNamedLikeTheFileDoNotHang) {
  ASSERT_EQ(::mkdir(kOrderFileName, 0755), 0);
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(order.setup.comPort, 1);
  expectAlerts({kOpenAlert}, writeOrderFile);
  ASSERT_EQ(::rmdir(kOrderFileName), 0);

  ASSERT_EQ(::mkfifo(kOrderFileName, 0600), 0);
  clearOrder(order);
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(order.setup.comPort, 1);
  expectAlerts({}, writeOrderFile);
  EXPECT_EQ(readWholeFile(kOrderFileName).size(), kOrderFileSize);
  ASSERT_EQ(::unlink(kOrderFileName), 0);

  // A link to a FIFO: read as missing, and the save neither blocks nor
  // writes into the FIFO; the FIFO is replaced by the order file.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  ASSERT_EQ(::symlink("pipe", kOrderFileName), 0);
  clearOrder(order);
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(order.setup.comPort, 1);
  expectAlerts({}, writeOrderFile);
  EXPECT_EQ(readWholeFile("pipe").size(), kOrderFileSize);
}

// The save has to replace the file the link points to; a rename onto the link's own name would
// turn the link into a regular file and leave the target with old data.
TEST_F(OrderFileTest, ASymlinkedOrderFileIsReadAndSavedThroughItsLink) {
  ASSERT_EQ(::mkdir("dotfiles", 0700), 0);
  const std::string sample = bytesOf(encodeOrderRecord(sampleRecord()));
  writeWholeFile("dotfiles/neb20.cnf", sample, 0600);
  ASSERT_EQ(::symlink("dotfiles/neb20.cnf", kOrderFileName), 0);
  clearOrder(order);
  expectAlerts({}, readOrderFile);
  EXPECT_EQ(bytesOf(encodeOrderRecord(order)), sample);
  order.transmitSeq = 7;
  order.ackNumber.assign("ACK000000042");
  expectAlerts({}, writeOrderFile);
  const std::string saved = bytesOf(encodeOrderRecord(order));
  // Makes sure the changes show in the bytes; otherwise the next check would also pass if nothing
  // had been saved.
  EXPECT_NE(saved, sample);
  EXPECT_EQ(readWholeFile("dotfiles/neb20.cnf"), saved);
  struct stat st {};
  ASSERT_EQ(::lstat(kOrderFileName, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dotfiles", kOrderFileName}));
}

std::vector<std::uint16_t> criticalCodes;
std::vector<std::uint16_t> criticalAnswers;
// Notes the code it is asked about and gives the next scripted answer, 1 for Retry or 3 for Fail.
// Once the script is used up it answers Fail, so an unexpected extra question cannot lead to
// endless retries.
std::uint16_t scriptedCritical(std::uint16_t errorCode, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                               std::uint16_t, std::uint16_t, std::uint16_t) {
  criticalCodes.push_back(errorCode);
  std::uint16_t a = criticalAnswers.empty() ? 3 : criticalAnswers.front();
  if (!criticalAnswers.empty()) criticalAnswers.erase(criticalAnswers.begin());
  return a;
}

TEST_F(OrderFileTest, DeviceFailuresGoToTheCriticalErrorHandlerFirst) {
  installCriticalErrorHandler(scriptedCritical);
  // code is what the handler must be asked with, and it depends on the direction as well as the
  // error: EIO gives 10 on a write and 11 on a read. The handler is asked before any alert, so a
  // successful Retry shows none and only Fail leads to the alert.
  struct Case {
    const char* what;
    Sys sys;
    int err;
    bool writing;
    std::uint16_t answer;
    std::uint16_t code;
    std::vector<std::string> alerts;
  } cases[] = {
      {"write protected, Retry", Sys::Tmpfile, EROFS, true, 1, 0, {}},
      {"write protected, Fail", Sys::Tmpfile, EROFS, true, 3, 0, {kOpenAlert}},
      {"drive not ready on write, Fail", Sys::Write, ENOMEDIUM, true, 3, 2, {kWriteAlert}},
      {"write fault, Retry", Sys::Write, EIO, true, 1, 10, {}},
      {"read fault, Retry", Sys::Read, EIO, false, 1, 11, {}},
      {"read fault, Fail", Sys::Read, EIO, false, 3, 11, {kReadAlert}},
  };
  const std::string sample = bytesOf(encodeOrderRecord(sampleRecord()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeWholeFile(kOrderFileName, c.writing ? "old" : sample);
    FakeFiles fake;
    setFiles(&fake);
    // Only one call fails, so the operation repeated after Retry succeeds. That is why exactly one
    // code is expected below, whichever answer was given.
    fake.failCall(c.sys, c.err);
    criticalCodes.clear();
    criticalAnswers = {c.answer};
    if (c.writing) {
      order = sampleRecord();
      expectAlerts(c.alerts, writeOrderFile);
      // After a Retry the complete new record must be in place, with nothing missing or doubled
      // from the failed attempt; after a Fail the old content must still be there.
      EXPECT_EQ(readWholeFile(kOrderFileName), c.alerts.empty() ? sample : "old");
    } else {
      clearOrder(order);
      expectAlerts(c.alerts, readOrderFile);
      if (c.alerts.empty()) {
        EXPECT_EQ(bytesOf(encodeOrderRecord(order)), sample);
      }
    }
    EXPECT_EQ(criticalCodes, std::vector<std::uint16_t>{c.code});
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kOrderFileName});
    setFiles(nullptr);
  }
}

// The bytes contain no NUL, so the terminators at data[30] and data[12] must come from the
// decoder. The result is true from 665 bytes on, the full record size, and the 35 bytes beyond it
// in the last case are ignored.
TEST(OrderFileDecode, AnyLengthGivesTerminatedTexts) {
  std::vector<std::uint8_t> bytes(700, 0xEE);
  OrderRecord r;
  for (std::size_t n : {0u, 1u, 31u, 455u, 665u, 700u}) {
    EXPECT_EQ(decodeOrderRecord({bytes.data(), n}, r), n >= kOrderFileSize);
    EXPECT_LE(r.soldTo.name.size(), 30u);
    EXPECT_EQ(r.soldTo.name.data[30], '\0');
    EXPECT_EQ(r.ackNumber.data[12], '\0');
  }
  EXPECT_EQ(r.lines[4].isbn.view(), std::string(13, '\xEE'));
  EXPECT_EQ(r.transmitSeq, static_cast<std::int16_t>(0xEEEE));
}

}  // namespace
