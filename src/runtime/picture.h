#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/key_code.h"

// What the positions of an edit field's picture take.
//   Text fields: "!" any character (a-z and the letters whose capital code
//   page 437 has, é ü ñ ç ä ö å æ, upper-cased), "9" a digit, "#" a digit,
//   blank, ".", "-" or "+"; any other character is a literal.
//   Integer fields: every position takes a digit or the minus sign.
enum class FieldKind { Text, Integer };

bool isEditPosition(FieldKind kind, char pictureChar);
// True for a position that takes any character (a text field's "!").
bool takesAnyCharacter(FieldKind kind, char pictureChar);

// The character a key puts into a position, or nothing when the position
// refuses it. Only keys of a character (32-255 without 127) can be typed.
std::optional<char> acceptKey(FieldKind kind, char pictureChar, KeyCode key);

// A number right-aligned in width; a number that does not fit shows as
// asterisks, as it cannot be told apart from another number otherwise.
std::string formatInteger(std::int16_t value, int width);

// The number an integer field's text holds: blanks are ignored, a leading
// minus makes it negative, the digits up to the next other character count.
// No digits ("", blanks, "-" alone) give 0; the result is clamped to 16 bits.
std::int16_t parseInteger(std::string_view text);
