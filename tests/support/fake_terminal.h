#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/terminal.h"

// Thrown when the program waits without limit for a key and the script has
// none left: a test ends its screen there instead of hanging.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("scripted keys exhausted") {}
};

// The one headless terminal of the tests: scripted keys in, the last
// presented image out. A wait that finds no key lets the (virtual) clock run
// for its time-out. What else a test may need it keeps on request:
//   beforeKey    called before each scripted key is handed out
//   onPresent    called with each image presented
//   keepShots    the image on screen each time a key was read (shots)
//   alerts       each wait without limit after a bell, with its framed lines
//   pressAt      keys "pressed" at a clock time, as type-ahead on a keyboard
//   promptsOnly  scripted keys only for waits without limit, so that the
//                pauses of a transmission cannot take them; repeatAnswer
//                then answers every wait the script has no key for
class FakeTerminal final : public Terminal {
 public:
  struct Shot {
    ScreenImage image;
    KeyCode key;
  };
  struct Alert {
    std::vector<std::string> lines;  // the texts inside the double frame
    ScreenImage screen;
    KeyCode closedBy = key::None;
  };

  void present(const ScreenImage& image) override {
    shown = image;
    ++presents;
    if (onPresent) onPresent(image);
  }
  std::optional<KeyCode> readKey(int timeoutMs) override;
  // A pressed key that is due, or (unless promptsOnly) a scripted one.
  bool keyWaiting() override;
  // At once when keyWaiting, else at the time of the next pressed key.
  WaitWake keyWake() override;
  void bell() override {
    ++bells;
    bellPending = true;
  }
  LockState lockState() override { return locks; }

  // Appends keys to the script.
  void type(std::initializer_list<KeyCode> ks) { keys.insert(keys.end(), ks); }
  // Appends the characters of text as keys.
  void typeText(std::string_view text) {
    for (char c : text) keys.push_back(static_cast<KeyCode>(static_cast<unsigned char>(c)));
  }
  // A key pressed when the clock reads atMs; it reaches the first read from
  // then on, before the scripted keys. Keys are to be pressed in time order.
  void pressAt(std::int64_t atMs, KeyCode k) { pressed.emplace_back(atMs, k); }

  std::deque<KeyCode> keys;
  std::deque<std::pair<std::int64_t, KeyCode>> pressed;
  ScreenImage shown{};
  LockState locks{};

  std::function<void(int reads)> beforeKey;  // reads: the readKey calls before this one
  std::function<void(const ScreenImage&)> onPresent;
  bool keepShots = false;
  bool promptsOnly = false;
  KeyCode repeatAnswer = key::None;  // None: KeysExhausted

  std::vector<Shot> shots;
  std::vector<Alert> alerts;
  bool bellPending = false;
  int bells = 0;
  int presents = 0;
  int reads = 0;
  int keysRead = 0;     // scripted keys handed out
  int pressedRead = 0;  // pressed keys handed out
  int prompts = 0;      // waits without limit

 private:
  std::optional<KeyCode> take(int timeoutMs);
};
