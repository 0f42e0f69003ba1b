#include "platform/key_decoder.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cctype>

#include "platform/cp437.h"
#include "platform/cp437_transliteration.h"
#include "platform/term_caps.h"
#include "platform/text_key.h"

namespace {

// The table lists every key in the order of the enum, so that a key is its row.
constexpr bool tableInOrder() {
  for (std::size_t i = 0; i < kPcKeyTable.size(); ++i) {
    if (static_cast<std::size_t>(kPcKeyTable[i].key) != i) return false;
  }
  return true;
}
static_assert(tableInOrder());

constexpr PcKey operator+(PcKey k, int n) { return static_cast<PcKey>(static_cast<int>(k) + n); }

// The number before ~ (and rxvt's $ ^ @) in the VT220 style of key.
std::optional<PcKey> vtNumberKey(int n) {
  switch (n) {
    case 1:
    case 7: return PcKey::Home;  // 1: VT220 Find; 7: rxvt
    case 2: return PcKey::Ins;
    case 3: return PcKey::Del;
    case 4:
    case 8: return PcKey::End;  // 4: VT220 Select; 8: rxvt
    case 5: return PcKey::PgUp;
    case 6: return PcKey::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return PcKey::F1 + (n - 11);  // rxvt, PuTTY (15: F5 everywhere)
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return PcKey::F6 + (n - 17);
    case 23: return PcKey::F11;
    case 24: return PcKey::F12;
    default: return std::nullopt;
  }
}

// The final letter of CSI 1;m X and SS3 X.
std::optional<PcKey> letterKey(char c) {
  switch (c) {
    case 'A': return PcKey::Up;
    case 'B': return PcKey::Down;
    case 'C': return PcKey::Right;
    case 'D': return PcKey::Left;
    case 'H': return PcKey::Home;
    case 'F': return PcKey::End;
    case 'P': return PcKey::F1;
    case 'Q': return PcKey::F2;
    case 'R': return PcKey::F3;
    case 'S': return PcKey::F4;
    default: return std::nullopt;
  }
}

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
  if (auto c = unicodeToCp437(cp)) return *c;
  const auto near = transliterateToCp437(cp);
  if (!near) return key::NoCharacter;
  if (near->empty()) return std::nullopt;
  if (near->size() == 1) return static_cast<std::uint8_t>((*near)[0]);
  return textKey(*near);
}

// A modifier parameter (2 Shift, 3 Alt, 5 Ctrl, ... 16) as bits; nothing
// for a value no terminal sends.
std::optional<unsigned> modifiers(int param) {
  if (param <= 1) return 0u;
  if (param > 16) return std::nullopt;
  return static_cast<unsigned>(param - 1);
}

std::optional<KeyCode> withMods(std::optional<PcKey> k, std::optional<unsigned> mods) {
  if (!k || !mods) return std::nullopt;
  return pcKeyCode(*k, *mods);
}

// A key given as its character code and modifiers (CSI code;m u, and
// xterm's CSI 27;m;code ~).
std::optional<KeyCode> characterWithMods(int code, std::optional<unsigned> mods) {
  if (!mods || code <= 0) return std::nullopt;
  if (auto k = characterKey(static_cast<std::uint32_t>(code))) {
    if (*k >= PcKey::A && *k <= PcKey::Z && *mods == mod::Shift) return static_cast<KeyCode>(std::toupper(code));
    return pcKeyCode(*k, *mods);
  }
  if (*mods != 0 && *mods != mod::Shift) return std::nullopt;
  switch (code) {
    case 13: return key::Enter;
    case 27: return key::Esc;
    case 127:
    case 8: return key::Backspace;
    default: break;
  }
  return typedCharacter(static_cast<char32_t>(code));
}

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

std::optional<KeyCode> decodeCsi(std::string_view body, char final) {
  const auto params = parseParams(body);
  if (!params) return std::nullopt;
  const std::vector<int>& p = *params;
  const int first = p.empty() ? 1 : p[0];
  const int second = p.size() >= 2 ? p[1] : 1;
  switch (final) {
    case '~':
      if (first == 27 && p.size() == 3) return characterWithMods(p[2], modifiers(p[1]));
      if (p.size() > 2) return std::nullopt;
      return withMods(vtNumberKey(first), modifiers(second));
    // rxvt: Shift, Ctrl, Ctrl+Shift in place of ~.
    case '$': return p.size() == 1 ? withMods(vtNumberKey(first), mod::Shift) : std::nullopt;
    case '^': return p.size() == 1 ? withMods(vtNumberKey(first), mod::Ctrl) : std::nullopt;
    case '@': return p.size() == 1 ? withMods(vtNumberKey(first), mod::Ctrl | mod::Shift) : std::nullopt;
    case 'Z': {
      const auto m = modifiers(second);
      return m ? pcKeyCode(PcKey::Tab, *m | mod::Shift) : std::nullopt;
    }
    case 'u': return p.size() >= 1 ? characterWithMods(p[0], modifiers(second)) : std::nullopt;
    // rxvt: Shift with the cursor keys.
    case 'a':
    case 'b':
    case 'c':
    case 'd': return p.empty() ? withMods(letterKey(static_cast<char>(final - 'a' + 'A')), mod::Shift) : std::nullopt;
    default: break;
  }
  // CSI X and CSI 1;m X; a cursor position report (CSI row;col R) has a row
  // other than 1 and is not a key.
  if (p.size() > 2 || first != 1) return std::nullopt;
  return withMods(letterKey(final), modifiers(second));
}

std::optional<KeyCode> decodeSs3(std::string_view body, char final) {
  const auto params = parseParams(body);
  if (!params) return std::nullopt;
  // Old xterm and VTE put the modifier alone (ESC O 2 P) or after 1; (ESC O 1;2 P).
  const int m = params->empty() ? 1 : params->back();
  if (params->size() > 2) return std::nullopt;
  switch (final) {
    case 'M':
      return params->empty() ? std::optional<KeyCode>(key::Enter) : std::nullopt;  // keypad Enter
    // rxvt: Ctrl with the cursor keys.
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      return params->empty() ? withMods(letterKey(static_cast<char>(final - 'a' + 'A')), mod::Ctrl) : std::nullopt;
    // The keypad's Home, End, PgUp and PgDn in application mode.
    case 'w': return key::Home;
    case 'q': return key::End;
    case 'y': return key::PgUp;
    case 's': return key::PgDn;
    default: return withMods(letterKey(final), modifiers(m));
  }
}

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

void KeyDecoder::ground(std::uint8_t b) {
  state_ = State::Ground;
  seq_.clear();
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

void KeyDecoder::cutShort(std::uint8_t b) {
  // The sequence so far is dropped; the byte that cut it short is a key (or
  // the start of the next sequence).
  ground(b);
}

std::optional<KeyCode> KeyDecoder::lookup() const {
  for (const KeySequence& s : terminfo_) {
    if (s.bytes == seq_) return s.key;
  }
  if (seq_.size() < 3) return std::nullopt;
  const char kind = seq_[1];
  const char final = seq_.back();
  std::string_view body(seq_.data() + 2, seq_.size() - 3);
  if (kind == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (seq_.size() == 4 && seq_[2] == '[') {
      if (final >= 'A' && final <= 'E') return pcKeyCode(PcKey::F1 + (final - 'A'), 0);
      return std::nullopt;
    }
    return decodeCsi(body, final);
  }
  if (kind == 'O') return decodeSs3(body, final);
  return std::nullopt;
}

void KeyDecoder::finishSequence() {
  emit(lookup());
  state_ = State::Ground;
  seq_.clear();
}

void KeyDecoder::feed(std::uint8_t b) {
  const bool control = b < 0x20 || b == 0x7F;
  switch (state_) {
    case State::Ground: ground(b); return;
    case State::Utf8:
      if (b < 0x80 || b > 0xBF) {
        ground(b);  // a character cut short is dropped; the byte after it counts
        return;
      }
      codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
      if (--more_ > 0) return;
      state_ = State::Ground;
      // An overlong form is no character; typedCharacter drops surrogates and the rest.
      if (codePoint_ >= minCodePoint_) emit(typedCharacter(static_cast<char32_t>(codePoint_)));
      return;
    case State::Esc: {
      if (b == '[') {
        state_ = State::Csi;
        seq_.push_back('[');
        return;
      }
      if (b == 'O') {
        state_ = State::Ss3;
        seq_.push_back('O');
        return;
      }
      if (b == 0x1B) {
        emit(key::Esc);  // Esc pressed twice; the second may start a sequence
        return;
      }
      seq_.push_back(static_cast<char>(b));
      for (const KeySequence& s : terminfo_) {
        if (s.bytes == seq_) {
          emit(s.key);
          state_ = State::Ground;
          seq_.clear();
          return;
        }
      }
      // Esc with a control key or character right behind it (typed ahead,
      // pasted, one ssh packet): both keys count, in order.
      if (control || b >= 0x80) {
        emit(key::Esc);
        ground(b);
        return;
      }
      // Alt with a character key, as terminals send it: Esc, then the key.
      // Alt with other characters has no PC code and is dropped.
      state_ = State::Ground;
      seq_.clear();
      if (auto k = characterKey(b)) emit(pcKeyCode(*k, mod::Alt));
      return;
    }
    case State::Csi:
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
      if (control || b >= 0x80) {
        cutShort(b);
        return;
      }
      seq_.push_back(static_cast<char>(b));
      if (b >= 0x40 || (b == '$' && seq_.size() > 3 &&
                        std::all_of(seq_.begin() + 2, seq_.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))) {
        finishSequence();  // a final byte, or rxvt's $ after a number
        return;
      }
      if (seq_.size() > 32) state_ = State::DropCsi;
      return;
    case State::DropCsi:
      // Too long to be a key: read up to its final byte and drop it.
      if (control || b >= 0x80) {
        cutShort(b);
      } else if (b >= 0x40) {
        state_ = State::Ground;
        seq_.clear();
      }
      return;
    case State::LinuxF:
      if (control || b >= 0x80) {
        cutShort(b);
        return;
      }
      seq_.push_back(static_cast<char>(b));
      finishSequence();
      return;
    case State::Ss3:
      if (control || b >= 0x80) {
        cutShort(b);
        return;
      }
      seq_.push_back(static_cast<char>(b));
      if (b >= 0x40) {
        finishSequence();
      } else if (b < 0x30 || seq_.size() > 8) {
        state_ = State::Ground;  // not a key's form: dropped
        seq_.clear();
      }
      return;
    case State::Skip:
      if (--more_ <= 0) state_ = State::Ground;
      return;
  }
}

void KeyDecoder::flush() {
  if (state_ == State::Esc) emit(key::Esc);
  if (state_ == State::Ss3 && seq_.size() == 2) emit(pcKeyCode(PcKey::O, mod::Alt));
  state_ = State::Ground;
  seq_.clear();
  more_ = 0;
}
