#pragma once
#include <cstdint>

// Choice texts come as fixed rows of 256 bytes, each NUL-terminated.
using TextRow = char[256];

// Frames the first min(n, 9) texts at top, left, lets the user pick one and
// restores the screen and cursor. Returns 1..m, or 0 after Esc; lastKey() is
// the key that closed it.
std::int16_t pickBox(int top, int left, int n, const TextRow* texts, int initial);
