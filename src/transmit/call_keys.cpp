#include "transmit/call_keys.h"

#include "popups/alert_box.h"
#include "runtime/screen.h"

namespace {

bool watching = false;
bool cancelled = false;
// A terminal that keeps delivering keys must not hold a discard for ever.
constexpr int kDiscardLimit = 4096;

// The next waiting key, or none; lastKey() is left as it was.
KeyCode takeWaitingKey() {
  if (!keyWaiting()) return key::None;
  const KeyCode kept = lastKey();
  const KeyCode k = waitKeyFor(0);
  setLastKey(kept);
  return k;
}

}  // namespace

void watchForCancel(bool on) {
  watching = on;
  cancelled = false;
}

bool watchingForCancel() { return watching; }

bool callCancelled() { return cancelled; }

void noteKeyTaken(KeyCode k) {
  if (watching && k == key::Esc) cancelled = true;
}

bool cancelKeyPressed() {
  for (int i = 0; i < kDiscardLimit && !cancelled; ++i) {
    const KeyCode k = takeWaitingKey();
    if (k == key::None) break;
    noteKeyTaken(k);
  }
  return cancelled;
}

WaitHook callWaitHook() {
  WaitHook hook;
  hook.wake = [] {
    if (!watching) return WaitWake{};
    // A cancel already seen ends the wait at once.
    return cancelled ? WaitWake{-1, 0} : keyWake();
  };
  hook.awake = [] {
    refreshScreen();
    return watching && cancelKeyPressed();
  };
  return hook;
}

void discardTypeAhead() {
  for (int i = 0; i < kDiscardLimit && takeWaitingKey() != key::None; ++i) {}
}

void showCallAlert(std::initializer_list<const char*> lines) {
  discardTypeAhead();
  showAlert(lines);
}

void showCallAlertLines(int n) {
  discardTypeAhead();
  alertBox(alertLines, n);
}
