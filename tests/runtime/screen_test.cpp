/*
 * Checks the screen layer by writing through its functions and reading back cells, cursor and key
 * state. Output goes into a grid of 25 rows and 80 columns, where text, boxes, saved regions and
 * scrolling all work on the same cells. Most tests first lay down known characters, so that a
 * write outside the expected area shows. A fake terminal counts bells and supplies keys, and a
 * fake clock stands in for time spent waiting.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "screen_fixture.h"

namespace {

using ScreenOpsTest = ScreenTest;

// Each case starts at row, col and gives the cursor's end position, the bells rung, and the text
// to find at the check position. That position can differ from the start, since control characters
// and wrapping move the output.
struct WriteCase {
  const char* name;
  int row, col;
  std::string text;
  int endRow, endCol;
  int bells;
  // Expected characters: row, col, text.
  int checkRow, checkCol;
  std::string expect;
};

// A line feed moves down and keeps the column: "A\nB" from column 5 puts B at row 3, column 6. A
// carriage return goes to column 0 of the same row, so "AB\rC" ends at column 1.
TEST_F(ScreenOpsTest, WriteTextControlsAndWrap) {
  const WriteCase cases[] = {
      {"plain", 2, 5, "AB", 2, 7, 0, 2, 5, "AB "},
      {"carriage return", 2, 5, "AB\rC", 2, 1, 0, 2, 0, "C    AB"},
      {"line feed keeps column", 2, 5, "A\nB", 3, 7, 0, 3, 5, " B "},
      {"bell moves nothing", 2, 5, "A\aB", 2, 7, 1, 2, 5, "AB"},
      {"tab is a glyph", 2, 5, "\t", 2, 6, 0, 2, 5, "\t"},
      {"wraps at column 79", 2, 79, "XY", 3, 1, 0, 3, 0, "Y"},
      {"CP437 bytes stored", 4, 0, "\xDB\x10\xFF", 4, 3, 0, 4, 0, "\xDB\x10\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetScreen();
    // The bell count belongs to the terminal and not to the screen, so it is cleared separately
    // for each case.
    term.bells = 0;
    setCursor(c.row, c.col);
    writeText(c.text);
    EXPECT_EQ(cursorRow(), c.endRow);
    EXPECT_EQ(cursorCol(), c.endCol);
    EXPECT_EQ(term.bells, c.bells);
    EXPECT_EQ(row(c.checkRow, c.checkCol, static_cast<int>(c.expect.size())), c.expect);
  }
}

// X and Y fill columns 78 and 79, and Z needs a new row, so everything moves up by one: "bottom"
// goes to row 23 and "top" is lost. A line feed on the last row scrolls in the same way and leaves
// that row blank.
TEST_F(ScreenOpsTest, WriteTextScrollsPastTheLastRow) {
  setCursor(24, 0);
  writeText("bottom");
  setCursor(0, 0);
  writeText("top");
  setCursor(24, 78);
  writeText("XYZ");  // Z wraps onto a new bottom row
  EXPECT_EQ(row(23, 0, 6), "bottom");
  EXPECT_EQ(row(23, 78, 2), "XY");
  EXPECT_EQ(row(24, 0, 2), "Z ");
  EXPECT_EQ(row(0, 0, 3), "   ");
  EXPECT_EQ(cursorRow(), 24);
  EXPECT_EQ(cursorCol(), 1);
  setCursor(24, 5);
  writeText("\n");
  EXPECT_EQ(row(23, 0, 2), "Z ");
  EXPECT_EQ(row(24, 0, 80), std::string(80, ' '));
}

// Swapping changes the colour of later writes only, and the cell already written keeps its
// attribute. A second swap restores the first state.
TEST_F(ScreenOpsTest, WriteTextUsesStandardAttrAndSwap) {
  setCursor(1, 0);
  writeText("a");
  swapAttributes();
  writeText("b");
  EXPECT_EQ(cellAt(1, 0).attr, kNormalAttr);
  EXPECT_EQ(cellAt(1, 1).attr, kEnhancedAttr);
  EXPECT_EQ(standardAttr(), kEnhancedAttr);
  EXPECT_EQ(enhancedAttr(), kNormalAttr);
  swapAttributes();
  EXPECT_EQ(standardAttr(), kNormalAttr);
}

// The extra cell after the width must still hold its 'x'. At column 77 a width of 6 is cut to the
// three cells left in the row, and the cursor stops at 79 instead of wrapping.
TEST_F(ScreenOpsTest, WritePaddedCutsAndPads) {
  const struct {
    int col;
    std::string text;
    int width;
    std::string expect;  // from col, width + 1 cells
    int endCol;
  } cases[] = {
      {10, "ABCDEFG", 4, "ABCDx", 14},
      {10, "AB", 4, "AB  x", 14},
      {10, "A\r\n\a", 4, "A\r\n\ax", 14},  // no control handling
      {77, "ABCDEF", 6, "ABC", 79},        // never past the row
  };
  for (const auto& c : cases) {
    resetScreen();
    for (int i = 0; i < 80; ++i) putCell(3, i, 'x', kNormalAttr);
    setCursor(3, c.col);
    writePadded(c.text, c.width);
    EXPECT_EQ(row(3, c.col, static_cast<int>(c.expect.size())), c.expect) << c.text;
    EXPECT_EQ(cursorCol(), c.endCol) << c.text;
    EXPECT_EQ(cursorRow(), 3);
    EXPECT_EQ(row(4, 0, 1), " ");
  }
  EXPECT_EQ(term.bells, 0);
}

TEST_F(ScreenOpsTest, DrawBoxShapes) {
  for (int r = 3; r <= 8; ++r)
    for (int c = 0; c <= 19; ++c) putCell(r, c, 'x', kNormalAttr);
  drawBox(3, 0, 8, 19, true);
  EXPECT_EQ(row(3, 0, 20), "\xC9" + std::string(18, '\xCD') + "\xBB");
  EXPECT_EQ(row(8, 0, 20), "\xC8" + std::string(18, '\xCD') + "\xBC");
  EXPECT_EQ(row(5, 0, 20), "\xBA" + std::string(18, 'x') + "\xBA");  // inside untouched

  drawBox(10, 10, 12, 14, false);
  EXPECT_EQ(row(10, 10, 5), "\xDA\xC4\xC4\xC4\xBF");
  EXPECT_EQ(row(11, 10, 5), "\xB3   \xB3");
  EXPECT_EQ(row(12, 10, 5), "\xC0\xC4\xC4\xC4\xD9");

  // A rectangle one row high or one column wide is drawn as a plain line, with no corner
  // characters.
  const struct {
    int top, left, bottom, right;
    bool dbl;
    std::uint8_t ch;
  } lines[] = {{15, 20, 15, 30, false, 0xC4},
               {16, 20, 16, 30, true, 0xCD},
               {17, 40, 20, 40, false, 0xB3},
               {17, 42, 20, 42, true, 0xBA}};
  for (const auto& l : lines) {
    drawBox(l.top, l.left, l.bottom, l.right, l.dbl);
    for (int r = l.top; r <= l.bottom; ++r)
      for (int c = l.left; c <= l.right; ++c) EXPECT_EQ(cellAt(r, c).ch, l.ch) << r << "," << c;
    // Nothing beyond the line's ends.
    EXPECT_EQ(cellAt(l.top, l.left == l.right ? l.left + 1 : l.right + 1).ch, ' ');
  }
}

// The digits show the order of the frame string: clockwise from the top left corner, with corners
// and edges taking turns and the left edge last.
TEST_F(ScreenOpsTest, DrawFramedBoxUsesEachFrameCharacter) {
  drawFramedBox(2, 2, 5, 6, "12345678", '.');
  EXPECT_EQ(row(2, 2, 5), "12223");
  EXPECT_EQ(row(3, 2, 5), "8...4");
  EXPECT_EQ(row(4, 2, 5), "8...4");
  EXPECT_EQ(row(5, 2, 5), "76665");
  EXPECT_EQ(row(6, 2, 5), "     ");
  drawFramedBox(10, 10, 12, 12, "short", '.');  // an incomplete frame draws nothing
  EXPECT_EQ(row(10, 10, 3), "   ");
}

// Each pop puts back what was there at its own push, so regions that overlap must be popped in
// reverse order: first "one!", then "base".
TEST_F(ScreenOpsTest, RegionStackRestoresLastInFirstOut) {
  setCursor(5, 5);
  writeText("base");
  pushRegion(5, 5, 5, 8);
  setCursor(5, 5);
  writeText("one!");
  pushRegion(4, 4, 6, 10);
  clearRegion(4, 4, 6, 10);
  EXPECT_EQ(regionDepth(), 2);
  popRegion();
  EXPECT_EQ(row(5, 5, 4), "one!");
  popRegion();
  EXPECT_EQ(row(5, 5, 4), "base");
  EXPECT_EQ(regionDepth(), 0);
  popRegion();  // an empty stack is left alone
  EXPECT_EQ(regionDepth(), 0);
  // Rectangles off the screen are kept on it, and still count on the stack.
  pushRegion(-5, -5, 100, 200);
  // A rectangle whose end lies before its start still takes a place on the stack, so a caller's
  // pushes and pops stay matched.
  pushRegion(9, 9, 3, 3);
  EXPECT_EQ(regionDepth(), 2);
  clearRegion(0, 0, 24, 79);
  popRegion();
  popRegion();
  EXPECT_EQ(row(5, 5, 4), "base");
}

// Unlike the region stack, a saved area is found by its handle and may be restored in any order.
// Restoring frees it, and a freed or unknown handle is ignored.
TEST_F(ScreenOpsTest, SavedAreasByHandleInAnyOrder) {
  setCursor(2, 0);
  writeText("aaaa");
  setCursor(3, 0);
  writeText("bbbb");
  int a = saveArea(2, 0, 2, 3);
  int b = saveArea(3, 0, 3, 3);
  EXPECT_NE(a, b);
  EXPECT_EQ(savedAreaCount(), 2);
  clearRegion(2, 0, 3, 79);
  restoreArea(a);
  EXPECT_EQ(row(2, 0, 4), "aaaa");
  EXPECT_EQ(row(3, 0, 4), "    ");
  restoreArea(a);  // freed: nothing happens
  restoreArea(b);
  EXPECT_EQ(row(3, 0, 4), "bbbb");
  EXPECT_EQ(savedAreaCount(), 0);
  restoreArea(12345);
}

// Each row is filled with its own number, so column 2 spells out what moved. The region covers
// rows 1 to 4: one line up turns 1234 into 234 and a blank, giving "0234 5". Counts beyond the
// region's height just blank it, and the largest int must not overflow on the way.
TEST_F(ScreenOpsTest, ScrollRegionMovesRowsInside) {
  auto fill = [] {
    resetScreen();
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) putCell(r, c, static_cast<std::uint8_t>('0' + r), 0x1F);
  };
  const struct {
    bool up;
    int lines;
    const char* col2;  // column 2, rows 0-5
  } cases[] = {{true, 1, "0234 5"},
               {false, 1, "0 1235"},
               {true, 2, "034  5"},
               {false, 9, "0    5"},
               {true, std::numeric_limits<int>::max(), "0    5"},
               {true, 0, "012345"}};
  for (const auto& c : cases) {
    fill();
    if (c.up)
      scrollRegionUp(1, 1, 4, 4, c.lines);
    else
      scrollRegionDown(1, 1, 4, 4, c.lines);
    std::string got;
    for (int r = 0; r < 6; ++r) got.push_back(static_cast<char>(cellAt(r, 2).ch));
    EXPECT_EQ(got, c.col2) << (c.up ? "up " : "down ") << c.lines;
    EXPECT_EQ(cellAt(2, 0).ch, '2');  // columns outside the region stay
    EXPECT_EQ(cellAt(2, 5).ch, '2');
  }
  fill();
  // With the count left out, the region moves by one line. Moved rows keep their own colour.
  scrollRegionUp(1, 1, 4, 4);
  EXPECT_EQ(cellAt(4, 2).attr, kNormalAttr);  // the incoming row is blank in the standard colour
  EXPECT_EQ(cellAt(3, 2).attr, 0x1F);
}

TEST_F(ScreenOpsTest, CursorStateAndKeys) {
  // Row and column are each limited to the screen on their own.
  setCursor(-3, 200);
  EXPECT_EQ(cursorRow(), 0);
  EXPECT_EQ(cursorCol(), 79);
  hideCursor();
  EXPECT_FALSE(cursorVisible());
  showCursor();
  EXPECT_TRUE(cursorVisible());
  term.type({'a', key::F1});
  EXPECT_TRUE(keyWaiting());
  EXPECT_EQ(waitKey(), 'a');
  EXPECT_EQ(lastKey(), 'a');
  EXPECT_EQ(waitKeyFor(100), key::F1);
  EXPECT_EQ(lastKey(), key::F1);
  EXPECT_EQ(waitKeyFor(100), 0);
  EXPECT_EQ(lastKey(), key::F1);  // a wait without a key leaves the last key
  // The wait that found F1 took no time, so only the one that ran out moved the clock, by its full
  // 100 ms.
  EXPECT_EQ(clock.nowMs, 100);
  EXPECT_THROW(waitKey(), KeysExhausted);
  EXPECT_EQ(term.shown.cursorCol, 79);  // the wait showed the screen
}

}  // namespace
