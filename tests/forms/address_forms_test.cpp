/*
 * Drives the Sold To and Ship To forms with scripted keys and checks the screens, the alerts and
 * the order left behind. Keys are queued before a form runs, and shot(n) is the screen as it stood
 * when key n, counted from 0, was read. A form ended by a key other than Esc tests its lines,
 * shows the first alert that applies and starts again at the name, so a script needs a key for the
 * alert and a way out.
 */
#include "forms/address_forms.h"

#include <string>
#include <vector>

#include "form_fixture.h"

namespace {

using Alert = std::vector<std::string>;

// The lines are tested in this order, the phone for the buyer alone, and the first failure stops
// the tests; one alert therefore also tells that the lines before it passed.
const Alert kBuyerName{"Name field is incorrect", "Please enter buyer's name"};
const Alert kBuyerAddress{"First address field is incorrect", "Please enter buyer's address"};
const Alert kBuyerCity{"City, St Zip field is incorrect", "Please enter buyer's City, St Zip"};
const Alert kBuyerPhone{"Phone number field is incorrect", "Please enter buyer's phone number", "(include area code)"};
const Alert kRecipientName{"Name field is incorrect", "Please enter recipient's name"};
const Alert kRecipientAddress{"First address field is incorrect", "Please enter recipient's address"};
const Alert kRecipientCity{"City, St Zip field is incorrect", "Please enter recipient's City, St Zip"};

std::string line30(const char* s) {
  std::string t(s);
  t.resize(30, ' ');
  return t;
}

// A buyer that passes every test of Sold To, so that a test can spoil just the line it is about.
// address2 stays as it was.
void fillBuyer(AddressBlock& b) {
  b.name.assign(line30("JOHN DOE"));
  b.address1.assign(line30("1 MAIN ST"));
  b.cityStZip.assign(line30("SPRINGFIELD IL 62701"));
  b.phone.assign("555-123-4567");
}

// The edge columns of one form's box, and shift, the distance of its labels and fields from the
// columns of Sold To.
struct LayoutCase {
  const char* name;
  void (*run)();
  int left, right, shift;
};

class AddressLayout : public FormTest, public ::testing::WithParamInterface<LayoutCase> {};

// Esc is the only key, so shot(0) is the freshly opened form and no line is tested. The pattern
// drawn beforehand makes any cell that is not restored show up in the last comparison.
TEST_P(AddressLayout, BoxLabelsFieldsAndRestore) {
  const LayoutCase& c = GetParam();
  fillPattern();
  const ScreenImage before = screenImage();
  term.type({key::Esc});
  c.run();

  const ScreenImage& open = shot(0);
  EXPECT_EQ(open.at(3, c.left).ch, 0xC9);
  EXPECT_EQ(open.at(3, c.left + 1).ch, 0xCD);
  EXPECT_EQ(open.at(3, c.right).ch, 0xBB);
  EXPECT_EQ(open.at(6, c.right).ch, 0xBA);
  EXPECT_EQ(open.at(10, c.right).ch, 0xBC);
  EXPECT_EQ(open.at(10, c.left + 1).ch, 0xCD);
  EXPECT_EQ(open.at(10, c.left).ch, 0xC8);
  EXPECT_EQ(open.at(6, c.left).ch, 0xBA);
  EXPECT_EQ(open.at(9, c.left + 1).ch, ' ');  // blank fill
  EXPECT_EQ(open.at(11, c.left).ch, before.at(11, c.left).ch);
  struct {
    int row, col;
    const char* label;
  } labels[] = {
      {4, 21, "Name: "}, {5, 18, "Address: "}, {6, 18, "Address: "}, {7, 13, "City, St Zip: "}, {8, 20, "Phone: "}};
  for (const auto& l : labels) {
    EXPECT_EQ(imageRow(open, l.row, l.col + c.shift, static_cast<int>(std::string(l.label).size())), l.label);
    EXPECT_EQ(open.at(l.row, 27 + c.shift).attr, kEnhancedAttr);
  }
  // Line fields are 30 columns wide: 27 to 56 in Sold To, then a normal column at 57 and the edge
  // at 58. With shift 10 these become 37 to 66, 67 and 68.
  for (int r = 4; r <= 7; ++r) {
    EXPECT_EQ(open.at(r, 56 + c.shift).attr, kEnhancedAttr);
    EXPECT_EQ(open.at(r, 57 + c.shift).attr, kNormalAttr);
    EXPECT_EQ(open.at(r, 58 + c.shift).ch, 0xBA);
  }
  EXPECT_EQ(imageRow(open, 8, 27 + c.shift, 12), "   -   -    ");
  EXPECT_EQ(open.at(8, 38 + c.shift).attr, kEnhancedAttr);
  EXPECT_EQ(open.at(8, 39 + c.shift).attr, kNormalAttr);
  EXPECT_EQ(open.cursorRow, 4);
  EXPECT_EQ(open.cursorCol, 27 + c.shift);
  EXPECT_TRUE(open.cursorVisible);

  EXPECT_EQ(screenImage().cells, before.cells);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_FALSE(cursorVisible());
  EXPECT_EQ(term.bells, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, AddressLayout,
                         ::testing::Values(LayoutCase{"SoldTo", runSoldToForm, 11, 58, 0},
                                           LayoutCase{"ShipTo", runShipToForm, 21, 68, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

// One alert per closing, in the order of the tests, each after the user
// filled what the previous one asked for.
TEST_F(FormTest, SoldToAlertSequence) {
  // Five Enters pass name, both address lines, city and phone, and the fifth ends the read; the
  // blank closes the alert. In later rounds Enter steps over the lines before the one that was
  // asked for.
  term.type({key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, ' '});
  term.typeText("john doe");
  term.type({key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, ' '});
  term.type({key::Enter});
  term.typeText("1 main st");
  term.type({key::Enter, key::Enter, key::Enter, key::Enter, ' '});
  term.type({key::Enter, key::Enter, key::Enter});
  term.typeText("springfield il 62701");
  term.type({key::Enter});
  // Eight digits give "555-123-45", ten characters with the dashes, so the phone alert follows and
  // the next round types the number again.
  term.typeText("55512345");
  term.type({key::Enter, ' '});
  term.type({key::Enter, key::Enter, key::Enter, key::Enter});
  term.typeText("5551234567");
  term.type({key::Enter});
  runSoldToForm();

  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(alertsSeen(), (std::vector<Alert>{kBuyerName, kBuyerAddress, kBuyerCity, kBuyerPhone}));
  EXPECT_EQ(term.bells, 4);
  EXPECT_EQ(order.soldTo.name.view(), line30("JOHN DOE"));
  EXPECT_EQ(order.soldTo.address1.view(), line30("1 MAIN ST"));
  EXPECT_EQ(order.soldTo.address2.view(), line30(""));
  EXPECT_EQ(order.soldTo.cityStZip.view(), line30("SPRINGFIELD IL 62701"));
  EXPECT_EQ(order.soldTo.phone.view(), "555-123-4567");
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_FALSE(cursorVisible());
}

// The three-line alert sits centred over the form, and after its key the
// form is edited again from the name with the stored values.
TEST_F(FormTest, SoldToPhoneAlertAndRestartAtName) {
  // PgDn ends the read from the name at once. The shots are 0 the form, 1 the alert and 2 the form
  // edited again.
  fillBuyer(order.soldTo);
  order.soldTo.phone.assign("555-123-45  ");
  term.type({key::PgDn, ' ', key::Esc});
  runSoldToForm();

  ASSERT_EQ(term.shots.size(), 3u);
  const ScreenImage& alert = shot(1);
  // Longest line 33 characters: rows 11-15, columns 23-57.
  EXPECT_EQ(alert.at(11, 23).ch, 0xC9);
  // 33 characters and two edges take 35 columns, 23 to 57; three lines and two edges take five
  // rows.
  EXPECT_EQ(alert.at(11, 57).ch, 0xBB);
  EXPECT_EQ(alert.at(15, 23).ch, 0xC8);
  EXPECT_EQ(alert.at(15, 57).ch, 0xBC);
  EXPECT_EQ(imageRow(alert, 12, 24, 31), "Phone number field is incorrect");
  EXPECT_EQ(imageRow(alert, 13, 24, 33), "Please enter buyer's phone number");
  EXPECT_EQ(imageRow(alert, 14, 24, 19), "(include area code)");
  EXPECT_EQ(imageRow(alert, 4, 27, 8), "JOHN DOE");  // the form stays under the alert

  const ScreenImage& again = shot(2);
  EXPECT_EQ(again.at(12, 24).ch, ' ');
  EXPECT_EQ(again.cursorRow, 4);
  EXPECT_EQ(again.cursorCol, 27);
  EXPECT_EQ(imageRow(again, 4, 27, 8), "JOHN DOE");
  EXPECT_EQ(imageRow(again, 8, 27, 12), "555-123-45  ");
  EXPECT_EQ(imageRow(again, 8, 20, 6), "Phone:");
  EXPECT_EQ(again.at(3, 11).ch, 0xC9);
  EXPECT_EQ(regionDepth(), 0);
}

// A name to type and the alert that must come first: the address alert means that the name passed,
// the name alert that it counted as blank.
struct NameCase {
  const char* name;
  const char* typed;
  const Alert* firstAlert;
};

class SoldToName : public FormTest, public ::testing::WithParamInterface<NameCase> {};

// Blank means beginning with two blanks: one leading blank is a name.
TEST_P(SoldToName, LeadingBlanks) {
  term.typeText(GetParam().typed);
  term.type({key::PgDn, ' ', key::Esc});
  runSoldToForm();
  auto seen = alertsSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], *GetParam().firstAlert);
}

// One blank alone fails because the stored line is padded to 30 blanks and so begins with two; "
// ann" fails although it holds text.
INSTANTIATE_TEST_SUITE_P(Names, SoldToName,
                         ::testing::Values(NameCase{"NoBlank", "ann", &kBuyerAddress},
                                           NameCase{"OneLeadingBlank", " ann", &kBuyerAddress},
                                           NameCase{"TwoLeadingBlanks", "  ann", &kBuyerName},
                                           NameCase{"OneBlankAlone", " ", &kBuyerName}),
                         [](const auto& p) { return std::string(p.param.name); });

struct PhoneCase {
  const char* name;
  const char* stored;
  bool passes;
};

class SoldToPhone : public FormTest, public ::testing::WithParamInterface<PhoneCase> {};

// The phone line is tested on its stored value even when its field was
// never visited (the read ended with PgDn in the name).
TEST_P(SoldToPhone, TwelveCharactersWithoutBlanks) {
  fillBuyer(order.soldTo);
  order.soldTo.phone.assign(GetParam().stored);
  term.type({key::PgDn, ' ', key::Esc});
  runSoldToForm();
  // A phone that passes closes the form on PgDn and leaves the blank and Esc unread. One that
  // fails uses both, for the alert and the form.
  if (GetParam().passes) {
    EXPECT_TRUE(alertsSeen().empty());
    EXPECT_EQ(term.keys.size(), 2u);
  } else {
    EXPECT_EQ(alertsSeen(), std::vector<Alert>{kBuyerPhone});
    EXPECT_TRUE(term.keys.empty());
  }
  EXPECT_EQ(order.soldTo.phone.view(), GetParam().stored);
}

// Exactly 12 characters must remain without blanks and tabs, whichever they are: twelve spaced
// digits pass, while "555- 23-4567" leaves 11, "5551234567" 10 and "555-123-45678" 13.
INSTANTIATE_TEST_SUITE_P(Phones, SoldToPhone,
                         ::testing::Values(PhoneCase{"Dashed", "555-123-4567", true},
                                           PhoneCase{"TrailingBlanks", "555-123-4567                  ", true},
                                           PhoneCase{"TrailingTab", "555-123-4567\t", true},
                                           PhoneCase{"BlanksBetweenDigits", " 5 5 5 1 2 3 4 5 6 7 8 9", true},
                                           PhoneCase{"TwoDigitsShort", "555-123-45  ", false},
                                           PhoneCase{"BlankInside", "555- 23-4567", false},
                                           PhoneCase{"DigitsOnly", "5551234567", false},
                                           PhoneCase{"OneDigitMore", "555-123-45678", false},
                                           PhoneCase{"Empty", "", false},
                                           PhoneCase{"AllBlanks", "                              ", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Right steps over the first place of the middle group and leaves it blank, so only 11 characters
// count.
TEST_F(FormTest, SoldToTypedPhoneWithGapFails) {
  fillBuyer(order.soldTo);
  order.soldTo.phone.fillBlanks();
  term.type({key::Enter, key::Enter, key::Enter, key::Enter});
  term.typeText("555");
  term.type({key::Right});
  term.typeText("234567");
  term.type({key::Enter, ' ', key::Esc});
  runSoldToForm();
  EXPECT_EQ(alertsSeen(), std::vector<Alert>{kBuyerPhone});
  EXPECT_EQ(order.soldTo.phone.view(), "555- 23-4567");
}

TEST_F(FormTest, SoldToPhoneTakesDigitsOnly) {
  fillBuyer(order.soldTo);
  order.soldTo.phone.fillBlanks();
  term.type({key::Enter, key::Enter, key::Enter, key::Enter});
  // Letters, dashes, the blank and the slash are dropped without moving the cursor; the dashes in
  // the result come from the field itself.
  term.typeText("5a5-5 1x2/34567");
  term.type({key::Enter});
  runSoldToForm();
  EXPECT_TRUE(alertsSeen().empty());
  EXPECT_EQ(order.soldTo.phone.view(), "555-123-4567");
}

// Every ending key but Esc runs the tests.
TEST_F(FormTest, SoldToEndingKeysRunTests) {
  // The buyer stays blank through the loop, so each key must bring the name alert; clearing the
  // shots keeps the rounds apart.
  for (KeyCode k : {key::PgUp, key::PgDn, key::CtrlW, key::CtrlEnd, key::Up}) {
    term.shots.clear();
    term.type({k, ' ', key::Esc});
    runSoldToForm();
    EXPECT_EQ(alertsSeen(), std::vector<Alert>{kBuyerName}) << k;
    EXPECT_TRUE(term.keys.empty());
  }
  term.shots.clear();
  term.type({key::Esc});
  runSoldToForm();
  EXPECT_TRUE(alertsSeen().empty());
  EXPECT_EQ(term.bells, 5);
  EXPECT_EQ(regionDepth(), 0);
}

// Lines left before Esc keep their new values; the line being edited keeps
// its old one.
TEST_F(FormTest, SoldToEscKeepsLinesLeftBefore) {
  order.soldTo.address1.assign(line30("OLD ST"));
  term.typeText("ann");
  term.type({key::Enter});
  // Enter has already stored ANN; this line is still being edited when Esc comes, so OLD ST stays.
  term.typeText("new");
  term.type({key::Esc});
  runSoldToForm();
  EXPECT_EQ(order.soldTo.name.view(), line30("ANN"));
  EXPECT_EQ(order.soldTo.address1.view(), line30("OLD ST"));
  EXPECT_TRUE(alertsSeen().empty());
}

// A line that a short order file left under two characters is not blank;
// it keeps its stored form while its field is not left.
TEST_F(FormTest, SoldToShortLineIsNotBlank) {
  fillBuyer(order.soldTo);
  // Blank means beginning with two blanks, which neither "" nor "X" does. PgDn from the name
  // leaves both fields unvisited, so they are not padded to 30.
  order.soldTo.address1.assign("");
  order.soldTo.cityStZip.assign("X");
  term.type({key::PgDn});
  runSoldToForm();
  EXPECT_TRUE(alertsSeen().empty());
  EXPECT_EQ(order.soldTo.address1.view(), "");
  EXPECT_EQ(order.soldTo.cityStZip.view(), "X");
}

TEST_F(FormTest, ShipToAlertSequence) {
  term.type({key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, ' '});
  term.typeText("bob");
  term.type({key::PgDn, ' ', key::Enter});
  term.typeText("2 elm");
  term.type({key::PgDn, ' ', key::Enter, key::Enter, key::Enter});
  term.typeText("x");
  term.type({key::PgDn});
  runShipToForm();
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(alertsSeen(), (std::vector<Alert>{kRecipientName, kRecipientAddress, kRecipientCity}));
  EXPECT_EQ(order.shipTo.name.view(), line30("BOB"));
  // One letter is enough: the padded line begins with X and one blank, not with two blanks.
  EXPECT_EQ(order.shipTo.cityStZip.view(), line30("X"));
  // A blank phone is accepted.
  EXPECT_EQ(order.shipTo.phone.view(), "   -   -    ");
}

// Blank recipient lines start from the buyer's, each time the form opens;
// a line holding text is kept.
TEST_F(FormTest, ShipToPrefillFromSoldTo) {
  fillBuyer(order.soldTo);
  order.shipTo.address1.assign(line30("OTHER ST"));
  term.type({key::Esc});
  runShipToForm();
  // Ship To fields begin at column 37. Esc does not undo the filling; the copied lines stay in the
  // order.
  EXPECT_EQ(imageRow(shot(0), 4, 37, 30), line30("JOHN DOE"));
  EXPECT_EQ(imageRow(shot(0), 5, 37, 30), line30("OTHER ST"));
  EXPECT_EQ(imageRow(shot(0), 8, 37, 12), "555-123-4567");
  EXPECT_EQ(order.shipTo.name.view(), line30("JOHN DOE"));
  EXPECT_EQ(order.shipTo.address1.view(), line30("OTHER ST"));
  EXPECT_EQ(order.shipTo.address2.view(), line30(""));
  EXPECT_EQ(order.shipTo.phone.view(), "555-123-4567");
}

TEST_F(FormTest, ShipToClearedLineStaysBlankUntilNextOpening) {
  fillBuyer(order.soldTo);
  order.shipTo.name.assign(line30("RECIPIENT"));
  // Thirty Dels empty the whole line and Enter stores it blank; the first run does not fill it
  // again.
  for (int i = 0; i < 30; ++i) term.type({key::Del});
  term.type({key::Enter, key::Esc});
  runShipToForm();
  EXPECT_EQ(order.shipTo.name.view(), line30(""));
  term.type({key::Esc});
  runShipToForm();
  EXPECT_EQ(order.shipTo.name.view(), line30("JOHN DOE"));
}

// Filling follows the same rule as the test: "" and "Q" do not begin with two blanks, so the
// buyer's lines do not replace them.
TEST_F(FormTest, ShipToShortLineNeitherFilledNorBlank) {
  fillBuyer(order.soldTo);
  order.shipTo.address1.assign("");
  order.shipTo.cityStZip.assign("Q");
  term.type({key::PgDn});
  runShipToForm();
  EXPECT_TRUE(alertsSeen().empty());
  EXPECT_EQ(order.shipTo.name.view(), line30("JOHN DOE"));
  EXPECT_EQ(order.shipTo.address1.view(), "");
  EXPECT_EQ(order.shipTo.cityStZip.view(), "Q");
}

// Ship To never tests address2 or the phone, Sold To never address2.
TEST_F(FormTest, UntestedLines) {
  fillBuyer(order.soldTo);
  order.soldTo.address2.assign("");
  term.type({key::PgDn});
  runSoldToForm();
  // Blanked only after Sold To has passed, so that Ship To has no phone to copy and its own stays
  // blank.
  order.soldTo.phone.fillBlanks();
  term.type({key::PgDn});
  runShipToForm();
  EXPECT_TRUE(alertsSeen().empty());
  EXPECT_TRUE(term.keys.empty());
}

}  // namespace
