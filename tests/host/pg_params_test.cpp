#include "store/pg_params.h"

#include <gtest/gtest.h>

#include <string>

namespace nebhost {
namespace {

// PostgreSQL refuses a text that is not UTF-8, and the write with it: each byte
// that does not stand in a well-formed sequence goes in as '?'.
TEST(PgValidText, KeepsWellFormedUtf8AndMarksEachOtherByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"JOS\xC3\x89 M\xC3\x9CLLER", "JOS\xC3\x89 M\xC3\x9CLLER"},
      {"5 \xE2\x82\xAC \xF0\x9F\x98\x80", "5 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "a?b"},
      {"\x9A"
       "x",
       "?x"},                        // a code page 437 byte
      {"\xC3", "?"},                 // cut short
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(validText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nebhost
