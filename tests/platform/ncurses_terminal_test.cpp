#include "platform/terminal/ncurses_terminal.h"
#include "env_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "pty_terminal.h"

namespace {

constexpr const char* kLeaveAlternateScreen = "\033[?1049l";

ScreenImage imageWith(int row, int col, const std::string& text) {
  ScreenImage img;
  for (std::size_t i = 0; i < text.size(); ++i)
    img.at(row, col + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(text[i]), 0x07};
  // A visible cursor would have to be moved to its place after drawing, and those bytes would
  // upset the exact comparisons.
  img.cursorVisible = false;
  return img;
}

bool cooked(int fd) {
  // Zeroed first, so if tcgetattr fails the flags are clear and the answer is false.
  termios t{};
  tcgetattr(fd, &t);
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

class RealTerminal : public testing::Test {
 protected:
  // The locale decides how ncurses encodes characters; the block glyph is expected as UTF-8.
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
  // A failed ASSERT leaves only this function and not the test that called it. The last step
  // throws away the start-up output, so that tests see only their own.
  void open(int rows = 25, int cols = 80) {
    pty = std::make_unique<PtyTerminal>(rows, cols);
    TerminalOptions o;
    o.inFd = o.outFd = pty->slave();
    o.termName = "xterm-256color";
    std::string error;
    term = NcursesTerminal::open(o, &error);
    ASSERT_TRUE(term) << error;
    pty->output();
  }
  // The pty is declared first and so destroyed last: the terminal still has a device to restore
  // when it goes.
  std::unique_ptr<PtyTerminal> pty;
  std::unique_ptr<NcursesTerminal> term;
};

TEST_F(RealTerminal, DrawsOnlyWhatChanged) {
  open();
  ScreenImage img = imageWith(23, 10, "O R D E R");
  img.at(4, 0) = Cell{0xDB, 0x07};
  term->present(img);
  const std::string first = pty->output();
  EXPECT_NE(first.find("O R D E R"), std::string::npos);
  EXPECT_NE(first.find("\u2588"), std::string::npos);
  term->present(img);
  // Presenting an unchanged image must send nothing at all.
  EXPECT_EQ(pty->output(), "");
  img.at(23, 10) = Cell{'X', 0x07};
  term->present(img);
  // The nine characters fill columns 10 to 18 and leave the cursor at 19. Going back nine columns
  // reaches 10, where the X belongs.
  EXPECT_EQ(pty->output(), "\033[9DX");  // back from the end of the text
}

TEST_F(RealTerminal, TooSmallShowsAMessageUntilEnlarged) {
  open(20, 70);
  EXPECT_TRUE(term->tooSmall());
  const ScreenImage img = imageWith(1, 2, "Info");
  term->present(img);
  const std::string shown = pty->output();
  EXPECT_NE(shown.find("Please enlarge the terminal to 80x24 (it is 70x20)"), std::string::npos);
  EXPECT_EQ(shown.find("Info"), std::string::npos);
  // Keys typed while the screen cannot be seen are dropped.
  pty->type("a");
  EXPECT_EQ(term->readKey(100), std::nullopt);

  pty->resize(30, 100);
  // When raise returns, a handler for the signal has already run, so the next call on the terminal
  // can act on the new size.
  raise(SIGWINCH);
  pty->type("b");
  // Only "b" arrives; the "a" typed while the message was up must not turn up late.
  EXPECT_EQ(term->readKey(1000), 'b');  // the redraw happens while waiting
  EXPECT_FALSE(term->tooSmall());
  const std::string redrawn = pty->output();
  EXPECT_NE(redrawn.find("\033[H\033[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("Info"), std::string::npos);

  // Shrunk again: the message, and back to it when the size returns.
  pty->resize(23, 80);
  raise(SIGWINCH);
  term->present(img);
  EXPECT_NE(pty->output().find("Please enlarge the terminal to 80x24 (it is 80x23)"), std::string::npos);

  // Narrower than the message: it is wrapped at word boundaries.
  pty->resize(10, 20);
  raise(SIGWINCH);
  term->present(img);
  const std::string narrow = pty->output();
  // Twenty columns hold "Please enlarge the" (18), but not with "terminal" added (27). The second
  // line has 17 and would need 21 with "(it".
  EXPECT_NE(narrow.find("\033[1;1HPlease enlarge the"), std::string::npos) << testing::PrintToString(narrow);
  EXPECT_NE(narrow.find("\033[2;1Hterminal to 80x24"), std::string::npos);
  EXPECT_NE(narrow.find("\033[3;1H(it is 20x10)"), std::string::npos);
}

// Where each screen row lands on terminals of other sizes.
TEST_F(RealTerminal, TwentyFourRowsDropRowZeroAndKeepTheIndicatorsOnTheBottomRow) {
  // With row 0 dropped, screen row n is on terminal line n when lines count from 1. The T of row
  // 23 is therefore expected at "23;1".
  open(24, 80);
  EXPECT_FALSE(term->tooSmall());
  ScreenImage img = imageWith(1, 2, "Info");
  // The text stands in columns 50 to 63 of row 0, which has no line of its own here. It moves to
  // the right end of the bottom line. The prompt ends at column 55, so ten columns are skipped to
  // reach 66.
  const std::string indicators = "Ins    NumCaps";
  for (std::size_t i = 0; i < 14; ++i)
    img.at(0, 50 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(indicators[i]), 7};
  const std::string prompt = "Press [F1] for list of selections";
  for (std::size_t i = 0; i < prompt.size(); ++i)
    img.at(24, 23 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(prompt[i]), 7};
  img.at(23, 0) = Cell{'T', 7};
  term->present(img);
  const std::string out = pty->output();
  EXPECT_NE(out.find("\033[H\033[2J  Info"), std::string::npos) << testing::PrintToString(out);  // row 1 on top
  EXPECT_NE(out.find("\033[23;1HT"), std::string::npos);                                         // row 23 one up
  // The indicators at columns 66 to 79 of the bottom row, after the prompt.
  EXPECT_NE(out.find("\033[24;24HPress [F1] for list of selections\033[10CIns\033[4CNumCaps"), std::string::npos);
  // The cursor on screen row 5 is on the terminal's row 4.
  img.cursorVisible = true;
  img.cursorRow = 5;
  img.cursorCol = 7;
  term->present(img);
  // Escape sequences count from 1, so the terminal's row 4 and column 7 are written as 5 and 8.
  EXPECT_NE(pty->output().find("\033[5;8H"), std::string::npos);
}

TEST_F(RealTerminal, LargerTerminalsShowTheScreenCentred) {
  open(40, 120);
  ScreenImage img = imageWith(0, 0, "A");
  img.at(24, 79) = Cell{'Z', 7};
  term->present(img);
  const std::string out = pty->output();
  EXPECT_NE(out.find("\033[8;21HA"), std::string::npos) << testing::PrintToString(out);  // (40-25)/2, (120-80)/2
  // The offsets are 7 rows and 20 columns, so the last cell is at 24 + 7 + 1 = 32 and 79 + 20 + 1
  // = 100.
  EXPECT_NE(out.find("\033[32;100HZ"), std::string::npos);
  // After a resize to 80x25 it is drawn at the top left again.
  pty->resize(25, 80);
  raise(SIGWINCH);
  term->present(img);
  const std::string again = pty->output();
  EXPECT_NE(again.find("\033[H\033[2J"), std::string::npos);
  EXPECT_NE(again.find('A'), std::string::npos);
  EXPECT_NE(again.find("\033[25;80HZ"), std::string::npos) << testing::PrintToString(again);
}

// NO_COLOR: no colours of ours; the enhanced attribute is reverse video.
TEST(RealTerminalNoColour, EnhancedIsReverseVideo) {
  PtyTerminal pty;
  TerminalOptions o;
  o.inFd = o.outFd = pty.slave();
  o.termName = "xterm-256color";
  const EnvGuard noColour("NO_COLOR", "1");
  std::string error;
  auto term = NcursesTerminal::open(o, &error);
  ASSERT_TRUE(term) << error;
  pty.output();
  ScreenImage img = imageWith(1, 2, "Info");
  for (int c = 2; c < 6; ++c) img.at(1, c).attr = 0x70;
  img.at(1, 10) = Cell{'x', 0x07};
  term->present(img);
  const std::string out = pty.output();
  // No SGR colour parameter (30-49, 90-107) at all.
  const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sgr); it != std::sregex_iterator(); ++it) {
    std::stringstream params((*it)[1].str());
    for (std::string p; std::getline(params, p, ';');) {
      const int n = p.empty() ? 0 : std::stoi(p);
      EXPECT_FALSE((n >= 30 && n <= 49) || (n >= 90 && n <= 107)) << testing::PrintToString(out);
    }
  }
  EXPECT_NE(out.find("\033[7mInfo"), std::string::npos);
}

TEST_F(RealTerminal, GivesTheTerminalBackOnce) {
  open();
  EXPECT_FALSE(cooked(pty->slave()));
  term->present(imageWith(0, 0, "x"));
  pty->output();
  term->bell();
  EXPECT_EQ(pty->output(), "\a");
  term.reset();
  const std::string out = pty->output();
  EXPECT_NE(out.find(kLeaveAlternateScreen), std::string::npos);
  EXPECT_NE(out.find("\033[?25h"), std::string::npos);  // cursor visible
  EXPECT_NE(out.find("\033[?7h"), std::string::npos);   // automatic margins back
  EXPECT_TRUE(cooked(pty->slave()));
  // The terminal was already restored when the object was destroyed, so a second request must send
  // nothing.
  restoreTerminal();
  EXPECT_EQ(pty->output(), "");
}

TEST_F(RealTerminal, LeavingFullScreenKeepsTheLastLinesReadable) {
  open();
  ScreenImage img = imageWith(1, 0, "Fatal runtime error: ");
  const std::string row2 = "Access denied.";
  const std::string row3 = "Clearing Com Port: COM Port Not Initialized";
  for (std::size_t i = 0; i < row2.size(); ++i)
    img.at(2, static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(row2[i]), 7};
  for (std::size_t i = 0; i < row3.size(); ++i)
    img.at(3, static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(row3[i]), 7};
  term->present(img);
  pty->output();
  term->leaveFullScreen(img);
  const std::string out = pty->output();
  const std::size_t left = out.find(kLeaveAlternateScreen);
  ASSERT_NE(left, std::string::npos);
  // The search starts at the leave sequence and steps back one from the first line feed to include
  // its carriage return. The comparison runs to the end of the output, so blank rows after the
  // last text would fail it. The space after "error:" is trimmed.
  EXPECT_EQ(out.substr(out.find('\n', left) - 1),
            "\r\nFatal runtime error:\r\nAccess denied.\r\nClearing Com Port: COM Port Not Initialized\r\n");
  EXPECT_TRUE(cooked(pty->slave()));
  term.reset();
  EXPECT_EQ(pty->output(), "");  // already given back
}

// Without an alternate screen (the Linux console) the last lines stay where
// they were drawn, and the prompt must come right below them: on a centred
// screen that is lower down, on 24 rows one row up.
TEST(RealTerminalNoAlternateScreen, ThePromptComesBelowTheLinesWhereTheyStand) {
  struct Case {
    int rows, cols;
    const char* promptAfterLeaving;  // below screen row 3
    const char* promptAfterSignal;   // below the whole screen
  } cases[] = {
      {25, 80, "\033[4;1H\r\n", "\033[25;1H\r\n"},
      {24, 80, "\033[3;1H\r\n", "\033[24;1H\r\n"},
      {40, 120, "\033[11;1H\r\n", "\033[32;1H\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    ScreenImage img = imageWith(1, 0, "Fatal runtime error: ");
    img.at(3, 0) = Cell{'C', 7};
    for (bool leaving : {true, false}) {
      PtyTerminal pty(c.rows, c.cols);
      TerminalOptions o;
      o.inFd = o.outFd = pty.slave();
      o.termName = "linux";
      std::string error;
      auto term = NcursesTerminal::open(o, &error);
      ASSERT_TRUE(term) << error;
      term->present(img);
      pty.output();
      // Without this call the terminal does not know which lines matter, so the prompt goes below
      // the whole screen.
      if (leaving) term->leaveFullScreen(img);
      term.reset();
      const std::string out = pty.output();
      const std::string expected = leaving ? c.promptAfterLeaving : c.promptAfterSignal;
      ASSERT_GE(out.size(), expected.size()) << testing::PrintToString(out);
      // Only the end is compared, because the sequences that restore the terminal come before it.
      EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << testing::PrintToString(out);
      EXPECT_TRUE(cooked(pty.slave()));
    }
  }
}

TEST(RealTerminalOpen, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalOptions o;
  o.inFd = fds[0];
  o.outFd = fds[1];
  std::string error;
  EXPECT_EQ(NcursesTerminal::open(o, &error), nullptr);
  EXPECT_NE(error.find("terminal"), std::string::npos);
  close(fds[0]);
  close(fds[1]);

  PtyTerminal pty;
  // Now the descriptors are good and only the terminal type is wrong, so the message must name the
  // type.
  o.inFd = o.outFd = pty.slave();
  o.termName = "no-such-terminal-type";
  EXPECT_EQ(NcursesTerminal::open(o, &error), nullptr);
  EXPECT_NE(error.find("no-such-terminal-type"), std::string::npos);
}

// The program's own terminal, in a child whose stdin and stdout are a pty:
// every way out gives the terminal back.
struct WayOut {
  const char* name;
  int signal;  // 0: the child calls exit()
};

class RealTerminalWayOut : public testing::TestWithParam<WayOut> {};

TEST_P(RealTerminalWayOut, RestoresTheTerminal) {
  PtyTerminal pty;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    dup2(pty.slave(), 0);
    dup2(pty.slave(), 1);
    const EnvGuard termName("TERM", "xterm-256color");
    Terminal* t = openRealTerminal();
    if (t == nullptr) _exit(99);
    t->present(imageWith(0, 0, "running"));
    (void)!write(ready[1], "r", 1);
    if (GetParam().signal == 0) std::exit(0);
    for (;;) t->readKey(-1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  if (GetParam().signal != 0) {
    EXPECT_FALSE(cooked(pty.slave()));
    kill(child, GetParam().signal);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (GetParam().signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const std::string out = pty.output();
  const std::size_t drawn = out.find("running");
  ASSERT_NE(drawn, std::string::npos);
  EXPECT_NE(out.find(kLeaveAlternateScreen, drawn), std::string::npos);
  EXPECT_TRUE(cooked(pty.slave()));
  close(ready[0]);
  close(ready[1]);
}

INSTANTIATE_TEST_SUITE_P(Ways, RealTerminalWayOut,
                         testing::Values(WayOut{"exit", 0}, WayOut{"SIGTERM", SIGTERM}, WayOut{"SIGHUP", SIGHUP},
                                         WayOut{"SIGINT", SIGINT}),
                         [](const testing::TestParamInfo<WayOut>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

TEST(RealTerminalStop, StopGivesTheTerminalBackAndContinueRedraws) {
  PtyTerminal pty;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own in this session: a stop signal to an orphaned
    // group (as after setsid) would be discarded.
    setpgid(0, 0);
    dup2(pty.slave(), 0);
    dup2(pty.slave(), 1);
    const EnvGuard termName("TERM", "xterm-256color");
    Terminal* t = openRealTerminal();
    if (t == nullptr) _exit(99);
    t->present(imageWith(0, 0, "running"));
    (void)!write(ready[1], "r", 1);
    for (;;) {
      if (t->readKey(-1) == 'q') std::exit(0);
    }
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  pty.output();
  kill(child, SIGTSTP);
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 200 && got == 0; ++i) {
    got = waitpid(child, &status, WNOHANG | WUNTRACED);
    if (got == 0) usleep(10000);
  }
  if (got != child || !WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program did not stop";
  }
  EXPECT_NE(pty.output().find(kLeaveAlternateScreen), std::string::npos);
  EXPECT_TRUE(cooked(pty.slave()));

  kill(child, SIGCONT);
  const std::string back = pty.output(200);
  EXPECT_NE(back.find("\033[?1049h"), std::string::npos);
  EXPECT_NE(back.find("running"), std::string::npos);  // drawn again in full
  EXPECT_FALSE(cooked(pty.slave()));
  pty.type("q");
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (kill(child, 0) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
