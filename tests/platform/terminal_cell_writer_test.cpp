#include <curses.h>
#include <gtest/gtest.h>
#include <term.h>

#include <random>
#include <string>
#include <vector>

#include "erasing_terminal_model.h"
#include "platform/terminal/cell_writer.h"
#include "platform/terminal/term_caps.h"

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
  // The field erased in its own colours (erasing would not carry reverse
  // video), the cursor brought back to its start and shown.
  EXPECT_EQ(render(img), "\033[6;11H\033[30;47m\033[30X\033[?12l\033[?25h");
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

// How a run of changed blanks goes out, from the pen that the cells drawn
// before it left: erased only with a pen that shows the run's attribute
// without reverse video, and only where that is the cheaper way.
TEST(CellWriterBlankRuns, EraseOnlyWithoutReverseAndWhereCheaper) {
  struct Case {
    const char* what;
    const char* term;
    bool colour;
    // Drawn first, piece by piece, from row 3 column 1 on; an empty piece is
    // 20 blanks. Row 6 holds x's in 07h, where the run of blanks goes.
    std::vector<std::pair<std::string, std::uint8_t>> before;
    int width;
    std::uint8_t attr;
    const char* bytes;  // for the run at row 6 column 11, after the motion there
  };
  // A pen at 70h's own colours, then 07h in reverse of them.
  const std::vector<std::pair<std::string, std::uint8_t>> reversedTo07 = {
      {"abcdefghijk", 0x70}, {"yz", 0x07}, {"", 0x70}, {"j", 0x07}};
  const Case cases[] = {
      {"a field after 07h: its own colours and an erase", "xterm-256color", true, {}, 30, 0x70, "\033[30;47m\033[30X"},
      {"a short field: blanks under reverse video", "xterm-256color", true, {}, 5, 0x70, "\033[7m     "},
      {"the pen reached 70h by reverse: its colours are set to erase",
       "xterm-256color",
       true,
       {{"x", 0x70}},
       30,
       0x70,
       "\033[27;30;47m\033[30X"},
      {"the pen already erases in 70h",
       "xterm-256color",
       true,
       {{"abcdefghijk", 0x70}, {"yz", 0x07}, {"", 0x70}},
       30,
       0x70,
       "\033[30X"},
      {"07h shown by reversing 70h's colours: back to its own to erase", "xterm-256color", true, reversedTo07, 30, 0x07,
       "\033[27;37;40m\033[30X"},
      {"yellow on blue: colours alone", "xterm-256color", true, {}, 30, 0x1E, "\033[93;44m\033[30X"},
      {"eight colours and bold: bold does not stop an erase", "xterm", true, {}, 30, 0x7F, "\033[1;47m\033[30X"},
      {"rxvt-unicode", "rxvt-unicode-256color", true, {}, 30, 0x70, "\033[38;5;0;48;5;7m\033[30X"},
      {"no colour: 70h is reverse video, written",
       "xterm-256color",
       false,
       {},
       30,
       0x70,
       "\033[7m                              "},
      {"no colour, 07h after reverse: erased", "xterm-256color", false, {{"x", 0x70}}, 30, 0x07, "\033[27m\033[30X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CellWriter writer(capsOf(c.term), true, c.colour);
    writer.setSize(25, 80);
    ScreenImage img = blankImage();
    put(img, 5, 10, std::string(30, 'x'));
    std::string out;
    writer.render(img, out);
    int col = 0;
    for (const auto& [text, attr] : c.before) {
      const std::string piece = text.empty() ? std::string(20, ' ') : text;
      put(img, 2, col, piece, attr);
      col += static_cast<int>(piece.size());
      out.clear();
      writer.render(img, out);
    }
    put(img, 5, 10, std::string(static_cast<std::size_t>(c.width), ' '), c.attr);
    out.clear();
    writer.render(img, out);
    // The motion depends on where the pieces left the cursor.
    const std::size_t motion = out.find_first_of("HCDG");
    ASSERT_LT(motion, out.size()) << testing::PrintToString(out);
    EXPECT_EQ(out.substr(motion + 1), c.bytes) << testing::PrintToString(out);
  }
}

// Whatever the screens, a terminal that erases in the background colour alone
// (xterm, VTE) shows every cell in the colours of the image, and nothing is
// erased under reverse video: random screens of fields, boxes and text in
// the program's attributes, changed piece by piece, with the cursor in a
// random place.
TEST(CellWriterBlankRuns, EveryCellShowsItsColoursOnATerminalThatErasesInTheBackground) {
  const std::uint8_t attrs[] = {0x07, 0x70, 0x0F, 0x1E, 0x17, 0x4F, 0x71, 0x7F, 0x1F, 0x30};
  struct Terminal {
    const char* term;
    bool colour;
  };
  // Without colour an attribute with a background is reverse video of the
  // terminal's own colours, and the first screen is all 70h.
  const Terminal terminals[] = {{"xterm-256color", true},  {"xterm", true},          {"rxvt-unicode-256color", true},
                                {"vte-256color", true},    {"linux", true},          {"tmux-256color", true},
                                {"screen-256color", true}, {"putty-256color", true}, {"xterm-256color", false},
                                {"vt100", false}};
  for (const Terminal& t : terminals) {
    const char* term = t.term;
    const bool colour = t.colour;
    SCOPED_TRACE(std::string(term) + (colour ? "" : " without colour"));
    CellWriter writer(capsOf(term), true, colour);
    writer.setSize(25, 80);
    ErasingTerminalModel model;
    std::mt19937 random(20);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto bgOf = [colour](std::uint8_t attr) {
      if (colour) return ErasingTerminalModel::bgOf(attr);
      return (attr & 0x70) != 0 ? ErasingTerminalModel::kDefaultFg : ErasingTerminalModel::kDefaultBg;
    };
    ScreenImage img = blankImage();
    if (!colour) {
      for (Cell& c : img.cells) c.attr = 0x70;
    }
    for (int step = 0; step < 150; ++step) {
      // A rectangle of blanks or text in one attribute, now and then a clean start.
      if (step % 50 == 25) writer.invalidate();
      const std::uint8_t attr = attrs[pick(std::size(attrs))];
      const int top = pick(25);
      const int left = pick(80);
      const int height = 1 + pick(std::min(6, 25 - top));
      const int width = 1 + pick(80 - left);
      const bool text = pick(3) == 0;
      for (int r = top; r < top + height; ++r) {
        for (int c = left; c < left + width; ++c) {
          img.at(r, c) = Cell{text ? static_cast<std::uint8_t>("abc \xC4\xB3"[pick(6)]) : std::uint8_t{' '}, attr};
        }
      }
      img.cursorVisible = pick(2) == 0;
      img.cursorRow = pick(25);
      img.cursorCol = pick(80);
      std::string out;
      writer.render(img, out);
      model.feed(out);
      ASSERT_EQ(model.erasesUnderReverse(), "") << "step " << step << ": " << testing::PrintToString(out);
      for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
          // Without a way to turn automatic margins off, the bottom right cell is never written.
          if (r == 24 && c == 79 && writer.caps().rmam.empty()) continue;
          const Cell& want = img.at(r, c);
          const auto& shown = model.at(r, c);
          ASSERT_EQ(shown.bg, bgOf(want.attr)) << "step " << step << " cell " << r << "," << c;
          if (want.ch != ' ') {
            ASSERT_FALSE(shown.blank) << "step " << step << " cell " << r << "," << c;
            if (colour) {
              ASSERT_EQ(shown.fg, ErasingTerminalModel::fgOf(want.attr))
                  << "step " << step << " cell " << r << "," << c;
            }
          }
        }
      }
    }
  }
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
