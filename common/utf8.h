#pragma once
// UTF-8, as both programs write it to terminals, pages and stores and read it
// from them.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Appends the UTF-8 form of cp, a Unicode scalar value (below U+110000, not a
// surrogate).
void appendUtf8(std::string& out, char32_t cp);

// The length of the well-formed UTF-8 sequence at the start of text: no
// overlong form, no surrogate, nothing above U+10FFFF. 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text);

}  // namespace common
