#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key_code.h"
#include "runtime/picture.h"

// The text of one edit field while it is edited, with its cursor. The text is
// as wide as the picture; literal positions hold their literal and are never
// the cursor's place. Everything here is screen-free, so the form reader only
// draws what this holds.
class EditField {
 public:
  // initial is cut or blank-padded to the picture's width.
  EditField(FieldKind kind, std::string picture, std::string_view initial);

  const std::string& text() const { return text_; }
  int width() const { return static_cast<int>(text_.size()); }
  bool editable() const { return !slots_.empty(); }
  // The text position of the cursor (0 for a field without edit positions).
  int cursor() const { return slots_.empty() ? 0 : slots_[slot_]; }
  bool atLast() const { return slots_.empty() || slot_ + 1 == slots_.size(); }
  // True once the text has been changed by a key.
  bool changed() const { return changed_; }

  void home() { slot_ = 0; }
  // To the position after the last non-blank character (the last position
  // when that one is filled, the first when all are blank).
  void end();
  // One position left or right; false when the cursor is already at that end.
  bool left();
  bool right();
  // Deletes at the cursor: the characters after it move one position left.
  void del();
  // Deletes the character before the cursor and moves there.
  void backspace();

  enum class Typed { Rejected, NoRoom, Moved, Filled };
  // Types key at the cursor (overwriting, or in insert mode pushing the rest
  // right and dropping the last character). Moved: the cursor went on;
  // Filled: the last position was typed and the cursor stays on it.
  Typed type(KeyCode key, bool insert);
  // Types the characters of text as keys one after another, only when all of
  // them fit: Rejected when the cursor's position refuses the first, as it
  // refuses a key; NoRoom when the field has too few positions left or one of
  // them refuses its character. Nothing is typed then.
  Typed typeText(std::string_view text, bool insert);
  // Blanks every edit position and puts the cursor on the first.
  void blank();

 private:
  void moveChar(std::size_t fromSlot, std::size_t toSlot);

  FieldKind kind_;
  std::string picture_;
  std::string text_;
  std::vector<int> slots_;  // the text positions that take typing, in order
  std::size_t slot_ = 0;
  bool changed_ = false;
};
