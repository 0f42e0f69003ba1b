#pragma once
#include <array>
#include <optional>
#include <string>

#include "platform/terminal/cell.h"
#include "platform/terminal/term_caps.h"

// Turns one screen image into the bytes that bring the terminal from what it
// shows to that image: only the cells that changed, the cheapest cursor motion
// between them, an attribute change only where the attribute changes, and the
// cursor shown, hidden or moved only when that differs. It keeps a copy of
// what is on the terminal; it writes nothing itself.
//
// Outside UTF-8, lines, corners and shades go out in the terminal's own
// line-drawing set (acsc, smacs/rmacs), double lines as single ones; what
// that set lacks, and the blocks, become ASCII look-alikes.
class CellWriter {
 public:
  // colour false: the terminal's default colours, the enhanced attribute
  // (and every other one with a background) in reverse video.
  CellWriter(TermCaps caps, bool utf8, bool colour = true);

  // The terminal's size.
  void setSize(int rows, int cols);
  // Where the image goes: its rows 0 to height - 1 on the terminal's rows
  // from top, its columns from left; clipped to the terminal.
  void setOrigin(int top, int left, int height);
  // Nothing on the terminal is known any more (start, resize, someone else
  // wrote): the next render clears the screen and draws every cell.
  void invalidate();
  // Appends the bytes that show image.
  void render(const ScreenImage& image, std::string& out);

  const TermCaps& caps() const { return caps_; }
  bool utf8() const { return utf8_; }

 private:
  // The terminal's current graphic rendition, as far as we know it.
  struct Pen {
    bool known = false;
    int fg = -1;  // colour index passed to setaf/setf; -1: the terminal's default
    int bg = -1;
    bool bold = false;
    bool rev = false;
    bool operator==(const Pen&) const = default;
  };

  Pen penFor(std::uint8_t attr, bool reversed) const;
  bool penShows(const Pen& pen, std::uint8_t attr) const;
  std::string penChange(Pen from, const Pen& to) const;
  // The cheapest bytes from the current pen to one that shows attr (none
  // where it does already); chosen is the pen they leave.
  std::string attrChange(std::uint8_t attr, Pen& chosen) const;
  // The pen whose erasing leaves blanks in attr on every terminal that
  // erases in the current background: its colours without reverse video,
  // which erasing does not carry. None where attr needs reverse (no colour).
  std::optional<Pen> erasingPen(std::uint8_t attr) const;
  void usePen(const Pen& pen, const std::string& bytes, std::string& out);
  void setAttr(std::uint8_t attr, std::string& out);
  void moveTo(int row, int col, std::string& out);
  void clearScreen(const ScreenImage& image, std::string& out);
  void drawRun(const ScreenImage& image, int row, int& col, std::string& out);
  // Appends the glyph of ch, switching the line-drawing set on or off first.
  void appendGlyph(std::uint8_t ch, std::string& out);
  void afterReset(const std::string& written);

  TermCaps caps_;
  bool utf8_;
  enum class ColourMode { Mono, Ansi8, Ansi16, Pc8 } mode_;
  bool reverseToggles_;  // smso/rmso switch reverse video alone
  int rows_ = kScreenRows;
  int cols_ = kScreenCols;
  int top_ = 0;
  int left_ = 0;
  int height_ = kScreenRows;
  // The character sent in the line-drawing set for each CP437 code, 0 where
  // it goes out as a plain character.
  std::array<char, 256> acs_{};
  enum class Charset { Plain, Lines, Unknown } charset_ = Charset::Unknown;

  bool screenKnown_ = false;
  std::array<Cell, kScreenRows * kScreenCols> shown_{};
  bool cursorKnown_ = false;
  int cursorRow_ = 0;
  int cursorCol_ = 0;
  std::optional<bool> cursorShown_;
  Pen pen_;
};
