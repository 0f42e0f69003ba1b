/*
 * Turns a critical error's code and flags into a two-line message box and a menu of the permitted
 * actions, then returns the action chosen. The message frame is drawn first, the options are
 * collected into a StringList, and pickList runs in a second frame below it. Both frames are saved
 * regions, popped before returning, so the screen underneath comes back.
 */
#include "popups/critical_error_dialog.h"

#include <algorithm>
#include <string>

#include "popups/pick_list.h"
#include "popups/string_list.h"
#include "runtime/screen.h"

namespace {

constexpr const char* kErrorTexts[] = {
    "Write Protected Diskette", "Unknown Device",       "Drive Not Ready",
    "Unknown Device Command",   "Bad Disk Sector",      "Drive Request Structure Invalid",
    "Drive Seek Error",         "Media Not Recognized", "Sector Not Found",
    "Printer Out Of Paper",     "Device Write Fault",   "Device Read Fault",
    "General Falure",  // misspelt so on every screen users have seen: kept as it is
};
// Codes index the table directly, so 0 to 12 have texts and 13 onwards gets the fallback.
constexpr std::uint16_t kErrorTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
// Shown for a code the system does not define.
constexpr const char* kUnknownErrorText = "Unknown Error Code";

struct ListHolder {
  StringList* list;
  ~ListHolder() { listFree(list); }
};

}  // namespace

const char* criticalErrorText(std::uint16_t errorCode) {
  return errorCode < kErrorTextCount ? kErrorTexts[errorCode] : kUnknownErrorText;
}

std::uint16_t criticalErrorDialog(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                                  std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                                  std::uint16_t drive, std::uint16_t isDisk) {
  const bool wasVisible = cursorVisible();

  std::string heading;
  if (isCharDevice != 0) heading = "Printer ";
  // isDisk wins when both flags are set, because it replaces the heading; drive 2 with isWrite set
  // gives "Drive C: Write Error".
  if (isDisk != 0) {
    heading = "Drive ";
    heading += static_cast<char>('A' + (drive & 0xFF));
    heading += ": ";
  }
  heading += isWrite != 0 ? "Write " : "Read ";
  heading += "Error";

  const std::string text = criticalErrorText(errorCode);
  const int width = static_cast<int>(std::max(heading.size(), text.size()));
  const int left = (80 - width) / 2;
  const int right = left + width + 1;

  pushRegion(3, left, 6, right);
  clearRegion(3, left, 6, right);
  drawBox(3, left, 6, right, true);
  setCursor(4, left + 1);
  writeText(heading);
  setCursor(5, left + 1);
  writeText("\a" + text);

  ListHolder holder{listCreate()};
  std::uint16_t actions[4] = {};
  int offered = 0;
  auto offer = [&](const char* name, std::uint16_t action) {
    listAdd(holder.list, name);
    // Entry i of actions belongs to list item i + 1, so both must grow together.
    actions[offered++] = action;
  };
  if (canIgnore != 0) offer("Ignore", kActionIgnore);
  if (canRetry != 0) offer("Retry", kActionRetry);
  // Offered unconditionally, so actions[0] is a real choice even when no flag is set.
  offer("Abort", kActionAbort);
  if (canFail != 0) offer("Fail", kActionFail);

  // Three rows of six columns fit inside this frame; with all four options offered, the list
  // scrolls.
  pushRegion(7, 36, 11, 43);
  clearRegion(7, 36, 11, 43);
  drawBox(7, 36, 11, 43, true);
  hideCursor();

  std::int16_t choice = 0;
  pickList(holder.list, 8, 37, 10, 42, choice, 0);

  if (wasVisible) showCursor();
  popRegion();
  popRegion();
  // Esc answers with the option the window started on.
  return choice >= 1 && choice <= offered ? actions[choice - 1] : actions[0];
}
