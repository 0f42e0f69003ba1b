/*
 * Runs checkOrderComplete() over a table of orders, each made by one change function from the
 * fixture's complete order, and checks both the verdict and the alert shown. A row carries its
 * change and the alert lines it expects; an empty alert stands for acceptance, so one field
 * decides both expectations. The rows probe single fields, the limits of numbers, and pairs of
 * failures, which show whose alert is seen when several groups fail. The test body applies the
 * change, plants stale alert lines, runs the check and then looks for exactly one alert or none.
 */
#include <cstring>
#include <functional>

#include "popups/alert_box.h"
#include "transmit/completeness_check.h"
#include "transmit_test_support.h"

namespace {

// These lists must stay above kCases: objects in one source file are initialized in the order of
// their definition, and the rows copy the lists when kCases is built.
const std::vector<std::string> kSoldTo = {"Sold To information is incomplete",
                                          "Name, address and phone number required"};
const std::vector<std::string> kShipTo = {"Ship To information is incomplete", "Name and address required"};
const std::vector<std::string> kCard = {"Credit Card information is incomplete",
                                        "Card number, Name and expiration date are required"};
const std::vector<std::string> kSelections = {"Order selections information is incomplete",
                                              "ISBN number and quantity are required"};
// The test reads an empty expected alert as an accepted order, so a row that should fail must name
// at least one line.
const std::vector<std::string> kAccepted = {};

struct CompletenessCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(OrderRecord&)> change;  // applied to a complete order
  std::vector<std::string> alert;            // empty: the order is accepted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompletenessCase; a failure then prints the row's name instead of raw bytes.
void PrintTo(const CompletenessCase& c, std::ostream* os) { *os << c.name; }

void blankOrder(OrderRecord& r) { setOrderDefaults(r); }

const CompletenessCase kCases[] = {
    {"CompleteOrderPasses", [](OrderRecord&) {}, kAccepted},
    {"NewOrderShowsShipToLines", blankOrder, kShipTo},
    {"SoldToNameMissing", [](OrderRecord& r) { r.soldTo.name.fillBlanks(); }, kSoldTo},
    {"SoldToAddress1Missing", [](OrderRecord& r) { r.soldTo.address1.fillBlanks(); }, kSoldTo},
    {"SoldToCityMissing", [](OrderRecord& r) { r.soldTo.cityStZip.fillBlanks(); }, kSoldTo},
    {"SoldToAddress2NotTested", [](OrderRecord& r) { r.soldTo.address2.fillBlanks(); }, kAccepted},
    {"PhoneWithOneDigitBlankFails", [](OrderRecord& r) { setPadded(r.soldTo.phone, "217-555-012 "); }, kSoldTo},
    {"PhoneWithTabCountsLikeBlank", [](OrderRecord& r) { setPadded(r.soldTo.phone, "217-555-012\t"); }, kSoldTo},
    {"PhoneWithAllDigitsPasses", [](OrderRecord& r) { setPadded(r.soldTo.phone, "999-999-9999"); }, kAccepted},
    {"TwoBlanksThenTextCountsAsEmpty", [](OrderRecord& r) { setPadded(r.soldTo.name, "  JOHN"); }, kSoldTo},
    {"OneLeadingBlankCountsAsFilled", [](OrderRecord& r) { setPadded(r.soldTo.name, " JOHN"); }, kAccepted},
    {"ShortTextNeverBeginsWithTwoBlanks", [](OrderRecord& r) { r.soldTo.name.assign(" "); }, kAccepted},
    {"ShipToNameMissing", [](OrderRecord& r) { r.shipTo.name.fillBlanks(); }, kShipTo},
    {"ShipToPhoneNotTested", [](OrderRecord& r) { r.shipTo.phone.fillBlanks(); }, kAccepted},
    {"ShipToWinsOverSoldTo",
     [](OrderRecord& r) {
       // Two groups fail, yet only the alert of Ship To is expected.
       r.soldTo.name.fillBlanks();
       r.shipTo.cityStZip.fillBlanks();
     },
     kShipTo},
    {"SelectionsWinOverSoldTo",
     [](OrderRecord& r) {
       r.soldTo.name.fillBlanks();
       r.lines[4].qty = 3;
     },
     kSelections},
    {"CardSkippedWhenShipToFails",
     [](OrderRecord& r) {
       // The ten-digit card number alone would give the card alert, as in
       // CardNumberTenDigitsFails; with Ship To failing too it must not show.
       r.shipTo.name.fillBlanks();
       setPadded(r.payment.cards[0].cardNumber, "5412345678");
     },
     kShipTo},
    {"CardNumberTenDigitsFails", [](OrderRecord& r) { setPadded(r.payment.cards[0].cardNumber, "54123456 78"); },
     kCard},
    {"CardNumberTwelveDigitsPasses", [](OrderRecord& r) { setPadded(r.payment.cards[0].cardNumber, "5412 3456 7890"); },
     kAccepted},
    {"ExpiryMonth00Fails", [](OrderRecord& r) { r.payment.cards[0].cardExpiry.assign("00/29"); }, kCard},
    {"ExpiryMonth13Fails", [](OrderRecord& r) { r.payment.cards[0].cardExpiry.assign("13/29"); }, kCard},
    {"ExpiryMonth01Passes", [](OrderRecord& r) { r.payment.cards[0].cardExpiry.assign("01/29"); }, kAccepted},
    {"ExpiryMonthBlankFails", [](OrderRecord& r) { r.payment.cards[0].cardExpiry.assign("  /29"); }, kCard},
    {"ExpiryYearBlankFails", [](OrderRecord& r) { r.payment.cards[0].cardExpiry.assign("12/  "); }, kCard},
    {"CardHolderMissingFails", [](OrderRecord& r) { r.payment.cards[0].cardHolder.fillBlanks(); }, kCard},
    {"VisaTestsOnlySecondEntry", [](OrderRecord& r) { r.payment.paymentMethod = 2; }, kCard},
    {"VisaWithCompleteSecondEntryPasses",
     [](OrderRecord& r) {
       // Method 2 looks at cards[1]. The good entry is copied there before cards[0] is spoiled;
       // the other way round, the blank number would be copied and the order would fail.
       r.payment.paymentMethod = 2;
       r.payment.cards[1] = r.payment.cards[0];
       r.payment.cards[0].cardNumber.fillBlanks();
     },
     kAccepted},
    {"CodLooksAtNoCard",
     [](OrderRecord& r) {
       r.payment.paymentMethod = 3;
       r.payment.cards[0].cardNumber.fillBlanks();
     },
     kAccepted},
    {"PaymentAbove3LikeCod",
     [](OrderRecord& r) {
       // Neither 1 nor 2, so no card entry is looked at and the missing holder goes unnoticed.
       r.payment.paymentMethod = 7;
       r.payment.cards[0].cardHolder.fillBlanks();
     },
     kAccepted},
    {"PaymentBelow1LikeCod",
     [](OrderRecord& r) {
       r.payment.paymentMethod = 0;
       r.payment.cards[0].cardHolder.fillBlanks();
     },
     kAccepted},
    {"SelectionsWinOverCard",
     [](OrderRecord& r) {
       r.payment.cards[0].cardHolder.fillBlanks();
       r.lines[1].qty = 1;
     },
     kSelections},
    {"QuantityWithoutIsbnFails", [](OrderRecord& r) { r.lines[0].isbn.fillBlanks(); }, kSelections},
    {"IsbnWithQuantity0IsAccepted",
     [](OrderRecord& r) {
       // An ISBN alone orders nothing: with quantity 0 this line raises no alert, and the order
       // stands on its other lines.
       r.lines[4].isbn.assign("0000000000000");
       r.lines[4].qty = 0;
     },
     kAccepted},
    // Quantities outside 0..99 come only from a damaged file.
    {"NegativeQuantityFails", [](OrderRecord& r) { r.lines[4].qty = -1; }, kSelections},
    {"NegativeQuantityWithIsbnFails",
     [](OrderRecord& r) {
       // With the ISBN filled in, only the quantity of -5 is left to cause the failure.
       r.lines[1].isbn.assign("0201633612   ");
       r.lines[1].qty = -5;
     },
     kSelections},
    {"QuantityOf100Fails", [](OrderRecord& r) { r.lines[0].qty = 100; }, kSelections},
    {"QuantityOf99Passes", [](OrderRecord& r) { r.lines[0].qty = 99; }, kAccepted},
    {"NegativeQuantityWinsOverCard",
     [](OrderRecord& r) {
       r.payment.cards[0].cardHolder.fillBlanks();
       r.lines[1].qty = -3;
     },
     kSelections},
    {"TitleNeverTested", [](OrderRecord& r) { r.lines[0].title.fillBlanks(); }, kAccepted},
    {"NothingOrderedIsRefused",
     [](OrderRecord& r) {
       // The ISBNs stay in place, so the refusal has to come from the quantities.
       for (auto& l : r.lines) l.qty = 0;
     },
     kSelections},
};

class CompletenessCheck : public TransmitTest, public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(CompletenessCheck, ShowsTheLastFailingGroupOnce) {
  GetParam().change(order);
  // Copied after the change, so the comparisons at the end see only what the check itself alters.
  const OrderRecord before = order;
  // Left-over lines of an earlier alert must not show through.
  setAlertLine(0, "stale first line");
  setAlertLine(1, "stale second line");

  const bool accepted = checkOrderComplete();

  EXPECT_EQ(accepted, GetParam().alert.empty());
  if (GetParam().alert.empty()) {
    EXPECT_TRUE(term.alerts.empty());
  } else {
    // Exactly one alert, also for the rows in which several groups fail.
    ASSERT_EQ(term.alerts.size(), 1u);
    EXPECT_EQ(alert(0), GetParam().alert);
  }
  EXPECT_EQ(regionDepth(), 0);
  // The check changes nothing in the order.
  EXPECT_EQ(std::memcmp(&before.soldTo, &order.soldTo, sizeof order.soldTo), 0);
  EXPECT_EQ(order.payment.paymentMethod, before.payment.paymentMethod);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompletenessCheck, ::testing::ValuesIn(kCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
