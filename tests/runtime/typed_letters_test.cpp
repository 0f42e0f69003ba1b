// Letters beyond ASCII on the real key path: the bytes a terminal sends go
// into the real backend on a pty, through its key decoder and the form
// runtime, to the text a field stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "../platform/pty_terminal.h"
#include "cp437_text.h"
#include "platform/terminal/ncurses_terminal.h"
#include "program_state.h"
#include "runtime/form.h"
#include "runtime/screen.h"

namespace {

struct LetterCase {
  const char* name;
  const char* picture;
  const char* typed;   // the bytes the terminal sends; Enter follows
  const char* stored;  // the field's text, in UTF-8, blank-padded to the picture
  int bells;
  bool utf8 = true;
};

// clang-format off
const LetterCase kLetters[] = {
    {"AccentedLettersUpperCased", "!!!!!!!!!!!!!!!!!!!!", "jos\xc3\xa9 m\xc3\xbcller-pe\xc3\xb1" "a",
     "JOSÉ MÜLLER-PEÑA    ", 0},
    {"EveryPairCp437Has", "!!!!!!!!", "éüñçäöåæ", "ÉÜÑÇÄÖÅÆ", 0},
    // Small letters whose capital code page 437 lacks take their letter's
    // capital, as that capital typed does (À); ß, also the Greek beta, stays.
    {"NoCapitalInCp437", "!!!!!!!!", "áóúÿßëÀ", "AOUYßEA ", 0},
    {"EveryBareCapital", "!!!!!!!!!!!!!!!!!", "âàáêëèïîìíôòóûùúÿ", "AAAEEEIIIIOOOUUUY", 0},
    {"LettersCp437Lacks", "!!!!!!!!", "Łódź ő", "LODZ Ö  ", 0},
    {"AsTheWindowShowsThem", "!!!!!!!!!!!!!!!!", "Zoë Ærøskøbing", "ZOE ÆROSKOBING  ", 0},
    {"DashesAndQuotes", "!!!!!!!!", "a—b–c “d”", "A-B-C \"D", 0},
    {"SeveralCharactersWithRoom", "!!!!!!!!", "5€ œuvre", "5EUR OEU", 0},
    // € needs three positions: with two left the bell sounds and nothing goes in.
    {"NoRoomForAllOfThem", "!!!!", "ab€c", "ABC ", 1},
    {"NothingComesNear", "!!!!!!", "a漢😀b", "AB    ", 2},
    {"CombiningAccentAfterItsLetter", "!!!!", "e\xcc\x81t\xc3\xa9", "ETÉ ", 0},
    // A digit position refuses them quietly, as it refuses any letter.
    {"DigitsOnly", "99999", "1€2漢3é", "123  ", 0},
    {"Latin1Terminal", "!!!!!!", "\xe9\xc0\xf8\xa9", "ÉAO(C)", 0, false},
};
// clang-format on

class TypedLetters : public testing::TestWithParam<LetterCase> {
 protected:
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
  void SetUp() override {
    TerminalOptions o;
    o.inFd = o.outFd = pty.slave();
    o.termName = "xterm-256color";
    o.utf8 = GetParam().utf8;
    std::string error;
    term = NcursesTerminal::open(o, &error);
    ASSERT_TRUE(term) << error;
    setTerminal(term.get());
    resetProgramState();
    pty.output();
  }
  void TearDown() override {
    resetForm();
    setTerminal(nullptr);
  }

  PtyTerminal pty;
  std::unique_ptr<NcursesTerminal> term;
};

TEST_P(TypedLetters, TheFieldStoresTheirNearestForm) {
  const LetterCase& c = GetParam();
  char text[32];
  std::memset(text, 0, sizeof text);
  const std::size_t width = std::strlen(c.picture);
  addGet(5, 10, text, width, c.picture);
  pty.type(std::string(c.typed) + "\r");
  readGets();
  EXPECT_EQ(std::string(text), cp437Text(c.stored));
  const std::string drawn = pty.output();
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\a'), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedLetters, testing::ValuesIn(kLetters),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
