/*
 * Pins down a message box that draws its lines in a double frame centred on an 80 by 25 screen,
 * rings once, waits for a key and puts the covered cells back. The text travels through the shared
 * alertLines buffer, which setAlertLine or showAlert fills and alertBox draws. Keys must be queued
 * in term before the call, because the box reads them while it runs. The tests then judge
 * term.shown, the screen as it stood during the wait, and screenImage(), the screen afterwards.
 */
#include "popups/alert_box.h"

#include <cstring>
#include <string>
#include <vector>

#include "popup_test_support.h"
#include "screen_fixture.h"

namespace {

class AlertBoxTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // alertLines outlives a test, so text set by one test could still be there in the next without
    // this.
    std::memset(alertLines, 0, sizeof(alertLines));
    fillScreenPattern();
    setCursor(22, 7);
  }
};

struct AlertCase {
  // Used as the suffix of the googletest name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> lines;
  // Frame edges, counted from 0. In the cases below top is 12 - n / 2 and left is (80 - longest) /
  // 2, both rounded down: two lines with a longest of 25 give top 11 and left 27, then bottom 11 +
  // 2 + 1 = 14 and right 27 + 25 + 1 = 53.
  int top, left, bottom, right;
};

class AlertBoxGeometryTest : public AlertBoxTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertBoxGeometryTest, CentredFramedBellWaitRestore) {
  const auto& c = GetParam();
  const int n = static_cast<int>(c.lines.size());
  for (int i = 0; i < n; ++i) setAlertLine(i, c.lines[static_cast<std::size_t>(i)].c_str());
  for (bool visible : {true, false}) {
    if (visible)
      showCursor();
    else
      hideCursor();
    const ScreenImage before = screenImage();
    const int bells = term.bells;
    term.type({'k'});
    alertBox(alertLines, n);
    const ScreenImage& shown = term.shown;
    EXPECT_TRUE(hasDoubleFrame(shown, c.top, c.left, c.bottom, c.right));
    for (int i = 0; i < n; ++i) {
      std::string expect = c.lines[static_cast<std::size_t>(i)];
      expect.resize(static_cast<std::size_t>(c.right - c.left - 1), ' ');
      EXPECT_EQ(imageRow(shown, c.top + 1 + i, c.left + 1, c.right - c.left - 1), expect);
      EXPECT_TRUE(rowHasAttr(shown, c.top + 1 + i, c.left + 1, c.right - c.left - 1, kNormalAttr));
    }
    if (c.left > 0) {
      EXPECT_EQ(shown.at(c.top, c.left - 1), before.at(c.top, c.left - 1));
    }
    if (c.bottom < 24) {
      EXPECT_EQ(shown.at(c.bottom + 1, c.left), before.at(c.bottom + 1, c.left));
    }
    EXPECT_EQ(term.bells - bells, 1);
    EXPECT_EQ(shown.cursorVisible, visible);
    // The cursor stays after the last line's text.
    const int lastRow = c.top + n;
    // For "Order transmission failed" over "Busy" this is row 11 + 2 = 13 and column 27 + 1 + 4 =
    // 32. Closing the box puts back the cells and the visibility but leaves the cursor there.
    const int lastCol = c.left + 1 + static_cast<int>(c.lines.back().size());
    EXPECT_EQ(shown.cursorRow, lastRow);
    EXPECT_EQ(shown.cursorCol, lastCol);
    EXPECT_EQ(cursorRow(), lastRow);
    EXPECT_EQ(cursorCol(), lastCol);
    EXPECT_EQ(cursorVisible(), visible);
    EXPECT_TRUE(sameCells(screenImage(), before));
    EXPECT_EQ(regionDepth(), 0);
    EXPECT_EQ(lastKey(), 'k');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, AlertBoxGeometryTest,
    ::testing::Values(AlertCase{"OneLineOf30", {std::string(30, 'x')}, 12, 25, 14, 56},
                      AlertCase{"FourLines", {"Sold To name", "is missing", "Please enter it", "ok"}, 10, 32, 15, 48},
                      AlertCase{"TwoLinesLongerOf40", {std::string(40, 'L'), "short"}, 11, 20, 14, 61},
                      AlertCase{"NineLinesOf76", std::vector<std::string>(9, std::string(76, 'w')), 8, 2, 18, 79},
                      AlertCase{"OddLength", {"Acknowledgement number is: 12345"}, 12, 24, 14, 57},
                      AlertCase{"LastLineShorter", {"Order transmission failed", "Busy"}, 11, 27, 14, 53}),
    [](const auto& p) { return std::string(p.param.name); });

// Any key closes the box and is consumed: the next read gets the key after it.
TEST_F(AlertBoxTest, AnyKeyClosesAndIsConsumed) {
  setAlertLine(0, "Something is wrong");
  for (KeyCode k : {KeyCode{'a'}, key::Enter, key::Esc, key::F1, key::Down, key::Up, key::PgDn, key::Home, key::Left,
                    key::CtrlEnd, KeyCode{' '}}) {
    term.keys.clear();
    term.type({k, 'z'});
    alertBox(alertLines, 1);
    EXPECT_EQ(lastKey(), k);
    EXPECT_EQ(term.keys.size(), 1u) << "key " << k;
    EXPECT_EQ(waitKey(), 'z');
  }
}

TEST_F(AlertBoxTest, WaitsForTheKeyItDoesNotFindOne) {
  setAlertLine(0, "Waiting");
  // The queue is empty, so a box that really waits makes the key reader throw; one that returned
  // at once would not.
  EXPECT_THROW(alertBox(alertLines, 1), KeysExhausted);
}

TEST_F(AlertBoxTest, SetAlertLineCutsTo76AndIgnoresBadIndexes) {
  // With no zero byte left in the buffer, a correct string below proves that setAlertLine wrote
  // the terminator itself, and the q in row 1 that the cut text did not run on.
  std::memset(alertLines, 'q', sizeof(alertLines));
  const std::string longText(100, 'L');
  setAlertLine(0, longText.c_str());
  EXPECT_EQ(std::string(alertLines[0]), std::string(76, 'L'));
  EXPECT_EQ(alertLines[1][0], 'q');
  setAlertLine(8, "last");
  EXPECT_STREQ(alertLines[8], "last");
  setAlertLine(1, nullptr);
  EXPECT_STREQ(alertLines[1], "");
  // Rows 0 to 8 can be set; 9 and -1 fall just outside, and the checks look at the rows nearest to
  // them.
  setAlertLine(9, "out");
  setAlertLine(-1, "out");
  EXPECT_STREQ(alertLines[8], "last");
  EXPECT_EQ(std::string(alertLines[0]), std::string(76, 'L'));
}

TEST_F(AlertBoxTest, ShowAlertFillsLinesFromTheFirstAndShowsThem) {
  term.type({key::Enter});
  showAlert({"Error opening disk file: neb20.cnf", "second"});
  EXPECT_STREQ(alertLines[0], "Error opening disk file: neb20.cnf");
  EXPECT_STREQ(alertLines[1], "second");
  EXPECT_TRUE(hasDoubleFrame(term.shown, 11, 23, 14, 58));
  EXPECT_EQ(imageRow(term.shown, 12, 24, 34), "Error opening disk file: neb20.cnf");
  EXPECT_EQ(term.bells, 1);
}

// Control characters in a message are shown as characters inside the box;
// they cannot move text out of it or ring an extra bell.
TEST_F(AlertBoxTest, ControlCharactersStayInsideTheBox) {
  setAlertLine(0, "AB\nCD\rEF\aGH");
  const ScreenImage before = screenImage();
  term.type({key::Enter});
  alertBox(alertLines, 1);
  EXPECT_TRUE(hasDoubleFrame(term.shown, 12, 34, 14, 46));
  // Each control character takes one cell: 11 characters give left (80 - 11) / 2 = 34 and right 34
  // + 11 + 1 = 46.
  EXPECT_EQ(imageRow(term.shown, 13, 35, 11), "AB\nCD\rEF\aGH");
  EXPECT_EQ(term.bells, 1);
  for (int r = 0; r < 25; ++r)
    if (r < 12 || r > 14) {
      EXPECT_EQ(imageRow(term.shown, r, 0, 80), imageRow(before, r, 0, 80)) << "row " << r;
    }
}

TEST_F(AlertBoxTest, OpensOverAPickBoxRegionAndRestoresOnlyItsOwn) {
  pushRegion(0, 0, 24, 79);
  setAlertLine(0, "Nested");
  const ScreenImage before = screenImage();
  term.type({'x'});
  alertBox(alertLines, 1);
  EXPECT_EQ(regionDepth(), 1);
  EXPECT_TRUE(sameCells(screenImage(), before));
}

}  // namespace
