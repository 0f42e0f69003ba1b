#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// What the decoder holds back until the Esc delay has passed, and what it
// makes of it then.
TEST(KeyDecoder, FlushTakesWhatIsHeldAsItStands) {
  struct Case {
    const char* bytes;
    std::vector<KeyCode> beforeFlush;
    std::vector<KeyCode> afterFlush;
  };
  const Case cases[] = {
      {"\033", {}, {key::Esc}},
      {"\033O", {}, {0x8018}},  // Alt-O, not the start of SS3
      {"\033[", {}, {}},
      {"\033[1;", {}, {}},
      {"\033[[", {}, {}},
      {"\xc3", {}, {}},      // a character cut short
      {"\033[M !", {}, {}},  // a mouse report cut short
      {"a\033", {'a'}, {key::Esc}},
      {"\033\033", {key::Esc}, {key::Esc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder d({}, true);
    d.feed(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes), std::strlen(c.bytes)));
    std::vector<KeyCode> got;
    while (auto k = d.pop()) got.push_back(*k);
    EXPECT_EQ(got, c.beforeFlush);
    EXPECT_TRUE(d.pending());
    d.flush();
    EXPECT_FALSE(d.pending());
    got.clear();
    while (auto k = d.pop()) got.push_back(*k);
    EXPECT_EQ(got, c.afterFlush);
    // Whatever was held, the next key is read afresh.
    d.feed('z');
    EXPECT_EQ(d.pop(), KeyCode{'z'});
  }
}

TEST(KeyDecoder, TerminfoComesBeforeTheCommonForms) {
  // An entry that spells F5 as the common form of Shift-F5.
  KeyDecoder d({{"\033[15;2~", key::F5}}, true);
  const std::string bytes = "\033[15;2~\033[15~";
  d.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(d.pop(), key::F5);
  EXPECT_EQ(d.pop(), key::F5);
  EXPECT_EQ(d.pop(), std::nullopt);
}

}  // namespace
