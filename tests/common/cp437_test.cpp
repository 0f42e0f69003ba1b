#include "common/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/utf8.h"

namespace common {
namespace {

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

TEST(Cp437, EveryCodeHasAPrintableGlyph) {
  std::set<char32_t> glyphs;
  for (int ch = 0; ch < 256; ++ch) {
    const char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(ch));
    EXPECT_FALSE(isControl(cp)) << ch;
    glyphs.insert(cp);
  }
  // 0x00 and 0x20 both draw as a blank; every other code has a glyph of its own.
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Cp437, NamedGlyphs) {
  struct Case {
    std::uint8_t ch;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x09, U'\u25CB'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'},
      {0x7F, U'\u2302'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xDC, U'\u2584'}, {0xC9, U'\u2554'}, {0xBB, U'\u2557'},
      {0xC8, U'\u255A'}, {0xBC, U'\u255D'}, {0xCD, U'\u2550'}, {0xBA, U'\u2551'}, {0xDA, U'\u250C'}, {0xBF, U'\u2510'},
      {0xC0, U'\u2514'}, {0xD9, U'\u2518'}, {0xC4, U'\u2500'}, {0xB3, U'\u2502'}, {0xB0, U'\u2591'}, {0x80, U'\u00C7'},
      {0x82, U'\u00E9'}, {0x9A, U'\u00DC'}, {0x9E, U'\u20A7'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'}, {'A', U'A'},
      {'~', U'~'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437ToUnicode(c.ch), c.glyph) << static_cast<int>(c.ch);
}

TEST(Cp437, UnicodeMapsBackForTheUpperHalfOnly) {
  for (int ch = 0x80; ch < 0x100; ++ch) {
    const auto c = static_cast<std::uint8_t>(ch);
    EXPECT_EQ(unicodeToCp437(cp437ToUnicode(c)), c) << ch;
  }
  EXPECT_EQ(unicodeToCp437(U'a'), 'a');
  // Glyphs of the control codes are not characters, and most of Unicode is not in
  // code page 437.
  EXPECT_FALSE(unicodeToCp437(U'\u25BA').has_value());
  EXPECT_FALSE(unicodeToCp437(U'\u20AC').has_value());
  EXPECT_FALSE(unicodeToCp437(U'\n').has_value());
}

TEST(Cp437, TextForAReaderIsEachCodesGlyphInUtf8) {
  for (int ch = 1; ch < 256; ++ch) {
    std::string glyph;
    appendUtf8(glyph, cp437ToUnicode(static_cast<std::uint8_t>(ch)));
    EXPECT_EQ(cp437ToUtf8(std::string(1, static_cast<char>(ch))), glyph) << ch;
  }
  EXPECT_EQ(cp437ToUtf8("M\x9A"
                        "LLER \x01\x7F\xFF"),
            "M\u00DCLLER \u263A\u2302\u00A0");
}

TEST(Cp437, NulInTextForAReaderIsTheReplacementCharacter) {
  EXPECT_EQ(cp437ToUtf8(std::string("A\0B", 3)), "A\uFFFDB");
  EXPECT_EQ(cp437ToUtf8(std::string(2, '\0')), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace common
