#include "shell/process_exit.h"

#include <cstdlib>

#include "platform/ending_signal.h"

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

void endProcessBySignal(int sig) {
  if (replacementExit != nullptr) replacementExit(128 + sig);
  releaseTerminal();
  endBySignal(sig);
}

void setTerminalRelease(TerminalRelease release) { terminalRelease = release; }

void releaseTerminal(bool keepText) {
  if (terminalRelease != nullptr) terminalRelease(keepText);
}
