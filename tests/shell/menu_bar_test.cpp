#include "shell/menu_bar.h"

#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "shell/title_screen.h"

namespace {

// The bar as the user sees it: each item's label on row 1 from its column, and
// the message row 2 shows while it is highlighted.
struct Item {
  int col;
  const char* label;
  const char* message;
};
// clang-format off
constexpr Item kItems[8] = {
    {2,  "Info",       "Program Information"},
    {9,  "Setup",      "Program Configuration Settings"},
    {17, "Sold To",    "Enter Buyer's Name and Address"},
    {27, "Ship To",    "Enter Ship To Name and Address"},
    {37, "Spec Instr", "Select Carrier and Method of Payment"},
    {50, "Selections", "Enter Items to be Ordered"},
    {63, "Transmit",   "Transmit Order to NEB"},
    {74, "Exit",       "Exit Program and Return to DOS"},
};
// clang-format on
const Item& item(int n) { return kItems[n - 1]; }

class MenuBarTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    showTitleScreen();
    drawMenuLabels();
  }
  // Runs the bar from `start` over keys that end with Enter; returns the item.
  std::int16_t run(std::int16_t start, std::initializer_list<KeyCode> keys) {
    term.type(keys);
    term.type({key::Enter});
    std::int16_t choice = start;
    runMenuBar(choice);
    return choice;
  }
  // The attribute of the first cell of item n's label.
  static std::uint8_t labelAttr(int n) { return cellAt(1, item(n).col).attr; }
};

TEST_F(MenuBarTest, StartsOnInfoWithItsMessage) {
  EXPECT_EQ(run(1, {}), 1);
  EXPECT_EQ(labelAttr(1), kEnhancedAttr);
  for (int n = 2; n <= 8; ++n) {
    EXPECT_EQ(labelAttr(n), kNormalAttr) << n;
  }
  EXPECT_EQ(row(1), "  Info   Setup   Sold To   Ship To   Spec Instr   Selections   Transmit   Exit  ");
  EXPECT_EQ(row(2), std::string("Program Information") + std::string(61, ' '));
}

TEST_F(MenuBarTest, EachLabelStandsAtItsColumnInEveryCell) {
  for (int n = 1; n <= 8; ++n) {
    const std::string label = item(n).label;
    EXPECT_EQ(row(1, item(n).col, static_cast<int>(label.size())), label) << n;
    for (int c = 0; c < static_cast<int>(label.size()); ++c) {
      EXPECT_EQ(cellAt(1, item(n).col + c).attr, kNormalAttr) << n << "," << c;
    }
  }
}

struct MoveCase {
  const char* name;
  std::int16_t start;
  std::vector<KeyCode> keys;
  std::int16_t expected;
};

class MenuMoveTest : public MenuBarTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MenuMoveTest, HighlightMovesAsTheKeysSay) {
  const auto& c = GetParam();
  term.keys.assign(c.keys.begin(), c.keys.end());
  term.type({key::Enter});
  std::int16_t choice = c.start;
  runMenuBar(choice);
  EXPECT_EQ(choice, c.expected);
  EXPECT_EQ(labelAttr(c.expected), kEnhancedAttr);
  for (int n = 1; n <= 8; ++n) {
    if (n != c.expected) {
      EXPECT_EQ(labelAttr(n), kNormalAttr) << "item " << n;
    }
  }
  const std::string message = item(c.expected).message;
  EXPECT_EQ(row(2), message + std::string(80 - message.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuMoveTest,
    ::testing::Values(
        MoveCase{"LeftOnInfoWrapsToExit", 1, {key::Left}, 8}, MoveCase{"UpActsAsLeft", 1, {key::Up}, 8},
        MoveCase{"RightOnExitWrapsToInfo", 8, {key::Right}, 1}, MoveCase{"DownActsAsRight", 3, {key::Down}, 4},
        MoveCase{"RightFromSpecInstrGoesToSelections", 5, {key::Right}, 6},
        MoveCase{"HomeGoesToInfo", 6, {key::Home}, 1}, MoveCase{"EndGoesToExit", 2, {key::End}, 8},
        MoveCase{"EscHighlightsInfo", 5, {key::Esc}, 1}, MoveCase{"LowerSGoesToSetupFromSelections", 6, {'s'}, 2},
        MoveCase{"UpperSGoesToSetup", 4, {'S'}, 2}, MoveCase{"LetterTGoesToTransmit", 1, {'t'}, 7},
        MoveCase{"LetterEGoesToExit", 1, {'E'}, 8}, MoveCase{"LetterIGoesToInfo", 8, {'i'}, 1},
        MoveCase{"LetterWithoutLabelChangesNothing", 4, {'x'}, 4}, MoveCase{"DigitChangesNothing", 4, {'3'}, 4},
        MoveCase{"ExtendedKeysChangeNothing", 3, {key::F1, key::PgUp, key::PgDn, key::Ins, key::Del, key::CtrlEnd}, 3},
        MoveCase{"ByteAbove254Ignored", 5, {255, 0x1FF}, 5},
        MoveCase{"FullRoundOfRights",
                 1,
                 {key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right},
                 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MenuBarTest, OnlyTheTwoLabelsAndTheMessageRowChange) {
  std::int16_t choice = 1;
  // The first run puts the highlight and message of item 1 in place, so the copy taken after it
  // should differ from the second image only by the move to item 2.
  term.type({key::Enter});
  runMenuBar(choice);
  ScreenImage before = screenImage();
  term.type({key::Right, key::Enter});
  runMenuBar(choice);
  const ScreenImage& after = screenImage();
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c) {
      // Info takes columns 2 to 5 of row 1 and Setup columns 9 to 13; the gap between them must
      // stay as it was.
      bool infoOrSetup = r == 1 && ((c >= 2 && c < 6) || (c >= 9 && c < 14));
      if (r == kMessageRow || infoOrSetup) continue;
      EXPECT_EQ(before.at(r, c), after.at(r, c)) << r << "," << c;
    }
}

TEST_F(MenuBarTest, ComingBackKeepsTheSameItem) {
  std::int16_t choice = 3;
  term.type({key::Enter});
  runMenuBar(choice);
  clearRegion(3, 11, 10, 58);  // a selection that drew and restored its area
  term.type({key::Enter});
  runMenuBar(choice);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(labelAttr(3), kEnhancedAttr);
  EXPECT_EQ(row(2, 0, 30), "Enter Buyer's Name and Address");
}

TEST(TitleScreenTest, BannerFrameAndTitleLine) {
  const auto& lines = titleBannerLines();
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 79u);
    EXPECT_EQ(line[0], ' ');
    // A plain char may be signed, and 0xDB would then compare as -37 and not 219, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(line[1]), 0xDB);
    EXPECT_EQ(static_cast<unsigned char>(line[78]), 0xDB);
    for (char ch : line.substr(1)) {
      auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u == ' ' || u == 0xDB || u == 0xDF || u == 0xDC);
    }
  }
  EXPECT_EQ(lines[0].substr(2, 76), std::string(76, '\xDF'));
  EXPECT_EQ(lines[16].substr(2, 76), std::string(76, '\xDC'));
  for (int blank : {5, 10, 15}) EXPECT_EQ(lines[static_cast<std::size_t>(blank)].substr(2, 76), std::string(76, ' '));
  for (int lettered : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14})
    EXPECT_NE(lines[static_cast<std::size_t>(lettered)].substr(2, 76), std::string(76, ' ')) << lettered;
  EXPECT_EQ(titleLine().size(), 80u);
  EXPECT_EQ(titleLine().substr(12, 56), "O R D E R   E N T R Y   A N D   T R A N S M I S S I O N ");
}

class TitleScreenDrawTest : public ScreenTest {};

TEST_F(TitleScreenDrawTest, DrawsBannerOnRows4To20AndTitleOnRow23) {
  writeText("leftover");
  showTitleScreen();
  for (int r = 0; r < 4; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  for (int i = 0; i < 17; ++i) EXPECT_EQ(row(4 + i, 0, 79), titleBannerLines()[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(row(23), titleLine());
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(cellAt(10, 10).attr, kNormalAttr);
}

}  // namespace
