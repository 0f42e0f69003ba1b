#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/terminal/key_code.h"

// Turning the bytes a terminal sends into the program's KeyCodes.
//
// A sequence is first looked up among the strings of the terminal's own
// terminfo entry, then read by the forms that xterm, tmux/screen, VTE, rxvt
// and the Linux console send (key_forms.h: CSI and SS3 with modifier
// parameters, rxvt's $ ^ @ suffixes, the console's ESC [ [ letter). A
// sequence that ends but that no key of ours sends is dropped whole; a
// control byte or Esc that cuts a sequence short is kept as a key of its own.
// A character that code page 437 lacks comes as its nearest form
// (cp437_transliteration.h): one character, a text key for several
// (text_key.h), or NoCharacter where none comes near.

// One key as a terminfo entry spells it.
struct KeySequence {
  std::string bytes;
  KeyCode key;
};

// The key strings of the current terminal (after newterm or setupterm):
// cursor, editing and function keys, with the modified forms the entry lists.
std::vector<KeySequence> terminfoKeySequences();

class KeyDecoder {
 public:
  // utf8: bytes above 127 are UTF-8; otherwise each is its Latin-1 character.
  KeyDecoder(std::vector<KeySequence> terminfoKeys, bool utf8);

  void feed(std::uint8_t byte);
  void feed(std::span<const std::uint8_t> bytes);
  // Bytes are held that a later byte may complete (an Esc, a sequence or a
  // character cut short).
  bool pending() const { return state_ != State::Ground; }
  // No more bytes came within the Esc delay: a lone Esc is the Esc key,
  // Esc with one letter Alt with that letter, anything else held is dropped.
  void flush();

  bool hasKey() const { return !keys_.empty(); }
  std::optional<KeyCode> pop();
  void clearKeys() { keys_.clear(); }

 private:
  enum class State { Ground, Esc, Csi, LinuxF, Ss3, Utf8, Skip, DropCsi };

  // One step for each state: the byte that comes in it.
  void ground(std::uint8_t b);
  void continueCharacter(std::uint8_t b);
  void afterEsc(std::uint8_t b);
  void continueCsi(std::uint8_t b);
  void continueDroppedCsi(std::uint8_t b);
  void continueLinuxF(std::uint8_t b);
  void continueSs3(std::uint8_t b);

  void emit(std::optional<KeyCode> k);
  void reset();
  void finishSequence();
  void cutShort(std::uint8_t b);
  std::optional<KeyCode> terminfoKey() const;
  std::optional<KeyCode> lookup() const;

  std::vector<KeySequence> terminfo_;
  bool utf8_;
  State state_ = State::Ground;
  std::string seq_;  // the sequence so far, from its Esc
  std::uint32_t codePoint_ = 0;
  int more_ = 0;  // UTF-8 continuation bytes still due, or bytes to skip
  std::uint32_t minCodePoint_ = 0;
  std::deque<KeyCode> keys_;
};
