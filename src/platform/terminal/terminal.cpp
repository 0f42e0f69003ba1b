#include "platform/terminal/terminal.h"

#include <stdexcept>

namespace {
Terminal* current = nullptr;
}

Terminal& terminal() {
  if (current == nullptr) throw std::logic_error("no terminal installed");
  return *current;
}

void setTerminal(Terminal* t) { current = t; }
