/*
 * Ends the process through two optional hooks; a replacement that throws leaves exitProcess before
 * the terminal is released and before std::exit runs.
 */
#include "shell/process_exit.h"

#include <cstdlib>

namespace {
ProcessExit replacementExit = nullptr;
TerminalRelease terminalRelease = nullptr;
}  // namespace

void setProcessExit(ProcessExit replacement) { replacementExit = replacement; }

void exitProcess(int code) {
  if (replacementExit != nullptr) replacementExit(code);
  releaseTerminal();
  std::exit(code);
}

void setTerminalRelease(TerminalRelease release) { terminalRelease = release; }

void releaseTerminal(bool keepText) {
  if (terminalRelease != nullptr) terminalRelease(keepText);
}
