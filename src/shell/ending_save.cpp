#include "shell/ending_save.h"

#include <cstdio>

#include "order/order_file.h"
#include "platform/ending_signal.h"
#include "platform/files/files.h"
#include "platform/terminal/terminal_restore.h"
#include "runtime/form.h"
#include "shell/abort_report.h"
#include "shell/process_exit.h"
#include "transmit/interrupted_call.h"

void saveOnEndingSignal(int sig) {
  // On the way out, as after Exit: Ctrl-C or Ctrl-\ cannot cut the save short.
  ignoreInterruptSignals();
  // Nobody is there to answer the disk error dialog: an error fails the save.
  installCriticalErrorHandler(notingCriticalErrorFail);
  endInterruptedCall();
  storeFieldsBeingEdited();
  setFileActivity("writing neb20.cnf");
  const bool saved = writeOrderFile();
  releaseTerminal(false);
  if (!saved) std::fprintf(stderr, "%s\n", abortReportLine().c_str());
  endProcessBySignal(sig);
}

void armEndingSave() { setEndingRoute(saveOnEndingSignal); }
