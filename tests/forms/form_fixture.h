#pragma once
#include <string>
#include <vector>

#include "order/order_record.h"
#include "runtime/form.h"
#include "sample_order.h"
#include "screen_fixture.h"
#include "screen_text.h"

// A fresh screen with the runtime modes that start-up sets, and the order at
// its defaults.
class FormTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    term.keepShots = true;
    setConfirmMode(true);
    setExactCompare(false);
    setOrderDefaults(order);
  }

  // Fills the screen with a pattern, so that a form that fails to restore
  // what it covered shows up.
  static void fillPattern() {
    for (int r = 0; r < kScreenRows; ++r)
      for (int c = 0; c < kScreenCols; ++c) putCell(r, c, static_cast<std::uint8_t>('a' + (r + c) % 26), kNormalAttr);
  }

  static std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
  }

  // The shot taken when the key at index (0-based, counting every key read).
  const ScreenImage& shot(std::size_t index) const { return term.shots.at(index).image; }
  const ScreenImage& lastShot() const { return term.shots.back().image; }

  // Every alert the user saw: the trimmed lines on rows 12-14 of each shot
  // in which row 12 holds text (no form here reaches row 12).
  std::vector<std::vector<std::string>> alertsSeen() const {
    std::vector<std::vector<std::string>> seen;
    for (const auto& s : term.shots) {
      if (trim(imageRow(s.image, 12)).empty()) continue;
      std::vector<std::string> lines;
      for (int r = 12; r <= 14; ++r) {
        // Only the inside of the frame, not its border.
        std::string t = trim(imageRow(s.image, r));
        if (t.empty() || static_cast<unsigned char>(t[0]) == 0xC8) break;
        lines.push_back(trim(t.substr(1, t.size() - 2)));
      }
      seen.push_back(lines);
    }
    return seen;
  }

  static std::string spaces(std::size_t n) { return std::string(n, ' '); }
};
