/*
 * Runs the box for carrier and payment and, when the payment is by card, a second box below it for
 * that card's details. Both edit the global order's payment in place. The card entry is looked up
 * again after the choices are read, because the user may have changed the payment method since the
 * box opened.
 */
#include "forms/special_instructions_form.h"

#include "forms/choice_field.h"
#include "order/order_record.h"
#include "runtime/form.h"
#include "runtime/screen.h"

namespace {

void label(int row, const char* text) {
  setCursor(row, 36);
  writeText(text);
}

// Each call pushes one region that its caller must pop. The card box is opened and popped while
// the choices box is still up, so the regions come off in reverse order.
void openBox(int top, int left, int bottom, int right) {
  pushRegion(top, left, bottom, right);
  clearRegion(top, left, bottom, right);
  drawBox(top, left, bottom, right, true);
}

// Works on the entry it is given, so the details go to the card of the method chosen. Its rows 7
// to 11 start right below the choices box, which ends at row 6 and stays visible.
void runCardBox(CardEntry& card) {
  openBox(7, 35, 11, 78);
  label(8, "   Card #:");
  addGet(8, 47, card.cardNumber, "########################");
  label(9, " Exp Date:");
  addGet(9, 47, card.cardExpiry, "99/99");
  label(10, "Issued To:");
  addGet(10, 47, card.cardHolder, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
  showCursor();
  readGets();
  clearGets();
  hideCursor();
  popRegion();
}

}  // namespace

void runSpecialInstructionsForm() {
  PaymentInfo& pay = order.payment;
  // A card without a holder yet starts from the buyer's name, once per opening.
  if (CardEntry* card = cardEntryFor(pay, pay.paymentMethod); card && card->cardHolder.beginsWithTwoBlanks())
    card->cardHolder.assign(order.soldTo.name.view());

  showChoicePrompt();
  openBox(3, 35, 6, 47);
  label(4, "Ship Via:");
  addGet(4, 46, pay.shipVia, "9", choiceHook(kShipViaChoices, pay.shipVia));
  label(5, " Payment:");
  // The hook refers to the stored method itself, so F1 opens the list on the current one.
  addGet(5, 46, pay.paymentMethod, "9", choiceHook(kPaymentChoices, pay.paymentMethod));
  showCursor();
  readGets();
  clearGets();
  hideCursor();

  // Whatever ended the choices, Esc included, a card payment gets its card box.
  if (CardEntry* card = cardEntryFor(pay, pay.paymentMethod)) runCardBox(*card);

  clearPromptRow();
  popRegion();
}
