#include "fake_terminal.h"

#include "platform/clock.h"
#include "screen_text.h"

bool FakeTerminal::keyWaiting() {
  if (!pressed.empty() && pressed.front().first <= systemClock().monotonicMs()) return true;
  return !promptsOnly && !keys.empty();
}

WaitWake FakeTerminal::keyWake() {
  WaitWake wake;
  if (keyWaiting()) {
    wake.withinMs = 0;
  } else if (!pressed.empty()) {
    wake.withinMs = static_cast<int>(pressed.front().first - systemClock().monotonicMs());
  }
  return wake;
}

std::optional<KeyCode> FakeTerminal::readKey(int timeoutMs) {
  Alert* alert = nullptr;
  if (timeoutMs < 0) {
    ++prompts;
    // Recorded before the key is taken, so the alert stays in the list, with closedBy still None,
    // when take throws KeysExhausted.
    if (bellPending) alert = &alerts.emplace_back(Alert{framedLines(shown), shown});
    bellPending = false;
  }
  const std::optional<KeyCode> k = take(timeoutMs);
  ++reads;
  if (k && alert != nullptr) alert->closedBy = *k;
  if (k && keepShots) shots.push_back({shown, *k});
  return k;
}

std::optional<KeyCode> FakeTerminal::take(int timeoutMs) {
  Clock& clock = systemClock();
  const std::int64_t now = clock.monotonicMs();
  auto takePressed = [&]() {
    const KeyCode k = pressed.front().second;
    pressed.pop_front();
    ++pressedRead;
    return k;
  };
  if (!pressed.empty() && pressed.front().first <= now) return takePressed();
  if (!keys.empty() && (timeoutMs < 0 || !promptsOnly)) {
    if (beforeKey) beforeKey(reads);
    const KeyCode k = keys.front();
    keys.pop_front();
    ++keysRead;
    return k;
  }
  if (timeoutMs < 0) {
    // repeatAnswer goes before presses still to come, so the clock stands still here and a later
    // press is reached only once other waits have moved the time on.
    if (repeatAnswer != key::None) return repeatAnswer;
    if (!pressed.empty()) {  // nothing else to wait for: time runs until the next press
      clock.sleepMs(static_cast<int>(pressed.front().first - now));
      return takePressed();
    }
    throw KeysExhausted();
  }
  if (!pressed.empty() && pressed.front().first <= now + timeoutMs) {
    clock.sleepMs(static_cast<int>(pressed.front().first - now));
    return takePressed();
  }
  // No key within the wait: time passes as the wait asked.
  clock.sleepMs(timeoutMs);
  return std::nullopt;
}
