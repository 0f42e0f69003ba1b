/*
 * Tests a list window that moves a highlighted bar over the items of a StringList inside a given
 * rectangle and reports the 1-based choice through a reference. The resume argument decides how it
 * starts and ends: 0 begins at item 1 and skips other keys, 1 begins at the passed choice and lets
 * another key end the window. The first visible item is state that outlives a run: listCreate
 * resets it and pickList updates it, so the order of those calls matters. The tests queue keys,
 * run the window, then read cells, choice, lastKey() and that state.
 */
#include "popups/pick_list.h"

#include <string>
#include <vector>

#include "popup_test_support.h"
#include "screen_fixture.h"

namespace {

// The window used by most cases: rows 5..7 (3 rows), columns 10..19.
constexpr int kTop = 5, kLeft = 10, kBottom = 7, kRight = 19, kWidth = 10;

class PickListTest : public ScreenTest {
 protected:
  // Keeps the list in the fixture's one pointer, which TearDown frees, so a second list in the
  // same test needs a listFree first. The number in an item's text equals the choice that picks
  // it.
  StringList* makeList(int count) {
    list = listCreate();
    for (int i = 1; i <= count; ++i) listAdd(list, "Item " + std::to_string(i));
    return list;
  }
  void TearDown() override {
    listFree(list);
    ScreenTest::TearDown();
  }
  // The item text shown on a window row ("" when blank).
  static std::string shown(int row, int width = kWidth) {
    // With the padding dropped, a row that was never written looks the same as a blanked one;
    // tests that care compare rowText itself.
    std::string s = rowText(row, kLeft, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The window rows drawn in the enhanced colour.
  static std::vector<int> highlighted(int top = kTop, int bottom = kBottom, int width = kWidth) {
    // Holds offsets from top, not screen rows or item numbers. Comparing it with a one-element
    // vector also proves that no second row is highlighted.
    std::vector<int> out;
    for (int r = top; r <= bottom; ++r)
      if (rowHasAttr(screenImage(), r, kLeft, width, kEnhancedAttr)) out.push_back(r - top);
    return out;
  }
  StringList* list = nullptr;
};

struct ScrollCase {
  const char* name;
  std::vector<KeyCode> keys;  // then Enter
  std::vector<std::string> visible;
  // Offset from the window's top. Together with choice it fixes the first visible item as choice -
  // highlightRow: after End that is 4 - 2 = 2.
  int highlightRow;
  int choice;
};

class PickListScrollTest : public PickListTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(PickListScrollTest, FourItemsInThreeRows) {
  const auto& c = GetParam();
  makeList(4);
  for (int resume = 0; resume <= 1; ++resume) {
    resetScreen();
    term.keys.assign(c.keys.begin(), c.keys.end());
    term.type({key::Enter});
    std::int16_t choice = 1;
    pickList(list, kTop, kLeft, kBottom, kRight, choice, resume);
    EXPECT_EQ(choice, c.choice) << "resume " << resume;
    EXPECT_EQ(lastKey(), key::Enter);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(kTop + i), c.visible[static_cast<std::size_t>(i)]) << "row " << i;
    EXPECT_EQ(highlighted(), std::vector<int>{c.highlightRow}) << "resume " << resume;
    EXPECT_EQ(pickListFirstVisible(), kTop - kTop + (c.choice - c.highlightRow));
    EXPECT_TRUE(term.keys.empty());
  }
}

// In EndUpx3ScrollsDown, End shows items 2 to 4 with the bar on 4, two Ups take the bar to item 2
// on the top row without scrolling, and the third brings item 1 in, so the first visible item
// falls from 2 to 1. Moves past either end change nothing, and PgDn stops at a full last page
// rather than leaving blank rows.
INSTANTIATE_TEST_SUITE_P(
    Keys, PickListScrollTest,
    ::testing::Values(
        ScrollCase{"Start", {}, {"Item 1", "Item 2", "Item 3"}, 0, 1},
        ScrollCase{"DownDown", {key::Down, key::Down}, {"Item 1", "Item 2", "Item 3"}, 2, 3},
        ScrollCase{"ThirdDownScrolls", {key::Down, key::Down, key::Down}, {"Item 2", "Item 3", "Item 4"}, 2, 4},
        ScrollCase{
            "FourthDownNoWrap", {key::Down, key::Down, key::Down, key::Down}, {"Item 2", "Item 3", "Item 4"}, 2, 4},
        ScrollCase{"UpOnFirstNoWrap", {key::Up}, {"Item 1", "Item 2", "Item 3"}, 0, 1},
        ScrollCase{"End", {key::End}, {"Item 2", "Item 3", "Item 4"}, 2, 4},
        ScrollCase{"EndHome", {key::End, key::Home}, {"Item 1", "Item 2", "Item 3"}, 0, 1},
        ScrollCase{"PgDn", {key::PgDn}, {"Item 2", "Item 3", "Item 4"}, 2, 4},
        ScrollCase{"PgDnPgUp", {key::PgDn, key::PgUp}, {"Item 1", "Item 2", "Item 3"}, 0, 1},
        ScrollCase{"PgDnTwice", {key::PgDn, key::PgDn}, {"Item 2", "Item 3", "Item 4"}, 2, 4},
        ScrollCase{"EndUpUp", {key::End, key::Up, key::Up}, {"Item 2", "Item 3", "Item 4"}, 0, 2},
        ScrollCase{"EndUpx3ScrollsDown", {key::End, key::Up, key::Up, key::Up}, {"Item 1", "Item 2", "Item 3"}, 0, 1},
        ScrollCase{"Downx3Upx3",
                   {key::Down, key::Down, key::Down, key::Up, key::Up, key::Up},
                   {"Item 1", "Item 2", "Item 3"},
                   0,
                   1},
        ScrollCase{"DownUpInside", {key::Down, key::Down, key::Up}, {"Item 1", "Item 2", "Item 3"}, 1, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// One-line moves scroll the window's rows instead of redrawing: a mark put on
// a row that is neither the old nor the new current row survives the move,
// and after a scroll it is found one row further.
TEST_F(PickListTest, DownWithoutScrollTouchesOnlyOldAndNewRow) {
  makeList(4);
  // Read 0 comes after the window is drawn and before Down acts, so the mark lands on finished
  // cells. Column kRight suits it because the short item texts leave that column blank.
  term.reads = 0;
  term.beforeKey = [](int n) {
    if (n == 0) putCell(kTop + 2, kRight, 'X', 0x1E);  // on item 3's row
  };
  term.type({key::Down, key::Enter});
  std::int16_t choice = 1;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 0);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(cellAt(kTop + 2, kRight), (Cell{'X', 0x1E}));
  EXPECT_EQ(highlighted(), std::vector<int>{1});
}

TEST_F(PickListTest, DownAtBottomScrollsRowsUp) {
  makeList(4);
  term.reads = 0;
  bool checked = false;
  term.beforeKey = [&](int n) {
    // After two Downs the bar is on item 3, the bottom row. The next Down takes it to item 4, so
    // item 2's row needs no change of highlight, and its mark shows whether the cells were moved
    // or written anew.
    if (n == 2) putCell(kTop + 1, kRight, 'X', 0x1E);  // item 2's row, before the scrolling Down
    if (n == 3) {
      EXPECT_EQ(cellAt(kTop, kRight), (Cell{'X', 0x1E})) << "row was redrawn instead of moved";
      EXPECT_EQ(cellAt(kTop + 1, kRight).ch, ' ');
      checked = true;
    }
  };
  term.type({key::Down, key::Down, key::Down, key::Enter});
  std::int16_t choice = 1;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 0);
  // Proves that the checks inside the callback ran; a different number of reads would skip them
  // silently.
  EXPECT_TRUE(checked);
  EXPECT_EQ(choice, 4);
  EXPECT_EQ(shown(kTop + 1), "Item 3");
  EXPECT_EQ(shown(kTop + 2), "Item 4");
  EXPECT_EQ(highlighted(), std::vector<int>{2});
}

TEST_F(PickListTest, UpAtTopScrollsRowsDown) {
  makeList(4);
  term.reads = 0;
  bool checked = false;
  term.beforeKey = [&](int n) {
    // End and two Ups leave the bar on item 2 in the top row, with item 3 below it. The third Up
    // scrolls item 3 from kTop + 1 to kTop + 2.
    if (n == 3) putCell(kTop + 1, kRight, 'X', 0x1E);  // item 3's row, before the scrolling Up
    if (n == 4) {
      EXPECT_EQ(cellAt(kTop + 2, kRight), (Cell{'X', 0x1E})) << "row was redrawn instead of moved";
      checked = true;
    }
  };
  term.type({key::End, key::Up, key::Up, key::Up, key::Enter});
  std::int16_t choice = 1;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(shown(kTop), "Item 1");
  EXPECT_EQ(shown(kTop + 1), "Item 2");
  EXPECT_EQ(highlighted(), std::vector<int>{0});
}

// Home, End, PgUp and PgDn redraw the whole window: marks disappear.
TEST_F(PickListTest, PageKeysRedrawWholeWindow) {
  for (KeyCode k : {key::Home, key::End, key::PgUp, key::PgDn}) {
    resetScreen();
    // makeList overwrites the pointer, so the previous round's list is freed first. In the first
    // round the pointer is still null, and this relies on listFree accepting that.
    listFree(list);
    makeList(4);
    term.reads = 0;
    term.beforeKey = [](int n) {
      if (n == 0)
        for (int r = kTop; r <= kBottom; ++r) putCell(r, kRight, 'X', 0x1E);
    };
    term.keys.clear();
    term.type({k, key::Enter});
    // From item 1, Home and PgUp do not move the bar, yet they must redraw the window too.
    std::int16_t choice = 1;
    pickList(list, kTop, kLeft, kBottom, kRight, choice, 0);
    for (int r = kTop; r <= kBottom; ++r) EXPECT_NE(cellAt(r, kRight).ch, 'X') << "key " << k << " row " << r;
    term.beforeKey = nullptr;
  }
}

TEST_F(PickListTest, ShorterListLeavesRowsBlankAndNeverScrolls) {
  makeList(2);
  const int bottom = kTop + 4;
  // The screen starts blank, so without this filling the unused rows would look right even if
  // pickList never wrote them.
  for (int r = kTop; r <= bottom; ++r)
    for (int c = kLeft; c <= kRight; ++c) putCell(r, c, '#', 0x1E);
  for (KeyCode k : {key::PgDn, key::End}) {
    term.keys.clear();
    term.type({k, key::Enter});
    std::int16_t choice = 1;
    pickList(list, kTop, kLeft, bottom, kRight, choice, 0);
    EXPECT_EQ(choice, 2);
    // Both items fit in the five rows, so jumping to the last one moves just the bar and item 1
    // stays on top.
    EXPECT_EQ(pickListFirstVisible(), 1);
    EXPECT_EQ(shown(kTop), "Item 1");
    EXPECT_EQ(shown(kTop + 1), "Item 2");
    EXPECT_EQ(highlighted(kTop, bottom), std::vector<int>{1});
    for (int r = kTop + 2; r <= bottom; ++r) {
      EXPECT_EQ(rowText(r, kLeft, kWidth), std::string(kWidth, ' '));
      EXPECT_TRUE(rowHasAttr(screenImage(), r, kLeft, kWidth, kNormalAttr));
    }
    // Nothing outside the rectangle was written.
    EXPECT_EQ(cellAt(kTop, kLeft - 1).ch, ' ');
    EXPECT_EQ(cellAt(bottom + 1, kLeft).ch, ' ');
  }
}

struct StartCase {
  const char* name;
  int count, rows, resume, choiceIn;
  // With resume 1 a choice from 1 to count is taken and other values become 1. An item on the
  // first page keeps item 1 on top, and a later one goes to the top row itself: with 3 rows,
  // choice 3 gives first visible 1 and choice 4 gives 4. So choice 9 of 9 stands alone above blank
  // rows, unlike End, which fills the last page.
  int current, firstVisible;
};

class PickListStartTest : public PickListTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PickListStartTest, StartsWhereTheRulesSay) {
  const auto& c = GetParam();
  makeList(c.count);
  term.type({key::Enter});
  std::int16_t choice = static_cast<std::int16_t>(c.choiceIn);
  const int bottom = kTop + c.rows - 1;
  pickList(list, kTop, kLeft, bottom, kRight, choice, c.resume);
  EXPECT_EQ(choice, c.current);
  EXPECT_EQ(pickListFirstVisible(), c.firstVisible);
  EXPECT_EQ(highlighted(kTop, bottom), std::vector<int>{c.current - c.firstVisible});
  for (int i = 0; i < c.rows; ++i) {
    int item = c.firstVisible + i;
    EXPECT_EQ(shown(kTop + i), item <= c.count ? "Item " + std::to_string(item) : "") << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, PickListStartTest,
                         ::testing::Values(StartCase{"Resume1ChoiceAboveCount", 2, 3, 1, 3, 1, 1},
                                           StartCase{"Resume1Choice5Of9In3RowsOnTop", 9, 3, 1, 5, 5, 5},
                                           StartCase{"Resume1ChoiceInFirstPage", 9, 3, 1, 3, 3, 1},
                                           StartCase{"Resume1ChoiceJustPastPage", 9, 3, 1, 4, 4, 4},
                                           StartCase{"Resume1LastItemOnTopRowBlanksBelow", 9, 3, 1, 9, 9, 9},
                                           StartCase{"Resume1ChoiceZero", 4, 3, 1, 0, 1, 1},
                                           StartCase{"Resume1ChoiceNegative", 4, 3, 1, -2, 1, 1},
                                           StartCase{"Resume0IgnoresChoice", 9, 3, 0, 5, 1, 1},
                                           StartCase{"OneRowWindow", 3, 1, 1, 2, 2, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// A firstVisible left behind by an earlier window past the starting item is
// brought back to it, so the current row stays inside the rectangle.
TEST_F(PickListTest, StaleFirstVisibleAfterChoiceIsPulledBack) {
  makeList(9);
  // Set after makeList, because listCreate puts the first visible item back to 1. With 7 on top,
  // item 3 would lie four rows above the window.
  setPickListFirstVisible(7);
  term.type({key::Enter});
  std::int16_t choice = 3;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 1);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(pickListFirstVisible(), 3);
  EXPECT_EQ(shown(kTop), "Item 3");
  EXPECT_EQ(highlighted(), std::vector<int>{0});
  EXPECT_EQ(rowText(kTop - 1, 0, 80), std::string(80, ' '));
}

struct EndingCase {
  const char* name;
  KeyCode key;
};

class PickListEndingTest : public PickListTest, public ::testing::WithParamInterface<EndingCase> {};

// After Down (item 2), another key ends a resume-1 window with the item
// highlighted before it and lastKey that key, the row back in the standard
// colour; a resume-0 window ignores it and goes on.
TEST_P(PickListEndingTest, OtherKeysEndResume1AndAreIgnoredByResume0) {
  const KeyCode k = GetParam().key;
  makeList(4);
  term.type({key::Down, k, key::Down, key::Enter});
  std::int16_t choice = 1;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 1);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(lastKey(), k);
  // Enter and Esc, by contrast, leave the bar on the screen.
  EXPECT_TRUE(highlighted().empty());
  EXPECT_EQ(shown(kTop + 1), "Item 2");
  // Down and Enter are left, which shows that the other key ended the window at once.
  EXPECT_EQ(term.keys.size(), 2u);

  resetScreen();
  term.keys.clear();
  term.type({key::Down, k, key::Down, key::Enter});
  choice = 1;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 0);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(lastKey(), key::Enter);
  EXPECT_EQ(highlighted(), std::vector<int>{2});
  EXPECT_TRUE(term.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, PickListEndingTest,
                         ::testing::Values(EndingCase{"Letter", 'a'}, EndingCase{"Digit", '2'},
                                           EndingCase{"F1", key::F1}, EndingCase{"Left", key::Left},
                                           EndingCase{"Right", key::Right}, EndingCase{"Space", ' '}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PickListTest, EscGivesZeroAndEnterTheHighlightedItemInBothModes) {
  makeList(4);
  for (int resume = 0; resume <= 1; ++resume) {
    term.keys.clear();
    // The Enter behind Esc must stay unread. Items count from 1, so the resulting choice of 0
    // cannot be mistaken for one.
    term.type({key::Down, key::Down, key::Esc, key::Enter});
    std::int16_t choice = 1;
    pickList(list, kTop, kLeft, kBottom, kRight, choice, resume);
    EXPECT_EQ(choice, 0);
    EXPECT_EQ(lastKey(), key::Esc);
    EXPECT_EQ(highlighted(), std::vector<int>{2}) << "Esc leaves the row highlighted";
    EXPECT_EQ(term.keys.size(), 1u);

    term.keys.clear();
    term.type({key::Down, key::Enter, key::Down});
    choice = 1;
    pickList(list, kTop, kLeft, kBottom, kRight, choice, resume);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(lastKey(), key::Enter);
    EXPECT_EQ(highlighted(), std::vector<int>{1});
    EXPECT_EQ(term.keys.size(), 1u);
  }
}

TEST_F(PickListTest, ItemsCutAndPaddedToWidth) {
  list = listCreate();
  listAdd(list, "ABCDEFGHIJKLMNOP");
  listAdd(list, "AB");
  constexpr int left = 10, right = 14, width = 5;
  // Foreign cells on both sides reveal a write outside columns 10 to 14, which the 16-character
  // first item would cause if it were not cut.
  for (int c = 0; c < 80; ++c) putCell(kTop, c, '#', 0x1E), putCell(kTop + 1, c, '#', 0x1E);
  term.reads = 0;
  term.beforeKey = [&](int n) {
    const auto& img = screenImage();
    if (n == 0) {
      EXPECT_EQ(imageRow(img, kTop, left, width), "ABCDE");
      EXPECT_TRUE(rowHasAttr(img, kTop, left, width, kEnhancedAttr));
      EXPECT_EQ(imageRow(img, kTop + 1, left, width), "AB   ");
      EXPECT_TRUE(rowHasAttr(img, kTop + 1, left, width, kNormalAttr));
    }
    if (n == 1) {
      EXPECT_EQ(imageRow(img, kTop + 1, left, width), "AB   ");
      EXPECT_TRUE(rowHasAttr(img, kTop + 1, left, width, kEnhancedAttr)) << "the bar spans the full width";
      EXPECT_TRUE(rowHasAttr(img, kTop, left, width, kNormalAttr));
    }
  };
  term.type({key::Down, key::Enter});
  std::int16_t choice = 1;
  pickList(list, kTop, left, kTop + 1, right, choice, 0);
  EXPECT_EQ(choice, 2);
  for (int r = kTop; r <= kTop + 1; ++r) {
    EXPECT_EQ(cellAt(r, left - 1), (Cell{'#', 0x1E}));
    EXPECT_EQ(cellAt(r, right + 1), (Cell{'#', 0x1E}));
  }
}

// The window swaps the colours only around the current row's write: it
// leaves the screen's colours as it found them, also with custom colours.
TEST_F(PickListTest, UsesTheScreenColoursAndLeavesThemSet) {
  setColors(0x1F, 0x4E);
  makeList(3);
  // With resume 1 the q ends the window and puts the current row back in the standard colour; the
  // colour settings must be right after that last write as well.
  term.type({key::Down, 'q'});
  std::int16_t choice = 1;
  term.reads = 0;
  term.beforeKey = [](int n) {
    if (n == 1) {
      EXPECT_TRUE(rowHasAttr(screenImage(), kTop, kLeft, kWidth, 0x1F));
      EXPECT_TRUE(rowHasAttr(screenImage(), kTop + 1, kLeft, kWidth, 0x4E));
    }
  };
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 1);
  EXPECT_EQ(standardAttr(), 0x1F);
  EXPECT_EQ(enhancedAttr(), 0x4E);
}

TEST_F(PickListTest, EmptyListIsACancelWithoutWaiting) {
  list = listCreate();
  // Starts at 2, so the 0 below must come from pickList. The result equals that of Esc, though no
  // key has been read.
  std::int16_t choice = 2;
  pickList(list, kTop, kLeft, kBottom, kRight, choice, 1);
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(term.keysRead, 0);
}

TEST_F(PickListTest, ListCopiesItemsCutsAt255AndResetsFirstVisible) {
  setPickListFirstVisible(5);
  list = listCreate();
  EXPECT_EQ(pickListFirstVisible(), 1);
  EXPECT_EQ(list->count(), 0);
  std::string text = "first";
  listAdd(list, text);
  // Changing the source after the add shows that the list holds its own copy.
  text[0] = 'X';
  listAdd(list, std::string(300, 'a'));
  // The explicit length of 5 carries the zero byte into the view, and the item must end before it.
  // A plain literal would stop there by itself and prove nothing.
  listAdd(list, std::string_view("ab\0cd", 5));
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(1), "first");
  EXPECT_EQ(list->item(2), std::string(255, 'a'));
  EXPECT_EQ(list->item(3), "ab");
}

}  // namespace
