#include "platform/terminal/cp437_transliteration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "cp437_text.h"

namespace {

struct Case {
  char32_t cp;
  std::optional<const char*> near;  // UTF-8; nullopt: nothing comes near
};

// The same forms in every locale the program may run in, C included, whose
// own table knows no letters.
TEST(Cp437Transliteration, NearestFormsWhateverTheLocale) {
  const Case cases[] = {
      {U'Ł', "L"},   {U'ł', "l"},   {U'ź', "z"},     {U'Ż', "Z"},     {U'ő', "ö"},           {U'Ő', "Ö"},
      {U'ű', "ü"},   {U'ǘ', "ü"},   {U'Ã', "A"},     {U'ø', "o"},     {U'ș', "s"},           {U'Œ', "OE"},
      {U'ẞ', "SS"},  {U'—', "-"},   {U'–', "-"},     {U'“', "\""},    {U'’', "'"},           {U'…', "..."},
      {U'€', "EUR"}, {U'©', "(C)"}, {U'\u0301', ""}, {U'\u200B', ""}, {U'漢', std::nullopt}, {U'😀', std::nullopt},
  };
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " U+" + std::to_string(static_cast<unsigned long>(c.cp)));
      const auto got = transliterateToCp437(c.cp);
      if (!c.near) {
        EXPECT_EQ(got, std::nullopt);
      } else {
        EXPECT_EQ(got, std::optional<std::string>(cp437Text(*c.near)));
      }
    }
  }
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
