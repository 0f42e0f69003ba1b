#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Decodes one UTF-8 sequence; -1 when it is not well formed.
long decodeUtf8(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  // Five bits come from the lead byte and six from the next: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  // Four bits, then six and six: E2 96 88 gives 0x2000 | 0x580 | 0x08 = 0x2588.
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return -1;
}

// The upper range ends before 0xA0, so the no-break space that stands for code 0xFF counts as
// printable.
bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

TEST(Cp437, EveryCodeHasAPrintableGlyphInBothEncodings) {
  std::set<char32_t> glyphs;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE(ch);
    const auto c = static_cast<std::uint8_t>(ch);
    const char32_t cp = cp437ToUnicode(c);
    EXPECT_FALSE(isControl(cp));
    glyphs.insert(cp);

    std::string utf8;
    appendCp437Glyph(utf8, c, true);
    EXPECT_EQ(decodeUtf8(utf8), static_cast<long>(cp));

    std::string ascii;
    appendCp437Glyph(ascii, c, false);
    // This one is an ASSERT because the next checks index the first character.
    ASSERT_EQ(ascii.size(), 1u);
    EXPECT_GE(ascii[0], 0x20);
    EXPECT_LT(ascii[0], 0x7F);
  }
  // 0x00 and 0x20 both show as a blank; every other code has a glyph of its own.
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Cp437, NamedGlyphs) {
  struct Case {
    std::uint8_t ch;
    char32_t glyph;
    char ascii;
  };
  const Case cases[] = {
      {0x07, U'\u2022', '*'}, {0x09, U'\u25CB', 'o'}, {0x10, U'\u25BA', '>'}, {0x11, U'\u25C4', '<'},
      {0x7F, U'\u2302', '^'}, {0xDB, U'\u2588', '#'}, {0xDF, U'\u2580', '#'}, {0xDC, U'\u2584', '#'},
      {0xC9, U'\u2554', '+'}, {0xBB, U'\u2557', '+'}, {0xC8, U'\u255A', '+'}, {0xBC, U'\u255D', '+'},
      {0xCD, U'\u2550', '='}, {0xBA, U'\u2551', '|'}, {0xDA, U'\u250C', '+'}, {0xBF, U'\u2510', '+'},
      {0xC0, U'\u2514', '+'}, {0xD9, U'\u2518', '+'}, {0xC4, U'\u2500', '-'}, {0xB3, U'\u2502', '|'},
      {0xB0, U'\u2591', '#'}, {0x82, U'\u00E9', 'e'}, {0x9A, U'\u00DC', 'U'}, {0xE1, U'\u00DF', 'B'},
      {0xFF, U'\u00A0', ' '}, {0x00, U' ', ' '},      {'A', U'A', 'A'},       {'~', U'~', '~'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    EXPECT_EQ(cp437ToUnicode(c.ch), c.glyph);
    EXPECT_EQ(cp437ToAscii(c.ch), c.ascii);
  }
}

TEST(Cp437, UnicodeMapsBackForTheUpperHalfOnly) {
  for (int ch = 0x80; ch < 0x100; ++ch) {
    const auto c = static_cast<std::uint8_t>(ch);
    EXPECT_EQ(unicodeToCp437(cp437ToUnicode(c)), c) << ch;
  }
  EXPECT_EQ(unicodeToCp437(U'a'), 'a');
  // Glyphs of the control codes are not keys, and most of Unicode is not in
  // code page 437.
  EXPECT_FALSE(unicodeToCp437(U'\u25BA').has_value());
  EXPECT_FALSE(unicodeToCp437(U'\u20AC').has_value());
  EXPECT_FALSE(unicodeToCp437(U'\n').has_value());
}

}  // namespace
