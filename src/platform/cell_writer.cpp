#include "platform/cell_writer.h"

#include <algorithm>

#include "platform/cp437.h"

namespace {

// PC colour number (blue = 1, red = 4) to the ANSI one (red = 1, blue = 4).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The blink bit is ignored: 0xF0 shows as 0x70.
constexpr std::uint8_t shownAttr(std::uint8_t attr) { return attr & 0x7F; }

// An attribute that no cell has: a cell that the terminal shows in its own
// default colours.
constexpr std::uint8_t kUnknownAttr = 0xFF;

std::size_t index(int row, int col) { return static_cast<std::size_t>(row * kScreenCols + col); }

// "ESC [ params m" with only digits and semicolons: such SGR strings in a row
// can be joined into one.
bool isPlainSgr(const std::string& s) {
  if (s.size() < 3 || s[0] != '\033' || s[1] != '[' || s.back() != 'm') return false;
  return std::all_of(s.begin() + 2, s.end() - 1, [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

void appendJoined(std::string& out, const std::string& piece) {
  if (piece.empty()) return;
  if (isPlainSgr(piece) && !out.empty() && out.back() == 'm') {
    const std::size_t start = out.rfind("\033[");
    if (start != std::string::npos && isPlainSgr(out.substr(start))) {
      const bool emptyParams = out.size() - start == 3;
      out.pop_back();
      if (emptyParams) out.push_back('0');
      out.push_back(';');
      out.append(piece, 2, std::string::npos);
      return;
    }
  }
  out += piece;
}

}  // namespace

CellWriter::CellWriter(TermCaps caps, bool utf8) : caps_(std::move(caps)), utf8_(utf8) {
  if (!caps_.setaf.empty() && caps_.colors >= 16) {
    mode_ = ColourMode::Ansi16;
  } else if (!caps_.setaf.empty() && caps_.colors >= 8) {
    mode_ = ColourMode::Ansi8;
  } else if (!caps_.setf.empty() && caps_.colors >= 8) {
    mode_ = ColourMode::Pc8;
  } else {
    mode_ = ColourMode::Mono;
  }
  // Standout alone can be switched off only where rmso is SGR 27; elsewhere
  // (vt100: rmso is a full reset) reverse ends with sgr0.
  reverseToggles_ = !caps_.rev.empty() && caps_.smso == caps_.rev && caps_.rmso.find("27") != std::string::npos;
  invalidate();
}

void CellWriter::setSize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
}

void CellWriter::invalidate() {
  screenKnown_ = false;
  cursorKnown_ = false;
  cursorShown_.reset();
  pen_ = Pen{};
}

CellWriter::Pen CellWriter::penFor(std::uint8_t attr, bool reversed) const {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  Pen p;
  p.known = true;
  switch (mode_) {
    case ColourMode::Mono:
      p.rev = bg != 0;
      p.bold = fg >= 8;
      return p;
    case ColourMode::Ansi16:
      p.fg = kPcToAnsi[fg & 7] + (fg & 8);
      p.bg = kPcToAnsi[bg];
      break;
    case ColourMode::Ansi8:
      p.fg = kPcToAnsi[fg & 7];
      p.bg = kPcToAnsi[bg];
      p.bold = fg >= 8;
      break;
    case ColourMode::Pc8:
      p.fg = fg & 7;
      p.bg = bg;
      p.bold = fg >= 8;
      break;
  }
  if (reversed) {
    std::swap(p.fg, p.bg);
    p.rev = true;
  }
  return p;
}

bool CellWriter::penShows(const Pen& pen, std::uint8_t attr) const {
  if (!pen.known) return false;
  for (bool reversed : {false, true}) {
    if (reversed && (mode_ == ColourMode::Mono || !reverseToggles_)) break;
    const Pen p = penFor(attr, reversed);
    if (p.fg == pen.fg && p.bg == pen.bg && p.bold == pen.bold && p.rev == pen.rev) return true;
  }
  return false;
}

std::string CellWriter::penChange(Pen from, const Pen& to) const {
  std::string out;
  const bool needReset = !from.known || (from.bold && !to.bold) || (from.rev && !to.rev && !reverseToggles_);
  if (needReset) {
    appendJoined(out, caps_.sgr0);
    from = Pen{};
    from.known = true;
  }
  if (to.rev && !from.rev) appendJoined(out, caps_.rev);
  if (!to.rev && from.rev) appendJoined(out, caps_.rmso);
  if (to.bold && !from.bold) appendJoined(out, caps_.bold);
  if (mode_ == ColourMode::Pc8) {
    if (to.fg != from.fg) appendJoined(out, formatCap(caps_.setf, to.fg));
    if (to.bg != from.bg) appendJoined(out, formatCap(caps_.setb, to.bg));
  } else if (mode_ != ColourMode::Mono) {
    if (to.fg != from.fg) appendJoined(out, formatCap(caps_.setaf, to.fg));
    if (to.bg != from.bg) appendJoined(out, formatCap(caps_.setab, to.bg));
  }
  return out;
}

void CellWriter::setAttr(std::uint8_t attr, std::string& out) {
  if (penShows(pen_, attr)) return;
  Pen best = penFor(attr, false);
  std::string bytes = penChange(pen_, best);
  // Reverse video swaps the two colours: from 07h to 70h that is one short
  // SGR instead of two colour changes.
  const bool reversible = mode_ != ColourMode::Mono && reverseToggles_ && !best.bold;
  if (reversible) {
    const Pen alt = penFor(attr, true);
    std::string altBytes = penChange(pen_, alt);
    if (altBytes.size() < bytes.size()) {
      best = alt;
      bytes = std::move(altBytes);
    }
  }
  out += bytes;
  pen_ = best;
}

void CellWriter::moveTo(int row, int col, std::string& out) {
  if (cursorKnown_ && cursorRow_ == row && cursorCol_ == col) return;
  std::string best = formatCap(caps_.cup, row, col);
  auto consider = [&best](std::string candidate, bool usable = true) {
    if (usable && !candidate.empty() && candidate.size() < best.size()) best = std::move(candidate);
  };
  // Rewriting the cells in between is cheapest over a short gap, where they
  // are known and the pen already draws them right.
  auto overwrite = [&](int from, int to) -> std::optional<std::string> {
    if (!screenKnown_ || to - from > 8) return std::nullopt;
    std::string s;
    for (int c = from; c < to; ++c) {
      const Cell& cell = shown_[index(row, c)];
      if (cell.attr == kUnknownAttr || !penShows(pen_, cell.attr)) return std::nullopt;
      appendCp437Glyph(s, cell.ch, utf8_);
    }
    return s;
  };
  auto forwardFrom = [&](int from, const std::string& prefix) {
    const int n = col - from;
    if (n == 0) {
      consider(prefix, !prefix.empty());
      return;
    }
    if (!caps_.cuf.empty()) consider(prefix + formatCap(caps_.cuf, n));
    if (!caps_.cuf1.empty() && n <= 4) {
      std::string s = prefix;
      for (int i = 0; i < n; ++i) s += caps_.cuf1;
      consider(s);
    }
    if (auto s = overwrite(from, col)) consider(prefix + *s);
  };
  if (cursorKnown_ && cursorRow_ == row) {
    if (col > cursorCol_) {
      forwardFrom(cursorCol_, "");
    } else {
      const int n = cursorCol_ - col;
      if (!caps_.cub.empty()) consider(formatCap(caps_.cub, n));
      if (!caps_.cub1.empty() && n <= 4) {
        std::string s;
        for (int i = 0; i < n; ++i) s += caps_.cub1;
        consider(s);
      }
      if (!caps_.cr.empty()) forwardFrom(0, caps_.cr);
    }
    if (!caps_.hpa.empty()) consider(formatCap(caps_.hpa, col));
  }
  out += best;
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorCol_ = col;
}

void CellWriter::clearScreen(const ScreenImage& image, std::string& out) {
  // Where erasing paints the current background, clear in the commonest
  // attribute of the image, so that its blanks need not be drawn.
  std::array<int, 128> counts{};
  for (const Cell& c : image.cells) ++counts[shownAttr(c.attr)];
  const auto fill = static_cast<std::uint8_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  if (caps_.bce) {
    setAttr(fill, out);
  } else {
    out += caps_.sgr0;
    pen_ = Pen{};
    pen_.known = true;
  }
  out += caps_.clear;
  // Without bce the blanks are in the terminal's default colours, which are
  // the image's only where the reset pen draws its attribute (no colour).
  const Cell blank{' ', penShows(pen_, fill) ? fill : kUnknownAttr};
  shown_.fill(blank);
  screenKnown_ = true;
  cursorKnown_ = true;
  cursorRow_ = 0;
  cursorCol_ = 0;
}

void CellWriter::drawRun(const ScreenImage& image, int row, int& col, std::string& out) {
  const int width = std::min(cols_, kScreenCols);
  const Cell want{image.at(row, col).ch, shownAttr(image.at(row, col).attr)};
  // A run of changed blanks in one attribute is erased in one go where the
  // terminal erases in the current background colour.
  if (want.ch == ' ' && caps_.bce && !caps_.ech.empty()) {
    int end = col;
    while (end < width) {
      const Cell c{image.at(row, end).ch, shownAttr(image.at(row, end).attr)};
      if (c != want || shown_[index(row, end)] == want) break;
      ++end;
    }
    const std::string ech = formatCap(caps_.ech, end - col);
    if (end - col > static_cast<int>(ech.size()) + 4) {
      moveTo(row, col, out);
      setAttr(want.attr, out);
      out += ech;
      for (int c = col; c < end; ++c) shown_[index(row, c)] = want;
      col = end;
      return;
    }
  }
  // With automatic margins on and no way to turn them off, writing the
  // terminal's bottom-right cell would scroll the screen: leave it.
  if (caps_.rmam.empty() && row == rows_ - 1 && col == cols_ - 1) {
    shown_[index(row, col)] = want;
    ++col;
    return;
  }
  moveTo(row, col, out);
  setAttr(want.attr, out);
  appendCp437Glyph(out, want.ch, utf8_);
  shown_[index(row, col)] = want;
  ++col;
  ++cursorCol_;
  // At the right margin the cursor's place depends on the terminal.
  if (cursorCol_ >= cols_) cursorKnown_ = false;
}

void CellWriter::render(const ScreenImage& image, std::string& out) {
  const bool wantCursor = image.cursorVisible;
  if (!wantCursor && cursorShown_ != false) {
    out += caps_.civis;
    cursorShown_ = false;
  }
  if (!screenKnown_) clearScreen(image, out);
  const int height = std::min(rows_, kScreenRows);
  const int width = std::min(cols_, kScreenCols);
  for (int row = 0; row < height; ++row) {
    int col = 0;
    while (col < width) {
      const Cell& c = image.at(row, col);
      if (shown_[index(row, col)] == Cell{c.ch, shownAttr(c.attr)}) {
        ++col;
        continue;
      }
      drawRun(image, row, col, out);
    }
  }
  if (wantCursor) {
    moveTo(std::clamp(image.cursorRow, 0, height - 1), std::clamp(image.cursorCol, 0, width - 1), out);
    if (cursorShown_ != true) {
      out += caps_.cnorm;
      cursorShown_ = true;
    }
  }
}
