#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "platform/terminal/key_code.h"

// The escape sequences that terminals send for keys, as data: the key
// decoder reads a sequence by these tables, and its tests spell keys from
// them. A sequence that the terminal's terminfo entry lists is read by the
// entry first (key_decoder.h).
//
//   kRawKeys             sequences that are one key as they stand
//   kKeyForms            templates with slots: the modifier, the key's number,
//                        its final letter, its character code
//   kModifierParameters  the modifier slot's value as modifier bits
//   kNumberedKeys        the number slot (VT220's CSI n ~ and rxvt's kin)
//   kLetteredKeys        the final-letter slot (CSI 1;m A, SS3 P)

struct RawKey {
  std::string_view bytes;
  KeyCode key;
};

// clang-format off
inline constexpr RawKey kRawKeys[] = {
    // The Linux console's F1 to F5.
    {"\033[[A", key::F1}, {"\033[[B", key::F2}, {"\033[[C", *pcKeyCode(PcKey::F3, 0)},
    {"\033[[D", *pcKeyCode(PcKey::F4, 0)}, {"\033[[E", key::F5},
    // The keypad's Enter, Home, End, PgUp and PgDn in application mode.
    {"\033OM", key::Enter}, {"\033Ow", key::Home}, {"\033Oq", key::End}, {"\033Oy", key::PgUp},
    {"\033Os", key::PgDn},
    // rxvt: lower-case letters for Shift (CSI) and Ctrl (SS3) with the arrows.
    {"\033[a", key::Up}, {"\033[b", key::Down}, {"\033[c", key::Right}, {"\033[d", key::Left},
    {"\033Oa", *pcKeyCode(PcKey::Up, mod::Ctrl)}, {"\033Ob", *pcKeyCode(PcKey::Down, mod::Ctrl)},
    {"\033Oc", *pcKeyCode(PcKey::Right, mod::Ctrl)}, {"\033Od", *pcKeyCode(PcKey::Left, mod::Ctrl)},
};
// clang-format on

// A template of a sequence: Esc, then CSI's '[' or SS3's 'O', the parameters
// separated by ';', and the final byte. A parameter is a number that must be
// given as it stands, or a slot:
//   _  the modifier parameter (kModifierParameters)
//   #  the key's number (kNumberedKeys)
//   *  the key's character code
//   ?  a number that says nothing
// and the final byte % is the key's letter (kLetteredKeys). A sequence has as
// many parameters as its template: where a terminal leaves some out, that
// form is a row of its own. An empty parameter is 0.
struct KeyForm {
  std::string_view bytes;
  std::optional<PcKey> key = std::nullopt;  // the key, where no slot names it
  unsigned mods = 0;                        // the modifiers the form stands for, besides the slot's
};

inline constexpr char kModifierSlot = '_';
inline constexpr char kNumberSlot = '#';
inline constexpr char kCharacterSlot = '*';
inline constexpr char kAnyNumber = '?';
inline constexpr char kLetterSlot = '%';

// clang-format off
inline constexpr KeyForm kKeyForms[] = {
    // xterm, tmux, VTE, the Linux console: the letter names the key, 1;m adds modifiers.
    {"\033[%"}, {"\033[1%"}, {"\033[1;_%"},
    // Old xterm and VTE: SS3 with the modifier alone or after a number.
    {"\033O%"}, {"\033O_%"}, {"\033O?;_%"},
    // VT220 style: the key's number, then ~ (CSI ~ is CSI 1 ~).
    {"\033[#~"}, {"\033[#;_~"}, {"\033[~", PcKey::Home},
    // rxvt: $ Shift, ^ Ctrl, @ Ctrl+Shift in place of ~.
    {"\033[#$", {}, mod::Shift}, {"\033[#^", {}, mod::Ctrl}, {"\033[#@", {}, mod::Ctrl | mod::Shift},
    // Shift-Tab, and Shift-Tab with more modifiers after a number.
    {"\033[Z", PcKey::Tab, mod::Shift}, {"\033[?Z", PcKey::Tab, mod::Shift}, {"\033[?;_Z", PcKey::Tab, mod::Shift},
    // A key by its character code: CSI code;m u, and xterm's modifyOtherKeys.
    {"\033[*u"}, {"\033[*;_u"}, {"\033[27;_;*~"},
};

// The modifier parameter m as modifier bits (m - 1; 0, an empty parameter,
// is none as 1 is). A larger value is no key.
inline constexpr std::array<unsigned, 17> kModifierParameters = {
    0, 0,
    mod::Shift,
    mod::Alt,             mod::Alt | mod::Shift,
    mod::Ctrl,            mod::Ctrl | mod::Shift,
    mod::Ctrl | mod::Alt, mod::Ctrl | mod::Alt | mod::Shift,
    mod::Meta,
    mod::Meta | mod::Shift,
    mod::Meta | mod::Alt, mod::Meta | mod::Alt | mod::Shift,
    mod::Meta | mod::Ctrl, mod::Meta | mod::Ctrl | mod::Shift,
    mod::Meta | mod::Ctrl | mod::Alt, mod::Meta | mod::Ctrl | mod::Alt | mod::Shift,
};

struct NumberedKey {
  int number;
  PcKey key;
};

inline constexpr NumberedKey kNumberedKeys[] = {
    {1, PcKey::Home}, {7, PcKey::Home},  // 1: VT220 Find; 7: rxvt
    {4, PcKey::End},  {8, PcKey::End},   // 4: VT220 Select; 8: rxvt
    {2, PcKey::Ins},  {3, PcKey::Del},   {5, PcKey::PgUp}, {6, PcKey::PgDn},
    // 11 to 14: rxvt's and PuTTY's F1 to F4; 15 is F5 everywhere.
    {11, PcKey::F1},  {12, PcKey::F2},   {13, PcKey::F3},  {14, PcKey::F4},  {15, PcKey::F5},
    {17, PcKey::F6},  {18, PcKey::F7},   {19, PcKey::F8},  {20, PcKey::F9},  {21, PcKey::F10},
    {23, PcKey::F11}, {24, PcKey::F12},
};

struct LetteredKey {
  char letter;
  PcKey key;
};

inline constexpr LetteredKey kLetteredKeys[] = {
    {'A', PcKey::Up}, {'B', PcKey::Down}, {'C', PcKey::Right}, {'D', PcKey::Left}, {'H', PcKey::Home},
    {'F', PcKey::End}, {'P', PcKey::F1},  {'Q', PcKey::F2},    {'R', PcKey::F3},   {'S', PcKey::F4},
};
// clang-format on
