#include "shell/program.h"

#include <cstdio>
#include <new>
#include <string>

#include "forms/address_forms.h"
#include "forms/info_pages.h"
#include "forms/selections_form.h"
#include "forms/setup_form.h"
#include "forms/special_instructions_form.h"
#include "order/catalogue_file.h"
#include "order/order_file.h"
#include "platform/files/files.h"
#include "platform/terminal/ncurses_terminal.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_restore.h"
#include "popups/critical_error_dialog.h"
#include "runtime/fatal.h"
#include "runtime/form.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "shell/abort_report.h"
#include "shell/ending_save.h"
#include "shell/exit_selection.h"
#include "shell/fatal_error_handler.h"
#include "shell/menu_bar.h"
#include "shell/process_exit.h"
#include "shell/title_screen.h"
#include "transmit/transmit_sequence.h"

namespace {

// Abort in the critical error dialog ends the run: the port is released,
// full-screen mode ends and one line on the normal screen says what failed.
void abortProgram() {
  comClose();
  // Full-screen mode has to end before the line is printed, or it would not stay on the normal
  // screen. exitProcess calls the release hook again, so restoreTerminal must bear a second call.
  releaseTerminal(false);
  std::fprintf(stderr, "%s\n", abortReportLine().c_str());
  std::fflush(stderr);
  exitProcess(3);
}

void releaseRealTerminal(bool keepText) {
  if (keepText) {
    leaveFullScreen(screenImage());
  } else {
    restoreTerminal();
  }
}

void outOfMemory() {
  // Removed first, so that an allocation failing while the error is reported throws std::bad_alloc
  // instead of coming back here.
  std::set_new_handler(nullptr);
  raiseFatalError(kErrorNoMemory);
}

void performMenuItem(std::int16_t item) {
  switch (item) {
    case 1: runInfoPages(); break;
    case 2: runSetupForm(); break;
    case 3: runSoldToForm(); break;
    case 4: runShipToForm(); break;
    case 5: runSpecialInstructionsForm(); break;
    case 6: runSelectionsForm(); break;
    case 7: runTransmit(); break;
    case 8: runExit(); break;
    default: break;
  }
}

}  // namespace

void startProgram() {
  setStatusIndicators(true);
  setConfirmMode(true);
  setExactCompare(false);
  installCriticalErrorHandler(notingCriticalErrorDialog);
  installCriticalAbortHandler(abortProgram);
  installFatalErrorHandler(fatalErrorExit);
  std::set_new_handler(outOfMemory);
  hideCursor();
  setFileActivity("reading neb20.cnf");
  readOrderFile();
  // From here a closed window or SIGTERM saves the order on the way out.
  armEndingSave();
  setFileActivity("importing nebcat.dat");
  importCatalogueFile();
  setFileActivity(nullptr);
  showTitleScreen();
  drawMenuLabels();
  menuChoice = 1;
}

[[noreturn]] void runMenuLoop() {
  for (;;) {
    // Passed by reference, so the bar reopens on the item that was last chosen.
    runMenuBar(menuChoice);
    performMenuItem(menuChoice);
  }
}

int runProgram() {
  // Before the screen is taken, so that the message stays readable.
  std::string busy;
  if (!claimOrderFile(busy)) {
    std::fprintf(stderr, "%s\n", busy.c_str());
    return 1;
  }
  Terminal* real = openRealTerminal();
  if (real == nullptr) return 1;
  setTerminal(real);
  // Installed before the start-up steps, so that an exit during them also gives the terminal back.
  setTerminalRelease(releaseRealTerminal);
  resetScreen();
  startProgram();
  runMenuLoop();
}
