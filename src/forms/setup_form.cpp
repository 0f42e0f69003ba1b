/*
 * Runs the box of modem settings, editing the global order's setup in place. Three of the four
 * fields take a digit that F1 can also supply from a list; the access code is typed. The values
 * are not tested here.
 */
#include "forms/setup_form.h"

#include "forms/choice_field.h"
#include "order/order_record.h"
#include "runtime/form.h"
#include "runtime/screen.h"

namespace {

void label(int row, const char* text) {
  setCursor(row, 1);
  writeText(text);
}

}  // namespace

void runSetupForm() {
  showChoicePrompt();
  // The region is pushed before the box is cleared and drawn, and popped last, after the fields
  // are gone.
  pushRegion(3, 0, 8, 19);
  clearRegion(3, 0, 8, 19);
  drawBox(3, 0, 8, 19, true);

  SetupSettings& s = order.setup;
  label(4, " COM Port #: ");
  addGet(4, 15, s.comPort, "9", choiceHook(kComPortChoices, s.comPort));
  label(5, "  Baud Rate: ");
  addGet(5, 15, s.baudChoice, "9", choiceHook(kBaudChoices, s.baudChoice));
  label(6, "Access Code: ");
  addGet(6, 15, s.accessCode, "9999");
  label(7, "  Dial Mode: ");
  addGet(7, 15, s.dialMode, "9", choiceHook(kDialModeChoices, s.dialMode));
  showCursor();
  readGets();
  clearGets();
  hideCursor();

  clearPromptRow();
  popRegion();
}
