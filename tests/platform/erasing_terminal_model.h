#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/cell.h"

// A colour terminal as xterm and VTE behave, reduced to what the cell writer
// sends: cursor motion, SGR, ECH, EL and ED, UTF-8 text. Erasing fills cells
// with the current background colour and applies no reverse video (where
// another family would, the two disagree: an erase under reverse is recorded
// as a fault). Bold brightens colours 0 to 7, as xterm's boldColors does.
// The default colours are numbers no attribute maps to, so that a cell left
// in them never matches an image.
class ErasingTerminalModel {
 public:
  static constexpr int kDefaultFg = 300;
  static constexpr int kDefaultBg = 301;
  struct ModelCell {
    bool blank = true;
    int fg = kDefaultFg;  // the colour of the glyph; meaningless on a blank
    int bg = kDefaultBg;
  };

  explicit ErasingTerminalModel(int rows = kScreenRows, int cols = kScreenCols)
      : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }

  const ModelCell& at(int row, int col) const { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }
  // Each erase sent while reverse video was on, as the sequence's final byte.
  const std::string& erasesUnderReverse() const { return erasesUnderReverse_; }

  // The ANSI colour numbers that an attribute means on a 16-colour terminal.
  static int fgOf(std::uint8_t attr) { return kPcToAnsi[attr & 7] + (attr & 8); }
  static int bgOf(std::uint8_t attr) { return kPcToAnsi[(attr >> 4) & 7]; }

 private:
  static constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

  ModelCell& cell(int row, int col) { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }

  void erase(int row, int from, int to, char what) {
    if (rev_) erasesUnderReverse_.push_back(what);
    for (int c = from; c < to && c < cols_; ++c) cell(row, c) = ModelCell{true, kDefaultFg, bg_};
  }

  void put(bool blank) {
    int f = fg_;
    int b = bg_;
    if (bold_ && f >= 0 && f < 8) f += 8;
    if (rev_) std::swap(f, b);
    cell(row_, col_) = ModelCell{blank, f, b};
    if (col_ < cols_ - 1) ++col_;  // automatic margins are off
  }

  void sgr(const std::vector<int>& ps) {
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const int p = ps[i];
      if (p == 0) {
        fg_ = kDefaultFg;
        bg_ = kDefaultBg;
        bold_ = rev_ = false;
      } else if (p == 1) {
        bold_ = true;
      } else if (p == 22) {
        bold_ = false;
      } else if (p == 7) {
        rev_ = true;
      } else if (p == 27) {
        rev_ = false;
      } else if (p >= 30 && p <= 37) {
        fg_ = p - 30;
      } else if (p >= 90 && p <= 97) {
        fg_ = p - 90 + 8;
      } else if (p == 39) {
        fg_ = kDefaultFg;
      } else if (p >= 40 && p <= 47) {
        bg_ = p - 40;
      } else if (p >= 100 && p <= 107) {
        bg_ = p - 100 + 8;
      } else if (p == 49) {
        bg_ = kDefaultBg;
      } else if ((p == 38 || p == 48) && i + 2 < ps.size() && ps[i + 1] == 5) {
        (p == 38 ? fg_ : bg_) = ps[i + 2];
        i += 2;
      }
    }
  }

  std::size_t csi(std::string_view b, std::size_t i) {
    std::vector<int> ps;
    bool priv = false;
    int cur = -1;
    for (; i < b.size(); ++i) {
      const char c = b[i];
      if (c == '?' || c == '>') {
        priv = true;
      } else if (c >= '0' && c <= '9') {
        cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      } else if (c == ';') {
        ps.push_back(cur < 0 ? 0 : cur);
        cur = -1;
      } else {
        ps.push_back(cur < 0 ? 0 : cur);
        if (!priv) command(c, ps);
        return i + 1;
      }
    }
    return i;
  }

  void command(char c, const std::vector<int>& ps) {
    const int n = std::max(1, ps[0]);
    switch (c) {
      case 'H':
        row_ = std::min(rows_, n) - 1;
        col_ = std::min(cols_, ps.size() > 1 ? std::max(1, ps[1]) : 1) - 1;
        break;
      case 'G': col_ = std::min(cols_, n) - 1; break;
      case 'C': col_ = std::min(cols_ - 1, col_ + n); break;
      case 'D': col_ = std::max(0, col_ - n); break;
      case 'X': erase(row_, col_, col_ + n, 'X'); break;
      case 'K': erase(row_, col_, cols_, 'K'); break;
      case 'J':
        if (ps[0] == 2) {
          for (int r = 0; r < rows_; ++r) erase(r, 0, cols_, 'J');
        } else {
          erase(row_, col_, cols_, 'J');
          for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, cols_, 'J');
        }
        break;
      case 'm': sgr(ps); break;
      default: break;
    }
  }

  std::size_t step(std::string_view b, std::size_t i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B) {
      if (i + 1 < b.size() && b[i + 1] == '[') return csi(b, i + 2);
      if (i + 1 < b.size() && (b[i + 1] == '(' || b[i + 1] == ')')) return i + 3;
      return i + 2;
    }
    if (c == '\b') {
      col_ = std::max(0, col_ - 1);
    } else if (c == '\r') {
      col_ = 0;
    } else if (c == '\n') {
      row_ = std::min(rows_ - 1, row_ + 1);
    } else if (c >= 0x80) {
      // One glyph: its lead byte and the continuation bytes after it.
      std::size_t next = i + 1;
      while (next < b.size() && (static_cast<unsigned char>(b[next]) & 0xC0) == 0x80) ++next;
      put(false);
      return next;
    } else if (c >= 0x20) {
      put(c == ' ');
    }
    return i + 1;
  }

  int rows_;
  int cols_;
  std::vector<ModelCell> cells_;
  int row_ = 0;
  int col_ = 0;
  int fg_ = kDefaultFg;
  int bg_ = kDefaultBg;
  bool bold_ = false;
  bool rev_ = false;
  std::string erasesUnderReverse_;
};
