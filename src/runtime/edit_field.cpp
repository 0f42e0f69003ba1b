#include "runtime/edit_field.h"

#include <utility>

EditField::EditField(FieldKind kind, std::string picture, std::string_view initial)
    : kind_(kind), picture_(std::move(picture)) {
  text_.assign(picture_.size(), ' ');
  for (std::size_t i = 0; i < picture_.size(); ++i) {
    if (isEditPosition(kind_, picture_[i])) {
      slots_.push_back(static_cast<int>(i));
      // initial is matched by text position, literals included: picture "99/99" with "12-34"
      // becomes "12/34".
      if (i < initial.size()) text_[i] = initial[i];
    } else {
      text_[i] = picture_[i];
    }
  }
}

void EditField::end() {
  slot_ = 0;
  for (std::size_t s = slots_.size(); s-- > 0;) {
    if (text_[static_cast<std::size_t>(slots_[s])] != ' ') {
      slot_ = s + 1 < slots_.size() ? s + 1 : s;
      return;
    }
  }
}

bool EditField::left() {
  if (slot_ == 0) return false;
  --slot_;
  return true;
}

bool EditField::right() {
  if (atLast()) return false;
  ++slot_;
  return true;
}

void EditField::moveChar(std::size_t from, std::size_t to) {
  const auto src = static_cast<std::size_t>(slots_[from]);
  const auto dst = static_cast<std::size_t>(slots_[to]);
  const char ch = text_[src];
  // In a picture of mixed positions a character may not fit where it moves.
  const bool fits = ch == ' ' || acceptKey(kind_, picture_[dst], static_cast<unsigned char>(ch)).has_value();
  text_[dst] = fits ? ch : ' ';
}

void EditField::del() {
  if (slots_.empty()) return;
  // Runs upwards so that each source is read before it is overwritten: "12/34" with the cursor on
  // the 2 becomes "13/4 ".
  for (std::size_t s = slot_; s + 1 < slots_.size(); ++s) moveChar(s + 1, s);
  text_[static_cast<std::size_t>(slots_.back())] = ' ';
  changed_ = true;
}

void EditField::backspace() {
  if (!left()) return;
  del();
}

EditField::Typed EditField::type(KeyCode key, bool insert) {
  if (slots_.empty()) return Typed::Rejected;
  const auto at = static_cast<std::size_t>(slots_[slot_]);
  auto ch = acceptKey(kind_, picture_[at], key);
  if (!ch) return Typed::Rejected;
  if (insert) {
    // Runs from the last slot down, since going upwards would copy one character through all the
    // rest.
    for (std::size_t s = slots_.size() - 1; s > slot_; --s) moveChar(s - 1, s);
  }
  text_[at] = *ch;
  changed_ = true;
  if (right()) return Typed::Moved;
  return Typed::Filled;
}

EditField::Typed EditField::typeText(std::string_view text, bool insert) {
  if (slots_.empty() || text.empty()) return Typed::Rejected;
  auto takes = [this](std::size_t slot, char ch) {
    return acceptKey(kind_, picture_[static_cast<std::size_t>(slots_[slot])], static_cast<unsigned char>(ch))
        .has_value();
  };
  if (!takes(slot_, text[0])) return Typed::Rejected;
  if (slot_ + text.size() > slots_.size()) return Typed::NoRoom;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!takes(slot_ + i, text[i])) return Typed::NoRoom;
  Typed typed = Typed::Rejected;
  for (char ch : text) typed = type(static_cast<unsigned char>(ch), insert);
  return typed;
}

void EditField::blank() {
  for (int pos : slots_) text_[static_cast<std::size_t>(pos)] = ' ';
  slot_ = 0;
  changed_ = true;
}
