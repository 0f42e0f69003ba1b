#include "shell/program.h"
#include "env_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "../serial/fake_serial_device.h"
#include "fake_files.h"
#include "order/order_file.h"
#include "order/order_record.h"
#include "platform/ending_signal.h"
#include "platform/files/files.h"
#include "platform/port/serial_device.h"
#include "runtime/fatal.h"
#include "screen_fixture.h"
#include "serial/com_driver.h"
#include "shell/exit_selection.h"
#include "shell/fatal_error_handler.h"
#include "shell/menu_bar.h"
#include "shell/process_exit.h"
#include "temp_work_dir.h"

namespace fs = std::filesystem;

namespace {

struct ProcessEnded {
  int code;
};

// Throwing keeps the promise never to return and still unwinds back into the test.
[[noreturn]] void throwOnExit(int code) { throw ProcessEnded{code}; }

// Start-up and the ways out, in a temporary working directory.
class ProgramTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    setProcessExit(throwOnExit);
    work.emplace("neb-shell");
  }
  void TearDown() override {
    work.reset();
    setProcessExit(nullptr);
    ScreenTest::TearDown();
  }
  // Runs the menu loop until the process ends; returns its exit code.
  int runUntilExit() {
    try {
      runMenuLoop();
    } catch (const ProcessEnded& e) {
      return e.code;
    }
  }

  std::optional<TempWorkDir> work;
};

TEST_F(ProgramTest, FreshStartShowsTitleAndInfoHighlighted) {
  startProgram();
  term.type({key::Left, key::Enter, key::Esc});  // Exit, then Esc in its box
  EXPECT_THROW(runMenuLoop(), KeysExhausted);
  EXPECT_EQ(order.setup.comPort, 1);
  EXPECT_EQ(order.soldTo.name.view(), std::string(30, ' '));
  EXPECT_FALSE(cursorVisible());
  EXPECT_EQ(row(23, 12, 56), "O R D E R   E N T R Y   A N D   T R A N S M I S S I O N ");
  // After Esc in the Exit box the bar is back on Exit.
  EXPECT_EQ(menuChoice, 8);
  EXPECT_EQ(cellAt(1, 74).attr, kEnhancedAttr);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_FALSE(fs::exists("neb20.cnf"));
}

TEST_F(ProgramTest, DoNotExitLeavesTheOrderFileUntouched) {
  startProgram();
  // End highlights Exit, the first Enter opens its box and the second accepts the choice the box
  // opens on, which is to stay.
  term.type({key::End, key::Enter, key::Enter});
  EXPECT_THROW(runMenuLoop(), KeysExhausted);
  EXPECT_EQ(menuChoice, 8);
  EXPECT_FALSE(fs::exists("neb20.cnf"));
}

struct ConfirmCase {
  const char* name;
  KeyCode closingKey;
};

class ExitConfirmTest : public ProgramTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ExitConfirmTest, SavesClearsAndEndsWithZero) {
  startProgram();
  // Down leaves the opening choice for the one that exits, so both closing keys are tried from
  // there.
  term.type({key::End, key::Enter, key::Down, GetParam().closingKey});
  EXPECT_EQ(runUntilExit(), 0);
  ASSERT_TRUE(fs::exists("neb20.cnf"));
  EXPECT_EQ(fs::file_size("neb20.cnf"), 665u);
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(cursorRow(), 0);
  EXPECT_EQ(cursorCol(), 0);
  EXPECT_TRUE(cursorVisible());
  EXPECT_EQ(term.shown.at(1, 2).ch, ' ');  // what the terminal shows, too
}

INSTANTIATE_TEST_SUITE_P(Keys, ExitConfirmTest,
                         ::testing::Values(ConfirmCase{"Enter", key::Enter}, ConfirmCase{"Letter", 'q'}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgramTest, ReadOnlyCatalogueEndsThroughTheFatalHandler) {
  {
    // The inner scope closes the stream, so the record is written out before the file is made
    // read-only.
    std::ofstream cat("nebcat.dat", std::ios::binary);
    cat << "\"0123456789\",\"A TITLE\"\r\n";
  }
  fs::permissions("nebcat.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  int code = -1;
  try {
    startProgram();
  } catch (const ProcessEnded& e) {
    code = e.code;
  }
  EXPECT_NE(code, 0);
  EXPECT_EQ(row(1, 0, 21), "Fatal runtime error: ");
  EXPECT_EQ(row(2, 0, 14), "Access denied.");
  // No port was opened in this test, and the handler's attempt to clear one reports just that.
  EXPECT_EQ(row(3, 0, 43), "Clearing Com Port: COM Port Not Initialized");
  EXPECT_TRUE(cursorVisible());
  EXPECT_TRUE(fs::exists("nebcat.dat"));
}

TEST_F(ProgramTest, FatalErrorDuringATransmissionReleasesThePort) {
  FakeSerialDevice line(clock);
  line.paths.insert("/dev/fake-com2");
  const EnvGuard com2("NEB_COM2", "/dev/fake-com2");
  setSerialDevice(&line);
  ASSERT_EQ(comOpen(2, 1200, 0, 8, 1), 0);
  writeText("progress box");
  fatalErrorHandler(kErrorNoMemory);
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(row(1, 0, 21), "Fatal runtime error: ");
  EXPECT_EQ(row(2, 0, 38), "Not enough memory for requested block.");
  EXPECT_EQ(row(3, 0, 27), "Clearing Com Port: No Error");
  EXPECT_EQ(cursorRow(), 3);
  EXPECT_EQ(cursorCol(), 27);
  EXPECT_FALSE(line.isOpen());
  EXPECT_FALSE(comTimerHookInstalled());
  setSerialDevice(nullptr);
}

struct EndingCase {
  const char* name;
  int sig;
};

class EndingSignalTest : public ProgramTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // Sold To opened, the name typed and left, the first address line typed
  // and not left; the signal comes before the last key (F10, which a text
  // field ignores) is read.
  void typeIntoSoldTo() {
    term.type({key::Right, key::Right, key::Enter});
    term.typeText("jane doe");
    term.type({key::Enter});
    term.typeText("12 main");
    term.type({key::F10});
    term.beforeKey = [this](int) {
      if (!term.keys.empty() && term.keys.front() == key::F10) noteEndingSignal(GetParam().sig);
    };
  }
};

// A closed window (SIGHUP) or SIGTERM in the middle of a form: the order is
// saved with what was typed, and the process ends by the signal.
TEST_P(EndingSignalTest, InAFormSavesWhatWasTyped) {
  startProgram();
  typeIntoSoldTo();
  EXPECT_EQ(runUntilExit(), 128 + GetParam().sig);
  ASSERT_TRUE(fs::exists("neb20.cnf"));
  EXPECT_EQ(fs::file_size("neb20.cnf"), 665u);
  clearOrder(order);
  readOrderFile();
  EXPECT_EQ(order.soldTo.name.view(), "JANE DOE" + std::string(22, ' '));
  EXPECT_EQ(order.soldTo.address1.view(), "12 MAIN" + std::string(23, ' '));
  EXPECT_TRUE(term.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(EndingCase{"Hangup", SIGHUP}, EndingCase{"Terminate", SIGTERM}),
                         [](const auto& p) { return std::string(p.param.name); });

// The disk fails the save on the way out: nobody is asked, the old file stays
// whole and one line says that the order was not saved.
TEST_F(ProgramTest, EndingSaveThatFailsAsksNobodyAndSaysSo) {
  {
    std::ofstream old("neb20.cnf", std::ios::binary);
    old << std::string(665, '\0');
  }
  startProgram();
  term.type({key::Right, key::Right, key::Enter});
  term.typeText("jane");
  term.type({key::F10});
  term.beforeKey = [this](int) {
    if (!term.keys.empty() && term.keys.front() == key::F10) noteEndingSignal(SIGTERM);
  };
  FakeFiles failing;
  failing.failCall(FakeFiles::Sys::Fsync, EIO, 1000);
  setFiles(&failing);
  ::testing::internal::CaptureStderr();
  const int code = runUntilExit();
  const std::string said = ::testing::internal::GetCapturedStderr();
  setFiles(nullptr);
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_EQ(said, "neb: writing neb20.cnf failed (Device Write Fault); the order was not saved.\n");
  EXPECT_EQ(fs::file_size("neb20.cnf"), 665u);
  std::ifstream kept("neb20.cnf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(665, '\0'));
  // The write error's alert rang and was closed without a key (the fake
  // terminal throws when a wait finds no key); no dialog was waited for.
  EXPECT_EQ(term.bells, 1);
}

TEST(FatalErrorTextTest, CodesAndTheirMessages) {
  struct Case {
    std::uint16_t code;
    const char* text;
  } cases[] = {{1, "Invalid DOS function."},
               {5, "Access denied."},
               {18, "Disk is write protected."},
               {34, "FCB unavailable."},
               {273, "Not enough memory for requested block."},
               {303, "Character size out of bounds."},
               {0, "NO message for ERRCODE."},
               {35, "NO message for ERRCODE."},
               {300, "NO message for ERRCODE."}};
  // Codes 0, 35 and 300 lie outside or between the known ones and get the fallback text.
  for (const auto& c : cases) EXPECT_EQ(fatalErrorText(c.code), c.text) << c.code;
}

}  // namespace
