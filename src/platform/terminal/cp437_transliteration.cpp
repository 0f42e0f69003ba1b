#include "platform/terminal/cp437_transliteration.h"

#include <iconv.h>
#include <locale.h>

#include <cstddef>
#include <string_view>

#include "common/utf8.h"

namespace {

// Where code page 437 has a letter nearer than glibc's choice, or where
// glibc's form is longer than a narrow field needs.
struct NearerForm {
  char32_t cp;
  std::string_view text;
};
// clang-format off
constexpr NearerForm kNearer[] = {
    {U'\u0150', "\x99"}, {U'\u0151', "\x94"},  // Ő ő: Ö ö, as Hungarian writes them without the double acute
    {U'\u0170', "\x9A"}, {U'\u0171', "\x81"},  // Ű ű: Ü ü
    {U'\u01D5', "\x9A"}, {U'\u01D6', "\x81"},  // Ǖ ǖ Ǘ ǘ Ǚ ǚ Ǜ ǜ: ü with a tone mark (pinyin)
    {U'\u01D7', "\x9A"}, {U'\u01D8', "\x81"},
    {U'\u01D9', "\x9A"}, {U'\u01DA', "\x81"},
    {U'\u01DB', "\x9A"}, {U'\u01DC', "\x81"},
    {U'\u2014', "-"},    {U'\u2015', "-"},     // em dash, horizontal bar (glibc: --)
};
// clang-format on

// The C.UTF-8 locale for the conversion's transliteration table, taken as the
// thread's locale while it runs; the user's own where the system lacks it.
class ConversionLocale {
 public:
  ConversionLocale() {
    static const locale_t cUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (cUtf8 != nullptr) previous_ = ::uselocale(cUtf8);
  }
  ~ConversionLocale() {
    if (previous_ != nullptr) ::uselocale(previous_);
  }
  ConversionLocale(const ConversionLocale&) = delete;
  ConversionLocale& operator=(const ConversionLocale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// glibc's CP437 form of one character: nothing when it has none (its "?").
std::optional<std::string> glibcForm(char32_t cp) {
  const ConversionLocale locale;
  iconv_t cd = ::iconv_open("CP437//TRANSLIT", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in;
  common::appendUtf8(in, cp);
  char out[16];
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  const std::size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  std::string text(out, static_cast<std::size_t>(outPtr - out));
  if (text.find('?') != std::string::npos) return std::nullopt;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> transliterateToCp437(char32_t cp) {
  if (cp == U'?') return "?";
  for (const NearerForm& n : kNearer) {
    if (n.cp == cp) return std::string(n.text);
  }
  return glibcForm(cp);
}
