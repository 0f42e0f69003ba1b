#include "popups/alert_box.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/screen.h"

AlertLines alertLines = {};

void setAlertLine(int index, const char* text) {
  if (index < 0 || index >= kAlertLineCount) return;
  char* line = alertLines[index];
  const std::size_t len = text != nullptr ? strnlen(text, kAlertLineLength) : 0;
  std::memcpy(line, text != nullptr ? text : "", len);
  line[len] = '\0';
}

void alertBox(const AlertLines& lines, int n) {
  n = std::clamp(n, 0, kAlertLineCount);
  int lengths[kAlertLineCount] = {};
  int maxLen = 0;
  for (int i = 0; i < n; ++i) {
    lengths[i] = static_cast<int>(strnlen(lines[i], kAlertLineLength));
    maxLen = std::max(maxLen, lengths[i]);
  }

  const int top = (25 - n) / 2;
  const int left = (80 - maxLen) / 2;
  const int bottom = top + n + 1;
  const int right = left + maxLen + 1;

  pushRegion(top, left, bottom, right);
  clearRegion(top, left, bottom, right);
  drawBox(top, left, bottom, right, true);
  for (int i = 1; i <= n; ++i) {
    setCursor(top + i, left + 1);
    // Written as characters: a CR, LF or bell inside a message cannot move
    // the text out of the box.
    writePadded(std::string_view(lines[i - 1], static_cast<std::size_t>(lengths[i - 1])), lengths[i - 1]);
  }
  writeText("\a");
  // Blocks until a keystroke is there (the terminal waits in poll), then
  // reads it, so the key is consumed and becomes lastKey().
  waitKey();
  popRegion();
}

void showAlert(std::initializer_list<const char*> lines) {
  int n = 0;
  for (const char* text : lines) {
    if (n == kAlertLineCount) break;
    setAlertLine(n++, text);
  }
  alertBox(alertLines, n);
}
