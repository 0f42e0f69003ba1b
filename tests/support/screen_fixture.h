#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fake_terminal.h"
#include "platform/ending_signal.h"
#include "program_state.h"
#include "runtime/screen.h"
#include "virtual_clock.h"

// A fresh program, its screen on a fake terminal and a virtual clock, for
// every test.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTerminal(&term);
    setClock(&clock);
    resetProgramState();
  }
  void TearDown() override {
    resetEndingSignal();
    setTerminal(nullptr);
    setClock(nullptr);
  }
  // The characters of a screen row segment as the buffer holds them.
  static std::string row(int r, int col = 0, int len = 80) { return rowText(r, col, len); }

  FakeTerminal term;
  VirtualClock clock;
};
