#pragma once
#include <cstdint>

#include "platform/terminal/key_code.h"
#include "popups/pick_box.h"
#include "runtime/form.h"

// A fixed list of choices behind F1 in a one-position choice field: the pick
// box's top-left corner and the entries, each beginning with its own number.
struct ChoiceList {
  int top;
  int left;
  int count;
  const TextRow* entries;
};

extern const ChoiceList kComPortChoices;
extern const ChoiceList kBaudChoices;
extern const ChoiceList kDialModeChoices;
extern const ChoiceList kShipViaChoices;
extern const ChoiceList kPaymentChoices;

// The key hook of a choice field, run with lastKey() holding the keystroke.
// Any key but F1 goes through unchanged. F1 opens the list on the entry
// numbered stored (the first entry when stored is outside the list); Enter on
// entry n gives the digit key 48 + n, any other ending gives 0 (drop F1).
KeyCode choiceKeyHook(const ChoiceList& list, std::int16_t stored);

// The hook for a field editing variable: each F1 starts the list on the value
// the variable holds at that moment, not on a digit typed but not yet stored.
KeyHook choiceHook(const ChoiceList& list, const std::int16_t& variable);

// The line shown on row 24 while choice fields are open, and its removal.
void showChoicePrompt();
void clearPromptRow();
