#include "shell/exit_selection.h"

#include <cstring>

#include "order/order_file.h"
#include "platform/terminal/terminal_restore.h"
#include "popups/pick_box.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "shell/abort_report.h"
#include "shell/process_exit.h"

void runExit() {
  TextRow texts[2];
  std::strcpy(texts[0], "Do Not Exit");
  std::strcpy(texts[1], "Exit Program");
  if (pickBox(3, 66, 2, texts, 1) != 2) return;
  // From here the program ends; Ctrl-C or Ctrl-\ sent now must not cut the
  // save short or change the exit code.
  ignoreInterruptSignals();
  setFileActivity("writing neb20.cnf");
  writeOrderFile();
  setFileActivity(nullptr);
  comClose();
  clearRegion(0, 0, kScreenRows - 1, kScreenCols - 1);
  setCursor(0, 0);
  showCursor();
  refreshScreen();
  exitProcess(0);
}
