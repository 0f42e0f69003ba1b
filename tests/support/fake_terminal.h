#pragma once
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "platform/terminal.h"

// Thrown when the program waits without limit for a key and the script has
// none left: a test ends its screen there instead of hanging.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("scripted keys exhausted") {}
};

// A headless terminal: scripted keys in, the last presented image out.
class FakeTerminal final : public Terminal {
 public:
  void present(const ScreenImage& image) override {
    shown = image;
    ++presents;
  }
  std::optional<KeyCode> readKey(int timeoutMs) override;
  bool keyWaiting() override { return !keys.empty(); }
  void bell() override { ++bells; }
  LockState lockState() override { return locks; }

  // Appends keys to the script.
  void type(std::initializer_list<KeyCode> ks) { keys.insert(keys.end(), ks); }
  // Appends the characters of text as keys.
  void typeText(std::string_view text) {
    for (char c : text) keys.push_back(static_cast<KeyCode>(static_cast<unsigned char>(c)));
  }

  std::deque<KeyCode> keys;
  ScreenImage shown{};
  LockState locks{};
  int bells = 0;
  int presents = 0;
  int keysRead = 0;
};
