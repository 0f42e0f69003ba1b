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

#include "env_guard.h"
#include "fake_terminal.h"
#include "order/order_record.h"
#include "platform/clock.h"
#include "platform/terminal/terminal.h"
#include "runtime/screen.h"
#include "sample_order.h"
#include "screen_fixture.h"
#include "scripted_line.h"
#include "serial/com_driver.h"
#include "transmit/transmit_state.h"

// The screen and clock of ScreenTest, the terminal answering prompts only, a complete order
// and a scripted modem and host behind COM1.
class TransmitTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    term.promptsOnly = true;
    term.repeatAnswer = key::Enter;
    fillCompleteOrder(order);
    com1.emplace("NEB_COM1", "/dev/scripted-com1");
    setSerialDevice(&line);
  }
  void TearDown() override {
    comClose();
    resetComDriver();
    setSerialDevice(nullptr);
    com1.reset();
    ScreenTest::TearDown();
  }
  // Opens COM1 for the tests of single operations.
  void openPort() { ASSERT_EQ(comOpen(1, 1200, 0, 8, 1), comm::NoError); }
  // The lines of alert i (0-based).
  std::vector<std::string> alert(std::size_t i) const {
    return i < term.alerts.size() ? term.alerts[i].lines : std::vector<std::string>{};
  }

  ModemHostPeer peer;
  ScriptedLine line{&peer};
  std::optional<EnvGuard> com1;
};
