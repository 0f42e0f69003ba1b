#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The PC character set (code page 437) as the terminal shows it. Every one of
// the 256 codes has a printable glyph, the codes below 32 and 127 included, so
// no byte of a file, a key or the line reaches the terminal as a control code.

// The Unicode glyph of a CP437 code (0 shows as a blank, as on the PC).
char32_t cp437ToUnicode(std::uint8_t ch);

// A printable ASCII look-alike, for terminals whose locale is not UTF-8: lines
// and corners become - | = +, blocks #, accented letters their base letter.
char cp437ToAscii(std::uint8_t ch);

// The CP437 code of a Unicode character, where code page 437 has it.
std::optional<std::uint8_t> unicodeToCp437(char32_t cp);

// Appends what the terminal is sent for ch: its UTF-8 glyph, or the ASCII
// look-alike when utf8 is false.
void appendCp437Glyph(std::string& out, std::uint8_t ch, bool utf8);
