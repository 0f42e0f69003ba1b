#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Utf8, EncodesEachLengthAtItsBounds) {
  struct Case {
    char32_t cp;
    const char* bytes;
  };
  const Case cases[] = {
      {U'\0', ""},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.cp);
    const std::string want = c.cp == 0 ? std::string("x\0", 2) : "x" + std::string(c.bytes);
    EXPECT_EQ(out, want) << static_cast<long>(c.cp);
  }
}

TEST(Utf8, SequenceLengthTakesOnlyWellFormedSequences) {
  struct Case {
    const char* text;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 1},
      {"\xC3\xA9x", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},
      {"", 0},
      {"\x80", 0},              // a continuation byte alone
      {"\xC3", 0},              // cut short
      {"\xE2\x82", 0},          // cut short
      {"\xC3x", 0},             // not continued
      {"\xC0\xAF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xF0\x80\x80\xAF", 0},  // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8SequenceLength(c.text), c.length) << c.text;
}

TEST(Utf8, EveryScalarValueEncodedIsOneWellFormedSequence) {
  for (char32_t cp = 1; cp < 0x110000; cp += cp < 0x1000 ? 1 : 97) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string out;
    appendUtf8(out, cp);
    EXPECT_EQ(utf8SequenceLength(out), out.size()) << static_cast<long>(cp);
  }
}

}  // namespace
}  // namespace common
