#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/terminal/key_code.h"
#include "runtime/fixed_text.h"

// The field-editing runtime: edit fields added with addGet are read in order
// by readGets.
//
// Pictures of text fields: "!" takes any character and upper-cases a-z and
// the letters whose capital code page 437 has (é ü ñ ç ä ö å æ); "9" a
// digit; "#" a digit, blank, ".", "-" or "+"; every other picture character is
// a literal, skipped by the cursor and stored with the text. A text field is
// as wide as its picture and stores exactly that many characters.
// Integer fields ("9", "99") take digits and the minus sign; they show the
// number right-aligned, the first character typed after entering the field
// replaces it, and leaving parses the text (no digits: 0; clamped to 16 bits).

// Runs after every keystroke in its field, with lastKey() holding the key;
// returns the key the field is to process, or 0 to drop it.
using KeyHook = std::function<KeyCode()>;

void addGet(int row, int col, char* text, std::size_t capacity, std::string_view picture, KeyHook hook = nullptr);
template <std::size_t N>
void addGet(int row, int col, FixedText<N>& text, std::string_view picture, KeyHook hook = nullptr) {
  addGet(row, col, text.data, N, picture, std::move(hook));
}
void addGet(int row, int col, std::int16_t& number, std::string_view picture, KeyHook hook = nullptr);

// Edits the pending fields in order; afterwards lastKey() is the key that
// ended the read and no fields are pending.
//   Enter, Down, Right at a field's end: next field (past the last: end).
//   Up, Left at a field's start: previous field (before the first: end).
//   PgUp, PgDn, Ctrl-W, Ctrl-End: end. Esc: end, dropping the current edit.
//   Home, End, Ins, Del, Backspace: edit within the field.
// Typing the last position moves on to the next field unless confirm mode is
// on; then the cursor stays on that position. Rejected keys are ignored. A
// character code page 437 lacks is typed as its nearest form (one character,
// or several at once where the field has room: € as EUR); in a "!" position
// the bell sounds where no form comes near or there is no room for it.
// A variable takes its field's text when the field is left or the read ends.
void readGets();
// Each field being edited now stores its text in its variable, as leaving it
// would; for a program that ends in the middle of a form (its window closed).
void storeFieldsBeingEdited();
void clearGets();
int pendingGets();

// Runtime modes.
void setConfirmMode(bool on);       // a filled field does not move on by itself
void setStatusIndicators(bool on);  // "Ins" at 0,50, "Num" at 0,57, "Caps" at 0,60
void setExactCompare(bool on);
bool insertMode();
void setInsertMode(bool on);

// With exact comparison off, a text equals any text that begins with it:
// true when text begins with other (textEquals(line, "  "): the line is
// blank). With it on, true only when both are the same.
bool textEquals(std::string_view text, std::string_view other);

// For tests: back to the start state (no fields, overwrite, modes off).
void resetForm();
