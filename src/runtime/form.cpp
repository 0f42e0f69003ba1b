#include "runtime/form.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/terminal.h"
#include "platform/terminal/text_key.h"
#include "runtime/edit_field.h"
#include "runtime/picture.h"
#include "runtime/screen.h"

namespace {

struct Get {
  int row = 0;
  int col = 0;
  FieldKind kind = FieldKind::Text;
  char* text = nullptr;  // capacity + 1 bytes
  std::size_t capacity = 0;
  std::int16_t* number = nullptr;
  std::string picture;
  KeyHook hook;
};

// A field being edited and its text so far.
struct Editing {
  const Get* get;
  EditField* field;
};

struct FormState {
  std::vector<Get> gets;
  // The fields being edited now, outermost first (a key hook's pop-up may
  // read fields of its own while its field is being edited).
  std::vector<Editing> editing;
  bool confirm = false;
  bool indicators = false;
  bool exact = false;
  bool insert = false;
  // What row 0 shows now, so that an indicator is written only on change.
  std::optional<bool> shownIns, shownNum, shownCaps;
};

FormState& state() {
  static FormState s;
  return s;
}

std::string storedText(const Get& g) {
  if (g.kind == FieldKind::Integer) return formatInteger(*g.number, static_cast<int>(g.picture.size()));
  return std::string(g.text, ::strnlen(g.text, g.capacity));
}

EditField openField(const Get& g) { return EditField(g.kind, g.picture, storedText(g)); }

void drawField(const Get& g, const EditField& f) {
  const std::uint8_t attr = enhancedAttr();
  const std::string& text = f.text();
  for (std::size_t i = 0; i < text.size(); ++i)
    putCell(g.row, g.col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
}

void placeCursor(const Get& g, const EditField& f) { setCursor(g.row, g.col + f.cursor()); }

// The variable takes the field's text; the field then shows the stored value
// (an integer right-aligned again). An integer field left untouched keeps its
// number, so one that shows asterisks cannot turn into 0 by being visited.
void store(const Get& g, const EditField& f) {
  if (g.kind == FieldKind::Integer) {
    if (f.changed()) *g.number = parseInteger(f.text());
  } else {
    const std::size_t n = std::min(f.text().size(), g.capacity);
    std::memcpy(g.text, f.text().data(), n);
    g.text[n] = '\0';
  }
  drawField(g, openField(g));
}

void showIndicator(std::optional<bool>& shown, bool on, int col, std::string_view label) {
  if (shown == on) return;
  shown = on;
  for (std::size_t i = 0; i < label.size(); ++i)
    putCell(0, col + static_cast<int>(i), on ? static_cast<std::uint8_t>(label[i]) : std::uint8_t{' '}, standardAttr());
}

void updateIndicators() {
  auto& s = state();
  if (!s.indicators) return;
  const LockState locks = terminal().lockState();
  showIndicator(s.shownIns, s.insert, 50, "Ins");
  showIndicator(s.shownNum, locks.known && locks.numLock, 57, "Num");
  showIndicator(s.shownCaps, locks.known && locks.capsLock, 60, "Caps");
}

enum class Leave { Next, Previous, End, Drop };
struct Outcome {
  Leave leave;
  KeyCode key;
};

// Lists a field as being edited for as long as it is.
class EditingScope {
 public:
  EditingScope(const Get& g, EditField& f) { state().editing.push_back({&g, &f}); }
  ~EditingScope() {
    if (!state().editing.empty()) state().editing.pop_back();
  }
  EditingScope(const EditingScope&) = delete;
  EditingScope& operator=(const EditingScope&) = delete;
};

// Edits one field until a key leaves it.
Outcome editField(const Get& g, EditField& f) {
  auto& s = state();
  const EditingScope editing(g, f);
  // The first character typed into an integer field replaces its number.
  bool fresh = g.kind == FieldKind::Integer;
  for (;;) {
    // Redrawn every time: a key hook may have covered and restored the screen.
    drawField(g, f);
    placeCursor(g, f);
    updateIndicators();
    KeyCode k = waitKey();
    if (g.hook) {
      setLastKey(k);
      k = g.hook();
      if (k == key::None) continue;
    }
    switch (k) {
      case key::Enter:
      case key::Down: return {Leave::Next, k};
      case key::Up: return {Leave::Previous, k};
      case key::Left:
        if (!f.left()) return {Leave::Previous, k};
        break;
      case key::Right:
        if (!f.right()) return {Leave::Next, k};
        break;
      case key::PgUp:
      case key::PgDn:
      case key::CtrlW:
      case key::CtrlEnd: return {Leave::End, k};
      case key::Esc: return {Leave::Drop, k};
      case key::Home: f.home(); break;
      case key::End: f.end(); break;
      case key::Ins: s.insert = !s.insert; continue;
      case key::Del: f.del(); break;
      case key::Backspace: f.backspace(); break;
      default: {
        const char at = g.picture[static_cast<std::size_t>(f.cursor())];
        // A character that code page 437 cannot hold: where the position
        // takes any character, the bell says that nothing was typed.
        if (k == key::NoCharacter) {
          if (takesAnyCharacter(g.kind, at)) bell();
          continue;
        }
        // A character typed as several (€ as EUR): all of them, or the bell
        // where the field has no room for them.
        const std::string_view text = keyText(k);
        if (!acceptKey(g.kind, at, text.empty() ? k : static_cast<unsigned char>(text[0]))) continue;
        if (fresh) f.blank();
        const EditField::Typed typed = text.empty() ? f.type(k, s.insert) : f.typeText(text, s.insert);
        if (typed == EditField::Typed::NoRoom) bell();
        if (typed == EditField::Typed::Filled && !s.confirm) return {Leave::Next, k};
        break;
      }
    }
    fresh = false;
  }
}

void addField(Get g) {
  drawField(g, openField(g));
  state().gets.push_back(std::move(g));
}

}  // namespace

void addGet(int row, int col, char* text, std::size_t capacity, std::string_view picture, KeyHook hook) {
  if (text == nullptr) return;
  Get g;
  g.row = row;
  g.col = col;
  g.kind = FieldKind::Text;
  g.text = text;
  g.capacity = capacity;
  g.picture = std::string(picture);
  g.hook = std::move(hook);
  addField(std::move(g));
}

void addGet(int row, int col, std::int16_t& number, std::string_view picture, KeyHook hook) {
  Get g;
  g.row = row;
  g.col = col;
  g.kind = FieldKind::Integer;
  g.number = &number;
  g.picture = std::string(picture);
  g.hook = std::move(hook);
  addField(std::move(g));
}

void readGets() {
  // The fields are taken off the pending list first: a key hook may open a
  // pop-up that adds and reads fields of its own.
  std::vector<Get> gets = std::move(state().gets);
  state().gets.clear();
  const int n = static_cast<int>(gets.size());
  std::optional<KeyCode> ending;
  int i = 0;
  int step = 1;
  while (i >= 0 && i < n) {
    const Get& g = gets[static_cast<std::size_t>(i)];
    EditField f = openField(g);
    if (!f.editable()) {  // nothing to type: passed over in the direction of travel
      store(g, f);
      i += step;
      continue;
    }
    const Outcome o = editField(g, f);
    ending = o.key;
    switch (o.leave) {
      case Leave::Next:
        store(g, f);
        step = 1;
        i += step;
        break;
      case Leave::Previous:
        store(g, f);
        step = -1;
        i += step;
        break;
      case Leave::End:
        store(g, f);
        i = n;
        break;
      case Leave::Drop:
        drawField(g, openField(g));
        i = n;
        break;
    }
  }
  if (ending) setLastKey(*ending);
}

void storeFieldsBeingEdited() {
  for (const Editing& e : state().editing) store(*e.get, *e.field);
}

void clearGets() { state().gets.clear(); }
int pendingGets() { return static_cast<int>(state().gets.size()); }

void setConfirmMode(bool on) { state().confirm = on; }
void setStatusIndicators(bool on) { state().indicators = on; }
void setExactCompare(bool on) { state().exact = on; }
bool insertMode() { return state().insert; }
void setInsertMode(bool on) { state().insert = on; }

bool textEquals(std::string_view text, std::string_view other) {
  if (state().exact) return text == other;
  return text.starts_with(other);
}

void resetForm() { state() = FormState{}; }
