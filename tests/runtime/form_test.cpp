#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/terminal/text_key.h"
#include "runtime/form.h"
#include "screen_fixture.h"

namespace {

using Keys = std::vector<KeyCode>;

// Goes through unsigned char so that a byte above 0x7F keeps its value. Where char is signed, a
// direct cast would sign-extend it into a different key code.
Keys keysOf(std::string_view s) {
  Keys out;
  for (char c : s) out.push_back(static_cast<KeyCode>(static_cast<unsigned char>(c)));
  return out;
}

// The name becomes part of the googletest test name, so the names in the tables below may hold
// only letters and digits and must be unique within their table.
std::string caseName(const char* name) { return name; }

// Runs with confirm mode on, so a field that is full keeps the cursor until a key leaves it. The
// tables rely on this: with it off, typing the last position would already move on, and the Enter
// added after the keys would act on the next field or stay unread.
class FormTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    setConfirmMode(true);
  }
  // Appends, so several calls in a row build one key sequence.
  void script(const Keys& ks) { term.keys.insert(term.keys.end(), ks.begin(), ks.end()); }
  void script(std::string_view text) { term.typeText(text); }
  // True when every cell of the segment has the attribute.
  static bool allAttr(int r, int c, int len, std::uint8_t attr) {
    for (int i = 0; i < len; ++i)
      if (cellAt(r, c + i).attr != attr) return false;
    return true;
  }
};

// ---- text pictures ----

struct TextCase {
  const char* name;
  const char* picture;
  const char* initial;
  Keys keys;  // followed by Enter
  std::string stored;
};
// googletest finds this by argument lookup and prints the name on failure instead of a dump of the
// struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextPictureTest : public FormTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextPictureTest, StoresAndShowsWhatThePictureTakes) {
  const TextCase& c = GetParam();
  // Room for 30 characters, as many as the widest picture in the table, so capacity never cuts the
  // result and its length comes from the picture alone.
  FixedText<30> var;
  var.assign(c.initial);
  addGet(5, 10, var, c.picture);
  script(c.keys);
  script({key::Enter});
  readGets();
  EXPECT_EQ(std::string(var.view()), c.stored);
  // The stored text ends at the picture's width, even when the old value was longer: "ABCDEFG"
  // read through "!!!" leaves "ABC" with the terminator at index 3.
  EXPECT_EQ(var.data[c.stored.size()], '\0');
  EXPECT_EQ(row(5, 10, static_cast<int>(c.stored.size())), c.stored);
  EXPECT_TRUE(allAttr(5, 10, static_cast<int>(c.stored.size()), kEnhancedAttr));
  EXPECT_EQ(cellAt(5, 10 + static_cast<int>(c.stored.size())).ch, ' ');  // nothing drawn past the field
  EXPECT_EQ(lastKey(), key::Enter);
  EXPECT_EQ(pendingGets(), 0);
}

// Lives at namespace scope because the cases keep only the pointer from c_str().
const std::string k30Blanks(30, ' ');

INSTANTIATE_TEST_SUITE_P(
    Pictures, TextPictureTest,
    ::testing::Values(
        // é has its capital É in code page 437, á has none and stays.
        TextCase{"BangUpperCasesLettersOnly",
                 "!!!!!!!",
                 "",
                 {'a', 'b', '1', 0x82, 0xA0, '?', 'z'},
                 "AB1\x90"
                 "A?Z"},
        TextCase{"NineTakesDigitsOnly", "99999", "", {'1', 'a', '2', ' ', '-', '3'}, "123  "},
        TextCase{"HashTakesDigitBlankDotMinusPlus", "######", "", {'1', ' ', '.', '-', '+', 'x', 'e', '9'}, "1 .-+9"},
        TextCase{"PhoneStoresTwelveWithDashes", "999-999-9999", k30Blanks.c_str(), keysOf("5551234567"),
                 "555-123-4567"},
        TextCase{"PhonePartlyTyped", "999-999-9999", k30Blanks.c_str(), keysOf("55512345"), "555-123-45  "},
        TextCase{"PhoneUntouchedShowsDashes", "999-999-9999", k30Blanks.c_str(), {}, "   -   -    "},
        TextCase{"ExpiryKeepsSlash", "99/99", "", keysOf("1225"), "12/25"},
        TextCase{"ExpiryEmptyBlanksAroundSlash", "99/99", "", {}, "  /  "},
        TextCase{"VisitedFieldStoresFullWidth",
                 "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
                 "john",
                 {},
                 "john                          "},
        TextCase{"LongValueCutToWidth", "!!!", "ABCDEFG", {}, "ABC"},
        TextCase{"ControlAndExtendedKeysRejected", "!!!", "", {9, 1, 127, 0x100, key::F1, 0x8099, 'x'}, "X  "},
        TextCase{"ConfirmModeOverwritesLastPosition", "!!", "", keysOf("abc"), "AC"}),
    [](const auto& p) { return caseName(p.param.name); });

// Drawing happens inside addGet, before a key is read. Text fills its edit positions from the left
// and skips the dashes, while a number is set to the right, so 7 in "99" shows as " 7".
TEST_F(FormTest, AddGetShowsFieldAtOnceWithLiterals) {
  FixedText<30> phone;
  phone.assign("555");
  std::int16_t qty = 7;
  addGet(8, 27, phone, "999-999-9999");
  addGet(9, 60, qty, "99");
  EXPECT_EQ(row(8, 27, 12), "555-   -    ");
  EXPECT_TRUE(allAttr(8, 27, 12, kEnhancedAttr));
  EXPECT_EQ(row(9, 60, 2), " 7");
  EXPECT_TRUE(allAttr(9, 60, 2, kEnhancedAttr));
  EXPECT_EQ(pendingGets(), 2);
  EXPECT_EQ(term.keysRead, 0);
}

// The capacity passed to addGet leaves out the terminator: capacity 3 uses buf[0] to buf[3], and
// the '#' bytes from buf[4] on act as guards.
TEST_F(FormTest, NeverWritesPastCapacity) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  buf[3] = '\0';
  addGet(5, 0, buf, 3, "!!!!!!");
  // All six positions of the picture can be edited although only three are stored. Were the field
  // cut to three positions, confirm mode would let d, e and f overwrite the last one and the
  // result would be "ABF".
  script("abcdef");
  script({key::Enter});
  readGets();
  EXPECT_EQ(std::string(buf, 3), "ABC");
  EXPECT_EQ(buf[3], '\0');
  for (int i = 4; i < 8; ++i) EXPECT_EQ(buf[i], '#') << i;

  FixedText<5> small;
  small.assign("abcde");
  addGet(6, 0, small, "!!!!!!!!!!");
  script("XYZ");
  script({key::Enter});
  readGets();
  // The "de" stays in lower case: "!" raises letters as they are typed, not those already in the
  // value.
  EXPECT_EQ(std::string(small.view()), "XYZde");
  EXPECT_EQ(small.data[5], '\0');
}

// ---- integer fields ----

struct IntCase {
  // The value and its display are checked apart, because they differ when the number does not fit
  // the picture.
  const char* name;
  const char* picture;
  std::int16_t initial;
  Keys keys;  // followed by Enter
  std::int16_t stored;
  std::string shown;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class IntegerFieldTest : public FormTest, public ::testing::WithParamInterface<IntCase> {};

// The variable is compared only after the read, and the row shows the number as redrawn on
// leaving, not as it was typed.
TEST_P(IntegerFieldTest, ParsesOnLeave) {
  const IntCase& c = GetParam();
  std::int16_t n = c.initial;
  addGet(5, 10, n, c.picture);
  script(c.keys);
  script({key::Enter});
  readGets();
  EXPECT_EQ(n, c.stored);
  EXPECT_EQ(row(5, 10, static_cast<int>(c.shown.size())), c.shown);
}

// A digit or minus as the first accepted key clears the old number: 12 then 7 gives 7. Refused
// keys do not use up that chance, but a cursor move does, so 12, Right, 3 gives 13. Parsing stops
// at a minus that follows a digit, so "5-" is 5, and no digits at all give 0. Values beyond 16
// bits are clamped: 999999 becomes 32767. A number too wide for its picture shows stars and keeps
// its value, as -5 does in "9".
INSTANTIATE_TEST_SUITE_P(
    Integers, IntegerFieldTest,
    ::testing::Values(IntCase{"OneDigit", "9", 1, {'3'}, 3, "3"}, IntCase{"UntouchedKeepsValue", "99", 5, {}, 5, " 5"},
                      IntCase{"FirstDigitReplacesNumber", "99", 12, {'7'}, 7, " 7"},
                      IntCase{"TwoDigits", "99", 12, {'4', '2'}, 42, "42"},
                      IntCase{"Negative", "99", 12, {'-', '5'}, -5, "-5"},
                      IntCase{"MinusAloneIsZero", "99", 12, {'-'}, 0, " 0"},
                      IntCase{"BlankedIsZero", "99", 12, {key::Del, key::Del}, 0, " 0"},
                      IntCase{"LettersIgnoredAndKeepFresh", "99", 3, {'x', key::F1, '8'}, 8, " 8"},
                      IntCase{"EditAfterMoveKeepsOtherDigit", "99", 12, {key::Right, '3'}, 13, "13"},
                      IntCase{"DelShiftsLeft", "99", 12, {key::Del}, 2, " 2"},
                      IntCase{"MinusAfterDigitEndsNumber", "99", 0, {'5', '-'}, 5, " 5"},
                      IntCase{"OverflowClampsHigh", "999999", 0, keysOf("999999"), 32767, " 32767"},
                      IntCase{"OverflowClampsLow", "999999", 0, keysOf("-99999"), -32768, "-32768"},
                      IntCase{"TooWideShowsStarsAndKeepsValue", "9", -5, {}, -5, "*"},
                      IntCase{"ConfirmKeepsCursorOnOneDigit", "9", 0, {'3', '4'}, 4, "4"}),
    [](const auto& p) { return caseName(p.param.name); });

// ---- navigation ----

struct NavCase {
  // Unlike the other tables, keys here includes the key that ends the read, and last is what
  // lastKey() must then return.
  const char* name;
  Keys keys;  // the read must end within these
  KeyCode last;
  std::vector<std::string> stored;
};
void PrintTo(const NavCase& c, std::ostream* os) { *os << c.name; }

class NavigationTest : public FormTest, public ::testing::WithParamInterface<NavCase> {};

// Three fields "abc", "def", "ghi"; a 'Q' typed shows where the cursor went.
TEST_P(NavigationTest, KeysMoveBetweenFieldsOrEndTheRead) {
  const NavCase& c = GetParam();
  FixedText<3> v[3];
  v[0].assign("abc");
  v[1].assign("def");
  v[2].assign("ghi");
  for (int i = 0; i < 3; ++i) addGet(5 + i, 10, v[i], "!!!");
  script(c.keys);
  // Running out of keys throws, so a read that fails to end is reported here. The check on
  // term.keys catches the opposite, a read that ends too soon.
  ASSERT_NO_THROW(readGets());
  EXPECT_TRUE(term.keys.empty()) << "read ended early";
  EXPECT_EQ(lastKey(), c.last);
  EXPECT_EQ(pendingGets(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(v[i].view()), c.stored[static_cast<std::size_t>(i)]) << i;
}

// Going back lands on the start of the earlier field: Enter, Left, Q turns "abc" into "Qbc". In a
// field of three, two Rights reach the last position and the third leaves, even with confirm mode
// on. A field is stored when it is left, so Esc can undo only the edit in progress: X, Enter, Y,
// Esc keeps "Xbc" and drops the Y. Going back and typing Z before Esc likewise returns to the
// stored "Xbc".
INSTANTIATE_TEST_SUITE_P(
    Keys, NavigationTest,
    ::testing::Values(
        NavCase{"EnterMovesOn", {key::Enter, 'Q', key::PgDn}, key::PgDn, {"abc", "Qef", "ghi"}},
        NavCase{"DownMovesOn", {key::Down, 'Q', key::PgDn}, key::PgDn, {"abc", "Qef", "ghi"}},
        NavCase{"RightWithinField", {key::Right, 'Q', key::PgDn}, key::PgDn, {"aQc", "def", "ghi"}},
        NavCase{"RightAtEndMovesOn",
                {key::Right, key::Right, key::Right, 'Q', key::PgDn},
                key::PgDn,
                {"abc", "Qef", "ghi"}},
        NavCase{"LeftAtStartGoesBack", {key::Enter, key::Left, 'Q', key::PgDn}, key::PgDn, {"Qbc", "def", "ghi"}},
        NavCase{
            "LeftWithinField", {key::Enter, key::Right, key::Left, 'Q', key::PgDn}, key::PgDn, {"abc", "Qef", "ghi"}},
        NavCase{"UpGoesBack", {key::Enter, key::Enter, key::Up, 'Q', key::PgDn}, key::PgDn, {"abc", "Qef", "ghi"}},
        NavCase{"UpInFirstEnds", {key::Up}, key::Up, {"abc", "def", "ghi"}},
        NavCase{"LeftInFirstEnds", {'Q', key::Left, key::Left}, key::Left, {"Qbc", "def", "ghi"}},
        NavCase{"EnterPastLastEnds", {key::Enter, key::Enter, 'Q', key::Enter}, key::Enter, {"abc", "def", "Qhi"}},
        NavCase{"RightPastLastEnds",
                {key::Down, key::Down, key::Right, key::Right, key::Right},
                key::Right,
                {"abc", "def", "ghi"}},
        NavCase{"PgUpEndsStoring", {key::Enter, 'Q', key::PgUp}, key::PgUp, {"abc", "Qef", "ghi"}},
        NavCase{"PgDnEndsStoring", {key::Enter, 'Q', key::PgDn}, key::PgDn, {"abc", "Qef", "ghi"}},
        NavCase{"CtrlWEndsStoring", {key::Enter, 'Q', key::CtrlW}, key::CtrlW, {"abc", "Qef", "ghi"}},
        NavCase{"CtrlEndEndsStoring", {key::Enter, 'Q', key::CtrlEnd}, key::CtrlEnd, {"abc", "Qef", "ghi"}},
        NavCase{"EscDropsOnlyCurrentEdit", {'X', key::Enter, 'Y', key::Esc}, key::Esc, {"Xbc", "def", "ghi"}},
        NavCase{"EscAfterGoingBackDropsReEdit",
                {'X', key::Enter, key::Up, 'Z', key::Esc},
                key::Esc,
                {"Xbc", "def", "ghi"}}),
    [](const auto& p) { return caseName(p.param.name); });

// Before Esc the second field shows "44222", so it has to be drawn again from its variable. The
// first shows that text is overwritten in place, "11111" becoming "31111", where an integer field
// would have been cleared by the first digit.
TEST_F(FormTest, EscRedrawsTheFieldWithItsStoredValue) {
  FixedText<5> a, b;
  a.assign("11111");
  b.assign("22222");
  addGet(5, 10, a, "99999");
  addGet(6, 10, b, "99999");
  script({'3', key::Enter, '4', '4', key::Esc});
  readGets();
  EXPECT_EQ(row(5, 10, 5), "31111");
  EXPECT_EQ(row(6, 10, 5), "22222");
  EXPECT_EQ(std::string(b.view()), "22222");
}

// The cursor starts in the second field, since the first has nothing to edit. Up then finds no
// editable field before it and ends the read, just as it would in the first field of a form.
TEST_F(FormTest, FieldWithoutEditPositionsIsPassedOver) {
  FixedText<5> lit, b;
  addGet(5, 10, lit, "--");
  addGet(6, 10, b, "!!");
  script({'a', key::Up});
  readGets();
  EXPECT_EQ(std::string(b.view()), "A ");
  EXPECT_EQ(std::string(lit.view()), "--");  // literals are stored with the text
  EXPECT_EQ(lastKey(), key::Up);
  EXPECT_TRUE(term.keys.empty());
}

// Two fields may share one variable. With nothing pending, readGets returns without waiting for a
// key, otherwise the empty script would make it throw.
TEST_F(FormTest, ClearGetsDropsPendingFields) {
  FixedText<3> a;
  a.assign("abc");
  addGet(5, 10, a, "!!!");
  addGet(6, 10, a, "!!!");
  clearGets();
  EXPECT_EQ(pendingGets(), 0);
  readGets();
  EXPECT_EQ(term.keysRead, 0);
  EXPECT_EQ(std::string(a.view()), "abc");
}

// The queue has to be emptied on the way out of an exception too, or a later read would still hold
// a field bound to a variable that no longer exists.
TEST_F(FormTest, KeysExhaustedLeavesNoPendingFields) {
  FixedText<3> a;
  addGet(5, 10, a, "!!!");
  EXPECT_THROW(readGets(), KeysExhausted);
  EXPECT_EQ(pendingGets(), 0);
}

// ---- editing within a field ----

struct EditCase {
  const char* name;
  const char* picture;
  const char* initial;
  Keys keys;  // followed by Enter
  std::string stored;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditKeysTest : public FormTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeysTest, EditsWithinTheField) {
  const EditCase& c = GetParam();
  // Twelve characters hold the longest picture used here, "999-999-9999", dashes included.
  FixedText<12> v;
  v.assign(c.initial);
  addGet(5, 10, v, c.picture);
  script(c.keys);
  script({key::Enter});
  readGets();
  EXPECT_EQ(std::string(v.view()), c.stored);
}

// Del, Backspace and Ins shift characters through the edit positions only, and the dashes stay
// put. In "123-456-7890" three Rights stop at index 4, past the dash, so Backspace removes the 3
// and gives "124-567-890 ". Inserting 0 at the start pushes the last digit out. A character that
// lands on a position whose picture refuses it becomes a blank: in "#9" the "." of ".5" cannot
// move to the second place, so inserting 1 gives "1 ". End goes to the edit position after the
// last non-blank, or stays on the last one when the field is full.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditKeysTest,
    ::testing::Values(EditCase{"Overwrite", "!!!!!!", "abcd  ", {'X'}, "Xbcd  "},
                      EditCase{"Insert", "!!!!!!", "abcd  ", {key::Ins, 'X'}, "Xabcd "},
                      EditCase{"InsertIntoFullDropsLast", "!!!!!!", "abcdef", {key::Ins, 'X'}, "Xabcde"},
                      EditCase{"InsToggledTwiceOverwrites", "!!!!!!", "abcd  ", {key::Ins, key::Ins, 'X'}, "Xbcd  "},
                      EditCase{"DelAtStart", "!!!!!!", "abcd  ", {key::Del}, "bcd   "},
                      EditCase{"DelInMiddle", "!!!!!!", "abcd  ", {key::Right, key::Right, key::Del}, "abd   "},
                      EditCase{"BackspaceAtStartDoesNothing", "!!!!!!", "abcd  ", {key::Backspace}, "abcd  "},
                      EditCase{"Backspace", "!!!!!!", "abcd  ", {key::Right, key::Backspace}, "bcd   "},
                      EditCase{"EndAfterLastNonBlank", "!!!!!!", "abcd  ", {key::End, 'X'}, "abcdX "},
                      EditCase{"EndOnFullFieldStaysOnLast", "!!!!!!", "abcdef", {key::End, 'X'}, "abcdeX"},
                      EditCase{"EndOnBlankFieldGoesToStart", "!!!!!!", "      ", {key::End, 'X'}, "X     "},
                      EditCase{"EndInnerBlankCounts", "!!!!!!", "a c   ", {key::End, 'X'}, "a cX  "},
                      EditCase{"Home", "!!!!!!", "abcd  ", {key::End, key::Home, 'X'}, "Xbcd  "},
                      EditCase{"DelAcrossLiterals", "999-999-9999", "123-456-7890", {key::Del}, "234-567-890 "},
                      EditCase{"BackspaceOverLiteral",
                               "999-999-9999",
                               "123-456-7890",
                               {key::Right, key::Right, key::Right, key::Backspace},
                               "124-567-890 "},
                      EditCase{"InsertAcrossLiterals", "999-999-9999", "123-456-7890", {key::Ins, '0'}, "012-345-6789"},
                      EditCase{
                          "EndOnPhoneSkipsLiteral", "999-999-9999", "123-   -    ", {key::End, '4'}, "123-4  -    "},
                      EditCase{"MixedPictureDropsMisfit", "#9", ".5", {key::Del}, "5 "},
                      EditCase{"MixedPictureInsertMisfitBlanked", "#9", ".5", {key::Ins, '1'}, "1 "}),
    [](const auto& p) { return caseName(p.param.name); });

// Insert mode belongs to the form code and not to one read, so the next read would start in it
// until Ins or resetForm turns it off.
TEST_F(FormTest, InsertModeOutlivesTheRead) {
  FixedText<3> v;
  addGet(5, 10, v, "!!!");
  script({key::Ins, key::Enter});
  readGets();
  EXPECT_TRUE(insertMode());
  resetForm();
  EXPECT_FALSE(insertMode());
}

// ---- confirm mode ----

TEST_F(FormTest, ConfirmOffMovesOnWhenFieldFills) {
  // The script has no Enter: filling each field must be enough to move on. A and B fill the first,
  // c is refused, 4 fills the single digit, and x and y fill the last. lastKey() then gives 'y' as
  // typed, although "Y" was stored.
  setConfirmMode(false);
  FixedText<2> a, b;
  std::int16_t n = 0;
  addGet(5, 10, a, "!!");
  addGet(6, 10, n, "9");
  addGet(7, 10, b, "!!");
  script("abc4xy");
  readGets();
  EXPECT_EQ(std::string(a.view()), "AB");
  EXPECT_EQ(n, 4);  // "c" was refused by the integer field
  EXPECT_EQ(std::string(b.view()), "XY");
  EXPECT_EQ(lastKey(), 'y');  // typing past the last field ends the read
}

TEST_F(FormTest, ConfirmOnKeepsCursorOnLastPosition) {
  FixedText<2> a, b;
  // Starting at -1, a place no cursor can have, shows if the hook never ran.
  int colSeen = -1, rowSeen = -1;
  // Records where the cursor is when each key is read; the last one is PgDn.
  addGet(5, 10, a, "!!", [&] {
    rowSeen = cursorRow();
    colSeen = cursorCol();
    return lastKey();
  });
  addGet(6, 10, b, "!!");
  script({'a', 'b', key::PgDn});
  readGets();
  EXPECT_EQ(rowSeen, 5);
  EXPECT_EQ(colSeen, 11);
  EXPECT_EQ(std::string(a.view()), "AB");
  EXPECT_EQ(lastKey(), key::PgDn);
}

// ---- keys that type several characters ----

// A text key goes in whole, as its characters typed one after another: in
// insert mode it pushes the rest right, filling the field it moves on (confirm
// off), and where the field has no room the bell sounds and nothing changes.
TEST_F(FormTest, ATextKeyTypesAllItsCharactersOrNone) {
  setConfirmMode(false);
  const KeyCode euro = textKey("EUR");
  FixedText<6> a;
  FixedText<4> b;
  addGet(5, 10, a, "!!!!!!");
  addGet(6, 10, b, "!!!!");
  script("xy");
  script({key::Home, key::Ins, euro});  // "EURXY ": not yet filled
  script({euro});                       // "EUREUR": filled, on to b
  script("ab");
  script({euro, key::NoCharacter, 'c', key::Enter});  // two positions left for three
  readGets();
  EXPECT_EQ(std::string(a.view()), "EUREUR");
  EXPECT_EQ(std::string(b.view()), "ABC ");
  EXPECT_EQ(term.bells, 2);
}

// ---- key hooks ----

TEST_F(FormTest, HookSeesKeyInLastKeyAndCanReplaceOrDrop) {
  FixedText<5> v;
  std::vector<KeyCode> seen;
  // The return type is spelled out because the branches return a char, an int and a key code,
  // which a lambda cannot deduce as one type.
  addGet(5, 10, v, "!!!!!", [&]() -> KeyCode {
    seen.push_back(lastKey());
    if (lastKey() == 'a') return 'z';
    if (lastKey() == 'b') return 0;
    if (lastKey() == key::F1) return key::Enter;
    return lastKey();
  });
  script({'a', 'b', 'c', key::F1, 'q'});
  readGets();
  EXPECT_EQ(std::string(v.view()), "ZC   ");
  // The hook is asked before the field acts on a key, and what it returns is used in place of that
  // key. Here a becomes z, b is dropped by the 0, and F1 turns into Enter, which leaves the only
  // field and becomes the last key.
  EXPECT_EQ((std::vector<KeyCode>{'a', 'b', 'c', key::F1}), seen);
  EXPECT_EQ(lastKey(), key::Enter);
  EXPECT_EQ(term.keys.size(), 1u);  // 'q' was never read
}

TEST_F(FormTest, HookPopUpIsRepairedAndDigitIsTyped) {
  std::int16_t baud = 1;
  FixedText<4> code;
  code.assign("1234");
  int hookCalls = 0;
  int colSeen = -1, rowSeen = -1;
  std::string fieldSeen;
  // F1 opens the pop-up, whose waitKey takes the scripted Enter, and the returned '3' is then
  // typed into the field. The next key, Right, calls the hook a second time, and by then the
  // cursor must be back at 5,15 with "3" on screen. PgDn goes to the second field, which has no
  // hook, so two calls is the full count.
  addGet(5, 15, baud, "9", [&]() -> KeyCode {
    ++hookCalls;
    if (lastKey() != key::F1) {
      rowSeen = cursorRow();
      colSeen = cursorCol();
      fieldSeen = rowText(5, 15, 1);
      return lastKey();
    }
    // A pop-up over the field that moves the cursor, reads a key and puts
    // the screen back.
    pushRegion(4, 12, 8, 20);
    clearRegion(4, 12, 8, 20);
    drawBox(4, 12, 8, 20, false);
    // Leaves the cursor away from the field on purpose, so that the position recorded at the next
    // key proves the reader set it again.
    setCursor(6, 13);
    waitKey();
    popRegion();
    return static_cast<KeyCode>('0' + 3);
  });
  addGet(6, 15, code, "9999");
  script({key::F1, key::Enter /* closes the pop-up */, key::Right /* recorded, leaves */, key::PgDn});
  readGets();
  EXPECT_EQ(rowSeen, 5);
  EXPECT_EQ(colSeen, 15);
  EXPECT_EQ(fieldSeen, "3");
  EXPECT_EQ(cellAt(5, 15).attr, kEnhancedAttr);
  EXPECT_EQ(baud, 3);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_EQ(hookCalls, 2);
}

// A program that ends in the middle of a form: the fields being edited (a
// pop-up's and the one under it) store what was typed, as leaving them would.
TEST_F(FormTest, FieldsBeingEditedStoreTheirTextAsLeavingWould) {
  std::int16_t quantity = 5;
  FixedText<3> inner;
  inner.assign("iii");
  std::int16_t quantitySeen = -1;
  std::string innerSeen;
  addGet(5, 10, quantity, "99", [&]() -> KeyCode {
    if (lastKey() != key::F1) return lastKey();
    addGet(11, 1, inner, "!!!", [&]() -> KeyCode {
      if (lastKey() != key::F2) return lastKey();
      storeFieldsBeingEdited();
      quantitySeen = quantity;
      innerSeen = std::string(inner.view());
      return key::Esc;
    });
    readGets();
    return 0;
  });
  script({'4', '2', key::F1, 'x', 'y', key::F2, key::Esc});
  readGets();
  EXPECT_EQ(quantitySeen, 42);
  EXPECT_EQ(innerSeen, "XYi");
  // Esc then dropped the edit of the quantity: what was stored stays.
  EXPECT_EQ(quantity, 42);
  storeFieldsBeingEdited();  // nothing is being edited: nothing changes
  EXPECT_EQ(quantity, 42);
}

TEST_F(FormTest, HookMayRunAReadOfItsOwn) {
  FixedText<3> outer, second, inner;
  outer.assign("aaa");
  second.assign("bbb");
  inner.assign("iii");
  addGet(5, 10, outer, "!!!", [&]() -> KeyCode {
    if (lastKey() != key::F1) return lastKey();
    pushRegion(10, 0, 12, 20);
    // Queued while the outer read is still running, so the inner readGets must take this field
    // alone and leave the outer fields, and the place reached in them, as they were.
    addGet(11, 1, inner, "!!!");
    readGets();
    popRegion();
    // The last key is now the Enter that closed the inner read. Returning 0 keeps it from also
    // leaving the outer field, so the y that follows still lands there and gives "Yaa".
    return 0;
  });
  addGet(6, 10, second, "!!!");
  script({key::F1, 'x', key::Enter, 'y', key::Enter, 'z', key::Enter});
  readGets();
  EXPECT_EQ(std::string(inner.view()), "Xii");
  EXPECT_EQ(std::string(outer.view()), "Yaa");
  EXPECT_EQ(std::string(second.view()), "Zbb");
  EXPECT_EQ(lastKey(), key::Enter);
  EXPECT_EQ(pendingGets(), 0);
  EXPECT_EQ(regionDepth(), 0);
}

TEST_F(FormTest, CursorFollowsTypingAndSkipsLiterals) {
  FixedText<12> phone;
  std::vector<int> cols;
  // Each entry is the column before its key takes effect. The field starts at column 27 and its
  // first dash is at 30, so the fourth digit is typed at 31, and the Enter after five digits is
  // seen at 33.
  addGet(8, 27, phone, "999-999-9999", [&] {
    cols.push_back(cursorCol());
    return lastKey();
  });
  script("12345");
  script({key::Enter});
  readGets();
  EXPECT_EQ((std::vector<int>{27, 28, 29, 31, 32, 33}), cols);
  EXPECT_EQ(cursorRow(), 8);
}

// ---- status indicators ----

TEST_F(FormTest, IndicatorsShowStateWhileWaiting) {
  setStatusIndicators(true);
  // The first flag says whether the lock states are known, the second is Num and the third Caps.
  term.locks = LockState{true, true, false};
  FixedText<3> v;
  std::vector<std::string> rows;
  addGet(5, 10, v, "!!!", [&] {
    // The hook sees the row as it was shown while waiting for the key. Ins is therefore missing
    // from the first entry, taken when the Ins key itself arrives, and present from the second on.
    // Ins starts at column 50, Num at 57 and Caps at 60.
    rows.push_back(rowText(0, 50, 14));
    return lastKey();
  });
  script({key::Ins, 'a', key::Enter});
  readGets();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "       Num    ");
  EXPECT_EQ(rows[1], "Ins    Num    ");
  EXPECT_EQ(rows[2], "Ins    Num    ");
}

// Unknown locks blank only Num and Caps. Insert mode is the form's own state and is still shown.
TEST_F(FormTest, IndicatorsUnknownLocksStayBlank) {
  setStatusIndicators(true);
  term.locks = LockState{false, true, true};
  setInsertMode(true);
  FixedText<3> v;
  addGet(5, 10, v, "!!!");
  script({key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), "Ins           ");
}

// The x marks tell a rewritten cell from one left alone. Turning on Num and pressing Ins must
// redraw those two and leave the marks over Caps. After resetForm each indicator is drawn again,
// with Ins as three blanks since insert mode is off, while columns 53 to 56 belong to none and
// keep their marks.
TEST_F(FormTest, IndicatorsRewrittenOnlyOnChange) {
  setStatusIndicators(true);
  term.locks = LockState{true, false, true};
  FixedText<3> v;
  addGet(5, 10, v, "!!!");
  script({key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), "          Caps");
  // Mark the cells: an indicator that did not change must not be rewritten.
  for (int c = 50; c < 64; ++c) putCell(0, c, 'x', kNormalAttr);
  addGet(5, 10, v, "!!!");
  script({key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), "xxxxxxxxxxxxxx");
  term.locks.numLock = true;
  addGet(5, 10, v, "!!!");
  script({key::Ins, key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), "InsxxxxNumxxxx");
  resetForm();  // forgets what was shown
  setStatusIndicators(true);
  addGet(5, 10, v, "!!!");
  script({key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), "   xxxxNumCaps");
}

// Insert mode and both locks are on, so each indicator would have something to show if the setting
// were ignored.
TEST_F(FormTest, IndicatorsOffLeaveRowZero) {
  setInsertMode(true);
  term.locks = LockState{true, true, true};
  FixedText<3> v;
  addGet(5, 10, v, "!!!");
  script({key::Enter});
  readGets();
  EXPECT_EQ(row(0, 50, 14), std::string(14, ' '));
}

// ---- comparison ----

TEST_F(FormTest, TextEqualsBeginsWithUnlessExact) {
  struct Case {
    const char* a;
    const char* b;
    bool loose;
    bool exact;
  } cases[] = {
      {"  JOHN", "  ", true, false}, {"  ", "  ", true, true},   {" J", "  ", false, false},  {" ", "  ", false, false},
      {"", "  ", false, false},      {"abc", "abc", true, true}, {"ab", "abc", false, false}, {"abc", "", true, false},
  };
  for (const auto& c : cases) {
    setExactCompare(false);
    EXPECT_EQ(textEquals(c.a, c.b), c.loose) << '"' << c.a << "\" \"" << c.b << '"';
    setExactCompare(true);
    EXPECT_EQ(textEquals(c.a, c.b), c.exact) << '"' << c.a << "\" \"" << c.b << '"';
  }
}

}  // namespace
