/*
 * Supplies the choice lists and the key hook that turns F1 in a one-digit field into a pick from a
 * list. The hook answers with a digit key, so a pick enters the field just as if the digit had
 * been typed, and the field's own editing does the storing.
 */
#include "forms/choice_field.h"

#include "runtime/screen.h"

namespace {

const TextRow comPortTexts[] = {"1: Port #1", "2: Port #2", "3: Port #3", "4: Port #4"};
const TextRow baudTexts[] = {"1: 300", "2: 1200", "3: 2400"};
const TextRow dialModeTexts[] = {"1: Tone", "2: Pulse"};
const TextRow shipViaTexts[] = {"1: United Parcel Service", "2: U.S. Postal Service", "3: Federal Express"};
const TextRow paymentTexts[] = {"1: MasterCard", "2: Visa", "3: C.O.D."};

// N is deduced from the array, so count follows when an entry is added or removed. The list keeps
// a pointer to the texts, which therefore have to be static.
template <std::size_t N>
constexpr ChoiceList listAt(int top, int left, const TextRow (&texts)[N]) {
  return ChoiceList{top, left, static_cast<int>(N), texts};
}

}  // namespace

const ChoiceList kComPortChoices = listAt(5, 12, comPortTexts);
const ChoiceList kBaudChoices = listAt(6, 12, baudTexts);
const ChoiceList kDialModeChoices = listAt(8, 12, dialModeTexts);
const ChoiceList kShipViaChoices = listAt(5, 51, shipViaTexts);
const ChoiceList kPaymentChoices = listAt(6, 51, paymentTexts);

KeyCode choiceKeyHook(const ChoiceList& list, std::int16_t stored) {
  if (lastKey() != key::F1) return lastKey();
  int initial = stored >= 1 && stored <= list.count ? stored : 1;
  std::int16_t choice = pickBox(list.top, list.left, list.count, list.entries, initial);
  // pickBox has read keys of its own, so lastKey() now tells how the list was closed, no longer
  // F1. Enter on entry 2 gives '0' + 2, the key '2'. The limit of 9 keeps the result a single
  // digit.
  if (lastKey() == key::Enter && choice >= 1 && choice <= 9) return static_cast<KeyCode>('0' + choice);
  return 0;
}

// Both arguments are captured by reference and must outlive the hook, so pass globals or other
// long-lived objects, not temporaries.
KeyHook choiceHook(const ChoiceList& list, const std::int16_t& variable) {
  return [&list, &variable] { return choiceKeyHook(list, variable); };
}

void showChoicePrompt() {
  setCursor(24, 23);
  writeText("Press [F1] for list of selections");
}

void clearPromptRow() { clearRegion(24, 0, 24, 79); }
