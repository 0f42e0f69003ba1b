#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_files.h"
#include "order/order_record.h"
#include "platform/files.h"
#include "screen_fixture.h"

// Passes everything to a FakeTerminal and notes the text of the one-line alert
// box each time the program waits for a key.
class AlertRecorder final : public Terminal {
 public:
  explicit AlertRecorder(FakeTerminal& inner) : inner_(inner) {}
  void present(const ScreenImage& image) override { inner_.present(image); }
  std::optional<KeyCode> readKey(int timeoutMs) override {
    // A one-line alert has its text on row 13 between the two frame bars.
    std::string row = rowText(13);
    auto first = row.find('\xBA');
    auto last = row.rfind('\xBA');
    alerts.push_back(first != last ? row.substr(first + 1, last - first - 1) : row);
    return inner_.readKey(timeoutMs);
  }
  bool keyWaiting() override { return inner_.keyWaiting(); }
  void bell() override { inner_.bell(); }
  LockState lockState() override { return inner_.lockState(); }

  std::vector<std::string> alerts;

 private:
  FakeTerminal& inner_;
};

// A fresh screen, a fresh current directory, the start-of-run order.
class OrderFilesTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    setTerminal(&recorder);
    clearOrder(order);
    installCriticalErrorHandler(nullptr);
  }
  void TearDown() override {
    setFiles(nullptr);
    installCriticalErrorHandler(nullptr);
    installFatalErrorHandler(nullptr);
    resetFatalErrorState();
    ScreenTest::TearDown();
  }
  // Runs action with one key scripted per expected alert; the alerts shown
  // must be exactly these (an alert without a key ends the test with
  // KeysExhausted).
  template <class Action>
  void expectAlerts(const std::vector<std::string>& expected, Action action) {
    recorder.alerts.clear();
    for (std::size_t i = 0; i < expected.size(); ++i) term.type({key::Enter});
    action();
    EXPECT_EQ(recorder.alerts, expected);
    EXPECT_TRUE(term.keys.empty());
  }

  ScopedTempDir dir;
  AlertRecorder recorder{term};
};
