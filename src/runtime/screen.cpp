// The screen buffer, in divisions:
//   State                 the one image, its colours and saved rectangles; rectangles kept on the screen
//   Cursor and colours    where the cursor is and whether it shows, the standard and enhanced attributes
//   Text and cells        text written at the cursor, a cell put or read, a region cleared
//   Frames                the border of a box from its frame characters, single or double lines
//   Scrolling and saving  a region scrolled, the region stack, areas saved and put back
//   Terminal and keys     the image presented, the wait for a key and the last one read

#include "runtime/screen.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ending_signal.h"
#include "platform/terminal/terminal.h"
#include "runtime/fatal.h"

namespace {

// State: the one image, its colours and saved rectangles; rectangles kept on the screen.

struct SavedRect {
  int top, left, bottom, right;
  std::vector<Cell> cells;
};

struct ScreenState {
  ScreenImage image;
  std::uint8_t standard = kNormalAttr;
  std::uint8_t enhanced = kEnhancedAttr;
  KeyCode last = 0;
  std::vector<SavedRect> stack;
  std::map<int, SavedRect> areas;
  int nextHandle = 1;
};

// Built on the first call, so the screen can be used even while other static objects are still
// being constructed.
ScreenState& state() {
  static ScreenState s;
  return s;
}

int clampRow(int r) { return std::clamp(r, 0, kScreenRows - 1); }
int clampCol(int c) { return std::clamp(c, 0, kScreenCols - 1); }

// Rectangles from callers are kept on the screen, so no write lands outside it.
bool normalise(int& top, int& left, int& bottom, int& right) {
  // Clamping comes before the order check: rows 20 to 30 become 20 to 24, and what is refused is a
  // rectangle whose corners are still reversed afterwards.
  top = clampRow(top);
  bottom = clampRow(bottom);
  left = clampCol(left);
  right = clampCol(right);
  return top <= bottom && left <= right;
}

SavedRect capture(int top, int left, int bottom, int right) {
  SavedRect saved{top, left, bottom, right, {}};
  if (!normalise(saved.top, saved.left, saved.bottom, saved.right)) return saved;
  try {
    saved.cells.reserve(static_cast<std::size_t>((saved.bottom - saved.top + 1) * (saved.right - saved.left + 1)));
  } catch (const std::bad_alloc&) {
    raiseFatalError(kErrorNoMemory);
  }
  for (int r = saved.top; r <= saved.bottom; ++r)
    for (int c = saved.left; c <= saved.right; ++c) saved.cells.push_back(state().image.at(r, c));
  return saved;
}

void putBack(const SavedRect& saved) {
  std::size_t i = 0;
  if (saved.cells.empty()) return;
  for (int r = saved.top; r <= saved.bottom; ++r)
    for (int c = saved.left; c <= saved.right; ++c) state().image.at(r, c) = saved.cells[i++];
}

// Leaves the column alone, so a bare LF moves straight down; writeText sets column 0 itself when
// it wraps. On the last row the cursor stays and the contents move up instead.
void newLine() {
  auto& img = state().image;
  if (img.cursorRow < kScreenRows - 1) {
    ++img.cursorRow;
  } else {
    scrollRegionUp(0, 0, kScreenRows - 1, kScreenCols - 1, 1);
  }
}

}  // namespace

// Cursor and colours: where the cursor is and whether it shows, the standard and enhanced attributes.

void resetScreen() {
  auto& s = state();
  // Also drops the saved regions and starts the handles at 1 again, so a handle from before the
  // reset must not be used: it may match a newer area.
  s = ScreenState{};
  for (auto& cell : s.image.cells) cell = Cell{' ', kNormalAttr};
}

// The clamp keeps the cursor inside the image, which writeText and writePadded rely on when they
// index cells without a check of their own.
void setCursor(int row, int col) {
  state().image.cursorRow = clampRow(row);
  state().image.cursorCol = clampCol(col);
}
int cursorRow() { return state().image.cursorRow; }
int cursorCol() { return state().image.cursorCol; }
void showCursor() { state().image.cursorVisible = true; }
void hideCursor() { state().image.cursorVisible = false; }
bool cursorVisible() { return state().image.cursorVisible; }

std::uint8_t standardAttr() { return state().standard; }
std::uint8_t enhancedAttr() { return state().enhanced; }
// Cells already drawn keep their attributes; the new pair applies to later writes.
void setColors(std::uint8_t standard, std::uint8_t enhanced) {
  state().standard = standard;
  state().enhanced = enhanced;
}
void swapAttributes() { std::swap(state().standard, state().enhanced); }

// Text and cells: text written at the cursor, a cell put or read, a region cleared.

void writeText(std::string_view text) {
  auto& img = state().image;
  for (char raw : text) {
    auto ch = static_cast<std::uint8_t>(raw);
    if (ch == '\r') {
      img.cursorCol = 0;
    } else if (ch == '\n') {
      newLine();
    } else if (ch == key::Bell) {
      bell();
    } else {
      img.at(img.cursorRow, img.cursorCol) = Cell{ch, state().standard};
      // The wrap happens as soon as column 79 is filled, not at the next character, so writing to
      // the cell at 24,79 scrolls the screen at once.
      if (++img.cursorCol == kScreenCols) {
        img.cursorCol = 0;
        newLine();
      }
    }
  }
}

void writePadded(std::string_view text, int width) {
  auto& img = state().image;
  int row = img.cursorRow;
  int col = img.cursorCol;
  for (int i = 0; i < width && col < kScreenCols; ++i, ++col) {
    auto ch = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)])
                                                : std::uint8_t{' '};
    img.at(row, col) = Cell{ch, state().standard};
  }
  // A field is cut at the right edge and does not wrap: width 10 at column 75 fills 75 to 79, col
  // ends at 80 and the cursor is put back on 79.
  img.cursorCol = clampCol(col);
}

void putCell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  // Positions off the screen are ignored here, whereas cellAt moves them to the nearest edge cell.
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  state().image.at(row, col) = Cell{ch, attr};
}

Cell cellAt(int row, int col) { return state().image.at(clampRow(row), clampCol(col)); }

std::string rowText(int row, int col, int length) {
  std::string out;
  row = clampRow(row);
  // Columns off the screen are skipped, so the result can be shorter than length: col -2 with
  // length 5 gives columns 0 to 2.
  for (int c = col; c < col + length && c < kScreenCols; ++c)
    if (c >= 0) out.push_back(static_cast<char>(state().image.at(row, c).ch));
  return out;
}

void clearRegion(int top, int left, int bottom, int right) {
  if (!normalise(top, left, bottom, right)) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) state().image.at(r, c) = Cell{' ', state().standard};
}

// Frames: the border of a box from its frame characters, single or double lines.

namespace {

// The border of a rectangle of at least 2x2 from the eight frame characters.
void drawFrame(int top, int left, int bottom, int right, std::string_view frame) {
  auto f = [&](int i) { return static_cast<std::uint8_t>(frame[static_cast<std::size_t>(i)]); };
  std::uint8_t a = state().standard;
  for (int c = left + 1; c < right; ++c) {
    putCell(top, c, f(1), a);
    putCell(bottom, c, f(5), a);
  }
  for (int r = top + 1; r < bottom; ++r) {
    putCell(r, left, f(7), a);
    putCell(r, right, f(3), a);
  }
  putCell(top, left, f(0), a);
  putCell(top, right, f(2), a);
  putCell(bottom, right, f(4), a);
  putCell(bottom, left, f(6), a);
}

}  // namespace

void drawFramedBox(int top, int left, int bottom, int right, std::string_view frame, std::uint8_t fill) {
  // drawFrame indexes characters 0 to 7 without a check, so a shorter frame has to be turned away
  // here.
  if (frame.size() < 8 || !normalise(top, left, bottom, right)) return;
  for (int r = top + 1; r < bottom; ++r)
    for (int c = left + 1; c < right; ++c) putCell(r, c, fill, state().standard);
  drawFrame(top, left, bottom, right, frame);
}

void drawBox(int top, int left, int bottom, int right, bool doubleLine) {
  if (!normalise(top, left, bottom, right)) return;
  const std::uint8_t horizontal = doubleLine ? 0xCD : 0xC4;
  const std::uint8_t vertical = doubleLine ? 0xBA : 0xB3;
  std::uint8_t a = state().standard;
  // A single cell meets both this test and the next; as this one runs first, it gets the
  // horizontal character.
  if (top == bottom) {
    for (int c = left; c <= right; ++c) putCell(top, c, horizontal, a);
    return;
  }
  if (left == right) {
    for (int r = top; r <= bottom; ++r) putCell(r, left, vertical, a);
    return;
  }
  drawFrame(top, left, bottom, right,
            doubleLine ? "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA" : "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3");
}

// Scrolling and saving: a region scrolled, the region stack, areas saved and put back.

void scrollRegionUp(int top, int left, int bottom, int right, int lines) {
  if (!normalise(top, left, bottom, right) || lines <= 0) return;
  lines = std::min(lines, bottom - top + 1);  // keeps r +/- lines from overflowing
  auto& img = state().image;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      img.at(r, c) = r + lines <= bottom ? img.at(r + lines, c) : Cell{' ', state().standard};
}

void scrollRegionDown(int top, int left, int bottom, int right, int lines) {
  if (!normalise(top, left, bottom, right) || lines <= 0) return;
  lines = std::min(lines, bottom - top + 1);  // keeps r +/- lines from overflowing
  auto& img = state().image;
  // Runs from the bottom for the same reason: going down, a copy from the top would overwrite rows
  // still to be read.
  for (int r = bottom; r >= top; --r)
    for (int c = left; c <= right; ++c)
      img.at(r, c) = r - lines >= top ? img.at(r - lines, c) : Cell{' ', state().standard};
}

void pushRegion(int top, int left, int bottom, int right) {
  // A refused rectangle is pushed too, without cells, so that every push still has its matching
  // pop.
  state().stack.push_back(capture(top, left, bottom, right));
}

void popRegion() {
  auto& stack = state().stack;
  if (stack.empty()) return;
  putBack(stack.back());
  stack.pop_back();
}

int regionDepth() { return static_cast<int>(state().stack.size()); }

int saveArea(int top, int left, int bottom, int right) {
  // Handles count up from 1 and are not reused before resetScreen, so restoring an area a second
  // time finds nothing and does nothing.
  int handle = state().nextHandle++;
  state().areas.emplace(handle, capture(top, left, bottom, right));
  return handle;
}

void restoreArea(int handle) {
  auto it = state().areas.find(handle);
  if (it == state().areas.end()) return;
  putBack(it->second);
  state().areas.erase(it);
}

int savedAreaCount() { return static_cast<int>(state().areas.size()); }

// Terminal and keys: the image presented, the wait for a key and the last one read.

void bell() { terminal().bell(); }

void refreshScreen() { terminal().present(state().image); }

// The reference is to the live image, so later drawing shows through it.
const ScreenImage& screenImage() { return state().image; }

KeyCode waitKey() {
  refreshScreen();
  for (;;) {
    // Ending on a signal: nobody answers, and what waits for a key (an alert
    // of the save) is closed as by Esc.
    serviceEndingSignal();
    if (endingUnderway()) return key::Esc;
    if (auto k = terminal().readKey(-1)) {
      state().last = *k;
      return *k;
    }
  }
}

KeyCode waitKeyFor(int timeoutMs) {
  refreshScreen();
  serviceEndingSignal();
  if (endingUnderway()) return 0;
  if (auto k = terminal().readKey(timeoutMs)) {
    state().last = *k;
    return *k;
  }
  return 0;
}

KeyCode lastKey() { return state().last; }
void setLastKey(KeyCode k) { state().last = k; }

bool keyWaiting() {
  refreshScreen();
  serviceEndingSignal();
  return !endingUnderway() && terminal().keyWaiting();
}

WaitWake keyWake() { return terminal().keyWake(); }
