/*
 * Reports a fatal runtime error and ends the process with code 3. fatalErrorHandler draws the
 * message and closes the port; fatalErrorExit then shows the screen, releases the terminal and
 * exits.
 */
#include "shell/fatal_error_handler.h"

#include <array>

#include "runtime/fatal.h"
#include "runtime/screen.h"
#include "serial/com_driver.h"
#include "shell/process_exit.h"

namespace {

// The error code is the index, so the order matters; entry 0 only fills the place before code 1.
constexpr std::array<const char*, 35> kDosMessages{
    nullptr,
    "Invalid DOS function.",
    "File not found.",
    "Path not found.",
    "Too many files open.",
    "Access denied.",
    "Invalid handle.",
    "Memory control blocks destroyed.",
    "Insufficient memory.",
    "Memory block address invalid.",
    "Invalid environment.",
    "Invalid format.",
    "Invalid access code.",
    "Invalid data.",
    "Invalid drive.",
    "Attempt to remove the current directory.",
    "Not the same device.",
    "No more files.",
    "Disk is write protected.",
    "Bad disk unit.",
    "Drive is not ready.",
    "Invalid disk command.",
    "CRC error.",
    "Invalid length.",
    "Seek error.",
    "Not an msdos disk.",
    "Sector not found.",
    "Out of paper.",
    "Write fault.",
    "Read fault.",
    "General failure.",
    "Sharing violation.",
    "Lock violation.",
    "Wrong disk.",
    "FCB unavailable.",
};

}  // namespace

std::string fatalErrorText(std::uint16_t code) {
  // Starting at 1 keeps the null entry from being made into a std::string, which is undefined
  // behaviour.
  if (code >= 1 && code < kDosMessages.size()) return kDosMessages[code];
  if (code == kErrorNoMemory) return "Not enough memory for requested block.";
  if (code == kErrorTextTooLong) return "Character size out of bounds.";
  return "NO message for ERRCODE.";
}

void fatalErrorHandler(std::uint16_t code) {
  clearRegion(0, 0, kScreenRows - 1, kScreenCols - 1);
  setCursor(0, 0);
  showCursor();
  writeText("\r\nFatal runtime error: ");
  writeText("\r\n" + fatalErrorText(code));
  writeText("\r\n");
  // With no port open this gives NotInitialized, and the line then ends in "COM Port Not
  // Initialized".
  CommError closed = comClose();
  writeText("Clearing Com Port: " + commErrorText(closed));
}

void fatalErrorExit(std::uint16_t code) {
  fatalErrorHandler(code);
  // The handler only wrote to the screen buffer, so it has to be sent before the terminal is
  // released.
  refreshScreen();
  // Full-screen mode ends here with the three lines written again on the
  // normal terminal, so that they stay readable after the program has gone.
  releaseTerminal(true);
  exitProcess(3);
}
