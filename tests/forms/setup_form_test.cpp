/*
 * Exercises the setup box through queued keys. A picture is saved at each key, so a picture's
 * index names the key about to be handled, while the record is checked after the form returns. An
 * edit reaches the record when its field is left, which is why some tests press Esc in a later
 * field. Row 24 carries the F1 prompt and is blanked on closing, whereas the rows above it get
 * back what they held.
 */
#include "forms/setup_form.h"

#include <vector>

#include "form_fixture.h"

namespace {

constexpr const char* kPrompt = "Press [F1] for list of selections";

TEST_F(FormTest, SetupLayoutAndRestore) {
  fillPattern();
  const ScreenImage before = screenImage();
  term.type({key::Esc});
  runSetupForm();

  const ScreenImage& open = shot(0);
  EXPECT_EQ(open.at(3, 0).ch, 0xC9);
  EXPECT_EQ(open.at(3, 19).ch, 0xBB);
  EXPECT_EQ(open.at(8, 0).ch, 0xC8);
  EXPECT_EQ(open.at(8, 19).ch, 0xBC);
  EXPECT_EQ(open.at(3, 20).ch, before.at(3, 20).ch);
  const char* labels[] = {" COM Port #: ", "  Baud Rate: ", "Access Code: ", "  Dial Mode: "};
  // Each label is 13 wide from column 1, which puts its colon in column 12 and the field in column
  // 15. The four-character access code ends in column 18, right against the frame in 19.
  for (int i = 0; i < 4; ++i) {
    const int r = 4 + i;
    EXPECT_EQ(imageRow(open, r, 1, 13), labels[i]);
    EXPECT_EQ(open.at(r, 12).ch, ':');
    EXPECT_EQ(open.at(r, 14).ch, ' ');
    EXPECT_EQ(open.at(r, 15).attr, kEnhancedAttr) << "row " << r;
  }
  EXPECT_EQ(imageRow(open, 4, 15, 1), "1");
  EXPECT_EQ(imageRow(open, 6, 15, 4), "    ");
  EXPECT_EQ(open.at(6, 18).attr, kEnhancedAttr);
  EXPECT_EQ(open.at(6, 19).ch, 0xBA);
  EXPECT_EQ(imageRow(open, 24, 23, 33), kPrompt);
  EXPECT_EQ(open.at(24, 22).ch, before.at(24, 22).ch);
  EXPECT_EQ(open.cursorRow, 4);
  EXPECT_EQ(open.cursorCol, 15);
  EXPECT_TRUE(open.cursorVisible);

  for (int r = 0; r < 24; ++r) EXPECT_EQ(row(r), imageRow(before, r)) << "row " << r;
  EXPECT_EQ(row(24), spaces(80));
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_EQ(pendingGets(), 0);
  EXPECT_FALSE(cursorVisible());
}

// F1 on the baud rate: the list just below the field on the stored choice;
// the picked entry reaches the record when the field is left.
TEST_F(FormTest, SetupBaudRateList) {
  order.setup.baudChoice = 2;
  // The first Enter leaves the port, F1 opens the list on entry 2, Down and Enter pick 3, and the
  // next Enter leaves the field. Picture 2 therefore shows the list and picture 4 the field after
  // the list has closed.
  term.type({key::Enter, key::F1, key::Down, key::Enter, key::Enter, key::Esc});
  runSetupForm();
  const ScreenImage& list = shot(2);
  EXPECT_EQ(list.at(6, 12).ch, 0xC9);
  EXPECT_EQ(list.at(6, 20).ch, 0xBB);
  EXPECT_EQ(list.at(10, 12).ch, 0xC8);
  EXPECT_EQ(list.at(10, 20).ch, 0xBC);
  EXPECT_EQ(imageRow(list, 7, 13, 7), "1: 300 ");
  EXPECT_EQ(imageRow(list, 8, 13, 7), "2: 1200");
  EXPECT_EQ(imageRow(list, 9, 13, 7), "3: 2400");
  EXPECT_EQ(list.at(8, 13).attr, kEnhancedAttr);
  EXPECT_EQ(list.at(7, 13).attr, kNormalAttr);
  const ScreenImage& picked = shot(4);
  EXPECT_EQ(picked.at(5, 15).ch, '3');
  EXPECT_EQ(picked.cursorRow, 5);
  EXPECT_EQ(picked.at(9, 13).ch, ' ');
  EXPECT_EQ(picked.at(3, 0).ch, 0xC9);
  EXPECT_EQ(order.setup.baudChoice, 3);
  EXPECT_EQ(order.setup.comPort, 1);
}

TEST_F(FormTest, SetupDialModeListThroughF1) {
  // The last Enter leaves the final field, which closes the form. Picture 4 has the list's top
  // edge in row 8, one below the field in row 7.
  term.type({key::Enter, key::Enter, key::Enter, key::F1, key::Down, key::Enter, key::Enter});
  runSetupForm();
  EXPECT_EQ(shot(4).at(8, 12).ch, 0xC9);
  EXPECT_EQ(order.setup.dialMode, 2);
  EXPECT_TRUE(term.keys.empty());
}

TEST_F(FormTest, SetupF1InAccessCodeDoesNothing) {
  order.setup.accessCode.assign("12  ");
  // The 9 lands on the first character, turning 12 into 92, so F1 has not moved the cursor or
  // opened anything that takes the key.
  term.type({key::Enter, key::Enter, key::F1, '9', key::Enter, key::Esc});
  runSetupForm();
  for (const auto& s : term.shots) EXPECT_NE(s.image.at(9, 12).ch, 0xC9);
  EXPECT_EQ(order.setup.accessCode.view(), "92  ");
}

TEST_F(FormTest, SetupAccessCodeRefusesLetters) {
  term.type({key::Enter, key::Enter});
  // Refused characters, the blank among them, take up no column; otherwise the four-wide field
  // would be full before the 4 arrived.
  term.typeText("1a-2 3.x4");
  term.type({key::Enter, key::Esc});
  runSetupForm();
  EXPECT_EQ(order.setup.accessCode.view(), "1234");
}

TEST_F(FormTest, SetupEscInAccessCodeKeepsCodeAndEarlierPort) {
  order.setup.accessCode.assign("5   ");
  // The port is stored when its Enter is read, so Esc two fields later undoes just the two 9s.
  term.type({'3', key::Enter, key::Enter, '9', '9', key::Esc});
  runSetupForm();
  EXPECT_EQ(order.setup.comPort, 3);
  EXPECT_EQ(order.setup.accessCode.view(), "5   ");
}

TEST_F(FormTest, SetupPgDnFromFirstFieldStoresOnlyPort) {
  order.setup.baudChoice = 2;
  order.setup.accessCode.assign("1111");
  order.setup.dialMode = 2;
  term.type({'4', key::PgDn});
  runSetupForm();
  EXPECT_EQ(order.setup.comPort, 4);
  EXPECT_EQ(order.setup.baudChoice, 2);
  EXPECT_EQ(order.setup.accessCode.view(), "1111");
  EXPECT_EQ(order.setup.dialMode, 2);
}

TEST_F(FormTest, SetupAcceptsAnyDigitAndMinus) {
  // The 9 lies outside the baud list's 1 to 3 and is stored as typed, so code that reads the
  // record has to expect a choice that is not listed.
  term.type({'0', key::Enter, '9', key::Enter, key::Enter, '-', key::Enter});
  runSetupForm();
  EXPECT_EQ(order.setup.comPort, 0);
  EXPECT_EQ(order.setup.baudChoice, 9);
  EXPECT_TRUE(term.keys.empty());
}

// Every key that ends the read closes the form with nothing tested.
TEST_F(FormTest, SetupClosesOnEveryEndingKey) {
  for (KeyCode k : {key::PgUp, key::PgDn, key::CtrlW, key::CtrlEnd, key::Esc, key::Up}) {
    // Each round reopens the form on the screen the previous one left. Up counts as an ending key
    // here because no field comes before the first.
    term.type({k});
    runSetupForm();
    EXPECT_TRUE(term.keys.empty()) << k;
    EXPECT_EQ(row(24), spaces(80));
    EXPECT_EQ(regionDepth(), 0);
    EXPECT_EQ(term.bells, 0);
    EXPECT_EQ(row(4, 0, 20), spaces(20));
  }
}

}  // namespace
