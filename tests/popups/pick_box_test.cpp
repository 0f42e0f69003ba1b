/*
 * Drives a box that frames a list of texts at a given corner, lets a bar move over them and
 * returns the 1-based number picked, or 0 for Esc. At most nine texts are offered, one row each.
 * The tests put texts into fixed-size rows, queue the keys, call pickBox and take the picture
 * during the wait from term.shown; the key tests also use term.beforeKey to inspect the screen
 * just before a key is read. Those tests then require cells, cursor and region stack to be as
 * before.
 */
#include "popups/pick_box.h"

#include <cstring>
#include <string>
#include <vector>

#include "popup_test_support.h"
#include "popups/pick_list.h"
#include "screen_fixture.h"

namespace {

std::vector<TextRow> makeTexts(std::initializer_list<const char*> texts) {
  std::vector<TextRow> rows(texts.size());
  std::size_t i = 0;
  for (const char* t : texts) {
    std::memset(rows[i], 0, sizeof(TextRow));
    std::strncpy(rows[i], t, sizeof(TextRow) - 1);
    ++i;
  }
  return rows;
}

class PickBoxTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    fillScreenPattern();
    // The box must bring the cursor back here, unlike the alert box, which leaves it after its
    // text.
    setCursor(20, 33);
  }
};

// A struct of the same name with other fields exists in critical_error_dialog_test.cpp; the
// unnamed namespaces keep the two types apart if both files are linked into one program.
struct PickCase {
  const char* name;
  int n;  // texts "Text 1".."Text n"
  int initial;
  std::vector<KeyCode> keys;
  // Esc gives 0, while Enter, a letter or F1 gives the highlighted text, so a caller has to ask
  // lastKey() to tell Enter from the others.
  int result;
  KeyCode last;
  int startRow;  // text highlighted when the first key was read (1-based)
};

class PickBoxKeysTest : public PickBoxTest, public ::testing::WithParamInterface<PickCase> {};

// Every ending leaves the screen (cells, cursor position and visibility) and
// the region stack exactly as they were.
TEST_P(PickBoxKeysTest, ReturnsChoiceAndRestoresEverything) {
  const auto& c = GetParam();
  std::vector<std::string> names;
  std::vector<TextRow> texts(static_cast<std::size_t>(c.n));
  for (int i = 0; i < c.n; ++i) std::snprintf(texts[static_cast<std::size_t>(i)], sizeof(TextRow), "Text %d", i + 1);
  constexpr int top = 4, left = 20;
  for (bool visible : {true, false}) {
    if (visible)
      showCursor();
    else
      hideCursor();
    const ScreenImage before = screenImage();
    const int depth = regionDepth();
    // beforeKey receives the number of the read, counted from here, so 0 is the first key of this
    // round.
    term.reads = 0;
    term.beforeKey = [&](int k) {
      if (k != 0) return;
      EXPECT_FALSE(screenImage().cursorVisible);
      for (int i = 1; i <= std::min(c.n, 9); ++i)
        EXPECT_EQ(rowHasAttr(screenImage(), top + i, left + 1, 6, kEnhancedAttr), i == c.startRow) << "text " << i;
    };
    term.keys.assign(c.keys.begin(), c.keys.end());
    std::int16_t result = pickBox(top, left, c.n, texts.data(), c.initial);
    // The callback refers to locals of this test, so it is removed before they go out of scope.
    term.beforeKey = nullptr;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(lastKey(), c.last);
    EXPECT_TRUE(term.keys.empty());
    EXPECT_TRUE(sameCells(screenImage(), before));
    EXPECT_EQ(cursorRow(), 20);
    EXPECT_EQ(cursorCol(), 33);
    EXPECT_EQ(cursorVisible(), visible);
    EXPECT_EQ(regionDepth(), depth);
  }
}

// The initial number must lie within the offered texts: 10 of 12 is past the ninth and starts on
// the first, as 0 and -3 do. A letter or F1 ends this box with the highlighted text, where the
// critical error dialog ignores such keys.
INSTANTIATE_TEST_SUITE_P(
    Keys, PickBoxKeysTest,
    ::testing::Values(PickCase{"Enter", 2, 1, {key::Enter}, 1, key::Enter, 1},
                      PickCase{"DownEnter", 2, 1, {key::Down, key::Enter}, 2, key::Enter, 1},
                      PickCase{"Esc", 2, 1, {key::Esc}, 0, key::Esc, 1},
                      PickCase{"DownEsc", 2, 1, {key::Down, key::Esc}, 0, key::Esc, 1},
                      PickCase{"DownDownNoWrap", 2, 1, {key::Down, key::Down, key::Enter}, 2, key::Enter, 1},
                      PickCase{"UpNoWrap", 2, 1, {key::Up, key::Enter}, 1, key::Enter, 1},
                      PickCase{"LetterEndsOnHighlighted", 2, 1, {key::Down, 'x'}, 2, 'x', 1},
                      PickCase{"F1EndsOnHighlighted", 3, 1, {key::F1}, 1, key::F1, 1},
                      PickCase{"InitialTwo", 2, 2, {key::Enter}, 2, key::Enter, 2},
                      PickCase{"Initial7Over4StartsOnFirst", 4, 7, {key::Enter}, 1, key::Enter, 1},
                      PickCase{"InitialZeroStartsOnFirst", 4, 0, {key::Enter}, 1, key::Enter, 1},
                      PickCase{"InitialNegativeStartsOnFirst", 4, -3, {key::Enter}, 1, key::Enter, 1},
                      PickCase{"Initial10Over12StartsOnFirst", 12, 10, {key::Enter}, 1, key::Enter, 1},
                      PickCase{"PgDnGoesToLast", 4, 1, {key::PgDn, key::Enter}, 4, key::Enter, 1},
                      PickCase{"EndGoesToLast", 4, 2, {key::End, key::Enter}, 4, key::Enter, 2},
                      PickCase{"PgUpGoesToFirst", 4, 3, {key::PgUp, key::Enter}, 1, key::Enter, 3},
                      PickCase{"HomeGoesToFirst", 4, 4, {key::Home, key::Enter}, 1, key::Enter, 4},
                      PickCase{"EndOf12IsNinth", 12, 1, {key::End, key::Enter}, 9, key::Enter, 1}),
    [](const auto& p) { return std::string(p.param.name); });

struct GeometryCase {
  const char* name;
  int top, left;
  std::vector<std::string> texts;
  // bottom is top + rows + 1 and right is left + longest + 1: "Exit Program" has 12 characters, so
  // from column 66 right is 79. Texts that are not offered do not widen the frame: of twelve
  // choices "Choice 10" would need 9 columns, but right is 5 + 8 + 1 = 14.
  int bottom, right;
};

class PickBoxGeometryTest : public PickBoxTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(PickBoxGeometryTest, FrameHasOneRowPerTextAndFitsTheLongest) {
  const auto& c = GetParam();
  std::vector<TextRow> texts(c.texts.size());
  for (std::size_t i = 0; i < c.texts.size(); ++i) {
    // memcpy brings no terminator here, so the row has to be zeroed first, and a case's text must
    // stay shorter than the row.
    std::memset(texts[i], 0, sizeof(TextRow));
    std::memcpy(texts[i], c.texts[i].data(), c.texts[i].size());
  }
  const ScreenImage before = screenImage();
  term.type({key::Enter});
  pickBox(c.top, c.left, static_cast<int>(c.texts.size()), texts.data(), 1);
  const ScreenImage& shown = term.shown;  // as it was while the box waited
  EXPECT_TRUE(hasDoubleFrame(shown, c.top, c.left, c.bottom, c.right));
  const int m = std::min(static_cast<int>(c.texts.size()), 9);
  const int maxLen = c.right - c.left - 1;
  for (int i = 0; i < m; ++i) {
    std::string expect = c.texts[static_cast<std::size_t>(i)];
    expect.resize(static_cast<std::size_t>(maxLen), ' ');
    EXPECT_EQ(imageRow(shown, c.top + 1 + i, c.left + 1, maxLen), expect) << "text " << i + 1;
  }
  // Just outside the frame nothing changed.
  for (int r = c.top; r <= c.bottom; ++r) {
    if (c.left > 0) {
      EXPECT_EQ(shown.at(r, c.left - 1), before.at(r, c.left - 1));
    }
    if (c.right < 79) {
      EXPECT_EQ(shown.at(r, c.right + 1), before.at(r, c.right + 1));
    }
  }
  if (c.bottom < 24) {
    EXPECT_EQ(imageRow(shown, c.bottom + 1, 0, 80), imageRow(before, c.bottom + 1, 0, 80));
  }
  EXPECT_TRUE(sameCells(screenImage(), before));
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("Choice " + std::to_string(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, PickBoxGeometryTest,
    ::testing::Values(GeometryCase{"ExitConfirmationReachesColumn79", 3, 66, {"Do Not Exit", "Exit Program"}, 6, 79},
                      GeometryCase{
                          "TransmitConfirmation", 3, 56, {"Do Not Transmit Order", "Transmit Order to NEB"}, 6, 78},
                      GeometryCase{"PortList", 5, 12, {"1: Port #1", "2: Port #2", "3: Port #3", "4: Port #4"}, 10, 23},
                      GeometryCase{"TwelveTextsShowNineIn11Rows", 2, 5, numbered(12), 12, 14},
                      GeometryCase{"NineTexts", 2, 5, numbered(9), 12, 14},
                      GeometryCase{"OneText", 0, 0, {"Only"}, 2, 5},
                      GeometryCase{"LongestIsNotFirst", 8, 12, {"1: Tone", "2: Pulse dialling"}, 11, 30}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PickBoxTest, TwelveTextsOfferOnlyTheFirstNine) {
  auto texts = makeTexts({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12"});
  // Eleven Downs would reach the twelfth text if all were offered. The bar stops on the ninth, and
  // the frame's bottom is row 2 + 9 + 1 = 12.
  term.type({key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down,
             key::Down, key::Down, key::Enter});
  EXPECT_EQ(pickBox(2, 5, 12, texts.data(), 1), 9);
  EXPECT_EQ(term.shown.at(12, 5).ch, kBottomLeft);
}

// A row that fills all 256 bytes without a terminator counts as 255
// characters; nothing past the row is read.
TEST_F(PickBoxTest, RowWithoutTerminatorIsCutAt255) {
  std::vector<TextRow> texts(2);
  std::memset(texts[0], 'A', sizeof(TextRow));
  std::memset(texts[1], 0, sizeof(TextRow));
  std::strcpy(texts[1], "B");
  const ScreenImage before = screenImage();
  term.type({key::Down, key::Enter});
  EXPECT_EQ(pickBox(3, 0, 2, texts.data(), 1), 2);
  // A frame for 255 characters would end far past column 79, so what can be seen is columns 1 to
  // 79, filled with A.
  EXPECT_EQ(imageRow(term.shown, 4, 1, 79), std::string(79, 'A'));
  EXPECT_TRUE(sameCells(screenImage(), before));
}

TEST_F(PickBoxTest, NestsOverAnotherSavedRegion) {
  pushRegion(0, 0, 24, 79);
  clearRegion(0, 0, 24, 79);
  const ScreenImage before = screenImage();
  auto texts = makeTexts({"One", "Two"});
  term.type({key::Down, key::Enter});
  EXPECT_EQ(pickBox(10, 10, 2, texts.data(), 1), 2);
  EXPECT_TRUE(sameCells(screenImage(), before));
  EXPECT_EQ(regionDepth(), 1);
}

TEST_F(PickBoxTest, FreshListEachTimeStartsOnTheGivenText) {
  // An earlier window that scrolled leaves firstVisible behind; the box starts anew.
  setPickListFirstVisible(8);
  auto texts = makeTexts({"One", "Two", "Three"});
  term.type({key::Enter});
  EXPECT_EQ(pickBox(10, 10, 3, texts.data(), 3), 3);
  // The third text is on row 10 + 3 = 13, so the list starts with "One" on the top row despite the
  // 8 set above.
  EXPECT_EQ(imageRow(term.shown, 13, 11, 5), "Three");
  EXPECT_TRUE(rowHasAttr(term.shown, 13, 11, 5, kEnhancedAttr));
}

TEST_F(PickBoxTest, NoTextsReturnsZeroWithoutDrawing) {
  const ScreenImage before = screenImage();
  // A count of 0 has to be settled before the texts are touched, since the pointer is null here,
  // and before a key is read, since none is queued.
  EXPECT_EQ(pickBox(3, 3, 0, nullptr, 1), 0);
  EXPECT_EQ(term.keysRead, 0);
  EXPECT_TRUE(sameCells(screenImage(), before));
}

}  // namespace
