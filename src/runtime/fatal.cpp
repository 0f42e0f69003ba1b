#include "runtime/fatal.h"

#include <cstdlib>

namespace {
FatalHandler installed = nullptr;
bool running = false;
}  // namespace

void installFatalErrorHandler(FatalHandler handler) { installed = handler; }

void raiseFatalError(std::uint16_t code) {
  if (running) return;
  running = true;
  if (installed != nullptr) installed(code);
  // The handler has shown what it shows; the process ends here.
  std::exit(3);
}

void resetFatalErrorState() { running = false; }
