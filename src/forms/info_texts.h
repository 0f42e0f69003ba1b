#pragma once
#include <string_view>

inline constexpr int kInfoPageCount = 10;

// The text of information page 1..10: a line feed, the title line, the body;
// every line ends with CR LF, is at most 79 characters long, and a page has at
// most 22 lines. Empty for a page number outside 1..10.
std::string_view infoPageText(int page);
