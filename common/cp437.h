#pragma once
// The PC character set, code page 437: the bytes of the order file, the keys
// and the line, and the Unicode characters the PC draws for them. One table for
// both programs: the order program's screen and the host's pages and stores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The Unicode character the PC draws for a code. Every code has a printable
// one, the codes below 32 and 127 included (the PC's glyphs for them), so that
// no byte reaches a terminal as a control code. NUL draws as a blank, as on the
// PC's screen, where it is the empty cell.
char32_t cp437ToUnicode(std::uint8_t ch);

// The code of a Unicode character, for printable ASCII and the upper half (128
// and up); the glyphs of the control codes stand for no character.
std::optional<std::uint8_t> unicodeToCp437(char32_t cp);

// Text in code page 437 as UTF-8 for a reader (a page, a report, a database):
// each byte as the character the PC draws for it, but NUL as U+FFFD, the
// replacement character. A blank would hide that the line carried a NUL, which
// no text the order program sends holds, and the character NUL itself is no
// text: neither HTML nor PostgreSQL takes it.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace common
