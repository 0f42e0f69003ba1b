#include "transmit/modem_commands.h"

#include <algorithm>
#include <string>

#include "order/order_record.h"
#include "platform/clock.h"
#include "popups/alert_box.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "transmit/call_keys.h"
#include "transmit/transmit_state.h"

#ifndef NEB_HOST_NUMBER
#define NEB_HOST_NUMBER "1-800-555-0100"
#endif

namespace {

// drainInput reads stray echoes and result codes; a line that keeps
// delivering must not hold it for ever.
constexpr int kDrainLimit = 1024;
constexpr int kDrainQuietCharacters = 3;
// The silence wait after EOT ends after this long or this many lines even if
// the host keeps talking.
constexpr std::int64_t kSilenceWaitLimitMs = 30'000;
constexpr int kSilenceWaitLineLimit = 100;
// Nothing is sent to the modem for this long before "+++": more than the
// escape guard time of any Hayes modem (1 s by default, S12 = 50).
constexpr std::int64_t kEscapeGuardMs = 2000;

void sendText(const char* text) {
  sendBuffer.assign(text);
  lineStatus = comSendString(sendBuffer.data);
}

void receiveLine(std::uint16_t maxLength) { receiveReply(maxLength); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A modem connects with 1 (CONNECT), 2 (RING, taken as a connection), 5, 10...
bool replyIsConnect() { return replyBeginsWith("1") || replyBeginsWith("2") || replyBeginsWith("5"); }

}  // namespace

std::string_view hostTelephoneNumber() { return NEB_HOST_NUMBER; }

std::uint16_t secondsToTicks(std::uint16_t seconds) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(seconds) * 182u / 10u);
}

// The pause counts the seconds of the time of day: it ends at the n-th change
// of the second after it began, so a 1-second pause lasts up to a second and
// a 2-second one between 1 and 2. Counting changes rather than comparing
// times lets a pause across midnight end (the second goes from 86399 to 0),
// and a clock that is set back or forward counts as one second. Whatever the
// time of day does, the monotonic clock ends the pause after n seconds.
bool pauseForKey(int seconds) {
  if (seconds <= 0) return false;
  Clock& clock = systemClock();
  const std::int64_t boundMs = clock.monotonicMs() + static_cast<std::int64_t>(seconds) * 1000;
  std::int64_t second = clock.msSinceMidnight() / 1000;
  int changes = 0;
  const KeyCode keptLastKey = lastKey();
  for (;;) {
    const std::int64_t now = clock.monotonicMs();
    if (now >= boundMs) return false;
    const std::int64_t tod = clock.msSinceMidnight();
    if (tod / 1000 != second) {
      second = tod / 1000;
      if (++changes >= seconds) return false;
    }
    // Wake at the next change of the second (or at the bound), not before.
    const std::int64_t wait = std::min<std::int64_t>(boundMs - now, 1000 - tod % 1000);
    if (const KeyCode k = waitKeyFor(static_cast<int>(wait)); k != key::None) {
      setLastKey(keptLastKey);  // the key is thrown away
      noteKeyTaken(k);
      return true;
    }
  }
}

void waitQuiet(int seconds) {
  // Esc while a call can be cancelled ends the wait as well.
  while (pauseForKey(seconds) && !callCancelled()) {}
}

void drainInput() {
  // What is still arriving is taken too: the drain ends only once the line
  // has been quiet for a few character times (in whole ticks, as the driver
  // counts). A pause cut short by the time of day can end between a result
  // code and its CR, and that CR would be read as the next command's answer.
  const int quietMs = kDrainQuietCharacters * comCharacterMs();
  std::uint16_t quietTicks = 1;
  while (ticksToMs(quietTicks) < quietMs) ++quietTicks;
  const std::uint16_t keptTimeout = lineTimeout();
  const CommError keptStatus = lineStatus;
  setLineTimeout(quietTicks);
  for (int i = 0; i < kDrainLimit && receiveReply(1) == comm::NoError; ++i) {}
  setLineTimeout(keptTimeout);
  lineStatus = keptStatus;
}

bool programModem() {
  comRequireStatus(0);
  setLineTimeout(secondsToTicks(3));
  // No echo (E0), result codes on (Q0), as digits (V0).
  sendBuffer.assign("AT E0 Q0 V0\r");
  if (comSendString(sendBuffer.data) != comm::NoError) {
    replyBuffer.assign("setup failed");
  } else {
    // The first reply may be the command's echo; it is not judged.
    replyBuffer.clear();
    receiveLine(80);
    if (lineStatus == comm::NoError && replyBuffer.size() == 0 && !callCancelled()) {
      replyBuffer.clear();
      receiveLine(80);
    }
    if (!callCancelled()) pauseForKey(1);
    if (callCancelled()) return false;
    drainInput();
    // Speaker on until the carrier is heard (M1); S-registers: never answer
    // a ring (S0=0), "+" as the escape character (S2=43), wait 2 seconds for
    // the dial tone (S6=2) and 45 seconds for the carrier (S7=45).
    sendText("AT M1 S0=0 S2=43 S6=2 S7=45\r");
    replyBuffer.clear();
    receiveLine(80);
    if (callCancelled()) return false;
  }
  if (replyBeginsWith("0")) return true;
  showCallAlert({"Modem failed to accept configuration command.", "Check modem cables and power (external modem).",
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
  setLineTimeout(secondsToTicks(45));
  lineStatus = comSendString(sendBuffer.data);
}

bool awaitAnswer() {
  replyBuffer.clear();
  receiveLine(80);
  if (callCancelled()) return false;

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
      {"4",
       false,
       4,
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
      showCallAlertLines(a.lineCount);
      return false;
    }
    comRequireStatus(0);
    setLineTimeout(secondsToTicks(3));
    return true;
  }
  showCallAlert({"Modem failed to respond properly to dial command.", "Modem may not be Hayes compatible, or not",
                 "configured for Hayes compatibility. Order", "cannot be transmitted to NEB."});
  return false;
}

bool abortDial() {
  // A Hayes modem stops dialling (or waiting for the carrier) at any
  // character and answers NO CARRIER; a call that came up in the meantime
  // answers CONNECT and is hung up as usual.
  comRequireStatus(0);
  setLineTimeout(secondsToTicks(2));
  sendText("\r");
  replyBuffer.clear();
  receiveLine(80);
  if (!replyIsConnect()) return false;
  hangUp();
  return true;
}

void hangUp() {
  comRequireStatus(0);
  setLineTimeout(secondsToTicks(2));
  sendText("\x04");
  Clock& clock = systemClock();
  const std::int64_t eotSentMs = clock.monotonicMs();

  // Whatever the host still sends is thrown away until 2 seconds of silence.
  for (int lines = 0; lines < kSilenceWaitLineLimit; ++lines) {
    if (comReceiveLine(replyBuffer.data, 80) == comm::TimeOut) break;
    if (clock.monotonicMs() - eotSentMs >= kSilenceWaitLimitMs) break;
  }

  waitQuiet(2);
  // The modem takes "+++" as the escape only after its guard time without a
  // character from us. The silence wait gives that (its last receive waits 2
  // s, and nothing is sent after EOT); when it ended at its bounds on a
  // talking line, the wait here makes sure of it, whatever the time of day
  // did to the pause above.
  const std::int64_t sinceEot = clock.monotonicMs() - eotSentMs;
  if (sinceEot < kEscapeGuardMs) clock.sleepMs(static_cast<int>(kEscapeGuardMs - sinceEot));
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
    showCallAlert({"Modem did not respond properly to hangup command", status.c_str()});
  }
}
