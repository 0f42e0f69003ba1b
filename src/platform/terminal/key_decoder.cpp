// The key decoder, in divisions:
//   Characters      the PC key of a typed character, with its modifiers or without
//   Key forms       a sequence's parameters, and a sequence read by one of the key forms
//   Terminfo keys   the key strings of the terminal's entry (terminfoKeySequences)
//   Feeding         bytes in, keys out in the order they came (feed, emit, pop)
//   States          one member for each state (ground, UTF-8, Esc, CSI, the Linux console's F keys, SS3)
//   Sequence's end  the terminal's strings, then the raw keys and the forms (lookup); flush

#include "platform/terminal/key_decoder.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "common/cp437.h"
#include "platform/terminal/cp437_transliteration.h"
#include "platform/terminal/key_forms.h"
#include "platform/terminal/term_caps.h"
#include "platform/terminal/text_key.h"

namespace {

// Characters: the PC key of a typed character, with its modifiers or without.

// The table lists every key in the order of the enum, so that a key is its row.
constexpr bool tableInOrder() {
  for (std::size_t i = 0; i < kPcKeyTable.size(); ++i) {
    if (static_cast<std::size_t>(kPcKeyTable[i].key) != i) return false;
  }
  return true;
}
static_assert(tableInOrder());

constexpr PcKey operator+(PcKey k, int n) { return static_cast<PcKey>(static_cast<int>(k) + n); }

// A character key as the PC table knows it (letters, digits, - and =).
std::optional<PcKey> characterKey(std::uint32_t c) {
  if (c >= 'a' && c <= 'z') return PcKey::A + static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return PcKey::A + static_cast<int>(c - 'A');
  if (c >= '1' && c <= '9') return PcKey::D1 + static_cast<int>(c - '1');
  if (c == '0') return PcKey::D0;
  if (c == '-') return PcKey::Minus;
  if (c == '=') return PcKey::Equals;
  if (c == '\t') return PcKey::Tab;
  return std::nullopt;
}

// The key of a typed character: its CP437 code, or the code or text of its
// nearest form where code page 437 lacks it; NoCharacter when nothing comes
// near; nothing for a control code, and for a character that is nothing to
// type on its own (a combining accent: the letter before it went in as its
// nearest form).
std::optional<KeyCode> typedCharacter(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  if (auto c = common::unicodeToCp437(cp)) return *c;
  const auto near = transliterateToCp437(cp);
  if (!near) return key::NoCharacter;
  if (near->empty()) return std::nullopt;
  if (near->size() == 1) return static_cast<std::uint8_t>((*near)[0]);
  return textKey(*near);
}

// A key given as its character code and modifiers (CSI code;m u, and
// xterm's CSI 27;m;code ~).
std::optional<KeyCode> characterWithMods(int code, unsigned mods) {
  if (code <= 0) return std::nullopt;
  if (auto k = characterKey(static_cast<std::uint32_t>(code))) {
    if (*k >= PcKey::A && *k <= PcKey::Z && mods == mod::Shift) return static_cast<KeyCode>(std::toupper(code));
    return pcKeyCode(*k, mods);
  }
  if (mods != 0 && mods != mod::Shift) return std::nullopt;
  switch (code) {
    case 13: return key::Enter;
    case 27: return key::Esc;
    case 127:
    case 8: return key::Backspace;
    default: break;
  }
  return typedCharacter(static_cast<char32_t>(code));
}

// Key forms: a sequence's parameters, and a sequence read by one of the key forms.

// The numeric parameters of a sequence body ("1;5"): empty ones are 0, a
// sub-parameter after ':' is ignored. Nothing when a byte is not a digit,
// ';' or ':' (private markers such as '<' of mouse reports, '?').
std::optional<std::vector<int>> parseParams(std::string_view body) {
  std::vector<int> params;
  if (body.empty()) return params;
  params.push_back(0);
  bool sub = false;
  for (char c : body) {
    if (c == ';') {
      params.push_back(0);
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9') {
      if (sub) continue;
      int& p = params.back();
      if (p > 100000) return std::nullopt;
      p = p * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return params;
}

// Within a sequence, a control byte or one above 127 cuts it short.
constexpr bool cutsSequence(std::uint8_t b) { return b < 0x20 || b >= 0x7F; }

std::optional<PcKey> numberedKey(int number) {
  for (const NumberedKey& k : kNumberedKeys) {
    if (k.number == number) return k.key;
  }
  return std::nullopt;
}

std::optional<PcKey> letteredKey(char letter) {
  for (const LetteredKey& k : kLetteredKeys) {
    if (k.letter == letter) return k.key;
  }
  return std::nullopt;
}

// The first of a template's ';'-separated parameters, taken off the front.
constexpr std::string_view takeField(std::string_view& fields) {
  const std::size_t end = std::min(fields.find(';'), fields.size());
  const std::string_view field = fields.substr(0, end);
  fields.remove_prefix(end == fields.size() ? end : end + 1);
  return field;
}

constexpr char kSlots[] = {kModifierSlot, kNumberSlot, kCharacterSlot, kAnyNumber, '\0'};

// Every form is Esc, '[' or 'O', parameters that are each a number or one
// slot, and a final byte.
constexpr bool formsWellMade() {
  for (const KeyForm& form : kKeyForms) {
    if (form.bytes.size() < 3 || form.bytes[0] != '\033' || (form.bytes[1] != '[' && form.bytes[1] != 'O'))
      return false;
    std::string_view fields = form.bytes.substr(2, form.bytes.size() - 3);
    while (!fields.empty()) {
      const std::string_view field = takeField(fields);
      const bool slot = field.size() == 1 && std::string_view(kSlots).find(field[0]) != std::string_view::npos;
      if (!slot && (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos)) return false;
    }
  }
  return true;
}
static_assert(formsWellMade());

// What a sequence (from its Esc to its final byte) is by one of the key
// forms: nothing when it does not have the form's shape, or when the key it
// spells has no PC code.
std::optional<KeyCode> readKeyForm(const KeyForm& form, std::string_view seq) {
  if (seq.size() < 3 || seq.substr(0, 2) != form.bytes.substr(0, 2)) return std::nullopt;
  std::optional<PcKey> key = form.key;
  const char final = seq.back();
  if (form.bytes.back() == kLetterSlot) {
    key = letteredKey(final);
    if (!key) return std::nullopt;
  } else if (final != form.bytes.back()) {
    return std::nullopt;
  }
  const auto params = parseParams(seq.substr(2, seq.size() - 3));
  if (!params) return std::nullopt;
  std::string_view fields = form.bytes.substr(2, form.bytes.size() - 3);
  unsigned mods = form.mods;
  std::optional<int> code;
  std::size_t given = 0;
  while (!fields.empty()) {
    const std::string_view field = takeField(fields);
    if (given == params->size()) return std::nullopt;
    const int value = (*params)[given++];
    if (field[0] == kModifierSlot) {
      if (value >= static_cast<int>(kModifierParameters.size())) return std::nullopt;
      mods |= kModifierParameters[static_cast<std::size_t>(value)];
    } else if (field[0] == kNumberSlot) {
      key = numberedKey(value);
      if (!key) return std::nullopt;
    } else if (field[0] == kCharacterSlot) {
      code = value;
    } else if (field[0] != kAnyNumber) {
      int number = 0;
      std::from_chars(field.data(), field.data() + field.size(), number);
      if (value != number) return std::nullopt;
    }
  }
  if (given != params->size()) return std::nullopt;
  if (code) return characterWithMods(*code, mods);
  if (!key) return std::nullopt;
  return pcKeyCode(*key, mods);
}

// Terminfo keys: the key strings of the terminal's entry (terminfoKeySequences).

std::string capString(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return stripPadding(s);
}

}  // namespace

std::vector<KeySequence> terminfoKeySequences() {
  std::vector<KeySequence> out;
  auto add = [&out](const char* cap, std::optional<KeyCode> k) {
    if (!k) return;
    std::string s = capString(cap);
    // Single bytes (kbs and the like) are read as characters.
    if (s.size() < 2 || s[0] != '\033') return;
    if (std::any_of(out.begin(), out.end(), [&s](const KeySequence& q) { return q.bytes == s; })) return;
    out.push_back({std::move(s), *k});
  };
  struct Plain {
    const char* cap;
    KeyCode key;
  };
  const Plain plain[] = {
      {"kcuu1", key::Up},      {"kcud1", key::Down}, {"kcub1", key::Left}, {"kcuf1", key::Right}, {"khome", key::Home},
      {"kend", key::End},      {"kpp", key::PgUp},   {"knp", key::PgDn},   {"kich1", key::Ins},   {"kdch1", key::Del},
      {"kcbt", key::ShiftTab}, {"kent", key::Enter}, {"ka1", key::Home},   {"kc1", key::End},     {"ka3", key::PgUp},
      {"kc3", key::PgDn},      {"kfnd", key::Home},  {"kslt", key::End},   {"kspd", 26},
  };
  for (const Plain& p : plain) add(p.cap, p.key);

  // Function keys beyond F12 stand for modified ones. rxvt and PuTTY, whose
  // F1 is ESC [ 11 ~, keep the VT220 tradition of Shift-F1 to F10 as F11 to
  // F20, so that their F13 is Shift-F3 (Shift-F1 and F2 cannot be told from
  // F11 and F12), then rxvt's Shift-F11/F12 and Ctrl-F1 to F12. xterm and
  // those that follow it go by twelve: F13-F24 Shift, F25-F36 Ctrl, F37-F48
  // Ctrl+Shift, F49-F60 Alt, F61-F63 Alt+Shift; so does the Linux console,
  // whose keymap (console-setup) sends F13 to F20 for Shift-F1 to F8.
  const bool vt220Numbering = capString("kf1") == "\033[11~";
  auto functionKey = [vt220Numbering](int n) -> std::optional<KeyCode> {
    if (n <= 12) return pcKeyCode(PcKey::F1 + (n - 1), 0);
    if (vt220Numbering) {
      if (n <= 20) return pcKeyCode(PcKey::F1 + (n - 11), mod::Shift);
      if (n <= 22) return pcKeyCode(PcKey::F11 + (n - 21), mod::Shift);
      if (n <= 34) return pcKeyCode(PcKey::F1 + (n - 23), mod::Ctrl);
      if (n <= 42) return pcKeyCode(PcKey::F3 + (n - 35), mod::Ctrl | mod::Shift);
      if (n <= 44) return pcKeyCode(PcKey::F11 + (n - 43), mod::Ctrl | mod::Shift);
      return std::nullopt;
    }
    static constexpr unsigned kGroups[] = {0,        mod::Shift,           mod::Ctrl, mod::Ctrl | mod::Shift,
                                           mod::Alt, mod::Alt | mod::Shift};
    return pcKeyCode(PcKey::F1 + (n - 1) % 12, kGroups[(n - 1) / 12]);
  };
  for (int n = 1; n <= 63; ++n) {
    const std::string cap = "kf" + std::to_string(n);
    add(cap.c_str(), functionKey(n));
  }

  // The extended names of modified cursor and editing keys: kLFT is
  // Shift-Left, kLFT3 Alt-Left, kLFT5 Ctrl-Left (the digit is the xterm
  // modifier parameter).
  struct Modified {
    const char* name;
    PcKey key;
  };
  const Modified modified[] = {{"UP", PcKey::Up},    {"DN", PcKey::Down}, {"LFT", PcKey::Left}, {"RIT", PcKey::Right},
                               {"HOM", PcKey::Home}, {"END", PcKey::End}, {"IC", PcKey::Ins},   {"DC", PcKey::Del},
                               {"NXT", PcKey::PgDn}, {"PRV", PcKey::PgUp}};
  for (const Modified& m : modified) {
    add((std::string("k") + m.name).c_str(), pcKeyCode(m.key, mod::Shift));
    for (int p = 3; p <= 7; ++p) {
      add((std::string("k") + m.name + std::to_string(p)).c_str(), pcKeyCode(m.key, static_cast<unsigned>(p - 1)));
    }
  }
  return out;
}

// Feeding: bytes in, keys out in the order they came (feed, emit, pop).

KeyDecoder::KeyDecoder(std::vector<KeySequence> terminfoKeys, bool utf8)
    : terminfo_(std::move(terminfoKeys)), utf8_(utf8) {}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) feed(b);
}

void KeyDecoder::emit(std::optional<KeyCode> k) {
  if (k) keys_.push_back(*k);
}

std::optional<KeyCode> KeyDecoder::pop() {
  if (keys_.empty()) return std::nullopt;
  const KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::feed(std::uint8_t b) {
  switch (state_) {
    case State::Ground: ground(b); return;
    case State::Utf8: continueCharacter(b); return;
    case State::Esc: afterEsc(b); return;
    case State::Csi: continueCsi(b); return;
    case State::LinuxF: continueLinuxF(b); return;
    case State::Ss3: continueSs3(b); return;
    case State::DropCsi: continueDroppedCsi(b); return;
    case State::Skip:
      if (--more_ <= 0) state_ = State::Ground;
      return;
  }
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  seq_.clear();
}

// States: one member for each state (ground, UTF-8, Esc, CSI, the Linux console's F keys, SS3).

void KeyDecoder::ground(std::uint8_t b) {
  reset();
  switch (b) {
    case 0x1B:
      state_ = State::Esc;
      seq_.push_back('\033');
      return;
    case 0: return;
    case '\r':
    case '\n': emit(key::Enter); return;
    case 0x7F:
    case 0x08: emit(key::Backspace); return;
    default: break;
  }
  if (b < 0x80) {
    emit(b);
    return;
  }
  // Not UTF-8: a byte above 127 stands for its Latin-1 character.
  if (!utf8_) {
    emit(typedCharacter(b));
    return;
  }
  // A byte that starts no UTF-8 character is dropped alone.
  if (b >= 0xC2 && b <= 0xDF) {
    more_ = 1;
    minCodePoint_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more_ = 2;
    minCodePoint_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more_ = 3;
    minCodePoint_ = 0x10000;
  } else {
    return;
  }
  codePoint_ = b & (0x3Fu >> more_);
  state_ = State::Utf8;
}

void KeyDecoder::continueCharacter(std::uint8_t b) {
  if (b < 0x80 || b > 0xBF) {
    ground(b);  // a character cut short is dropped; the byte after it counts
    return;
  }
  codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
  if (--more_ > 0) return;
  state_ = State::Ground;
  // An overlong form is no character; typedCharacter drops surrogates and the rest.
  if (codePoint_ >= minCodePoint_) emit(typedCharacter(static_cast<char32_t>(codePoint_)));
}

void KeyDecoder::afterEsc(std::uint8_t b) {
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::Csi : State::Ss3;
    seq_.push_back(static_cast<char>(b));
    return;
  }
  if (b == 0x1B) {
    emit(key::Esc);  // Esc pressed twice; the second may start a sequence
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (auto k = terminfoKey()) {
    emit(k);
    reset();
    return;
  }
  // Esc with a control key or character right behind it (typed ahead,
  // pasted, one ssh packet): both keys count, in order.
  if (cutsSequence(b)) {
    emit(key::Esc);
    ground(b);
    return;
  }
  // Alt with a character key, as terminals send it: Esc, then the key.
  // Alt with other characters has no PC code and is dropped.
  reset();
  if (auto k = characterKey(b)) emit(pcKeyCode(*k, mod::Alt));
}

void KeyDecoder::continueCsi(std::uint8_t b) {
  if (seq_.size() == 2 && b == '[') {
    state_ = State::LinuxF;
    seq_.push_back('[');
    return;
  }
  if (seq_.size() == 2 && b == 'M') {
    // An X10 mouse report: ESC [ M and three raw bytes.
    state_ = State::Skip;
    more_ = 3;
    seq_.clear();
    return;
  }
  if (cutsSequence(b)) {
    cutShort(b);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  // A final byte, or rxvt's $ after a number.
  if (b >= 0x40 || (b == '$' && seq_.size() > 3 &&
                    std::all_of(seq_.begin() + 2, seq_.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))) {
    finishSequence();
    return;
  }
  if (seq_.size() > 32) state_ = State::DropCsi;
}

void KeyDecoder::continueDroppedCsi(std::uint8_t b) {
  // Too long to be a key: read up to its final byte and drop it.
  if (cutsSequence(b)) {
    cutShort(b);
  } else if (b >= 0x40) {
    reset();
  }
}

void KeyDecoder::continueLinuxF(std::uint8_t b) {
  if (cutsSequence(b)) {
    cutShort(b);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  finishSequence();
}

void KeyDecoder::continueSs3(std::uint8_t b) {
  if (cutsSequence(b)) {
    cutShort(b);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (b >= 0x40) {
    finishSequence();
  } else if (b < 0x30 || seq_.size() > 8) {
    reset();  // not a key's form: dropped
  }
}

void KeyDecoder::cutShort(std::uint8_t b) {
  // The sequence so far is dropped; the byte that cut it short is a key (or
  // the start of the next sequence).
  ground(b);
}

// Sequence's end: the terminal's strings, then the raw keys and the forms (lookup); flush.

std::optional<KeyCode> KeyDecoder::terminfoKey() const {
  for (const KeySequence& s : terminfo_) {
    if (s.bytes == seq_) return s.key;
  }
  return std::nullopt;
}

// The terminal's own strings first, then the forms that terminals send.
std::optional<KeyCode> KeyDecoder::lookup() const {
  if (auto k = terminfoKey()) return k;
  for (const RawKey& raw : kRawKeys) {
    if (raw.bytes == seq_) return raw.key;
  }
  for (const KeyForm& form : kKeyForms) {
    if (auto k = readKeyForm(form, seq_)) return k;
  }
  return std::nullopt;
}

void KeyDecoder::finishSequence() {
  emit(lookup());
  reset();
}

void KeyDecoder::flush() {
  if (state_ == State::Esc) emit(key::Esc);
  if (state_ == State::Ss3 && seq_.size() == 2) emit(pcKeyCode(PcKey::O, mod::Alt));
  reset();
  more_ = 0;
}
