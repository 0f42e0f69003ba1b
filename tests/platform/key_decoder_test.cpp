#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key_forms.h"

namespace {

std::vector<KeyCode> decode(std::string_view bytes) {
  KeyDecoder d({}, true);
  d.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  d.flush();
  std::vector<KeyCode> keys;
  while (auto k = d.pop()) keys.push_back(*k);
  return keys;
}

std::vector<KeyCode> keyOrNothing(std::optional<KeyCode> k) {
  return k ? std::vector<KeyCode>{*k} : std::vector<KeyCode>{};
}

// A form's bytes with its slots filled in.
struct Filling {
  int modifier = 1;
  int number = 0;
  char letter = 0;
  int code = 0;
};

std::string spell(std::string_view form, const Filling& f) {
  std::string out;
  for (char c : form) {
    if (c == kModifierSlot) {
      out += std::to_string(f.modifier);
    } else if (c == kNumberSlot) {
      out += std::to_string(f.number);
    } else if (c == kCharacterSlot) {
      out += std::to_string(f.code);
    } else if (c == kAnyNumber) {
      out += "7";
    } else if (c == kLetterSlot) {
      out += f.letter;
    } else {
      out += c;
    }
  }
  return out;
}

// Each form of the table spelt with each key its slots name and each value
// of its modifier slot comes out as that key with the form's modifiers and
// the slot's: no raw key, other form or end of sequence takes it first, and a
// modifier past the table is no key.
TEST(KeyDecoder, EveryKeyFormSpeltOutIsItsKey) {
  for (const KeyForm& form : kKeyForms) {
    SCOPED_TRACE(testing::PrintToString(std::string(form.bytes)));
    struct Spelt {
      Filling filling;
      std::optional<PcKey> key;
    };
    std::vector<Spelt> keys;
    if (form.bytes.find(kNumberSlot) != std::string_view::npos) {
      for (const NumberedKey& k : kNumberedKeys) keys.push_back({{.number = k.number}, k.key});
    } else if (form.bytes.back() == kLetterSlot) {
      for (const LetteredKey& k : kLetteredKeys) keys.push_back({{.letter = k.letter}, k.key});
    } else if (form.bytes.find(kCharacterSlot) != std::string_view::npos) {
      keys.push_back({{.code = 'x'}, PcKey::X});
      keys.push_back({{.code = '7'}, PcKey::D7});
    } else {
      keys.push_back({{}, form.key});
    }
    ASSERT_FALSE(keys.empty());
    const bool modifierSlot = form.bytes.find(kModifierSlot) != std::string_view::npos;
    const int lastModifier = modifierSlot ? static_cast<int>(kModifierParameters.size()) : 1;
    for (Spelt spelt : keys) {
      ASSERT_TRUE(spelt.key);
      for (int m = modifierSlot ? 0 : 1; m <= lastModifier; ++m) {
        spelt.filling.modifier = m;
        const std::string bytes = spell(form.bytes, spelt.filling);
        SCOPED_TRACE(testing::PrintToString(bytes));
        if (m == static_cast<int>(kModifierParameters.size())) {
          EXPECT_EQ(decode(bytes), std::vector<KeyCode>{});
          continue;
        }
        const unsigned mods = form.mods | (modifierSlot ? kModifierParameters[static_cast<std::size_t>(m)] : 0);
        EXPECT_EQ(decode(bytes), keyOrNothing(pcKeyCode(*spelt.key, mods)));
      }
    }
  }
}

TEST(KeyDecoder, EveryRawKeyIsItsKey) {
  for (const RawKey& raw : kRawKeys) {
    SCOPED_TRACE(testing::PrintToString(std::string(raw.bytes)));
    EXPECT_EQ(decode(raw.bytes), std::vector<KeyCode>{raw.key});
  }
}

// How the parameters of a sequence meet a form's: by value, each one given,
// no more of them than the form has.
TEST(KeyDecoder, ParametersAreReadByValueAndCount) {
  struct Case {
    const char* bytes;
    std::vector<KeyCode> keys;
  };
  const Case cases[] = {
      {"\033[1;A", {key::Up}},           // an empty modifier is none
      {"\033[;5A", {}},                  // an empty number is 0, not 1
      {"\033[01;005A", {0x808D}},        // leading zeros
      {"\033[1;5:3A", {0x808D}},         // a sub-parameter says nothing
      {"\033[1;5;1A", {}},               // more parameters than any form has
      {"\033O7;5P", {0x805E}},           // SS3's number before the modifier says nothing
      {"\033[9~\033[16;5~", {}},         // numbers that name no key
      {"\033[1;2;3Z\033[97;5;97u", {}},  // Shift-Tab and CSI u take two parameters at most
      {"\033O1w\033O5;5y", {}},          // the keypad's SS3 keys take none
      {"\033[?1;5A", {}},                // a private marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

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
