#pragma once
#include <string>

#include "common/cp437.h"

// The CP437 codes of a UTF-8 text of characters that code page 437 has (a
// character it lacks shows as '~'), so that tests can write CP437 texts as
// they look.
inline std::string cp437Text(const char* utf8) {
  std::string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0;) {
    char32_t cp = *p++;
    if (cp >= 0xC0) {
      const int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : 1;
      cp &= 0x3Fu >> more;
      for (int i = 0; i < more && *p != 0; ++i) cp = (cp << 6) | (*p++ & 0x3Fu);
    }
    out.push_back(static_cast<char>(common::unicodeToCp437(cp).value_or('~')));
  }
  return out;
}
