#pragma once
#include <optional>

#include "platform/terminal/cell.h"
#include "platform/terminal/key_code.h"
#include "platform/wait_wake.h"

// What the keyboard's lock keys are, where the terminal can tell.
struct LockState {
  bool known = false;
  bool numLock = false;
  bool capsLock = false;
};

// The seam to the user's terminal. The real one draws through terminfo; the
// test one records the image and plays scripted keys.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows the image: only cells that differ from what is on the terminal are sent.
  virtual void present(const ScreenImage& image) = 0;
  // Waits up to timeoutMs (negative: without limit) for a key.
  virtual std::optional<KeyCode> readKey(int timeoutMs) = 0;
  // True when a key can be read without waiting.
  virtual bool keyWaiting() = 0;
  // What ends a wait on something else (the line) when a key comes: the
  // descriptor the keys arrive on, or the time at which one falls due (at
  // once when one waits). keyWaiting then tells whether it is a key.
  virtual WaitWake keyWake() = 0;
  virtual void bell() = 0;
  virtual LockState lockState() = 0;
};

// The terminal the runtime draws on and reads keys from.
Terminal& terminal();
void setTerminal(Terminal* t);
