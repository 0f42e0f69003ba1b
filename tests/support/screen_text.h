#pragma once
#include <string>
#include <vector>

#include "platform/terminal/cell.h"

// Reading the screen in tests: a row of an image, the texts of an alert.

// The characters of a row segment of an image (CP437 bytes).
inline std::string imageRow(const ScreenImage& img, int row, int col = 0, int len = kScreenCols) {
  std::string out;
  for (int c = col; c < col + len && c < kScreenCols; ++c) out.push_back(static_cast<char>(img.at(row, c).ch));
  return out;
}

// What stands between the first and the last ║ (the sides of a double frame)
// on a row, as it stands; the whole row when it has no two of them.
inline std::string framedText(const ScreenImage& img, int row) {
  const std::string text = imageRow(img, row);
  const auto first = text.find('\xBA');
  const auto last = text.rfind('\xBA');
  return first != last ? text.substr(first + 1, last - first - 1) : text;
}

// The lines of an alert: on each row with a pair of ║, the text between the
// first two, blanks trimmed.
inline std::vector<std::string> framedLines(const ScreenImage& img) {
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
