#include "platform/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ncurses_terminal.h"
#include "pty_terminal.h"

namespace {

TEST(KeyDecoder, CursesValuesToKeyCodes) {
  struct Case {
    bool function;
    std::uint32_t value;
    std::optional<KeyCode> want;
  };
  const Case cases[] = {
      {true, KEY_UP, key::Up},          {true, KEY_DOWN, key::Down},        {true, KEY_LEFT, key::Left},
      {true, KEY_RIGHT, key::Right},    {true, KEY_HOME, key::Home},        {true, KEY_END, key::End},
      {true, KEY_PPAGE, key::PgUp},     {true, KEY_NPAGE, key::PgDn},       {true, KEY_IC, key::Ins},
      {true, KEY_DC, key::Del},         {true, KEY_BACKSPACE, key::Backspace}, {true, KEY_ENTER, key::Enter},
      {true, KEY_F(1), key::F1},        {true, kCursesCtrlEnd, key::CtrlEnd}, {true, KEY_A1, key::Home},
      {true, KEY_C1, key::End},         {true, KEY_A3, key::PgUp},          {true, KEY_C3, key::PgDn},
      {true, KEY_SUSPEND, 26},       {true, KEY_F(2), std::nullopt},   {true, KEY_MOUSE, std::nullopt},    {true, KEY_B2, std::nullopt},
      {false, 13, key::Enter},          {false, 10, key::Enter},            {false, 127, key::Backspace},
      {false, 8, key::Backspace},       {false, 23, key::CtrlW},            {false, 27, key::Esc},
      {false, 3, 3},                    {false, 'a', 'a'},                  {false, '~', '~'},
      {false, 0, std::nullopt},         {false, 0xE9, 0x82},                {false, 0xDC, 0x9A},
      {false, 0x20AC, std::nullopt},    {false, 0x25BA, std::nullopt},      {false, 0x1F600, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.function ? "function " : "char ") << c.value);
    EXPECT_EQ(decodeCursesKey(c.function, c.value), c.want);
  }
}

// The real backend on a pty, for the terminal types our users run it in:
// what each sends for a key goes in at the keyboard side, KeyCodes come out.
class RealKeys : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
  void SetUp() override {
    std::string error;
    TerminalOptions o;
    o.inFd = o.outFd = pty.slave();
    o.termName = GetParam();
    o.utf8 = true;
    term = NcursesTerminal::open(o, &error);
    ASSERT_TRUE(term) << error;
    pty.output();
  }

  // Types bytes followed by a marker and returns the keys before the marker.
  std::vector<KeyCode> keysFor(const std::string& bytes) {
    pty.type(bytes + "\x01");
    std::vector<KeyCode> keys;
    for (int i = 0; i < 64; ++i) {
      const auto k = term->readKey(2000);
      if (!k || *k == 1) break;
      keys.push_back(*k);
    }
    return keys;
  }

  PtyTerminal pty;
  std::unique_ptr<NcursesTerminal> term;
};

struct SequenceCase {
  const char* bytes;
  std::vector<KeyCode> keys;
};

const SequenceCase kSequences[] = {
    // F1: xterm and tmux, the Linux console, PuTTY and rxvt.
    {"\033OP", {key::F1}},
    {"\033[[A", {key::F1}},
    {"\033[11~", {key::F1}},
    // Ctrl-End: xterm and tmux, VT220-style, rxvt.
    {"\033[1;5F", {key::CtrlEnd}},
    {"\033[4;5~", {key::CtrlEnd}},
    {"\033[8^", {key::CtrlEnd}},
    {"\033[A", {key::Up}},
    {"\033OA", {key::Up}},
    {"\033[B", {key::Down}},
    {"\033OB", {key::Down}},
    {"\033[C", {key::Right}},
    {"\033OC", {key::Right}},
    {"\033[D", {key::Left}},
    {"\033OD", {key::Left}},
    {"\033[1~", {key::Home}},
    {"\033[7~", {key::Home}},
    {"\033[H", {key::Home}},
    {"\033OH", {key::Home}},
    {"\033[4~", {key::End}},
    {"\033[8~", {key::End}},
    {"\033[F", {key::End}},
    {"\033OF", {key::End}},
    {"\033[5~", {key::PgUp}},
    {"\033[6~", {key::PgDn}},
    {"\033[2~", {key::Ins}},
    {"\033[3~", {key::Del}},
    {"\x7f", {key::Backspace}},
    {"\x08", {key::Backspace}},
    {"\r", {key::Enter}},
    {"\n", {key::Enter}},
    {"\033OM", {key::Enter}},
    {"\x17", {key::CtrlW}},
    // Raw mode: the keys that would stop or interrupt a cooked terminal.
    {"\x03", {3}},
    {"\x1a", {26}},
    {"\x13\x11", {19, 17}},
    {"\t", {key::Tab}},
    {"Ab~", {'A', 'b', '~'}},
    {"\033[A\033[B\r", {key::Up, key::Down, key::Enter}},
    {"\xc3\xa9", {0x82}},  // é typed in UTF-8
    {"\xe2\x82\xac", {}},  // €: not in code page 437
    // A byte that starts no UTF-8 character is dropped alone, not with the
    // keys behind it.
    {"\x80xyz", {'x', 'y', 'z'}},
    {"\xc3" "a\r", {'a', key::Enter}},
    {"\xff" "q\xc3\xa9", {'q', 0x82}},
    {"\xe2\x94\033[A", {key::Up}},
    // Sequences that no key of ours sends are dropped whole.
    {"\033[99~", {}},
    {"\033[1;3C", {}},
    {"\033[1;2P", {}},
    {"\033[200~ab\033[201~", {'a', 'b'}},
    {"\033x", {}},
    {"\033[[B", {}},  // the Linux console's F2, where the entry lacks it
    // A sequence cut short by a key: the key counts.
    {"\033[\r", {key::Enter}},
    {"\033[1;\033[B", {key::Down}},
    {"\033O\x7f", {key::Backspace}},
    // Esc with another key right behind it: both keys.
    {"\033\033[B", {key::Esc, key::Down}},
    {"\033\033OP", {key::Esc, key::F1}},
    {"\033\r", {key::Esc, key::Enter}},
    {"\033\x7f", {key::Esc, key::Backspace}},
    {"\033Ox", {}},
    {"\033[12;40R", {}},
    {"\033[<0;3;4M", {}},
};

TEST_P(RealKeys, SequencesThatRealTerminalsSend) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(keysFor(c.bytes), c.keys);
  }
}

TEST_P(RealKeys, KeysAsTheTerminfoEntrySpellsThem) {
  struct Cap {
    const char* name;
    KeyCode key;
  };
  const Cap caps[] = {{"kcuu1", key::Up},  {"kcud1", key::Down}, {"kcub1", key::Left}, {"kcuf1", key::Right},
                      {"khome", key::Home}, {"kend", key::End},  {"kpp", key::PgUp},   {"knp", key::PgDn},
                      {"kich1", key::Ins}, {"kdch1", key::Del}, {"kf1", key::F1},     {"kbs", key::Backspace},
                      {"kEND5", key::CtrlEnd}};
  int tried = 0;
  for (const Cap& c : caps) {
    const char* s = tigetstr(c.name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    SCOPED_TRACE(c.name);
    ++tried;
    EXPECT_EQ(keysFor(s), std::vector<KeyCode>{c.key});
  }
  EXPECT_GE(tried, 10);
}

TEST_P(RealKeys, EscAloneIsAnsweredAndEndsNoSequence) {
  pty.type("\033");
  EXPECT_EQ(term->readKey(2000), key::Esc);
  EXPECT_EQ(term->readKey(100), std::nullopt);
  // Esc, and after it keys that could have continued a sequence.
  pty.type("\033");
  EXPECT_EQ(term->readKey(2000), key::Esc);
  pty.type("[A");
  EXPECT_EQ(term->readKey(2000), '[');
  EXPECT_EQ(term->readKey(2000), 'A');
  // Esc pressed twice.
  pty.type("\033\033");
  EXPECT_EQ(term->readKey(2000), key::Esc);
  EXPECT_EQ(term->readKey(2000), key::Esc);
}

TEST_P(RealKeys, KeyWaitingCountsOnlyKeysTheProgramGets) {
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_EQ(term->readKey(0), std::nullopt);
  pty.type("\033[99~");
  EXPECT_EQ(term->readKey(200), std::nullopt);
  EXPECT_FALSE(term->keyWaiting());
  pty.type("x");
  bool waiting = false;
  for (int i = 0; i < 100 && !waiting; ++i) {
    waiting = term->keyWaiting();
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(term->keyWaiting());  // asking again does not use it up
  EXPECT_EQ(term->readKey(0), 'x');
  EXPECT_FALSE(term->keyWaiting());
}

TEST_P(RealKeys, PastedBurstArrivesWhole) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  pty.type(text);
  std::string got;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto k = term->readKey(2000);
    if (!k) break;
    got.push_back(static_cast<char>(*k));
  }
  EXPECT_EQ(got, text);
}

// Where the locale is not UTF-8, a byte above 127 is the Latin-1 character
// it stands for, and the keys behind it arrive too.
TEST(RealKeysNotUtf8, BytesAboveAsciiAreLatin1) {
  PtyTerminal pty;
  TerminalOptions o;
  o.inFd = o.outFd = pty.slave();
  o.termName = "xterm";
  o.utf8 = false;
  std::string error;
  auto term = NcursesTerminal::open(o, &error);
  ASSERT_TRUE(term) << error;
  pty.output();
  pty.type("caf\xe9 \xfc\x80x\xc3\xa9\r");
  const std::vector<KeyCode> want = {'c', 'a', 'f', 0x82, ' ', 0x81, 'x', key::Enter};
  std::vector<KeyCode> got;
  while (auto k = term->readKey(500)) got.push_back(*k);
  EXPECT_EQ(got, want);
}

TEST_P(RealKeys, LockStateUnknownOffTheConsole) { EXPECT_FALSE(term->lockState().known); }

INSTANTIATE_TEST_SUITE_P(Terminals, RealKeys,
                         testing::Values("xterm", "xterm-256color", "linux", "putty", "rxvt", "screen", "tmux"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
