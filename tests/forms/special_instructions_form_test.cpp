/*
 * Tests a form made of two boxes: one for shipping and payment choices and, when the stored
 * payment is method 1 or 2, a second one for that card's details. The queued keys must therefore
 * suit the payment in force: a card needs further keys to close the second box, while other
 * methods end the form after the first. Pictures are counted by key, so the tests tell from an
 * index which box was reading. The record is checked after the form returns, since a field is
 * stored on being left and Esc drops the edit in the current one.
 */
#include "forms/special_instructions_form.h"

#include <string>
#include <vector>

#include "form_fixture.h"

namespace {

std::string pad(const char* s, std::size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

// Tests two opposite corners, top left and bottom right, so a frame that shares just one of them
// with the card box is not mistaken for it.
bool cardBoxShown(const ScreenImage& img) { return img.at(7, 35).ch == 0xC9 && img.at(11, 78).ch == 0xBC; }

TEST_F(FormTest, SpecInstrLayoutAndRestore) {
  fillPattern();
  const ScreenImage before = screenImage();
  // The default payment is a card, so the first Esc is read in the choices and the second in the
  // card box; pictures 0 and 1 show one each.
  term.type({key::Esc, key::Esc});
  runSpecialInstructionsForm();

  const ScreenImage& choices = shot(0);
  EXPECT_EQ(choices.at(3, 35).ch, 0xC9);
  EXPECT_EQ(choices.at(3, 47).ch, 0xBB);
  EXPECT_EQ(choices.at(6, 35).ch, 0xC8);
  EXPECT_EQ(choices.at(6, 47).ch, 0xBC);
  EXPECT_EQ(imageRow(choices, 4, 36, 10), "Ship Via: ");
  EXPECT_EQ(imageRow(choices, 5, 36, 10), " Payment: ");
  EXPECT_EQ(imageRow(choices, 4, 46, 1), "1");
  EXPECT_EQ(choices.at(5, 46).attr, kEnhancedAttr);
  EXPECT_EQ(imageRow(choices, 24, 23, 33), "Press [F1] for list of selections");
  EXPECT_FALSE(cardBoxShown(choices));
  EXPECT_EQ(choices.cursorRow, 4);
  EXPECT_EQ(choices.cursorCol, 46);

  const ScreenImage& card = shot(1);
  EXPECT_TRUE(cardBoxShown(card));
  EXPECT_EQ(card.at(7, 78).ch, 0xBB);
  EXPECT_EQ(card.at(11, 35).ch, 0xC8);
  EXPECT_EQ(card.at(3, 35).ch, 0xC9);  // the first box stays up
  EXPECT_EQ(imageRow(card, 24, 23, 33), "Press [F1] for list of selections");
  EXPECT_EQ(imageRow(card, 8, 36, 11), "   Card #: ");
  EXPECT_EQ(imageRow(card, 9, 36, 11), " Exp Date: ");
  EXPECT_EQ(imageRow(card, 10, 36, 11), "Issued To: ");
  EXPECT_EQ(imageRow(card, 9, 47, 5), "  /  ");
  // The number field covers columns 47 to 70 and the holder 47 to 76, matching the 24 and 30
  // characters stored.
  EXPECT_EQ(card.at(8, 70).attr, kEnhancedAttr);
  EXPECT_EQ(card.at(8, 71).attr, kNormalAttr);
  EXPECT_EQ(card.at(10, 76).attr, kEnhancedAttr);
  EXPECT_EQ(card.cursorRow, 8);
  EXPECT_EQ(card.cursorCol, 47);
  EXPECT_TRUE(card.cursorVisible);

  for (int r = 0; r < 24; ++r) EXPECT_EQ(row(r), imageRow(before, r)) << "row " << r;
  EXPECT_EQ(row(24), spaces(80));
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_FALSE(cursorVisible());
}

TEST_F(FormTest, SpecInstrCodChosenThroughF1HasNoCardBox) {
  // Enter leaves Ship Via, F1 opens the payment list on entry 1, two Downs reach 3 and Enter picks
  // it. The last Enter leaves the payment field, and with no card box to follow it ends the form.
  term.type({key::Enter, key::F1, key::Down, key::Down, key::Enter, key::Enter});
  runSpecialInstructionsForm();
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(order.payment.paymentMethod, 3);
  const ScreenImage& list = shot(2);
  EXPECT_EQ(list.at(6, 51).ch, 0xC9);
  EXPECT_EQ(list.at(10, 65).ch, 0xBC);
  EXPECT_EQ(imageRow(list, 9, 52, 9), "3: C.O.D.");
  for (const auto& s : term.shots) EXPECT_FALSE(cardBoxShown(s.image));
  EXPECT_EQ(row(24), spaces(80));
}

TEST_F(FormTest, SpecInstrShipViaThroughF1) {
  // Picture 1 is taken with the list open, its top edge in the row below the field. Typing 3 for
  // the payment keeps the card box away, so these keys are enough to finish.
  term.type({key::F1, key::Down, key::Enter, key::Enter, '3', key::Enter});
  runSpecialInstructionsForm();
  EXPECT_EQ(shot(1).at(5, 51).ch, 0xC9);
  EXPECT_EQ(imageRow(shot(1), 7, 52, 22), "2: U.S. Postal Service");
  EXPECT_EQ(order.payment.shipVia, 2);
  EXPECT_EQ(order.payment.paymentMethod, 3);
}

// MasterCard and Visa keep their own details: the card box edits the entry
// that the payment method names.
TEST_F(FormTest, SpecInstrCardsKeptApart) {
  // Method 1 edits cards[0] and method 2 edits cards[1], so the index is the method minus one.
  CardEntry& master = order.payment.cards[0];
  CardEntry& visa = order.payment.cards[1];
  master.cardNumber.assign(pad("1111", 24));
  master.cardHolder.assign(pad("MC HOLDER", 30));

  term.type({key::Enter, key::F1, key::Down, key::Enter, key::Enter});
  term.typeText("4444");
  term.type({key::Enter});
  // The slash is part of the field and is stepped over, so four digits are stored as 12/99.
  term.typeText("1299");
  term.type({key::Enter});
  term.typeText("visa holder");
  term.type({key::Enter});
  runSpecialInstructionsForm();
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(order.payment.paymentMethod, 2);
  EXPECT_EQ(visa.cardNumber.view(), pad("4444", 24));
  EXPECT_EQ(visa.cardExpiry.view(), "12/99");
  EXPECT_EQ(visa.cardHolder.view(), pad("VISA HOLDER", 30));
  EXPECT_EQ(master.cardNumber.view(), pad("1111", 24));
  EXPECT_EQ(master.cardHolder.view(), pad("MC HOLDER", 30));

  // Picture numbers must start again for this run: Enter, 1 and Enter are keys 0 to 2, and key 3,
  // the Esc, is read in the card box.
  term.shots.clear();
  term.type({key::Enter, '1', key::Enter, key::Esc});
  runSpecialInstructionsForm();
  EXPECT_EQ(imageRow(shot(3), 8, 47, 4), "1111");
  EXPECT_EQ(imageRow(shot(3), 10, 47, 9), "MC HOLDER");

  term.shots.clear();
  term.type({key::Enter, '2', key::Enter, key::Esc});
  runSpecialInstructionsForm();
  EXPECT_EQ(imageRow(shot(3), 8, 47, 4), "4444");
  EXPECT_EQ(imageRow(shot(3), 9, 47, 5), "12/99");
  EXPECT_EQ(visa.cardNumber.view(), pad("4444", 24));
  EXPECT_EQ(master.cardNumber.view(), pad("1111", 24));
}

// Esc ends the choices like any other key; a card payment still gets its
// box, and the payment being edited keeps its stored value.
TEST_F(FormTest, SpecInstrEscInPaymentStillOpensCardBox) {
  // The first Esc drops the typed 3, so the stored 1 decides and the card box opens to take the
  // second Esc. Were the typed value to count, one key would be left over.
  term.type({key::Enter, '3', key::Esc, key::Esc});
  runSpecialInstructionsForm();
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(order.payment.paymentMethod, 1);
  EXPECT_TRUE(cardBoxShown(shot(3)));
}

struct PaymentCase {
  const char* name;
  std::int16_t method;
  bool cardBox;
};

class SpecInstrPayment : public FormTest, public ::testing::WithParamInterface<PaymentCase> {};

// Pre-fill of a blank holder from the buyer's name and the card box, for
// the payment stored when the form opens.
TEST_P(SpecInstrPayment, PrefillAndCardBoxOnlyForCards) {
  const PaymentCase& c = GetParam();
  order.soldTo.name.assign(pad("JOHN DOE", 30));
  order.payment.paymentMethod = c.method;
  term.type({key::Esc, key::Esc});
  runSpecialInstructionsForm();
  // Without a card box the first Esc already closes the form and the second stays in the queue;
  // with one, both are read.
  EXPECT_EQ(term.keys.size(), c.cardBox ? 0u : 1u);
  for (int m = 1; m <= 2; ++m) {
    const bool filled = c.cardBox && m == c.method;
    EXPECT_EQ(order.payment.cards[static_cast<std::size_t>(m - 1)].cardHolder.view(),
              filled ? pad("JOHN DOE", 30) : pad("", 30))
        << "entry " << m;
  }
  // Picture 1 exists just when a second key was read, so looking it up for the other methods would
  // fail.
  if (c.cardBox) {
    EXPECT_EQ(imageRow(shot(1), 10, 47, 8), "JOHN DOE");
  }
  EXPECT_EQ(regionDepth(), 0);
}

// The methods on either side of 1 and 2, and the far-off 9 and -1, must touch neither card entry;
// used unchecked as method minus one, 9 would index entry 8.
INSTANTIATE_TEST_SUITE_P(Methods, SpecInstrPayment,
                         ::testing::Values(PaymentCase{"MasterCard", 1, true}, PaymentCase{"Visa", 2, true},
                                           PaymentCase{"NoneChosen", 0, false}, PaymentCase{"COD", 3, false},
                                           PaymentCase{"Method4", 4, false}, PaymentCase{"MethodMinus1", -1, false},
                                           PaymentCase{"Method9", 9, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FormTest, SpecInstrHolderWithTextNotReplaced) {
  order.soldTo.name.assign(pad("JOHN DOE", 30));
  // The leading blank matters: a holder counts as blank when the whole field is, not when its
  // first character is.
  order.payment.cards[0].cardHolder.assign(pad(" J", 30));
  term.type({key::Esc, key::Esc});
  runSpecialInstructionsForm();
  EXPECT_EQ(order.payment.cards[0].cardHolder.view(), pad(" J", 30));
}

// Changing to a card while the form is open gives no pre-fill.
TEST_F(FormTest, SpecInstrPrefillOnlyOnOpening) {
  order.soldTo.name.assign(pad("JOHN DOE", 30));
  order.payment.paymentMethod = 3;
  // The form opens on method 3, so there is no card to pre-fill. The 1 is stored at the second
  // Enter, too late for the buyer's name to be copied in.
  term.type({key::Enter, '1', key::Enter, key::Esc});
  runSpecialInstructionsForm();
  EXPECT_EQ(order.payment.paymentMethod, 1);
  EXPECT_TRUE(cardBoxShown(shot(3)));
  EXPECT_EQ(imageRow(shot(3), 10, 47, 30), pad("", 30));
  EXPECT_EQ(order.payment.cards[0].cardHolder.view(), pad("", 30));
}

// The field number serves twice, as the count of extra Enter keys that reach the field and as the
// index of the stored text to compare.
struct CardTextCase {
  const char* name;
  int field;  // 0 number, 1 expiry, 2 holder
  const char* typed;
  const char* stored;
};

class SpecInstrCardText : public FormTest, public ::testing::WithParamInterface<CardTextCase> {};

TEST_P(SpecInstrCardText, PicturesFilterAndStore) {
  const CardTextCase& c = GetParam();
  term.type({key::Enter, key::Enter});
  for (int i = 0; i < c.field; ++i) term.type({key::Enter});
  term.typeText(c.typed);
  term.type({key::PgDn});
  runSpecialInstructionsForm();
  EXPECT_TRUE(term.keys.empty());
  const CardEntry& card = order.payment.cards[0];
  const std::string_view got[] = {card.cardNumber.view(), card.cardExpiry.view(), card.cardHolder.view()};
  EXPECT_EQ(got[c.field], c.stored);
}

// The expected texts carry their full width, 24, 5 or 30 characters. The card number drops x, /
// and a but keeps blanks, minus, point and plus. For 1a2/b3 the letters and the typed slash are
// dropped, 12 fills the month and 3 starts the year, giving 12/3 and a blank.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SpecInstrCardText,
    ::testing::Values(CardTextCase{"NumberKeepsDigitsAndMarks", 0, "1234-5678 9.+x/a", "1234-5678 9.+           "},
                      CardTextCase{"NumberNothingTyped", 0, "", "                        "},
                      CardTextCase{"ExpiryNothingTyped", 1, "", "  /  "},
                      CardTextCase{"ExpiryMonthOnly", 1, "12", "12/  "},
                      CardTextCase{"ExpiryDropsLettersAndSlash", 1, "1a2/b3", "12/3 "},
                      CardTextCase{"ExpiryMonthAndYear", 1, "0125", "01/25"},
                      CardTextCase{"HolderUpperCased", 2, "jane q. public", "JANE Q. PUBLIC                "}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
