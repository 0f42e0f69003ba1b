#pragma once
// Text from the line is in the PC character set; the order log keeps UTF-8.

#include <string>
#include <string_view>

namespace nebhost {

// Each byte as the Unicode character code page 437 draws for it.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace nebhost
