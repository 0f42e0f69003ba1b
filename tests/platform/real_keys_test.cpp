// The real terminal backend on a pty decoding what terminals send (the
// decoder alone is tested in key_decoder_test.cpp).

#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "platform/terminal/ncurses_terminal.h"
#include "platform/terminal/text_key.h"
#include "pty_terminal.h"
#include "wait_until.h"

namespace {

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
    opening = pty.output();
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
  std::string opening;  // what the backend wrote to the terminal as it opened
};

struct SequenceCase {
  const char* bytes;
  std::vector<KeyCode> keys;
  const char* exceptTerm = nullptr;  // an entry that gives these bytes to another key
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
    {"\033OA", {key::Up}, "rxvt"},
    {"\033[B", {key::Down}},
    {"\033OB", {key::Down}, "rxvt"},
    {"\033[C", {key::Right}},
    {"\033OC", {key::Right}, "rxvt"},
    {"\033[D", {key::Left}},
    {"\033OD", {key::Left}, "rxvt"},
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
    // Characters that code page 437 lacks come as their nearest form: a
    // letter, several at once as one key, or nothing that comes near.
    {"\xc5\x81", {'L'}},                   // Ł
    {"\xe2\x80\x94", {'-'}},               // em dash
    {"\xe2\x82\xac", {textKey("EUR")}},    // €
    {"\xe6\xbc\xa2", {key::NoCharacter}},  // a CJK character
    {"e\xcc\x81", {'e'}},                  // a combining acute after its letter
    {"\xc2\x85x", {'x'}},                  // a C1 control code: no character
    // A byte that starts no UTF-8 character is dropped alone, not with the
    // keys behind it.
    {"\x80xyz", {'x', 'y', 'z'}},
    {"\xc3"
     "a\r",
     {'a', key::Enter}},
    {"\xff"
     "q\xc3\xa9",
     {'q', 0x82}},
    {"\xe2\x94\033[A", {key::Up}},
    // Sequences that no key of ours sends are dropped whole.
    {"\033[99~", {}},
    {"\033[1;2E", {}},      // Shift with the keypad's 5
    {"\033[?1;2c", {}},     // a terminal's answer to a query
    {"\033[M !!x", {'x'}},  // an X10 mouse report
    {"\033[200~ab\033[201~", {'a', 'b'}},
    {"\033!", {}},  // Alt with a character that has no PC code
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

// Keys with modifiers as xterm, tmux, VTE, rxvt and the Linux console send
// them, whatever the terminal type says: the common forms are read everywhere.
const SequenceCase kModifiedKeys[] = {
    // F1 to F12.
    {"\033OP\033OQ\033OR\033OS", {0x803B, 0x803C, 0x803D, 0x803E}},
    {"\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~\033[23~\033[24~",
     {0x803F, 0x8040, 0x8041, 0x8042, 0x8043, 0x8044, 0x8085, 0x8086}},
    {"\033[[A\033[[B\033[[C\033[[D\033[[E", {0x803B, 0x803C, 0x803D, 0x803E, 0x803F}},  // Linux console
    {"\033[11~\033[12~\033[13~\033[14~", {0x803B, 0x803C, 0x803D, 0x803E}},             // rxvt, PuTTY
    // Shift, Ctrl, Alt with function keys; Ctrl wins over Shift, Alt over both.
    {"\033[1;2P\033[1;2S\033[15;2~\033[21;2~\033[23;2~\033[24;2~", {0x8054, 0x8057, 0x8058, 0x805D, 0x8087, 0x8088}},
    {"\033[1;5P\033[1;5Q\033[18;5~\033[21;5~\033[23;5~\033[24;5~", {0x805E, 0x805F, 0x8064, 0x8067, 0x8089, 0x808A}},
    {"\033[1;3P\033[1;3R\033[17;3~\033[21;3~\033[23;3~\033[24;3~", {0x8068, 0x806A, 0x806D, 0x8071, 0x808B, 0x808C}},
    {"\033[1;6P\033[1;7P\033[1;8P\033[1;4S", {0x805E, 0x8068, 0x8068, 0x806B}},
    {"\033[1;9P\033[1;11A", {0x8068, 0x8098}},              // Meta counts as Alt
    {"\033O2P\033O5Q\033O1;3R", {0x8054, 0x805F, 0x806A}},  // SS3 with the modifier (old xterm, VTE)
    // Ctrl and Alt with cursor and editing keys; Shift leaves them as they are.
    {"\033[1;5A\033[1;5B\033[1;5D\033[1;5C\033[1;5H\033[1;5F", {0x808D, 0x8091, 0x8073, 0x8074, 0x8077, 0x8075}},
    {"\033[5;5~\033[6;5~\033[2;5~\033[3;5~", {0x8084, 0x8076, 0x8092, 0x8093}},
    {"\033[1;3H\033[1;3A\033[5;3~\033[1;3D\033[1;3C", {0x8097, 0x8098, 0x8099, 0x809B, 0x809D}},
    {"\033[1;3F\033[1;3B\033[6;3~\033[2;3~\033[3;3~", {0x809F, 0x80A0, 0x80A1, 0x80A2, 0x80A3}},
    {"\033[1;2A\033[1;2D\033[3;2~\033[1;2H", {key::Up, key::Left, key::Del, key::Home}},
    // rxvt: $ Shift, ^ Ctrl, @ Ctrl+Shift; lower-case letters for Shift and Ctrl arrows.
    {"\033[11^\033[24$\033[23^\033[7^\033[8^\033[2^\033[5@", {0x805E, 0x8088, 0x8089, 0x8077, 0x8075, 0x8092, 0x8084}},
    {"\033[3$\033[7$\033[a\033[c", {key::Del, key::Home, key::Up, key::Right}},
    {"\033Oa\033Ob\033Oc\033Od", {0x808D, 0x8091, 0x8074, 0x8073}},
    // Shift-Tab, and Alt with letters and digits (Esc, then the key).
    {"\033[Z", {key::ShiftTab}},
    {"\033q\033p\033a\033l\033z\033m", {0x8010, 0x8019, 0x801E, 0x8026, 0x802C, 0x8032}},
    {"\033x\033X", {key::AltX, key::AltX}},
    {"\0331\0339\0330\033-\033=", {0x8078, 0x8080, 0x8081, 0x8082, 0x8083}},
    // Keys with their character code (CSI u, xterm's modifyOtherKeys).
    {"\033[120;3u\033[27;3;49~\033[9;2u\033[97u", {key::AltX, 0x8078, key::ShiftTab, 'a'}},
    // A key with modifiers that the PC has no code for is dropped whole.
    {"\033[1;2Zq", {key::ShiftTab, 'q'}},
    {"\033[1;17P\033[1;3E", {}},
};

TEST_P(RealKeys, ModifiedKeysArriveAsPcCodes) {
  for (const SequenceCase& c : kModifiedKeys) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(keysFor(c.bytes), c.keys);
  }
}

// Function keys past F12 as each entry numbers them: rxvt and PuTTY count
// Shift-F3 as F13 (their Shift-F1 and F2 are F11 and F12); xterm, those that
// follow it and the Linux console count by twelve.
TEST_P(RealKeys, FunctionKeysPastF12AsTheEntryNumbersThem) {
  const bool vt220 = std::string(GetParam()).starts_with("rxvt") || std::string(GetParam()) == "putty";
  struct Cap {
    const char* name;
    KeyCode xtermStyle;
    KeyCode vt220Style;
  };
  const Cap caps[] = {
      {"kf13", 0x8054, 0x8056}, {"kf20", 0x805B, 0x805D}, {"kf21", 0x805C, 0x8087}, {"kf22", 0x805D, 0x8088},
      {"kf23", 0x8087, 0x805E}, {"kf25", 0x805E, 0x8060}, {"kf34", 0x8067, 0x808A}, {"kf49", 0x8068, 0},
      {"kf60", 0x808C, 0},      {"kf61", 0x8068, 0},
  };
  for (const Cap& c : caps) {
    const char* s = tigetstr(c.name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    SCOPED_TRACE(c.name);
    const KeyCode want = vt220 ? c.vt220Style : c.xtermStyle;
    EXPECT_EQ(keysFor(s), want == 0 ? std::vector<KeyCode>{} : std::vector<KeyCode>{want});
  }
}

TEST_P(RealKeys, SequencesThatRealTerminalsSend) {
  for (const SequenceCase& c : kSequences) {
    if (c.exceptTerm != nullptr && std::string(GetParam()) == c.exceptTerm) continue;
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(keysFor(c.bytes), c.keys);
  }
}

TEST_P(RealKeys, KeysAsTheTerminfoEntrySpellsThem) {
  struct Cap {
    const char* name;
    KeyCode key;
  };
  const Cap caps[] = {{"kcuu1", key::Up},      {"kcud1", key::Down}, {"kcub1", key::Left},    {"kcuf1", key::Right},
                      {"khome", key::Home},    {"kend", key::End},   {"kpp", key::PgUp},      {"knp", key::PgDn},
                      {"kich1", key::Ins},     {"kdch1", key::Del},  {"kf1", key::F1},        {"kbs", key::Backspace},
                      {"kEND5", key::CtrlEnd}, {"kf2", key::F2},     {"kf5", key::F5},        {"kf10", key::F10},
                      {"kf11", key::F11},      {"kf12", key::F12},   {"kcbt", key::ShiftTab}, {"kUP5", 0x808D},
                      {"kDN5", 0x8091},        {"kLFT5", 0x8073},    {"kRIT5", 0x8074},       {"kHOM5", 0x8077},
                      {"kPRV5", 0x8084},       {"kNXT5", 0x8076},    {"kDC5", 0x8093},        {"kIC5", 0x8092},
                      {"kLFT3", 0x809B},       {"kRIT3", 0x809D},    {"kHOM3", 0x8097},       {"kEND3", 0x809F},
                      {"kDC3", 0x80A3},        {"kLFT", key::Left},  {"kDC", key::Del},       {"kUP6", 0x808D},
                      {"kLFT6", 0x8073}};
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

// The cursor keys are switched to the strings the entry lists, but the
// numeric keypad stays in numeric mode: its keys then type digits with Num
// Lock on and act as cursor keys with it off, as on a PC. In application mode
// keypad 3 would arrive as ESC O s, the entry's lower right keypad key (PgDn).
TEST_P(RealKeys, CursorKeysInApplicationModeTheKeypadNumeric) {
  const char* smkx = tigetstr("smkx");
  if (smkx != nullptr && smkx != reinterpret_cast<char*>(-1) &&
      std::string(smkx).find("\033[?1h") != std::string::npos) {
    EXPECT_NE(opening.find("\033[?1h"), std::string::npos);
  }
  EXPECT_EQ(opening.find("\033="), std::string::npos);
  EXPECT_EQ(keysFor("3.-"), (std::vector<KeyCode>{'3', '.', '-'}));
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
  // Alt-O alone, and Esc then O typed apart.
  pty.type("\033O");
  EXPECT_EQ(term->readKey(2000), 0x8018);
  pty.type("\033");
  EXPECT_EQ(term->readKey(2000), key::Esc);
  pty.type("O");
  EXPECT_EQ(term->readKey(2000), 'O');
}

TEST_P(RealKeys, KeyWaitingCountsOnlyKeysTheProgramGets) {
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_EQ(term->readKey(0), std::nullopt);
  pty.type("\033[99~");
  EXPECT_EQ(term->readKey(200), std::nullopt);
  EXPECT_FALSE(term->keyWaiting());
  pty.type("x");
  EXPECT_TRUE(waitUntil([&] { return term->keyWaiting(); }, std::chrono::seconds(1)));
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
  // UTF-8's é is Ã and ©, which code page 437 lacks: their nearest forms.
  const std::vector<KeyCode> want = {'c', 'a', 'f', 0x82, ' ', 0x81, 'x', 'A', textKey("(C)"), key::Enter};
  std::vector<KeyCode> got;
  while (auto k = term->readKey(500)) got.push_back(*k);
  EXPECT_EQ(got, want);
}

// ESCDELAY (milliseconds) sets how long a lone Esc waits for the rest of a
// sequence.
TEST(RealKeysEscDelay, EnvironmentSetsTheDelay) {
  PtyTerminal pty;
  TerminalOptions o;
  o.inFd = o.outFd = pty.slave();
  o.termName = "xterm";
  o.utf8 = true;
  const EnvGuard delay("ESCDELAY", "600");
  std::string error;
  auto term = NcursesTerminal::open(o, &error);
  ASSERT_TRUE(term) << error;
  pty.output();
  pty.type("\033");
  EXPECT_EQ(term->readKey(150), std::nullopt);  // still within the delay
  EXPECT_EQ(term->readKey(3000), key::Esc);
  // Within the delay the rest of a sequence still makes one key.
  pty.type("\033");
  EXPECT_EQ(term->readKey(150), std::nullopt);
  pty.type("[B");
  EXPECT_EQ(term->readKey(3000), key::Down);
}

TEST_P(RealKeys, LockStateUnknownOffTheConsole) { EXPECT_FALSE(term->lockState().known); }

INSTANTIATE_TEST_SUITE_P(Terminals, RealKeys,
                         testing::Values("xterm", "xterm-256color", "linux", "putty", "rxvt", "rxvt-unicode", "screen",
                                         "tmux", "vte-256color"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
