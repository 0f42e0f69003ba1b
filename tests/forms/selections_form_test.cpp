/*
 * Drives the order-line grid with queued keys and checks the record it fills and the screen at
 * chosen keys. Fields run across a line, from ISBN to title to quantity, and then on to the next
 * line, so a test reaches a field by counting Enter keys from the first ISBN. Each run needs a key
 * that closes the grid; where the queue is checked afterwards, its being empty shows that the grid
 * did not close too early.
 */
#include "forms/selections_form.h"

#include <string>
#include <vector>

#include "case_name.h"
#include "form_fixture.h"

namespace {

// resize also cuts a longer text, so the result is exactly n characters, as the blank-filled
// fields of the record need for an equal comparison.
std::string pad(const char* s, std::size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

TEST_F(FormTest, SelectionsGridLayoutAndRestore) {
  fillPattern();
  const ScreenImage before = screenImage();
  term.type({key::Esc});
  runSelectionsForm();

  const ScreenImage& g = shot(0);
  EXPECT_EQ(g.at(3, 14).ch, 0xDA);
  EXPECT_EQ(g.at(3, 63).ch, 0xBF);
  EXPECT_EQ(g.at(11, 14).ch, 0xC0);
  EXPECT_EQ(g.at(11, 63).ch, 0xD9);
  EXPECT_EQ(g.at(3, 30).ch, 0xC4);  // the dividers stop inside the box
  EXPECT_EQ(g.at(11, 57).ch, 0xC4);
  EXPECT_EQ(g.at(5, 14).ch, 0xB3);  // the rule does not touch the frame
  EXPECT_EQ(g.at(5, 63).ch, 0xB3);
  for (int c = 15; c <= 62; ++c) EXPECT_EQ(g.at(5, c).ch, (c == 30 || c == 57) ? 0xB3 : 0xC4) << "column " << c;
  for (int r = 4; r <= 10; ++r) {
    EXPECT_EQ(g.at(r, 30).ch, 0xB3) << "row " << r;
    EXPECT_EQ(g.at(r, 57).ch, 0xB3) << "row " << r;
  }
  EXPECT_EQ(imageRow(g, 4, 17, 11), "ISBN Number");
  EXPECT_EQ(imageRow(g, 4, 32, 5), "Title");
  EXPECT_EQ(imageRow(g, 4, 59, 3), "Qty");
  // The cells with kEnhancedAttr mark the field widths: columns 16 to 28 for the 13 ISBN
  // characters, 32 to 55 for the 24 of the title, and 60 to 61 for a two-digit quantity, whose
  // zero is right-aligned in column 61.
  for (int r = 6; r <= 10; ++r) {
    EXPECT_EQ(g.at(r, 15).attr, kNormalAttr);
    EXPECT_EQ(g.at(r, 16).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 28).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 29).attr, kNormalAttr);
    EXPECT_EQ(g.at(r, 32).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 55).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 56).attr, kNormalAttr);
    EXPECT_EQ(g.at(r, 60).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 61).attr, kEnhancedAttr);
    EXPECT_EQ(g.at(r, 62).attr, kNormalAttr);
    EXPECT_EQ(g.at(r, 61).ch, '0');
  }
  EXPECT_EQ(g.cursorRow, 6);
  EXPECT_EQ(g.cursorCol, 16);
  EXPECT_TRUE(g.cursorVisible);

  EXPECT_EQ(screenImage().cells, before.cells);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_FALSE(cursorVisible());
}

TEST_F(FormTest, SelectionsUpperCaseAcrossThenDown) {
  // Ten zeros lie under the x1 typed later. Typing overwrites in place, so the first two change
  // and eight stay, with three blanks after them.
  order.lines[1].isbn.assign(pad("0000000000", 13));
  // These 13 characters fill the field to its last column. If a full field moved on by itself, the
  // Enter that follows would skip the title.
  term.typeText("0-12-345678-9");
  term.type({key::Enter});
  term.typeText("a tale of two");
  term.type({key::Enter});
  term.typeText("3");
  term.type({key::Enter});
  term.typeText("x1");
  term.type({key::PgDn});
  runSelectionsForm();
  EXPECT_EQ(order.lines[0].isbn.view(), "0-12-345678-9");
  EXPECT_EQ(order.lines[0].title.view(), pad("A TALE OF TWO", 24));
  EXPECT_EQ(order.lines[0].qty, 3);
  EXPECT_EQ(order.lines[1].isbn.view(), pad("X1", 13).replace(2, 8, "00000000"));
  EXPECT_EQ(order.lines[1].title.view(), pad("", 24));
}

// Down goes across the row like Enter; Up goes back one field.
TEST_F(FormTest, SelectionsDownAndUp) {
  // Counted from 0, key 0 is read in ISBN 1, keys 1 and 2 in title 1, 3 in quantity 1, 4 in ISBN
  // 2, 5 in title 2, and 6 and 7 back in ISBN 2.
  term.type({key::Down, 't', key::Down, key::Down, key::Down, key::Up, 'x', key::PgDn});
  runSelectionsForm();
  EXPECT_EQ(order.lines[0].isbn.view(), pad("", 13));
  EXPECT_EQ(order.lines[0].title.view(), pad("T", 24));
  EXPECT_EQ(order.lines[1].isbn.view(), pad("X", 13));
  EXPECT_EQ(order.lines[1].title.view(), pad("", 24));
  EXPECT_EQ(shot(5).cursorCol, 32);  // Up read in the title of line 2
  EXPECT_EQ(shot(6).cursorRow, 7);
  EXPECT_EQ(shot(6).cursorCol, 16);
}

struct QuantityCase {
  const char* name;
  const char* typed;
  std::int16_t before;
  std::int16_t after;
};

class SelectionsQuantity : public FormTest, public ::testing::WithParamInterface<QuantityCase> {};

// The quantity takes digits only; a typed minus sign is ignored.
TEST_P(SelectionsQuantity, TakesDigitsOnly) {
  order.lines[0].qty = GetParam().before;
  term.type({key::Enter, key::Enter});
  term.typeText(GetParam().typed);
  term.type({key::PgDn});
  runSelectionsForm();
  EXPECT_EQ(order.lines[0].qty, GetParam().after) << GetParam().typed;
  EXPECT_TRUE(term.keys.empty());
}

// MinusAlone starts from 3 so that an untouched value can be told from a zero. In -12 the minus
// takes up no column, or the two-digit field would have no room for the 2.
INSTANTIATE_TEST_SUITE_P(Typed, SelectionsQuantity,
                         ::testing::Values(QuantityCase{"MinusBefore", "-5", 0, 5},
                                           QuantityCase{"MinusAfter", "5-", 0, 5},
                                           QuantityCase{"MinusAlone", "-", 3, 3},
                                           QuantityCase{"MinusBeforeTwoDigits", "-12", 0, 12},
                                           QuantityCase{"TwoDigits", "42", 0, 42}),
                         [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
  const char* what;
  std::vector<KeyCode> keys;
  const char* title1;  // stored title of line 1 afterwards
};

class SelectionsEnd : public FormTest, public ::testing::WithParamInterface<EndCase> {};

// Each ending key closes the grid; fields left before keep their edits, the
// current one keeps it too except after Esc.
TEST_P(SelectionsEnd, ClosesKeepingEdits) {
  const EndCase& c = GetParam();
  order.lines[0].title.assign(pad("OLD", 24));
  for (KeyCode k : c.keys) term.type({k});
  runSelectionsForm();
  EXPECT_TRUE(term.keys.empty()) << c.what;
  EXPECT_EQ(order.lines[0].title.view(), pad(c.title1, 24)) << c.what;
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_EQ(term.bells, 0);
}

// The n replaces the O of OLD, giving NLD, and Esc drops that edit. Up in the first ISBN has no
// field to go back to, so it closes the grid. That label holds blanks, which a test name may not,
// so the names go through caseName.
INSTANTIATE_TEST_SUITE_P(Keys, SelectionsEnd,
                         ::testing::Values(EndCase{"PgUp", {'a', key::Enter, 'n', key::PgUp}, "NLD"},
                                           EndCase{"PgDn", {'a', key::Enter, 'n', key::PgDn}, "NLD"},
                                           EndCase{"CtrlW", {'a', key::Enter, 'n', key::CtrlW}, "NLD"},
                                           EndCase{"CtrlEnd", {'a', key::Enter, 'n', key::CtrlEnd}, "NLD"},
                                           EndCase{"Esc", {'a', key::Enter, 'n', key::Esc}, "OLD"},
                                           EndCase{"Up in the first ISBN", {key::Up}, "OLD"}),
                         [](const auto& p) { return caseName(p.param.what); });

TEST_F(FormTest, SelectionsEnterInLastQuantityCloses) {
  // Five lines of three fields make 15. These keys leave the first 14, so the 7, which is key 14
  // counted from 0, is read in the last quantity, in row 10.
  for (int i = 0; i < 14; ++i) term.type({key::Enter});
  term.typeText("7");
  term.type({key::Enter});
  runSelectionsForm();
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(order.lines[4].qty, 7);
  EXPECT_EQ(shot(14).cursorRow, 10);
  EXPECT_EQ(shot(14).cursorCol, 60);
}

TEST_F(FormTest, SelectionsZeroQuantityAndBlankIsbnAccepted) {
  // The first digit typed replaces the whole old number, so 0 over 5 stores 0. Text fields differ:
  // they keep the characters that are not typed over.
  order.lines[0].qty = 5;
  term.type({key::Enter, key::Enter, '0', key::PgDn});
  runSelectionsForm();
  EXPECT_EQ(order.lines[0].qty, 0);
  EXPECT_EQ(order.lines[0].isbn.view(), pad("", 13));
  EXPECT_EQ(term.bells, 0);
}

}  // namespace
