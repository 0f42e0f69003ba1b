#include "transmit/transmit_sequence.h"

#include <cstdint>
#include <string>

#include "order/order_record.h"
#include "popups/alert_box.h"
#include "popups/pick_box.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "transmit/call_keys.h"
#include "transmit/completeness_check.h"
#include "transmit/host_exchange.h"
#include "transmit/interrupted_call.h"
#include "transmit/modem_commands.h"
#include "transmit/transmit_state.h"

namespace {

constexpr int kBoxTop = 3, kBoxLeft = 51, kBoxBottom = 12, kBoxRight = 77;
constexpr int kMarkerCol = 52, kTextCol = 53;
constexpr std::uint8_t kStepStarted = 16;  // right-pointing triangle
constexpr std::uint8_t kStepDone = 9;      // small ring

const char* const kStepTexts[8] = {
    "Initialize Com Port",  "Program Modem",       "Dial 800 Number",         "Wait For Answer",
    "Synchronize With NEB", "Transmit Order Data", "Receive Acknowledgement", "Disconnect",
};

// Steps count from 1 and stand on rows 4 to 11. The screen is shown at once:
// the steps that follow wait on the line, not on the keyboard.
void mark(int step, std::uint8_t marker) {
  setCursor(kBoxTop + step, kMarkerCol);
  writeText(std::string(1, static_cast<char>(marker)));
  refreshScreen();
}

int baudRateFor(int baudChoice) {
  switch (baudChoice) {
    case 1: return 300;
    case 2: return 1200;
    case 3: return 2400;
    default: return 0;  // comOpen answers "Invalid Baud Rate"
  }
}

void drawProgressBox() {
  pushRegion(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight);
  clearRegion(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight);
  drawBox(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight, false);
  for (int i = 0; i < 8; ++i) {
    setCursor(kBoxTop + 1 + i, kTextCol);
    writeText(kStepTexts[i]);
  }
  refreshScreen();
}

enum class Connect { Connected, Failed, Cancelled };

// Step 1. A network port takes time to connect (up to 10 s when its host does
// not answer), so Esc cancels here as in the steps after it. Keys typed
// meanwhile cannot close the alert that follows.
Connect openPort() {
  mark(1, kStepStarted);
  watchForCancel(true);
  lineStatus = comOpen(order.setup.comPort, baudRateFor(order.setup.baudChoice), 0, 8, 1);
  const bool cancelled = callCancelled();
  watchForCancel(false);
  if (cancelled) {
    if (lineStatus == comm::NoError || lineStatus == comm::DataWaiting) lineStatus = comClose();
    return Connect::Cancelled;
  }
  if (lineStatus == comm::InvalidPort) {
    // A third line names the device and why it would not open, when one was tried.
    const std::string device = comOpenFailure(kAlertLineLength);
    if (device.empty()) {
      showCallAlert({"Invalid Port Number", "Check Port number in Setup"});
    } else {
      showCallAlert({"Invalid Port Number", "Check Port number in Setup", device.c_str()});
    }
    return Connect::Failed;
  }
  if (lineStatus != comm::NoError && lineStatus != comm::DataWaiting) {
    std::string text = commErrorText(lineStatus);
    showCallAlert({"Com Port Initialization error", text.c_str(), "Contact NEB for assistance"});
    return Connect::Failed;
  }
  mark(1, kStepDone);
  return Connect::Connected;
}

void showCancelled() { showCallAlert({"Transmission cancelled", "The order was not sent"}); }

// After Esc in steps 2 to 5: a dial under way is stopped (and a call that came
// up all the same hung up), a call that is up is hung up as at the end.
void endCancelledCall(int step) {
  if (step == 3 || step == 4) abortDial();
  if (step == 5) hangUp();
}

// Steps 2 to 5, in which Esc cancels the call; the port is still open after
// them.
Connect connect() {
  watchForCancel(true);
  int step = 2;
  auto ended = [&](bool failed) {
    const bool cancelled = callCancelled();
    watchForCancel(false);
    if (cancelled) {
      endCancelledCall(step);
      return Connect::Cancelled;
    }
    if (failed && step == 5) hangUp();
    return failed ? Connect::Failed : Connect::Connected;
  };

  mark(2, kStepStarted);
  if (!programModem()) return ended(true);
  mark(2, kStepDone);
  pauseForKey(1);
  if (callCancelled()) return ended(true);
  drainInput();

  step = 3;
  mark(3, kStepStarted);
  dialHost();
  mark(3, kStepDone);

  step = 4;
  mark(4, kStepStarted);
  if (!awaitAnswer()) return ended(true);
  mark(4, kStepDone);

  step = 5;
  mark(5, kStepStarted);
  if (!synchronizeHost()) return ended(true);
  mark(5, kStepDone);
  return ended(false);
}

// While the progress box is up, the waits on the line wake for a key while
// Esc can cancel, and for a resize, which is redrawn at once and not at the
// next step (a record's answer may take 5 s, the silence after EOT 30 s);
// nothing else wakes them before the line or their time-out.
class CallWaits {
 public:
  CallWaits() { comSetWaitHook(callWaitHook()); }
  ~CallWaits() { comSetWaitHook({}); }
  CallWaits(const CallWaits&) = delete;
  CallWaits& operator=(const CallWaits&) = delete;
};

}  // namespace

void runTransmit() {
  static const TextRow choices[2] = {"Do Not Transmit Order", "Transmit Order to NEB"};
  // Esc (0) goes on like "Transmit Order to NEB".
  if (pickBox(3, 56, 2, choices, 1) == 1) return;
  if (!checkOrderComplete()) return;

  drawProgressBox();
  const CallWaits waits;
  // Keys typed before the call cannot cancel it or close its alerts.
  discardTypeAhead();
  if (const Connect c = openPort(); c != Connect::Connected) {
    if (c == Connect::Cancelled) showCancelled();
    popRegion();
    return;
  }
  if (const Connect c = connect(); c != Connect::Connected) {
    lineStatus = comClose();
    if (c == Connect::Cancelled) showCancelled();
    popRegion();
    return;
  }

  setSequenceOwed(true);
  mark(6, kStepStarted);
  const bool allRecordsAccepted = sendOrderRecords();
  mark(6, kStepDone);

  mark(7, kStepStarted);
  const bool acknowledged = receiveAck();
  mark(7, kStepDone);

  // A number whose check did not match (or none at all) is no success, nor is
  // an order that lacks a record the host refused or that the line lost,
  // whatever the acknowledgement said (its number is kept all the same).
  std::string result1, result2;
  if (lineStatus != comm::NoError) {
    result1 = "Order transmission failed";
    result2 = commErrorText(lineStatus);
  } else if (!allRecordsAccepted) {
    result1 = "Order transmission failed";
    result2 = "NEB refused part of the order";
  } else if (!acknowledged) {
    result1 = "Order transmission failed";
    result2 = "No acknowledgement received";
  } else {
    result1 = "Acknowledgement number is: " + std::string(order.ackNumber.view());
    result2 = "Order successfully transmitted to NEB";
  }

  mark(8, kStepStarted);
  hangUp();
  mark(8, kStepDone);
  lineStatus = comClose();

  showCallAlert({result1.c_str(), result2.c_str()});
  advanceTransmitSeq();
  popRegion();
}
