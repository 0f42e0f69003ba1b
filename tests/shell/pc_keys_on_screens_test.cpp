// What the screens do with the keys a PC keyboard has beyond the ones they
// name: function keys, Alt with a letter, Shift-Tab and modified cursor keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "../transmit/transmit_test_support.h"
#include "env_guard.h"
#include "order/order_record.h"
#include "popups/critical_error_dialog.h"
#include "program_state.h"
#include "screen_fixture.h"
#include "serial/com_driver.h"
#include "shell/abort_report.h"
#include "shell/fatal_error_handler.h"
#include "shell/menu_bar.h"
#include "shell/process_exit.h"
#include "shell/program.h"
#include "temp_work_dir.h"

namespace fs = std::filesystem;

namespace {

struct ProcessEnded {
  int code;
};

[[noreturn]] void throwOnExit(int code) { throw ProcessEnded{code}; }

constexpr KeyCode kCtrlLeft = 0x8073;
constexpr KeyCode kShiftF1 = 0x8054;

class PcKeysTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    setProcessExit(throwOnExit);
    work.emplace("neb-pckeys");
    fresh();
  }
  // The program started afresh on an empty order.
  void fresh() {
    term.keys.clear();
    term.bells = 0;
    resetProgramState();
    fs::remove("neb20.cnf");
    startProgram();
  }
  void TearDown() override {
    work.reset();
    setProcessExit(nullptr);
    ScreenTest::TearDown();
  }
  // Runs the menu loop on the keys typed; the exit code, or -1 when the keys
  // ran out with the program still running.
  int run() {
    try {
      runMenuLoop();
    } catch (const ProcessEnded& e) {
      return e.code;
    } catch (const KeysExhausted&) {}
    return -1;
  }
  bool onScreen(const std::string& text) {
    for (int r = 0; r < kScreenRows; ++r)
      if (row(r).find(text) != std::string::npos) return true;
    return false;
  }
  std::optional<TempWorkDir> work;
};

// Sold To closed empty shows the name alert (with its bell); any of these
// keys closes it and is not seen by the form beneath, which is still open.
TEST_F(PcKeysTest, AlertClosesOnFunctionAndAltKeys) {
  const KeyCode closing[] = {key::F2, key::AltX, key::F12, kShiftF1, key::ShiftTab, kCtrlLeft};
  for (KeyCode k : closing) {
    SCOPED_TRACE(k);
    fresh();
    term.type({key::Home, key::Right, key::Right, key::Enter, key::PgDn, k});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(term.bells, 1);
    EXPECT_FALSE(onScreen("Name field is incorrect"));
    EXPECT_TRUE(onScreen("Name:"));
    EXPECT_EQ(regionDepth(), 1);  // the form's own region only
  }
}

// The Exit box ends on F5 with the highlighted choice: on "Do Not Exit" back
// to the bar, on "Exit Program" the program saves and ends with 0.
TEST_F(PcKeysTest, F5EndsTheExitBoxWithTheHighlightedChoice) {
  term.type({key::End, key::Enter, key::F5});
  EXPECT_EQ(run(), -1);
  EXPECT_FALSE(onScreen("Do Not Exit"));
  EXPECT_EQ(menuChoice, 8);
  EXPECT_FALSE(fs::exists("neb20.cnf"));
  term.type({key::Enter, key::Down, key::F5});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(fs::exists("neb20.cnf"));
}

// Alt-X in the COM port list ends it and the field gets nothing; Enter on the
// same entry gives it 2.
TEST_F(PcKeysTest, AltXEndsAChoiceListAndTheFieldGetsNothing) {
  struct Case {
    KeyCode ending;
    std::int16_t port;
  };
  for (const Case c : {Case{key::AltX, 1}, Case{key::Enter, 2}}) {
    SCOPED_TRACE(c.ending);
    fresh();
    term.type({key::Home, key::Right, key::Enter, key::F1, key::Down, c.ending});
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(onScreen("2: Port #2"));
    EXPECT_TRUE(onScreen("COM Port #:"));
    fresh();
    term.type({key::Home, key::Right, key::Enter, key::F1, key::Down, c.ending, key::PgDn});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(order.setup.comPort, c.port);
  }
}

// The menu bar and the information pages take none of the new keys.
TEST_F(PcKeysTest, MenuBarAndInfoPagesIgnoreTheNewKeys) {
  term.type({key::Right, key::Right, key::F2, key::AltX, key::ShiftTab, kCtrlLeft, 0x8068});
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(menuChoice, 3);  // highlighted, never performed
  EXPECT_EQ(row(2, 0, 30), "Enter Buyer's Name and Address");
  EXPECT_FALSE(onScreen("Name:"));
  term.type({key::Home, key::Enter, key::F2, key::AltX, key::F12});
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(onScreen("The Idea Behind NEB"));
}

// Every image the program presents, looked at: on a 24-row terminal the
// indicators of row 0 go to columns 66 to 79 of screen row 24, so nothing
// else may ever be drawn there; and which of the walk's screens were shown.
struct BottomRowWatch {
  void look(const ScreenImage& image) {
    for (int c = 66; c < 80; ++c) {
      if (image.at(24, c).ch != ' ') {
        std::string r;
        for (int i = 0; i < 80; ++i) r.push_back(static_cast<char>(image.at(24, i).ch));
        clashes.insert(r);
      }
    }
    for (const char* marker : kMarkers) {
      for (int r = 0; r < kScreenRows; ++r) {
        std::string text;
        for (int i = 0; i < 80; ++i) text.push_back(static_cast<char>(image.at(r, i).ch));
        if (text.find(marker) != std::string::npos) seen.insert(marker);
      }
    }
  }

  static constexpr const char* kMarkers[] = {"The Idea Behind NEB",
                                             "Credits",
                                             "COM Port #:",
                                             "2: Port #2",
                                             "2: 1200",
                                             "2: Pulse",
                                             "Press [F1] for list of selections",
                                             "Name field is incorrect",
                                             "Phone:",
                                             "1: United Parcel Service",
                                             "2: Visa",
                                             "Card #:",
                                             "ISBN Number",
                                             "Do Not Transmit Order",
                                             "Initialize Com Port",
                                             "Invalid Port Number",
                                             "Do Not Exit",
                                             "Write Error",
                                             "Retry",
                                             "Fatal runtime error"};
  std::set<std::string> clashes;
  std::set<std::string> seen;
};

TEST(BottomRowIndicatorPlace, NoScreenDrawsThere) {
  FakeTerminal term;
  term.locks = LockState{true, true, true};  // the indicators on show
  BottomRowWatch watch;
  term.onPresent = [&watch](const ScreenImage& image) { watch.look(image); };
  VirtualClock clock;
  setTerminal(&term);
  setClock(&clock);
  resetProgramState();
  setProcessExit(throwOnExit);
  const TempWorkDir work("neb-bottom-row");
  const EnvGuard com1("NEB_COM1", (work.path() / "no-such-port").string());
  startProgram();
  auto item = [&](int n) {
    term.keys.push_back(key::Home);
    for (int i = 1; i < n; ++i) term.keys.push_back(key::Right);
    term.keys.push_back(key::Enter);
  };
  auto typeKeys = [&](std::initializer_list<KeyCode> ks) { term.keys.insert(term.keys.end(), ks); };
  // Every information page; Insert on to show the indicators on the way.
  item(1);
  for (int i = 0; i < 10; ++i) typeKeys({key::PgDn});
  // Setup with each list.
  item(2);
  typeKeys({key::Ins, key::F1, key::Down, key::Enter, key::Enter, key::F1, key::Down, key::Esc, key::Enter, key::Enter,
            key::F1, key::Down, key::Esc, key::Esc});
  // Sold To and Ship To closed empty: their alerts; Spec Instr with both lists and the card box.
  item(3);
  typeKeys({key::PgDn, key::Esc, key::Esc});
  item(4);
  typeKeys({key::PgDn, key::Esc, key::Esc});
  item(5);
  typeKeys(
      {key::F1, key::Esc, key::Enter, key::F1, key::Down, key::Enter, key::Enter, 'X', key::Esc, key::Esc, key::Esc});
  item(6);
  typeKeys({'1', key::Enter, 'T', key::PgDn, key::Esc});
  auto drive = [&] {
    try {
      runMenuLoop();
    } catch (const KeysExhausted&) {}
  };
  drive();
  // Transmit: incomplete first (its alert), then complete with a port that
  // cannot open (progress box and port alert).
  item(7);
  typeKeys({key::Down, key::Enter, key::Esc});
  drive();
  fillCompleteOrder(order);
  item(7);
  typeKeys({key::Down, key::Enter, key::Esc});
  drive();
  // Exit, not taken; the critical error dialog; the fatal error screen.
  item(8);
  typeKeys({key::Esc});
  drive();
  term.keys.push_back(key::Enter);
  criticalErrorDialog(2, 0, 0, 1, 1, 1, 2, 1);
  fatalErrorHandler(5);
  refreshScreen();

  setProcessExit(nullptr);
  setTerminal(nullptr);
  setClock(nullptr);

  EXPECT_TRUE(watch.clashes.empty()) << *watch.clashes.begin();
  for (const char* marker : BottomRowWatch::kMarkers) EXPECT_TRUE(watch.seen.count(marker) == 1) << marker;
}

TEST(AbortReport, NamesWhatFailedAndOnWhichFile) {
  struct Case {
    const char* activity;
    std::uint16_t code;
    std::uint16_t isWrite;
    const char* line;
  };
  const Case cases[] = {
      {"writing neb20.cnf", 10, 1, "neb: writing neb20.cnf failed (Device Write Fault); the order was not saved."},
      {"reading neb20.cnf", 2, 0, "neb: reading neb20.cnf failed (Drive Not Ready); the order was not saved."},
      {nullptr, 0, 1, "neb: writing to the disk failed (Write Protected Diskette); the order was not saved."},
  };
  for (const Case& c : cases) {
    resetAbortReport();
    setFileActivity(c.activity);
    FakeTerminal term;
    setTerminal(&term);
    resetScreen();
    term.type({key::Down, key::Enter});
    notingCriticalErrorDialog(c.code, 0, 0, 1, 1, c.isWrite, 2, 1);
    setTerminal(nullptr);
    EXPECT_EQ(abortReportLine(), c.line);
  }
  resetAbortReport();
  EXPECT_EQ(abortReportLine(), "neb: reading from the disk failed; the order was not saved.");
}

}  // namespace
