#pragma once
#include <optional>

#include "platform/terminal/cell.h"
#include "platform/terminal/key_code.h"
#include "platform/wait_wake.h"

// The seam to the user's terminal: an 80x25 image of cells out, PC key codes
// in, on one global instance.
//
// Principles of operation: the runtime keeps the screen as a ScreenImage and
// hands the whole image over; the terminal sends only what changed. Keys come
// back as KeyCode values (key_code.h), whatever bytes the terminal sent for
// them. Nothing here blocks except readKey, and a wait elsewhere (the line)
// learns of a key through keyWake.
//
//   terminal()      the terminal in use; setTerminal(t) puts t in use
//   present         shows an image, sending only the cells that differ
//   readKey         the next key, waiting up to a time-out (negative: for ever)
//   keyWaiting      whether a key can be read without waiting
//   keyWake         what ends another wait when a key comes (a descriptor or a time)
//   bell            sounds the bell
//   lockState       Num Lock and Caps Lock, where the terminal can tell

// What the keyboard's lock keys are, where the terminal can tell.
struct LockState {
  bool known = false;
  bool numLock = false;
  bool capsLock = false;
};

// The real terminal draws through terminfo; the test one records the image
// and plays scripted keys.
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
