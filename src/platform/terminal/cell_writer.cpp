// The cell writer, in divisions:
//   Tables  PC colours to ANSI ones, the line-drawing glyphs, joining SGR strings
//   Set-up  the colour mode and line-drawing set of this terminal, a glyph in its set, the state forgotten
//   Pens    the attribute of a cell as the terminal's modes, and the bytes from one pen to the next
//   Cursor  the cheapest way to a cell (moveTo)
//   Cells   the screen cleared, a run of changed cells drawn, a frame rendered (render)

#include "platform/terminal/cell_writer.h"

#include <algorithm>

#include "platform/terminal/cp437_glyph.h"

namespace {

// Tables: PC colours to ANSI ones, the line-drawing glyphs, joining SGR strings.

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

// CP437 lines, corners and shades and the VT100 line-drawing character that
// stands for each; double lines are drawn as single ones.
struct LineGlyph {
  std::uint8_t cp437;
  char vt100;
};
constexpr LineGlyph kLineGlyphs[] =
    {
        {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'}, {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},
        {0xBF, 'k'}, {0xBB, 'k'}, {0xB8, 'k'}, {0xB7, 'k'}, {0xC0, 'm'}, {0xC8, 'm'}, {0xD4, 'm'}, {0xD3, 'm'},
        {0xD9, 'j'}, {0xBC, 'j'}, {0xBE, 'j'}, {0xBD, 'j'}, {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},
        {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},
        {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xD8, 'n'}, {0xD7, 'n'},
        {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'},  // shades: the checkerboard
        {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'}, {0xFA, '~'}, {0xF9, '~'},
        {0x04, '`'},
};

}  // namespace

// Set-up: the colour mode and line-drawing set of this terminal, a glyph in its set, the state forgotten.

CellWriter::CellWriter(TermCaps caps, bool utf8, bool colour) : caps_(std::move(caps)), utf8_(utf8) {
  if (!colour) {
    mode_ = ColourMode::Mono;
  } else if (!caps_.setaf.empty() && caps_.colors >= 16) {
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
  if (!utf8_ && !caps_.smacs.empty() && !caps_.rmacs.empty()) {
    // acsc: pairs of the VT100 character and what this terminal wants for it.
    std::array<char, 128> sent{};
    for (std::size_t i = 0; i + 1 < caps_.acsc.size(); i += 2) {
      const auto vt = static_cast<unsigned char>(caps_.acsc[i]);
      if (vt < 128) sent[vt] = caps_.acsc[i + 1];
    }
    for (const LineGlyph& g : kLineGlyphs) acs_[g.cp437] = sent[static_cast<unsigned char>(g.vt100)];
  }
  invalidate();
}

void CellWriter::setOrigin(int top, int left, int height) {
  top_ = top;
  left_ = left;
  height_ = std::clamp(height, 1, kScreenRows);
}

void CellWriter::appendGlyph(std::uint8_t ch, std::string& out) {
  const char line = acs_[ch];
  if (line != 0) {
    if (charset_ != Charset::Lines) out += caps_.smacs;
    charset_ = Charset::Lines;
    out.push_back(line);
    return;
  }
  if (charset_ != Charset::Plain && !caps_.rmacs.empty() && !utf8_) out += caps_.rmacs;
  charset_ = Charset::Plain;
  appendCp437Glyph(out, ch, utf8_);
}

void CellWriter::afterReset(const std::string& written) {
  // Where sgr0 also selects the normal character set (xterm: ESC ( B), the
  // line-drawing set is off after it; a plain SGR reset leaves it alone;
  // anything else leaves it unknown.
  if (written.empty() || caps_.rmacs.empty()) return;
  if (caps_.sgr0.find(caps_.rmacs) != std::string::npos) {
    charset_ = Charset::Plain;
  } else if (!isPlainSgr(caps_.sgr0)) {
    charset_ = Charset::Unknown;
  }
}

void CellWriter::setSize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
}

void CellWriter::invalidate() {
  charset_ = Charset::Unknown;
  screenKnown_ = false;
  cursorKnown_ = false;
  cursorShown_.reset();
  pen_ = Pen{};
}

// Pens: the attribute of a cell as the terminal's modes, and the bytes from one pen to the next.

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

std::string CellWriter::attrChange(std::uint8_t attr, Pen& chosen) const {
  chosen = pen_;
  if (penShows(pen_, attr)) return {};
  chosen = penFor(attr, false);
  std::string bytes = penChange(pen_, chosen);
  // Reverse video swaps the two colours: from 07h to 70h that is one short
  // SGR instead of two colour changes.
  const bool reversible = mode_ != ColourMode::Mono && reverseToggles_ && !chosen.bold;
  if (reversible) {
    const Pen alt = penFor(attr, true);
    std::string altBytes = penChange(pen_, alt);
    if (altBytes.size() < bytes.size()) {
      chosen = alt;
      bytes = std::move(altBytes);
    }
  }
  return bytes;
}

std::optional<CellWriter::Pen> CellWriter::erasingPen(std::uint8_t attr) const {
  const Pen plain = penFor(attr, false);
  if (plain.rev) return std::nullopt;
  return plain;
}

void CellWriter::usePen(const Pen& pen, const std::string& bytes, std::string& out) {
  if (bytes.find(caps_.sgr0) != std::string::npos) afterReset(caps_.sgr0);
  out += bytes;
  pen_ = pen;
}

void CellWriter::setAttr(std::uint8_t attr, std::string& out) {
  Pen chosen;
  const std::string bytes = attrChange(attr, chosen);
  usePen(chosen, bytes, out);
}

// Cursor: the cheapest way to a cell (moveTo).

void CellWriter::moveTo(int row, int col, std::string& out) {
  if (cursorKnown_ && cursorRow_ == row && cursorCol_ == col) return;
  std::string best = formatCap(caps_.cup, row + top_, col + left_);
  auto consider = [&best](std::string candidate, bool usable = true) {
    if (usable && !candidate.empty() && candidate.size() < best.size()) best = std::move(candidate);
  };
  // Rewriting the cells in between is cheapest over a short gap, where they
  // are known and the pen already draws them right.
  auto overwrite = [&](int from, int to) -> std::optional<std::string> {
    if (!screenKnown_ || from < 0 || to - from > 8) return std::nullopt;
    if (!utf8_ && !caps_.rmacs.empty() && charset_ != Charset::Plain) return std::nullopt;
    std::string s;
    for (int c = from; c < to; ++c) {
      const Cell& cell = shown_[index(row, c)];
      if (cell.attr == kUnknownAttr || !penShows(pen_, cell.attr) || acs_[cell.ch] != 0) return std::nullopt;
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
      if (!caps_.cr.empty()) forwardFrom(-left_, caps_.cr);  // cr goes to the terminal's column 0
    }
    if (!caps_.hpa.empty()) consider(formatCap(caps_.hpa, col + left_));
  }
  out += best;
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorCol_ = col;
}

// Cells: the screen cleared, a run of changed cells drawn, a frame rendered (render).

void CellWriter::clearScreen(const ScreenImage& image, std::string& out) {
  // Where erasing paints the current background, clear in the commonest
  // attribute of the image, so that its blanks need not be drawn.
  std::array<int, 128> counts{};
  for (const Cell& c : image.cells) ++counts[shownAttr(c.attr)];
  const auto fill = static_cast<std::uint8_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  const std::optional<Pen> eraser = caps_.bce ? erasingPen(fill) : std::nullopt;
  if (eraser) {
    if (pen_ != *eraser) usePen(*eraser, penChange(pen_, *eraser), out);
  } else {
    out += caps_.sgr0;
    afterReset(caps_.sgr0);
    pen_ = Pen{};
    pen_.known = true;
  }
  out += caps_.clear;
  // Otherwise the blanks are in the terminal's default colours, which are
  // the image's only where the reset pen draws its attribute (no colour).
  const Cell blank{' ', eraser.has_value() || penShows(pen_, fill) ? fill : kUnknownAttr};
  shown_.fill(blank);
  screenKnown_ = true;
  // clear homes the cursor: the image's place of it is known only at the origin.
  cursorKnown_ = top_ == 0 && left_ == 0;
  cursorRow_ = 0;
  cursorCol_ = 0;
}

void CellWriter::drawRun(const ScreenImage& image, int row, int& col, std::string& out) {
  const int width = std::min(cols_ - left_, kScreenCols);
  const Cell want{image.at(row, col).ch, shownAttr(image.at(row, col).attr)};
  // A run of changed blanks in one attribute is erased in one go where the
  // terminal erases in the current background colour and that is cheaper
  // than writing the blanks. Erasing paints the background colour alone
  // (xterm and VTE apply no reverse video to erased cells), so the pen must
  // show the run's attribute without reverse video, even where reverse
  // would reach it with fewer bytes.
  const std::optional<Pen> eraser =
      want.ch == ' ' && caps_.bce && !caps_.ech.empty() ? erasingPen(want.attr) : std::nullopt;
  if (eraser) {
    int end = col;
    while (end < width) {
      const Cell c{image.at(row, end).ch, shownAttr(image.at(row, end).attr)};
      if (c != want || shown_[index(row, end)] == want) break;
      ++end;
    }
    const int n = end - col;
    const std::string ech = formatCap(caps_.ech, n);
    const std::string toEraser = *eraser == pen_ ? std::string() : penChange(pen_, *eraser);
    Pen writer;
    const std::size_t toWriter = attrChange(want.attr, writer).size();
    // Erasing leaves the cursor at the run's start: about four bytes more to
    // pass over it afterwards.
    if (toEraser.size() + ech.size() + 4 < toWriter + static_cast<std::size_t>(n)) {
      moveTo(row, col, out);
      usePen(*eraser, toEraser, out);
      out += ech;
      for (int c = col; c < end; ++c) shown_[index(row, c)] = want;
      col = end;
      return;
    }
  }
  // With automatic margins on and no way to turn them off, writing the
  // terminal's bottom-right cell would scroll the screen: leave it.
  if (caps_.rmam.empty() && row + top_ == rows_ - 1 && col + left_ == cols_ - 1) {
    shown_[index(row, col)] = want;
    ++col;
    return;
  }
  moveTo(row, col, out);
  setAttr(want.attr, out);
  appendGlyph(want.ch, out);
  shown_[index(row, col)] = want;
  ++col;
  ++cursorCol_;
  // At the right margin the cursor's place depends on the terminal.
  if (cursorCol_ + left_ >= cols_) cursorKnown_ = false;
}

void CellWriter::render(const ScreenImage& image, std::string& out) {
  const bool wantCursor = image.cursorVisible;
  if (!wantCursor && cursorShown_ != false) {
    out += caps_.civis;
    cursorShown_ = false;
  }
  if (!screenKnown_) clearScreen(image, out);
  const int height = std::max(1, std::min(height_, rows_ - top_));
  const int width = std::max(1, std::min(kScreenCols, cols_ - left_));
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
    const int row = std::clamp(image.cursorRow, 0, height - 1);
    const int col = std::clamp(image.cursorCol, 0, width - 1);
    moveTo(row, col, out);
    // What is typed next goes under the cursor: the pen is made ready for it
    // now, so that a keystroke sends only its character.
    setAttr(shownAttr(image.at(row, col).attr), out);
    if (cursorShown_ != true) {
      out += caps_.cnorm;
      cursorShown_ = true;
    }
  }
}
