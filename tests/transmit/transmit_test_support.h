#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_terminal.h"
#include "order/order_record.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "runtime/screen.h"
#include "scripted_line.h"
#include "screen_fixture.h"
#include "serial/com_driver.h"
#include "transmit/transmit_state.h"

// A headless terminal for the transmission: keys for the pop-ups are handed
// out only when the program waits without limit (so the pauses on the line
// cannot eat them), and keys "pressed" at given clock times reach any read,
// a wait without limit first, as a real keyboard's type-ahead does.
// Every alert (a bell, then a wait for a key) is recorded with its screen and
// the key that closed it.
class PromptTerminal final : public Terminal {
 public:
  struct Alert {
    std::vector<std::string> lines;  // the texts inside the double frame
    ScreenImage screen;
    KeyCode closedBy = key::None;
  };

  void present(const ScreenImage& image) override { shown = image; }
  std::optional<KeyCode> readKey(int timeoutMs) override {
    Clock& clock = systemClock();
    if (timeoutMs < 0) {
      Alert* alert = nullptr;
      if (bellPending) alert = &alerts.emplace_back(Alert{framedLines(shown), shown});
      bellPending = false;
      ++prompts;
      KeyCode k = key::None;
      if (keyWaiting()) {
        k = timedKeys.front().second;
        timedKeys.pop_front();
        ++timedKeysRead;
      } else if (!answers.empty()) {
        k = answers.front();
        answers.pop_front();
      } else if (repeatAnswer != 0) {
        k = repeatAnswer;
      } else {
        throw KeysExhausted();
      }
      if (alert != nullptr) alert->closedBy = k;
      return k;
    }
    std::int64_t now = clock.monotonicMs();
    if (!timedKeys.empty() && timedKeys.front().first <= now + timeoutMs) {
      if (timedKeys.front().first > now) clock.sleepMs(static_cast<int>(timedKeys.front().first - now));
      KeyCode k = timedKeys.front().second;
      timedKeys.pop_front();
      ++timedKeysRead;
      return k;
    }
    clock.sleepMs(timeoutMs);
    return std::nullopt;
  }
  bool keyWaiting() override {
    return !timedKeys.empty() && timedKeys.front().first <= systemClock().monotonicMs();
  }
  void bell() override { bellPending = true; }
  LockState lockState() override { return {}; }

  // The texts between pairs of ║ on each row, blanks trimmed.
  static std::vector<std::string> framedLines(const ScreenImage& img) {
    std::vector<std::string> out;
    for (int r = 0; r < kScreenRows; ++r) {
      int first = -1;
      for (int c = 0; c < kScreenCols; ++c) {
        if (img.at(r, c).ch != 0xBA) continue;
        if (first < 0) {
          first = c;
          continue;
        }
        std::string text;
        for (int i = first + 1; i < c; ++i) text.push_back(static_cast<char>(img.at(r, i).ch));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        out.push_back(text);
        break;
      }
    }
    return out;
  }

  std::deque<KeyCode> answers;
  KeyCode repeatAnswer = key::Enter;
  std::deque<std::pair<std::int64_t, KeyCode>> timedKeys;
  std::vector<Alert> alerts;
  ScreenImage shown{};
  bool bellPending = false;
  int prompts = 0;
  int timedKeysRead = 0;
};

inline std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Puts text into a field, blank-padded to its full width as the forms leave it.
template <std::size_t N>
void setPadded(FixedText<N>& field, std::string_view text) {
  field.fillBlanks();
  std::memcpy(field.data, text.data(), std::min(text.size(), N));
}

// A complete order as the forms leave it: every field at its full width.
inline void fillCompleteOrder(OrderRecord& r) {
  setOrderDefaults(r);
  setPadded(r.soldTo.name, "JOHN Q BUYER");
  setPadded(r.soldTo.address1, "12 MAIN STREET");
  setPadded(r.soldTo.address2, "SUITE 400");
  setPadded(r.soldTo.cityStZip, "SPRINGFIELD IL 62701");
  setPadded(r.soldTo.phone, "217-555-0123");
  setPadded(r.shipTo.name, "MARY RECEIVER");
  setPadded(r.shipTo.address1, "9 ELM ROAD");
  setPadded(r.shipTo.address2, "BUILDING C");
  setPadded(r.shipTo.cityStZip, "SHELBYVILLE IL 62565");
  setPadded(r.shipTo.phone, "217-555-0199");
  r.payment.shipVia = 1;
  r.payment.paymentMethod = 1;
  setPadded(r.payment.cards[0].cardNumber, "5412 3456 7890 1234");
  r.payment.cards[0].cardExpiry.assign("12/29");
  setPadded(r.payment.cards[0].cardHolder, "JOHN Q BUYER");
  r.lines[0].isbn.assign("0131103628   ");
  setPadded(r.lines[0].title, "THE C PROGRAMMING LANG");
  r.lines[0].qty = 2;
  r.lines[2].isbn.assign("0201633612   ");
  setPadded(r.lines[2].title, "DESIGN PATTERNS");
  r.lines[2].qty = 7;
}

// The screen and clock of ScreenTest, the prompt terminal, a complete order
// and a scripted modem and host behind COM1.
class TransmitTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    setTerminal(&keys);
    fillCompleteOrder(order);
    resetTransmitState();
    resetComDriver();
    ::setenv("NEB_COM1", "/dev/scripted-com1", 1);
    setSerialDevice(&line);
  }
  void TearDown() override {
    comClose();
    resetComDriver();
    setSerialDevice(nullptr);
    ScreenTest::TearDown();
  }
  // Opens COM1 for the tests of single operations.
  void openPort() { ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError); }
  // The lines of alert i (0-based).
  std::vector<std::string> alert(std::size_t i) const {
    return i < keys.alerts.size() ? keys.alerts[i].lines : std::vector<std::string>{};
  }

  PromptTerminal keys;
  ModemHostPeer peer;
  ScriptedLine line{&peer};
};
