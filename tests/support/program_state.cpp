#include "program_state.h"

#include "order/order_record.h"
#include "platform/ending_signal.h"
#include "runtime/fatal.h"
#include "runtime/form.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "shell/abort_report.h"
#include "transmit/transmit_state.h"

void resetProgramState() {
  resetScreen();
  resetForm();
  resetFatalErrorState();
  resetEndingSignal();
  resetComDriver();
  resetTransmitState();
  resetAbortReport();
  clearOrder(order);
}
