#include <curses.h>
#include <gtest/gtest.h>
#include <term.h>

#include <string>

#include "platform/cell_writer.h"
#include "platform/term_caps.h"

namespace {

// The capability strings of a terminal type, read from its terminfo entry.
TermCaps capsOf(const char* name) {
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(name, 1, &err) != OK) throw std::runtime_error(std::string("no terminfo for ") + name);
  TermCaps caps = TermCaps::fromCurrentTerminal();
  del_curterm(cur_term);
  set_curterm(saved);
  return caps;
}

ScreenImage blankImage(bool cursorVisible = false) {
  ScreenImage img;
  for (Cell& c : img.cells) c = Cell{' ', 0x07};
  img.cursorVisible = cursorVisible;
  return img;
}

void put(ScreenImage& img, int row, int col, const std::string& text, std::uint8_t attr = 0x07) {
  for (std::size_t i = 0; i < text.size(); ++i)
    img.at(row, col + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(text[i]), attr};
}

class CellWriterTest : public testing::Test {
 protected:
  explicit CellWriterTest(const char* term = "xterm-256color", bool utf8 = true) : writer(capsOf(term), utf8) {
    writer.setSize(25, 80);
  }
  std::string render(const ScreenImage& image) {
    std::string out;
    writer.render(image, out);
    return out;
  }
  CellWriter writer;
  ScreenImage img = blankImage();
};

TEST_F(CellWriterTest, FirstImageClearsInItsCommonestAttributeThenNothingUntilAChange) {
  // Cursor off, the pen set from nothing known (reset joined with the two
  // colours), and a clear that leaves every blank drawn.
  EXPECT_EQ(render(img), "\033[?25l\033(B\033[0;37;40m\033[H\033[2J");
  EXPECT_EQ(render(img), "");
  put(img, 5, 10, "X");
  EXPECT_EQ(render(img), "\033[6;11HX");
  EXPECT_EQ(render(img), "");
  // After invalidate everything is sent again.
  writer.invalidate();
  EXPECT_EQ(render(img), "\033[?25l\033(B\033[0;37;40m\033[H\033[2J\033[6;11HX");
}

TEST_F(CellWriterTest, CheapestCursorMotionBetweenChangedCells) {
  render(img);  // cursor at 0,0 after the clear
  struct Step {
    int row, col;
    char ch;
    const char* bytes;
  };
  const Step steps[] = {
      {0, 0, 'A', "A"},             // already there
      {0, 3, 'B', "  B"},           // rewriting two known blanks beats a motion
      {0, 20, 'C', "\033[16CC"},    // forward
      {0, 20, 'D', "\bD"},          // one back
      {0, 1, 'E', "\rAE"},          // carriage return, rewrite 'A'
      {0, 40, 'F', "\033[38CF"},    // forward again
      {0, 5, 'G', "\033[6GG"},      // far back: hpa beats cub
      {5, 0, 'H', "\033[6;1HH"},    // another row: cup
      {5, 79, 'I', "\033[78CI"},    // the last column
      {5, 78, 'J', "\033[6;79HJ"},  // after it the cursor's place is unknown
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ch);
    put(img, s.row, s.col, std::string(1, s.ch));
    EXPECT_EQ(render(img), s.bytes);
  }
}

TEST_F(CellWriterTest, TypingIntoAFieldSendsOnlyTheCharacter) {
  render(img);
  put(img, 5, 10, std::string(30, ' '), 0x70);
  img.cursorVisible = true;
  img.cursorRow = 5;
  img.cursorCol = 10;
  // The field in reverse video (07h to 70h swaps the colours), the cursor
  // brought back to its start and shown.
  EXPECT_EQ(render(img), "\033[6;11H\033[7m\033[30X\033[?12l\033[?25h");
  for (int i = 0; i < 5; ++i) {
    img.at(5, 10 + i) = Cell{static_cast<std::uint8_t>('a' + i), 0x70};
    img.cursorCol = 11 + i;
    EXPECT_EQ(render(img), std::string(1, static_cast<char>('a' + i)));
  }
  // Backspace over the last one: back, blank, back.
  img.at(5, 14) = Cell{' ', 0x70};
  img.cursorCol = 14;
  EXPECT_EQ(render(img), "\b \b");
}

TEST_F(CellWriterTest, AttributeChangesOnlyWhereTheAttributeChanges) {
  render(img);
  put(img, 2, 0, "ab", 0x70);
  put(img, 2, 2, "cd", 0x07);
  put(img, 2, 4, "ef", 0x0F);  // bright white: colour 15
  put(img, 2, 6, "gh", 0x1E);  // yellow on blue
  put(img, 2, 8, "ij", 0x9E);  // blink bit: shown as 1Eh
  EXPECT_EQ(render(img), "\033[3;1H\033[7mab\033[27mcd\033[97mef\033[93;44mghij");
  EXPECT_EQ(render(img), "");
}

TEST_F(CellWriterTest, CursorShownHiddenAndMovedOnlyOnChange) {
  render(img);
  img.cursorVisible = true;
  img.cursorRow = 3;
  img.cursorCol = 4;
  EXPECT_EQ(render(img), "\033[4;5H\033[?12l\033[?25h");
  EXPECT_EQ(render(img), "");
  img.cursorCol = 6;
  EXPECT_EQ(render(img), "  ");  // over two known blanks
  img.cursorVisible = false;
  EXPECT_EQ(render(img), "\033[?25l");
  img.cursorRow = 20;  // moving a hidden cursor sends nothing
  EXPECT_EQ(render(img), "");
}

TEST_F(CellWriterTest, GlyphsInUtf8) {
  render(img);
  img.at(1, 0) = Cell{0xC9, 0x07};
  img.at(1, 1) = Cell{0xDB, 0x07};
  img.at(1, 2) = Cell{0x10, 0x07};
  img.at(1, 3) = Cell{0x07, 0x07};
  EXPECT_EQ(render(img), "\033[2;1H\u2554\u2588\u25BA\u2022");
}

TEST_F(CellWriterTest, RunsOfBlanksAreErased) {
  render(img);
  put(img, 10, 0, std::string(80, 'x'));
  render(img);
  put(img, 10, 0, std::string(80, ' '));
  EXPECT_EQ(render(img), "\033[11;1H\033[80X");
}

class AsciiCellWriterTest : public CellWriterTest {
 protected:
  AsciiCellWriterTest() : CellWriterTest("xterm-256color", false) {}
};

// Outside UTF-8: lines in the terminal's line-drawing set (double ones as
// single), blocks and the rest as ASCII look-alikes.
TEST_F(AsciiCellWriterTest, LinesGoOutInTheLineDrawingSet) {
  render(img);
  const std::uint8_t codes[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xDB, 0x82, 0x07, 0x1B, 0x7F, 0x00, 0xC4, 0xB1};
  for (int i = 0; i < 12; ++i) img.at(1, i) = Cell{codes[i], 0x07};
  EXPECT_EQ(render(img), "\033[2;1H\033(0lqkx\033(B#e*<^ \033(0qa");
  // Plain text after lines switches back once.
  put(img, 1, 12, "bc", 0x0F);
  EXPECT_EQ(render(img), "\033[97m\033(Bbc");
}

class SunCellWriterTest : public CellWriterTest {
 protected:
  SunCellWriterTest() : CellWriterTest("sun", false) {}
};

TEST_F(SunCellWriterTest, WithoutALineDrawingSetLinesAreAscii) {
  render(img);
  const std::uint8_t codes[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xDB};
  for (int i = 0; i < 5; ++i) img.at(1, i) = Cell{codes[i], 0x07};
  const std::string out = render(img);
  EXPECT_NE(out.find("+=+|#"), std::string::npos) << testing::PrintToString(out);
}

class LinuxCellWriterTest : public CellWriterTest {
 protected:
  LinuxCellWriterTest() : CellWriterTest("linux") {}
};

TEST_F(LinuxCellWriterTest, EightColoursBrightenWithBold) {
  render(img);
  put(img, 0, 0, "a", 0x0F);
  put(img, 0, 1, "b", 0x07);
  // Bold brightens; only a reset ends it, and the colours are set again.
  EXPECT_EQ(render(img), "\033[1ma\033[m\017\033[37;40mb");
}

class MonoCellWriterTest : public CellWriterTest {
 protected:
  MonoCellWriterTest() : CellWriterTest("vt100") {}
};

TEST_F(MonoCellWriterTest, ReverseVideoWithoutColour) {
  EXPECT_EQ(render(img), "\033[m\017\033[H\033[J");
  put(img, 0, 0, "ab", 0x70);
  put(img, 0, 2, "c", 0x07);
  EXPECT_EQ(render(img), "\033[7mab\033[m\017c");
  EXPECT_EQ(render(img), "");
}

}  // namespace
