#pragma once
#include <cstdint>
#include <string>

// What the terminal is sent for a code page 437 code (common/cp437 holds the
// table): its glyph in UTF-8, or an ASCII look-alike where the locale is not
// UTF-8. Either way a printable character, never a control code.

// A printable ASCII look-alike, for terminals whose locale is not UTF-8: lines
// and corners become - | = +, blocks #, accented letters their base letter.
char cp437ToAscii(std::uint8_t ch);

// Appends what the terminal is sent for ch: its UTF-8 glyph, or the ASCII
// look-alike when utf8 is false.
void appendCp437Glyph(std::string& out, std::uint8_t ch, bool utf8);
