/*
 * Shows a framed menu of fixed-size text rows at a given place and returns the number picked. The
 * rows are copied into a StringList, the frame is sized to the longest, and pickList handles the
 * keys; cursor and screen are put back afterwards.
 */
#include "popups/pick_box.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "popups/pick_list.h"
#include "popups/string_list.h"
#include "runtime/screen.h"

namespace {

constexpr int kMaxTexts = 9;

// Frees the list on every way out, also when a key read throws.
struct ListHolder {
  StringList* list;
  ~ListHolder() { listFree(list); }
};

}  // namespace

std::int16_t pickBox(int top, int left, int n, const TextRow* texts, int initial) {
  if (texts == nullptr || n < 1) return 0;
  const int m = std::min(n, kMaxTexts);

  ListHolder holder{listCreate()};
  int maxLen = 0;
  for (int i = 0; i < m; ++i) {
    // A row without a terminator counts as its first 255 characters.
    const std::size_t len = strnlen(texts[i], sizeof(TextRow) - 1);
    listAdd(holder.list, std::string_view(texts[i], len));
    maxLen = std::max(maxLen, static_cast<int>(len));
  }

  // The frame adds one row above and below the m texts: top 5 with m = 3 gives bottom 9 and items
  // on rows 6 to 8, so nothing scrolls.
  const int bottom = top + m + 1;
  const int right = left + maxLen + 1;

  const bool wasVisible = cursorVisible();
  hideCursor();
  const int row = cursorRow();
  const int col = cursorCol();

  pushRegion(top, left, bottom, right);
  clearRegion(top, left, bottom, right);
  drawBox(top, left, bottom, right, true);

  std::int16_t choice = static_cast<std::int16_t>(initial >= 1 && initial <= m ? initial : 1);
  pickList(holder.list, top + 1, left + 1, bottom - 1, right - 1, choice, 1);

  setCursor(row, col);
  if (wasVisible) showCursor();
  popRegion();
  return choice;
}
