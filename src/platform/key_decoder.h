#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "platform/key_code.h"

// Turning what ncurses reads into the program's KeyCodes.

// The key value we bind Ctrl-End's sequences to: ncurses has no name of its
// own for it, and terminfo entries spell it differently or not at all.
inline constexpr int kCursesCtrlEnd = 0x7A01;

// A sequence that real terminals send for a key even where their terminfo
// entry does not list it; bound with define_key when the terminal opens.
struct ExtraKeySequence {
  const char* bytes;
  int cursesKey;
};
std::span<const ExtraKeySequence> extraKeySequences();

// The KeyCode for one result of wget_wch: isFunctionKey when it returned
// KEY_CODE_YES (value is a KEY_* code), else value is a character. Nothing for
// keys the program has no use for: unknown function keys, NUL, and characters
// outside code page 437.
std::optional<KeyCode> decodeCursesKey(bool isFunctionKey, std::uint32_t value);
