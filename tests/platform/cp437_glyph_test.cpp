#include "platform/terminal/cp437_glyph.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/cp437.h"

namespace {

// Decodes one UTF-8 sequence; -1 when it is not well formed.
long decodeUtf8(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return -1;
}

TEST(Cp437Glyph, EveryCodeIsSentAsAPrintableCharacterInBothEncodings) {
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE(ch);
    const auto c = static_cast<std::uint8_t>(ch);
    std::string utf8;
    appendCp437Glyph(utf8, c, true);
    EXPECT_EQ(decodeUtf8(utf8), static_cast<long>(common::cp437ToUnicode(c)));

    std::string ascii;
    appendCp437Glyph(ascii, c, false);
    ASSERT_EQ(ascii.size(), 1u);
    EXPECT_GE(ascii[0], 0x20);
    EXPECT_LT(ascii[0], 0x7F);
  }
}

TEST(Cp437Glyph, NamedLookAlikes) {
  struct Case {
    std::uint8_t ch;
    char ascii;
  };
  const Case cases[] = {
      {0x07, '*'}, {0x09, 'o'}, {0x10, '>'}, {0x11, '<'}, {0x7F, '^'}, {0xDB, '#'}, {0xDF, '#'},
      {0xDC, '#'}, {0xC9, '+'}, {0xBB, '+'}, {0xC8, '+'}, {0xBC, '+'}, {0xCD, '='}, {0xBA, '|'},
      {0xDA, '+'}, {0xBF, '+'}, {0xC0, '+'}, {0xD9, '+'}, {0xC4, '-'}, {0xB3, '|'}, {0xB0, '#'},
      {0x82, 'e'}, {0x9A, 'U'}, {0xE1, 'B'}, {0xFF, ' '}, {0x00, ' '}, {'A', 'A'},  {'~', '~'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437ToAscii(c.ch), c.ascii) << static_cast<int>(c.ch);
}

TEST(Cp437Glyph, NulIsABlankCellOnTheTerminal) {
  for (bool utf8 : {true, false}) {
    std::string sent;
    appendCp437Glyph(sent, 0, utf8);
    EXPECT_EQ(sent, " ") << utf8;
  }
}

}  // namespace
