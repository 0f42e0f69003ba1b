#include "shell/abort_report.h"

#include <optional>

#include "popups/critical_error_dialog.h"

namespace {
// Only the pointer is kept, so the text must stay alive until the next setFileActivity or reset.
const char* currentActivity = nullptr;
std::optional<std::uint16_t> shownError;
bool shownWrite = false;
}  // namespace

void setFileActivity(const char* activity) { currentActivity = activity; }

std::uint16_t notingCriticalErrorDialog(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                                        std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                                        std::uint16_t drive, std::uint16_t isDisk) {
  // Noted before the dialog opens, so the report does not depend on the dialog returning.
  shownError = errorCode;
  shownWrite = isWrite != 0;
  return criticalErrorDialog(errorCode, isCharDevice, canIgnore, canRetry, canFail, isWrite, drive, isDisk);
}

std::uint16_t notingCriticalErrorFail(std::uint16_t errorCode, std::uint16_t, std::uint16_t, std::uint16_t,
                                      std::uint16_t, std::uint16_t isWrite, std::uint16_t, std::uint16_t) {
  shownError = errorCode;
  shownWrite = isWrite != 0;
  return kActionFail;
}

std::string abortReportLine() {
  std::string line = "neb: ";
  if (currentActivity != nullptr) {
    line += currentActivity;
  } else {
    // Without an activity, the direction of the last error shown chooses the wording.
    line += shownWrite ? "writing to the disk" : "reading from the disk";
  }
  line += " failed";
  if (shownError) line += std::string(" (") + criticalErrorText(*shownError) + ")";
  line += "; the order was not saved.";
  return line;
}

void resetAbortReport() {
  currentActivity = nullptr;
  shownError.reset();
  shownWrite = false;
}
