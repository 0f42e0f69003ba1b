#include "fake_terminal.h"

#include "platform/clock.h"

std::optional<KeyCode> FakeTerminal::readKey(int timeoutMs) {
  if (keys.empty()) {
    if (timeoutMs < 0) throw KeysExhausted();
    // No key within the wait: virtual time passes as the wait asked.
    systemClock().sleepMs(timeoutMs);
    return std::nullopt;
  }
  KeyCode k = keys.front();
  keys.pop_front();
  ++keysRead;
  return k;
}
