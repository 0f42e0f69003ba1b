/*
 * Checks the pick lists that F1 opens in a field, first through the key hook alone and then inside
 * the Setup form. The direct tests set the last key, queue what the list will read and check the
 * answer: the digit picked with Enter, 0 when the list is left otherwise, or the key itself when
 * it is not F1. In the form a picked digit shows at once but reaches the order through Enter, not
 * Esc.
 */
#include "forms/choice_field.h"

#include <vector>

#include "case_name.h"
#include "form_fixture.h"
#include "forms/setup_form.h"

namespace {

// A list and its box, edges included: for ComPort four entries and two edges make rows 5 to 10,
// and the ten characters of "1: Port #1" fill columns 13 to 22.
struct ListCase {
  const char* name;
  const ChoiceList* list;
  int top, left, bottom, right;
  std::vector<std::string> entries;
};

class ChoiceListGeometry : public FormTest, public ::testing::WithParamInterface<ListCase> {};

// Each list opens at its corner, shows its entries exactly, starts on the
// stored number and gives that number's digit on Enter, leaving the screen
// as it was.
TEST_P(ChoiceListGeometry, OpensAtCornerOnStoredEntry) {
  const ListCase& c = GetParam();
  for (int stored = 1; stored <= static_cast<int>(c.entries.size()); ++stored) {
    term.shots.clear();
    fillPattern();
    const ScreenImage before = screenImage();
    // The list reads just this key, so shot(0) shows it as it opened, before any move.
    term.type({key::Enter});
    setLastKey(key::F1);
    EXPECT_EQ(choiceKeyHook(*c.list, static_cast<std::int16_t>(stored)), '0' + stored);
    ASSERT_EQ(term.shots.size(), 1u);
    const ScreenImage& img = shot(0);
    EXPECT_EQ(img.at(c.top, c.left).ch, 0xC9);
    EXPECT_EQ(img.at(c.top, c.right).ch, 0xBB);
    EXPECT_EQ(img.at(c.bottom, c.left).ch, 0xC8);
    EXPECT_EQ(img.at(c.bottom, c.right).ch, 0xBC);
    EXPECT_NE(img.at(c.top, c.right + 1).ch, 0xCD);
    const int width = c.right - c.left - 1;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const int r = c.top + 1 + static_cast<int>(i);
      // Compared over the full inner width, padding included, so that leftovers of the pattern
      // would be noticed.
      EXPECT_EQ(imageRow(img, r, c.left + 1, width), padded(c.entries[i], static_cast<std::size_t>(width)));
      EXPECT_EQ(img.at(r, c.left + 1).attr, static_cast<int>(i) + 1 == stored ? kEnhancedAttr : kNormalAttr)
          << "entry " << i + 1 << " with " << stored << " stored";
    }
    EXPECT_EQ(screenImage().cells, before.cells);
    EXPECT_EQ(regionDepth(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ChoiceListGeometry,
    ::testing::Values(
        ListCase{"ComPort", &kComPortChoices, 5, 12, 10, 23, {"1: Port #1", "2: Port #2", "3: Port #3", "4: Port #4"}},
        ListCase{"Baud", &kBaudChoices, 6, 12, 10, 20, {"1: 300", "2: 1200", "3: 2400"}},
        ListCase{"DialMode", &kDialModeChoices, 8, 12, 11, 21, {"1: Tone", "2: Pulse"}},
        ListCase{"ShipVia",
                 &kShipViaChoices,
                 5,
                 51,
                 9,
                 76,
                 {"1: United Parcel Service", "2: U.S. Postal Service", "3: Federal Express"}},
        ListCase{"Payment", &kPaymentChoices, 6, 51, 10, 65, {"1: MasterCard", "2: Visa", "3: C.O.D."}}),
    [](const auto& p) { return std::string(p.param.name); });

// Keys pressed in the port list and the key the hook must give back; 0 means that F1 is dropped
// and no digit was picked.
struct PickCase {
  const char* what;
  std::int16_t stored;
  std::vector<KeyCode> keys;
  KeyCode expected;
};

class ChoicePick : public FormTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(ChoicePick, GivesDigitOnlyForEnter) {
  const PickCase& c = GetParam();
  for (KeyCode k : c.keys) term.type({k});
  setLastKey(key::F1);
  EXPECT_EQ(choiceKeyHook(kComPortChoices, c.stored), c.expected) << c.what;
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(regionDepth(), 0);
}

// A stored number outside 1 to 4 starts on the first entry. Down does not wrap: on entry 4 it
// still gives '4'.
INSTANTIATE_TEST_SUITE_P(Cases, ChoicePick,
                         ::testing::Values(PickCase{"0 stored starts on the first", 0, {key::Enter}, '1'},
                                           PickCase{"7 stored starts on the first", 7, {key::Enter}, '1'},
                                           PickCase{"negative stored starts on the first", -1, {key::Enter}, '1'},
                                           PickCase{"Down from stored", 2, {key::Down, key::Enter}, '3'},
                                           PickCase{"Down at the last entry stays", 4, {key::Down, key::Enter}, '4'},
                                           PickCase{"End goes to the last", 1, {key::End, key::Enter}, '4'},
                                           PickCase{"Esc drops F1", 2, {key::Esc}, 0},
                                           PickCase{"a letter drops F1", 2, {'x'}, 0},
                                           PickCase{"a function key drops F1", 2, {key::Down, key::F1}, 0}),
                         [](const auto& p) { return caseName(p.param.what); });

TEST_F(FormTest, NonF1KeysPassThroughWithoutAList) {
  // No key is queued here: the hook must hand these back without reading the keyboard, as the
  // empty shots confirm.
  for (KeyCode k : {KeyCode{'a'}, KeyCode{'7'}, KeyCode{'-'}, key::Enter, key::Esc, key::Up, key::PgDn, key::Left}) {
    setLastKey(k);
    EXPECT_EQ(choiceKeyHook(kBaudChoices, 2), k);
  }
  EXPECT_TRUE(term.shots.empty());
  EXPECT_EQ(regionDepth(), 0);
}

// The bound hook reads the variable when F1 comes, not when it was bound.
TEST_F(FormTest, BoundHookReadsTheVariableAtEachF1) {
  std::int16_t variable = 1;
  // The hook refers to the variable itself, which must therefore outlive it. A copy taken here
  // would hold 1 and give '1'.
  KeyHook hook = choiceHook(kDialModeChoices, variable);
  variable = 2;
  term.type({key::Enter});
  setLastKey(key::F1);
  EXPECT_EQ(hook(), '2');
}

// In the Setup form: picked digit shown, then Esc in the list keeps it; a
// second F1 starts on the stored value, not on the digit picked before.
TEST_F(FormTest, SecondF1StartsOnStoredValue) {
  order.setup.comPort = 2;
  // The first list goes from the stored 2 to 3 and picks it. The order still holds 2 at the second
  // F1; the Enter after that list stores 3.
  term.type({key::F1, key::Down, key::Enter, key::F1, key::Esc, key::Enter, key::Esc});
  runSetupForm();
  // Key 4 is read while the second list is up.
  const ScreenImage& second = shot(4);
  EXPECT_EQ(second.at(5, 12).ch, 0xC9);
  EXPECT_EQ(second.at(7, 13).attr, kEnhancedAttr);  // "2: Port #2"
  EXPECT_EQ(second.at(8, 13).attr, kNormalAttr);
  // After Esc in the list the field still shows the picked 3, cursor in it.
  const ScreenImage& after = shot(5);
  EXPECT_EQ(after.at(4, 15).ch, '3');
  EXPECT_EQ(after.cursorRow, 4);
  EXPECT_EQ(after.cursorCol, 15);
  EXPECT_TRUE(after.cursorVisible);
  EXPECT_EQ(after.at(9, 13).ch, ' ');  // the list is gone
  EXPECT_EQ(order.setup.comPort, 3);
}

TEST_F(FormTest, PickedThenEscKeepsOldValue) {
  // Down and Enter put 2 in the field, and Esc then leaves the form without storing it.
  term.type({key::F1, key::Down, key::Enter, key::Esc});
  runSetupForm();
  EXPECT_EQ(order.setup.comPort, 1);
  EXPECT_TRUE(term.keys.empty());
}

TEST_F(FormTest, LetterInListLeavesFieldUnchanged) {
  order.setup.comPort = 2;
  // The q closes the list and does not reach the field; shot(3) shows the field as the form reads
  // the Enter.
  term.type({key::F1, key::Down, 'q', key::Enter, key::Esc});
  runSetupForm();
  EXPECT_EQ(shot(3).at(4, 15).ch, '2');
  EXPECT_EQ(order.setup.comPort, 2);
}

TEST_F(FormTest, TypedDigitOutsideListAcceptedWithoutList) {
  // The field itself takes digits that its list does not offer; 1 to 4 limits only the list.
  term.type({'7', key::Enter, key::Esc});
  runSetupForm();
  EXPECT_EQ(order.setup.comPort, 7);
  for (const auto& s : term.shots) EXPECT_NE(s.image.at(5, 12).ch, 0xC9);
}

}  // namespace
