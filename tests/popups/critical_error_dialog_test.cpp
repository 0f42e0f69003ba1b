/*
 * Exercises a dialog made of two framed boxes: one with a heading and an error text, and below it
 * a list of answers from which a key picks the returned action. The flags in Args decide the
 * wording and which answers are offered, in the order Ignore, Retry, Abort, Fail. The look tests
 * press Enter at once and compare the picture taken during the wait, while the pick tests feed key
 * sequences and compare the returned action. Both then require the covered cells to be back.
 */
#include "popups/critical_error_dialog.h"

#include <string>
#include <vector>

#include "popup_test_support.h"
#include "screen_fixture.h"

namespace {

struct Args {
  // The members share one type, so values in the wrong order still compile. {9, 1, 1, 1, 1, 1, 0,
  // 0} reads as code 9 on a character device, with ignore, retry and fail allowed, for a write,
  // drive 0, not a disk. Drives count from 0, so 2 is shown as C.
  std::uint16_t errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk;
};

std::uint16_t run(const Args& a) {
  return criticalErrorDialog(a.errorCode, a.isCharDevice, a.canIgnore, a.canRetry, a.canFail, a.isWrite, a.drive,
                             a.isDisk);
}

constexpr Args kWriteProtectA{0, 0, 0, 1, 1, 1, 0, 1};
constexpr Args kPrinterOutOfPaper{9, 1, 1, 1, 1, 1, 0, 0};
// The flags allow neither Ignore, Retry nor Fail, yet Abort is still offered: there is no flag for
// it.
constexpr Args kOnlyAbort{2, 0, 0, 0, 0, 0, 2, 1};

class CriticalErrorDialogTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    fillScreenPattern();
    setCursor(18, 40);
  }
};

struct LookCase {
  const char* name;
  Args args;
  std::string heading, text;
  // Edges of the upper box. Its inner width is the longer of heading and text, and left is (80 -
  // width) / 2 rounded down: "Drive C: Read Error" has 19 characters, so left is 30 and right 30 +
  // 19 + 1 = 50.
  int left, right;
  // Holds just the rows seen at first: the printer case has four answers but lists three, as Fail
  // lies below the window.
  std::vector<std::string> options;  // as offered
};

class CriticalErrorLookTest : public CriticalErrorDialogTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(CriticalErrorLookTest, BoxesHeadingTextAndOptions) {
  const auto& c = GetParam();
  const ScreenImage before = screenImage();
  term.type({key::Enter});
  run(c.args);
  const ScreenImage& shown = term.shown;  // while the dialog waited
  EXPECT_TRUE(hasDoubleFrame(shown, 3, c.left, 6, c.right));
  const int width = c.right - c.left - 1;
  std::string heading = c.heading, text = c.text;
  heading.resize(static_cast<std::size_t>(width), ' ');
  text.resize(static_cast<std::size_t>(width), ' ');
  EXPECT_EQ(imageRow(shown, 4, c.left + 1, width), heading);
  EXPECT_EQ(imageRow(shown, 5, c.left + 1, width), text) << "the bell shows no character";
  EXPECT_EQ(term.bells, 1);
  // The lower box keeps its place whatever the answers are: columns 37 to 42 take six letters,
  // enough for Ignore, and rows 8 to 10 take three answers.
  EXPECT_TRUE(hasDoubleFrame(shown, 7, 36, 11, 43));
  for (int i = 0; i < 3; ++i) {
    // With fewer than three answers the unused rows must still be drawn, as six blanks in the
    // normal colour.
    std::string expect = i < static_cast<int>(c.options.size()) ? c.options[static_cast<std::size_t>(i)] : "";
    expect.resize(6, ' ');
    EXPECT_EQ(imageRow(shown, 8 + i, 37, 6), expect) << "option row " << i;
    EXPECT_TRUE(rowHasAttr(shown, 8 + i, 37, 6, i == 0 ? kEnhancedAttr : kNormalAttr)) << "option row " << i;
  }
  EXPECT_FALSE(shown.cursorVisible);
  // Outside both boxes nothing changed.
  EXPECT_EQ(shown.at(4, c.left - 1), before.at(4, c.left - 1));
  EXPECT_EQ(shown.at(4, c.right + 1), before.at(4, c.right + 1));
  EXPECT_EQ(imageRow(shown, 2, 0, 80), imageRow(before, 2, 0, 80));
  EXPECT_EQ(imageRow(shown, 12, 0, 80), imageRow(before, 12, 0, 80));
  EXPECT_EQ(shown.at(9, 35), before.at(9, 35));
  EXPECT_EQ(shown.at(9, 44), before.at(9, 44));
  EXPECT_TRUE(sameCells(screenImage(), before));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Errors, CriticalErrorLookTest,
    ::testing::Values(
        LookCase{"WriteProtectedDriveA", kWriteProtectA, "Drive A: Write Error", "Write Protected Diskette", 28, 53,
                 {"Retry", "Abort", "Fail"}},
        LookCase{"PrinterOutOfPaper", kPrinterOutOfPaper, "Printer Write Error", "Printer Out Of Paper", 30, 51,
                 {"Ignore", "Retry", "Abort"}},
        LookCase{"ReadDriveCOnlyAbort", kOnlyAbort, "Drive C: Read Error", "Drive Not Ready", 30, 50, {"Abort"}},
        LookCase{"NeitherDiskNorDeviceWrite", {10, 0, 0, 1, 0, 1, 0, 0}, "Write Error", "Device Write Fault", 31, 50,
                 {"Retry", "Abort"}},
        LookCase{"NeitherDiskNorDeviceRead", {11, 0, 1, 0, 0, 0, 0, 0}, "Read Error", "Device Read Fault", 31, 49,
                 {"Ignore", "Abort"}},
        LookCase{"HeadingWiderThanText", {4, 0, 0, 0, 0, 1, 3, 1}, "Drive D: Write Error", "Bad Disk Sector", 30, 51,
                 {"Abort"}},
        LookCase{"LongestText", {5, 0, 0, 1, 0, 0, 1, 1}, "Drive B: Read Error", "Drive Request Structure Invalid",
                 24, 56, {"Retry", "Abort"}},
        LookCase{"GeneralFailureKeepsItsSpelling", {12, 0, 0, 1, 1, 0, 0, 1}, "Drive A: Read Error", "General Falure",
                 30, 50, {"Retry", "Abort", "Fail"}},
        LookCase{"CodeAbove12", {13, 0, 0, 1, 1, 0, 0, 1}, "Drive A: Read Error", "Unknown Error Code", 30, 50,
                 {"Retry", "Abort", "Fail"}},
        LookCase{"CodeFFFF", {0xFFFF, 0, 0, 0, 0, 1, 0, 0}, "Write Error", "Unknown Error Code", 31, 50, {"Abort"}},
        LookCase{"DiskWinsOverCharDevice", {2, 1, 0, 1, 0, 1, 0, 1}, "Drive A: Write Error", "Drive Not Ready", 30,
                 51, {"Retry", "Abort"}}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

struct PickCase {
  const char* name;
  Args args;
  // The last key must be one that ends the dialog, since the test requires an empty queue
  // afterwards.
  std::vector<KeyCode> keys;
  std::uint16_t action;
};

class CriticalErrorPickTest : public CriticalErrorDialogTest, public ::testing::WithParamInterface<PickCase> {};

// Each answer; the screen comes back whole and the cursor is visible if and
// only if it was before (its position is not put back).
TEST_P(CriticalErrorPickTest, ReturnsActionOfPickedOption) {
  const auto& c = GetParam();
  for (bool visible : {true, false}) {
    if (visible)
      showCursor();
    else
      hideCursor();
    const ScreenImage before = screenImage();
    const int depth = regionDepth();
    term.keys.assign(c.keys.begin(), c.keys.end());
    // Esc answers with the first option offered, not the highlighted one: after two Downs the bar
    // is on Fail, yet the write-protect case still returns Retry.
    EXPECT_EQ(run(c.args), c.action) << (visible ? "visible" : "hidden");
    EXPECT_TRUE(term.keys.empty());
    EXPECT_TRUE(sameCells(screenImage(), before));
    EXPECT_EQ(cursorVisible(), visible);
    EXPECT_EQ(regionDepth(), depth);
  }
}

// Letters do not select an answer by its initial: in the mixed case the single Down is what moves
// the bar, from Retry to Abort. Moves past the last answer stay on it, so the printer's fourth
// Down still ends on Fail, its fourth answer.
INSTANTIATE_TEST_SUITE_P(
    Keys, CriticalErrorPickTest,
    ::testing::Values(
        PickCase{"EnterOnRetry", kWriteProtectA, {key::Enter}, kActionRetry},
        PickCase{"DownEnterOnAbort", kWriteProtectA, {key::Down, key::Enter}, kActionAbort},
        PickCase{"EnterOnFail", kWriteProtectA, {key::Down, key::Down, key::Enter}, kActionFail},
        PickCase{"EscIsRetry", kWriteProtectA, {key::Esc}, kActionRetry},
        PickCase{"EscAfterMovingIsStillFirst", kWriteProtectA, {key::Down, key::Down, key::Esc}, kActionRetry},
        PickCase{"LettersAndFunctionKeysIgnored",
                 kWriteProtectA,
                 {'r', key::F1, 'A', key::Left, key::Right, '3', key::Down, 'f', key::Enter},
                 kActionAbort},
        PickCase{"PrinterDownx3Fail", kPrinterOutOfPaper, {key::Down, key::Down, key::Down, key::Enter}, kActionFail},
        PickCase{"PrinterDownx4StaysOnFail",
                 kPrinterOutOfPaper,
                 {key::Down, key::Down, key::Down, key::Down, key::Enter},
                 kActionFail},
        PickCase{"PrinterEndEnter", kPrinterOutOfPaper, {key::End, key::Enter}, kActionFail},
        PickCase{"PrinterHomeEnter", kPrinterOutOfPaper, {key::End, key::Home, key::Enter}, kActionIgnore},
        PickCase{"PrinterPgDnEnter", kPrinterOutOfPaper, {key::PgDn, key::Enter}, kActionFail},
        PickCase{"PrinterPgDnPgUpEnter", kPrinterOutOfPaper, {key::PgDn, key::PgUp, key::Enter}, kActionIgnore},
        PickCase{"PrinterEnter", kPrinterOutOfPaper, {key::Enter}, kActionIgnore},
        PickCase{"PrinterEsc", kPrinterOutOfPaper, {key::Down, key::Esc}, kActionIgnore},
        PickCase{"OnlyAbortEnter", kOnlyAbort, {key::Enter}, kActionAbort},
        PickCase{"OnlyAbortEsc", kOnlyAbort, {key::Esc}, kActionAbort},
        PickCase{"OnlyAbortMoves", kOnlyAbort, {key::Down, key::Up, key::End, key::Enter}, kActionAbort}),
    [](const auto& p) { return std::string(p.param.name); });

// Four options in three rows: the third Down scrolls the window to show
// Retry, Abort and Fail with Fail highlighted on the last row.
TEST_F(CriticalErrorDialogTest, FourOptionsScrollInThreeRows) {
  term.type({key::Down, key::Down, key::Down, key::Enter});
  EXPECT_EQ(run(kPrinterOutOfPaper), kActionFail);
  // The picture is from the last wait, just before Enter, so it shows the window after all three
  // Downs.
  const ScreenImage& shown = term.shown;
  EXPECT_EQ(imageRow(shown, 8, 37, 6), "Retry ");
  EXPECT_EQ(imageRow(shown, 9, 37, 6), "Abort ");
  EXPECT_EQ(imageRow(shown, 10, 37, 6), "Fail  ");
  EXPECT_TRUE(rowHasAttr(shown, 10, 37, 6, kEnhancedAttr));
  EXPECT_TRUE(rowHasAttr(shown, 9, 37, 6, kNormalAttr));
  EXPECT_TRUE(hasDoubleFrame(shown, 7, 36, 11, 43));
}

TEST_F(CriticalErrorDialogTest, OpensOverAPopUpAndRestoresOnlyItsOwnRegions) {
  // The pop-up's top edge at row 5 runs through the upper box, rows 3 to 6, so the restore has to
  // bring back pattern and pop-up cells alike.
  pushRegion(5, 5, 20, 70);
  clearRegion(5, 5, 20, 70);
  drawBox(5, 5, 20, 70, false);
  const ScreenImage before = screenImage();
  term.type({key::Esc});
  EXPECT_EQ(run(kWriteProtectA), kActionRetry);
  EXPECT_TRUE(sameCells(screenImage(), before));
  // The pop-up's own saved region must still be on the stack.
  EXPECT_EQ(regionDepth(), 1);
}

}  // namespace
