#include "transmit/modem_commands.h"

#include <string>

#include "order/order_record.h"
#include "platform/clock.h"
#include "popups/alert_box.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "transmit/transmit_state.h"

#ifndef NEB_HOST_NUMBER
#define NEB_HOST_NUMBER "1-800-555-0100"
#endif

namespace {

// drainInput reads stray echoes and result codes; a line that keeps
// delivering must not hold it for ever.
constexpr int kDrainLimit = 1024;
// The silence wait after EOT ends after this long or this many lines even if
// the host keeps talking.
constexpr std::int64_t kSilenceWaitLimitMs = 30'000;
constexpr int kSilenceWaitLineLimit = 100;

void sendText(const char* text) {
  sendBuffer.assign(text);
  lineStatus = comSendString(sendBuffer.data);
}

void receiveLine(std::uint16_t maxLength) { lineStatus = comReceiveLine(replyBuffer.data, maxLength); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view hostTelephoneNumber() { return NEB_HOST_NUMBER; }

std::uint16_t secondsToTicks(std::uint16_t seconds) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(seconds) * 182u / 10u);
}

bool pauseForKey(int seconds) {
  Clock& clock = systemClock();
  // Elapsed time on the monotonic clock, so a pause across midnight ends on time.
  const std::int64_t deadline = clock.monotonicMs() + static_cast<std::int64_t>(seconds) * 1000;
  const KeyCode keptLastKey = lastKey();
  for (;;) {
    std::int64_t remaining = deadline - clock.monotonicMs();
    if (remaining <= 0) return false;
    if (waitKeyFor(static_cast<int>(remaining)) != key::None) {
      setLastKey(keptLastKey);  // the key is thrown away
      return true;
    }
  }
}

void waitQuiet(int seconds) {
  while (pauseForKey(seconds)) {
  }
}

void drainInput() {
  for (int i = 0; i < kDrainLimit && comDataWaiting() == comm::DataWaiting; ++i) receiveLine(1);
}

bool programModem() {
  comRequireStatus(0);
  comSetTimeout(secondsToTicks(3));
  sendBuffer.assign("AT E0 Q0 V0\r");
  if (comSendString(sendBuffer.data) != comm::NoError) {
    replyBuffer.assign("setup failed");
  } else {
    // The first reply may be the command's echo; it is not judged.
    replyBuffer.clear();
    receiveLine(80);
    if (lineStatus == comm::NoError && replyBuffer.size() == 0) {
      replyBuffer.clear();
      receiveLine(80);
    }
    pauseForKey(1);
    drainInput();
    sendText("AT M1 S0=0 S2=43 S6=2 S7=45\r");
    replyBuffer.clear();
    receiveLine(80);
  }
  if (replyBeginsWith("0")) return true;
  showAlert({"Modem failed to accept configuration command.", "Check modem cables and power (external modem).",
             "Also check Baud Rate and Port settings in Setup."});
  return false;
}

void dialHost() {
  std::string command = order.setup.dialMode == 1 ? "ATDT" : "ATDP";
  command += trimBlanks(order.setup.accessCode.view());
  command += ',';
  command += hostTelephoneNumber();
  command += '\r';
  sendBuffer.assign(command);
  comSetTimeout(secondsToTicks(45));
  lineStatus = comSendString(sendBuffer.data);
}

bool awaitAnswer() {
  replyBuffer.clear();
  receiveLine(80);

  struct Answer {
    const char* code;
    bool connected;
    int lineCount;
    const char* lines[4];
  };
  static const Answer answers[] = {
      {"1", true, 0, {}},
      {"2", true, 0, {}},
      {"3", false, 2, {"NEB's computer failed to answer.", "Please try again at another time."}},
      {"4", false, 4,
       {"Modem reports a command error.", "Modem may not be Hayes compatible,",
        "or not configured for Hayes compatibility.", "Order cannot be transmitted to NEB."}},
      {"5", true, 0, {}},
      {"6", false, 3, {"Modem reports no dialtone.", "Please check that phone cables", "are properly connected."}},
      {"7", false, 3, {"All lines are busy at this time.", "Please wait one minute before", "trying again."}},
      {"10", true, 0, {}},
  };
  for (const Answer& a : answers) {
    if (!replyBeginsWith(a.code)) continue;
    if (!a.connected) {
      for (int i = 0; i < a.lineCount; ++i) setAlertLine(i, a.lines[i]);
      alertBox(alertLines, a.lineCount);
      return false;
    }
    comRequireStatus(0);
    comSetTimeout(secondsToTicks(3));
    return true;
  }
  showAlert({"Modem failed to respond properly to dial command.", "Modem may not be Hayes compatible, or not",
             "configured for Hayes compatibility. Order", "cannot be transmitted to NEB."});
  return false;
}

void hangUp() {
  comRequireStatus(0);
  comSetTimeout(secondsToTicks(2));
  sendText("\x04");

  // Whatever the host still sends is thrown away until 2 seconds of silence.
  Clock& clock = systemClock();
  const std::int64_t start = clock.monotonicMs();
  for (int lines = 0; lines < kSilenceWaitLineLimit; ++lines) {
    if (comReceiveLine(replyBuffer.data, 80) == comm::TimeOut) break;
    if (clock.monotonicMs() - start >= kSilenceWaitLimitMs) break;
  }

  waitQuiet(2);
  sendText("+++");
  receiveLine(80);
  waitQuiet(2);
  if (lineStatus == comm::NoError && replyBeginsWith("0")) {
    pauseForKey(1);
    sendText("ATH0\r");
    receiveLine(80);
  }
  if (lineStatus != comm::NoError || !replyBeginsWith("0")) {
    std::string status = "Status: " + commErrorText(lineStatus);
    showAlert({"Modem did not respond properly to hangup command", status.c_str()});
  }
}
