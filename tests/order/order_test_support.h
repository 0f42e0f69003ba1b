#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_files.h"
#include "order/order_record.h"
#include "platform/files/files.h"
#include "runtime/fatal.h"
#include "screen_fixture.h"
#include "screen_text.h"

// A fresh screen, a fresh current directory, the start-of-run order.
class OrderFilesTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // A one-line alert has its text on row 13 between the two frame bars:
    // noted each time the program waits for a key.
    term.beforeKey = [this](int) { alerts.push_back(framedText(term.shown, 13)); };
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
    alerts.clear();
    for (std::size_t i = 0; i < expected.size(); ++i) term.type({key::Enter});
    action();
    EXPECT_EQ(alerts, expected);
    EXPECT_TRUE(term.keys.empty());
  }

  ScopedTempDir dir;
  std::vector<std::string> alerts;
};
