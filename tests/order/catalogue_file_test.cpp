/*
 * Checks that importing the catalogue file fills the leading order lines and deletes the file, and
 * what is left of order and file when a step fails. The fixture first marks the order lines with
 * known values, so a test can tell imported lines from untouched ones. Files are real ones in a
 * temporary directory; FakeFiles is put in where a system call has to fail, and a fatal error is
 * recorded and thrown as an exception. The last two tests need no files and check how raw bytes
 * are cut into lines.
 */
#include "order/catalogue_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "order_test_support.h"
#include "runtime/fatal.h"

namespace {

using Sys = FakeFiles::Sys;

struct Imported {
  std::string isbn;
  std::string title;
};

std::vector<std::uint16_t> fatalCodes;
struct FatalRaised {};
// Throwing leaves importCatalogueFile at the point where a real run would end, so the test can go
// on to check the order and the directory. Returning would hand control back to the code that
// raised the error.
void recordingFatal(std::uint16_t code) {
  fatalCodes.push_back(code);
  throw FatalRaised{};
}

class CatalogueTest : public OrderFilesTest {
 protected:
  void SetUp() override {
    OrderFilesTest::SetUp();
    fatalCodes.clear();
    installFatalErrorHandler(recordingFatal);
    // An import sets qty to 0, so a 7 proves that a line was not touched. The base SetUp clears
    // the order and therefore has to run before this loop.
    for (auto& line : order.lines) {
      line.isbn.assign("KEEP-ISBN");
      line.title.assign("keep title");
      line.qty = 7;
    }
  }
  // The first lines are the imported ones, qty 0; the rest keep what they held.
  void expectLines(const std::vector<Imported>& imported) {
    for (std::size_t i = 0; i < order.lines.size(); ++i) {
      const OrderLine& line = order.lines[i];
      if (i < imported.size()) {
        EXPECT_EQ(line.isbn.view(), imported[i].isbn) << "line " << i + 1;
        EXPECT_EQ(line.title.view(), imported[i].title) << "line " << i + 1;
        EXPECT_EQ(line.qty, 0) << "line " << i + 1;
      } else {
        EXPECT_EQ(line.isbn.view(), "KEEP-ISBN") << "line " << i + 1;
        EXPECT_EQ(line.title.view(), "keep title") << "line " << i + 1;
        EXPECT_EQ(line.qty, 7) << "line " << i + 1;
      }
    }
  }
};

// 300 characters, each telling where it stands.
std::string numbered(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + i % 90));
  return s;
}

TEST_F(CatalogueTest, LinesFillTheFirstOrderLinesAndTheFileIsDeleted) {
  const std::string s300 = numbered(300);
  // Fields sit at fixed positions counted from 0: character 0 is skipped, 1 to 10 are the isbn, 11
  // to 13 are skipped, 14 to 37 are the title. Quotes get no special treatment, so the one closing
  // "Ten Chars!" lands at 24 and becomes part of the title. In X0123456789ABCDEF the letters ABC
  // are skipped and DEF is the title.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Imported> lines;
  } cases[] = {
      {"quoted layout, long and short title",
       "\"0123456789\",\"A Title Of Exactly 30 Chars!!\"\r\n\"9876543210\",\"Ten Chars!\"\r\n",
       {{"0123456789", "A Title Of Exactly 30 Ch"}, {"9876543210", "Ten Chars!\""}}},
      {"empty file", "", {}},
      {"last line without CR",
       "\"1111111111\",\"First\"\r\"2222222222\",\"Last\"",
       {{"1111111111", "First\""}, {"2222222222", "Last\""}}},
      {"CR followed by several LFs ends one line",
       "x1234567890yyyTitle\r\n\n\n\rz0987654321",
       {{"1234567890", "Title"}, {"", ""}, {"0987654321", ""}}},
      {"LF-only line ends",
       "x1234567890yyyTitle\nz0987654321\n\nw5555555555",
       {{"1234567890", "Title"}, {"0987654321", ""}, {"", ""}, {"5555555555", ""}}},
      {"255 characters then CR gives an empty line after",
       numbered(255) + "\r" + "q0000000001",
       {{s300.substr(1, 10), s300.substr(14, 24)}, {"", ""}, {"0000000001", ""}}},
      {"Ctrl-Z ends the file",
       "a1111111111bbbOne\r\x1a"
       "a2222222222bbbTwo\r",
       {{"1111111111", "One"}}},
      {"Ctrl-Z inside a line ends it and the file",
       "a1111111111bbbOne\x1a"
       "more\r",
       {{"1111111111", "One"}}},
      {"short lines give short fields",
       "X\rX12345\rX0123456789ABCDEF\r",
       {{"", ""}, {"12345", ""}, {"0123456789", "DEF"}}},
      {"an empty line is an order line", "\r\r", {{"", ""}, {"", ""}}},
      {"blanks are neither added nor removed", "   12345678     Title   \r", {{"  12345678", "  Title   "}}},
      {"columns from 39 on are ignored",
       "#0123456789###" + std::string(24, 'T') + "IGNORED\r",
       {{"0123456789", std::string(24, 'T')}}},
      {"a NUL ends a field",
       std::string("X01234\0"
                   "6789abcTitle\0xyz\r",
                   22),
       {{"01234", "Title"}}},
      {"sixth and later lines are dropped",
       "a1000000001bbbL1\ra1000000002bbbL2\ra1000000003bbbL3\ra1000000004bbbL4\ra1000000005bbbL5\r"
       "a1000000006bbbL6\ra1000000007bbbL7\r",
       {{"1000000001", "L1"}, {"1000000002", "L2"}, {"1000000003", "L3"}, {"1000000004", "L4"}, {"1000000005", "L5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the marker values back, since the case before may have overwritten up to five lines.
    // The directory is not renewed; it is empty because the import deleted its file.
    SetUp();
    writeWholeFile(kCatalogueFileName, c.bytes);
    expectAlerts({}, importCatalogueFile);
    expectLines(c.lines);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(fatalCodes.empty());
  }
}

TEST_F(CatalogueTest, LinesAcrossReadChunksAreWhole) {
  // Lines of 250 characters: every chunk the reader takes ends inside a line.
  std::string bytes;
  // A line has 1 + 10 + 3 + 236 = 250 characters, below the 255 at which it would be cut. It
  // repeats its own digit, so bytes joined to the wrong line show up in the fields.
  for (char id = '1'; id <= '5'; ++id) bytes += "#" + std::string(10, id) + "###" + std::string(236, id) + "\r\n";
  writeWholeFile(kCatalogueFileName, bytes);
  importCatalogueFile();
  for (std::size_t i = 0; i < 5; ++i) {
    char id = static_cast<char>('1' + i);
    EXPECT_EQ(order.lines[i].isbn.view(), std::string(10, id));
    EXPECT_EQ(order.lines[i].title.view(), std::string(24, id));
  }
}

// A directory and a symbolic link are treated like a missing file, even though the link leads to a
// readable file with a valid line. Neither the link nor its target is deleted.
TEST_F(CatalogueTest, NoFileOrOneThatIsNotNormalChangesNothing) {
  importCatalogueFile();
  expectLines({});
  ASSERT_EQ(::mkdir(kCatalogueFileName, 0755), 0);
  importCatalogueFile();
  expectLines({});
  ASSERT_EQ(::rmdir(kCatalogueFileName), 0);
  writeWholeFile("real.dat", "a1234567890bbbTitle\r");
  ASSERT_EQ(::symlink("real.dat", kCatalogueFileName), 0);
  importCatalogueFile();
  expectLines({});
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"nebcat.dat", "real.dat"}));
  EXPECT_TRUE(fatalCodes.empty());
}

TEST_F(CatalogueTest, FileThatCannotBeOpenedIsLeftAlone) {
  FakeFiles fake;
  setFiles(&fake);
  fake.failCall(Sys::Open, EMFILE);
  writeWholeFile(kCatalogueFileName, "a1234567890bbbTitle\r");
  importCatalogueFile();
  expectLines({});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kCatalogueFileName});
  EXPECT_TRUE(fatalCodes.empty());
}

// The lines are taken over before the deletion, so the order is filled although the run ends.
// Unlinking depends on the directory's permissions, not the file's, so the program itself has to
// notice the 0444.
TEST_F(CatalogueTest, ReadOnlyFileIsImportedThenEndsTheRunWithAccessDenied) {
  writeWholeFile(kCatalogueFileName, "a1234567890bbbTitle\r", 0444);
  EXPECT_THROW(importCatalogueFile(), FatalRaised);
  EXPECT_EQ(fatalCodes, std::vector<std::uint16_t>{5});
  expectLines({{"1234567890", "Title"}});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kCatalogueFileName});
}

TEST_F(CatalogueTest, SystemFailuresEndTheRunWithTheirCode) {
  struct Case {
    const char* what;
    Sys sys;
    int err;
    std::uint16_t code;
  } cases[] = {
      {"read error", Sys::Read, EIO, 29},
      {"bad handle on read", Sys::Read, EBADF, 6},
      {"delete refused", Sys::Unlink, EBUSY, 31},
      {"directory not writable", Sys::Unlink, EACCES, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fatalCodes.clear();
    // Each case raises a fatal error within the same test, so the state that TearDown resets
    // between tests must be reset here too.
    resetFatalErrorState();
    writeWholeFile(kCatalogueFileName, "a1234567890bbbTitle\r");
    FakeFiles fake;
    setFiles(&fake);
    fake.failCall(c.sys, c.err);
    EXPECT_THROW(importCatalogueFile(), FatalRaised);
    EXPECT_EQ(fatalCodes, std::vector<std::uint16_t>{c.code});
    // The file that ended the run stays where it is.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kCatalogueFileName});
    setFiles(nullptr);
  }
}

// A line ends at a CR, an LF, a Ctrl-Z or after 255 characters. The length limit closes the line
// at once, so a CR or LF coming next closes a further, empty line. In the case of the dropped LF,
// that LF and the 254 x's make up the 255, and yz starts a new line.
TEST(CatalogueLines, LineEndsOfEveryKind) {
  const std::string x254(254, 'x');
  const std::string x255(255, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR", "one\rtwo\r\rfour", {"one", "two", "", "four"}},
      {"CR LF", "one\r\ntwo\r\n\r\nfour\r\n", {"one", "two", "", "four"}},
      {"LF", "one\ntwo\n\nfour\n", {"one", "two", "", "four"}},
      {"mixed", "one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
      {"CR then several LFs is one line end", "one\r\n\n\ntwo", {"one", "two"}},
      {"LF then CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"LF-only file keeps its lines", "a\nb\nc\nd\ne\nf\n", {"a", "b", "c", "d", "e", "f"}},
      // An LF that ends a line is not a character of it; LFs dropped after a CR
      // still count toward the 255, as they always did.
      {"LF right after 254 characters", x254 + "\nnext", {x254, "next"}},
      {"LF right after 255 characters", x255 + "\nnext", {x255, "", "next"}},
      {"CR right after 255 characters", x255 + "\rnext", {x255, "", "next"}},
      {"dropped LF after CR counts", "a\r\n" + x254 + "yz", {"a", x254, "yz"}},
      {"LF at the very end adds no line", "last\n", {"last"}},
      {"Ctrl-Z ends an LF file", "one\ntwo\x1athree\n", {"one", "two"}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(catalogueLines(bytes), c.lines) << c.what;
  }
}

TEST(CatalogueLines, FeedingInPiecesGivesTheSameLines) {
  // Gives seven lines: a, bb, an empty one from the CR after the LF, the 600 x's cut into 255, 255
  // and 90, and last.
  const std::string text = "a\r\nbb\n\r" + std::string(600, 'x') + "\rlast";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::vector<std::string> whole = catalogueLines(bytes);
  ASSERT_EQ(whole.size(), 7u);
  EXPECT_EQ(whole[0], "a");
  EXPECT_EQ(whole[1], "bb");
  EXPECT_EQ(whole[2], "");
  EXPECT_EQ(whole[3], std::string(255, 'x'));
  EXPECT_EQ(whole[5], std::string(90, 'x'));
  EXPECT_EQ(whole[6], "last");
  std::vector<std::string> pieces;
  CatalogueLineReader reader;
  auto sink = [&](std::string_view line) { pieces.emplace_back(line); };
  // Single bytes separate CR from LF and split the long run everywhere, so the reader must carry
  // its state between calls. finish hands over the last line, which has no line end.
  for (std::uint8_t b : bytes) reader.feed({&b, 1}, sink);
  reader.finish(sink);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
