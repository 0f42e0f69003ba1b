#pragma once
#include <optional>
#include <ostream>

// The program's options: --help (or -h) and --version print to out and end
// the run with 0, before any terminal is needed; any other argument is an
// error, one line on err and 2. Nothing when the program is to run.
std::optional<int> handleCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
