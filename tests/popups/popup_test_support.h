#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fake_terminal.h"
#include "runtime/screen.h"
#include "screen_text.h"

// Fills the whole screen with a pattern of characters and colours, so that
// anything a pop-up forgets to put back shows.
inline void fillScreenPattern() {
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c)
      putCell(r, c, static_cast<std::uint8_t>('!' + (r * 7 + c) % 90), static_cast<std::uint8_t>(0x10 + (r + c) % 6));
}

// True when every cell of the row segment has the attribute.
inline bool rowHasAttr(const ScreenImage& img, int row, int col, int len, std::uint8_t attr) {
  for (int c = col; c < col + len; ++c)
    if (img.at(row, c).attr != attr) return false;
  return true;
}

inline bool sameCells(const ScreenImage& a, const ScreenImage& b) { return a.cells == b.cells; }

inline constexpr std::uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                              kHorizontal = 0xCD, kVertical = 0xBA;

// Checks the double frame of a rectangle in an image.
inline ::testing::AssertionResult hasDoubleFrame(const ScreenImage& img, int top, int left, int bottom, int right) {
  auto ch = [&](int r, int c) { return img.at(r, c).ch; };
  if (ch(top, left) != kTopLeft || ch(top, right) != kTopRight || ch(bottom, left) != kBottomLeft ||
      ch(bottom, right) != kBottomRight)
    return ::testing::AssertionFailure() << "corners wrong at " << top << "," << left << "," << bottom << "," << right;
  for (int c = left + 1; c < right; ++c)
    if (ch(top, c) != kHorizontal || ch(bottom, c) != kHorizontal)
      return ::testing::AssertionFailure() << "horizontal edge wrong at column " << c;
  for (int r = top + 1; r < bottom; ++r)
    if (ch(r, left) != kVertical || ch(r, right) != kVertical)
      return ::testing::AssertionFailure() << "vertical edge wrong at row " << r;
  return ::testing::AssertionSuccess();
}
