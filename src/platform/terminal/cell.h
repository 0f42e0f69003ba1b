#pragma once
#include <array>
#include <cstdint>

// One character cell of the 80x25 text screen: a CP437 character and a PC
// colour attribute (low nibble foreground, high nibble background).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// What the terminal is asked to show: every cell and the cursor.
struct ScreenImage {
  std::array<Cell, kScreenRows * kScreenCols> cells{};
  int cursorRow = 0;
  int cursorCol = 0;
  bool cursorVisible = true;

  Cell& at(int row, int col) { return cells[static_cast<std::size_t>(row * kScreenCols + col)]; }
  const Cell& at(int row, int col) const { return cells[static_cast<std::size_t>(row * kScreenCols + col)]; }
};
