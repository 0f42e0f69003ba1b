#include "platform/key_decoder.h"

#include <curses.h>

#include <array>

#include "platform/cp437.h"

namespace {

constexpr std::array<ExtraKeySequence, 33> kExtra = {{
    {"\033OP", KEY_F(1)},       // xterm, tmux
    {"\033[[A", KEY_F(1)},      // Linux console
    {"\033[11~", KEY_F(1)},     // PuTTY, rxvt
    {"\033[1;5F", kCursesCtrlEnd},  // xterm, tmux
    {"\033[4;5~", kCursesCtrlEnd},  // PuTTY and others with VT220 keys
    {"\033[8^", kCursesCtrlEnd},    // rxvt
    {"\033[1~", KEY_HOME},  {"\033[7~", KEY_HOME}, {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME},
    {"\033[4~", KEY_END},   {"\033[8~", KEY_END},  {"\033[F", KEY_END},  {"\033OF", KEY_END},
    // Cursor keys in both the normal and the application mode, whichever the
    // terminal is in.
    {"\033[A", KEY_UP},     {"\033OA", KEY_UP},    {"\033[B", KEY_DOWN}, {"\033OB", KEY_DOWN},
    {"\033[C", KEY_RIGHT},  {"\033OC", KEY_RIGHT}, {"\033[D", KEY_LEFT}, {"\033OD", KEY_LEFT},
    {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},   {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033OM", KEY_ENTER},  // keypad Enter in application mode
    // Keypad Home/End/PgUp/PgDn in application mode (VT100 keypad digits).
    {"\033Ow", KEY_HOME},   {"\033Oq", KEY_END},   {"\033Oy", KEY_PPAGE}, {"\033Os", KEY_NPAGE},
}};

}  // namespace

std::span<const ExtraKeySequence> extraKeySequences() { return kExtra; }

std::optional<KeyCode> decodeCursesKey(bool isFunctionKey, std::uint32_t value) {
  if (isFunctionKey) {
    switch (static_cast<int>(value)) {
      case KEY_UP: return key::Up;
      case KEY_DOWN: return key::Down;
      case KEY_LEFT: return key::Left;
      case KEY_RIGHT: return key::Right;
      case KEY_HOME: case KEY_A1: case KEY_FIND: return key::Home;
      case KEY_END: case KEY_C1: case KEY_SELECT: return key::End;
      case KEY_PPAGE: case KEY_A3: return key::PgUp;
      case KEY_NPAGE: case KEY_C3: return key::PgDn;
      case KEY_IC: return key::Ins;
      case KEY_DC: return key::Del;
      case KEY_BACKSPACE: return key::Backspace;
      case KEY_ENTER: return key::Enter;
      case KEY_F(1): return key::F1;
      case KEY_SUSPEND: return 26;  // Ctrl-Z, where terminfo names it (kspd)
      case kCursesCtrlEnd: return key::CtrlEnd;
      default: return std::nullopt;
    }
  }
  switch (value) {
    case 0: return std::nullopt;
    case '\n': case '\r': return key::Enter;
    case 0x7F: case 0x08: return key::Backspace;
    default: break;
  }
  if (value < 0x80) return static_cast<KeyCode>(value);
  if (auto ch = unicodeToCp437(static_cast<char32_t>(value))) return *ch;
  return std::nullopt;
}
