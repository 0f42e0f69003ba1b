/*
 * Decides from the arguments whether the program runs or ends at once, and with which exit code.
 */
#include "shell/command_line.h"

#include <string_view>

#include "version.h"

namespace {

constexpr const char* kUsage =
    "Usage: neb [--help | --version]\n"
    "Fill in a book order and transmit it to NEB over a modem.\n"
    "\n"
    "Run it in the directory of the order file neb20.cnf, on a terminal of at\n"
    "least 80x24; leave it through Exit on the menu bar.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment: NEB_COM1 to NEB_COM4 (the serial devices of COM1 to COM4),\n"
    "TERM, ESCDELAY (Esc delay in milliseconds), NO_COLOR (terminal's own colours).\n"
    "See neb(1).\n";

}  // namespace

std::optional<int> handleCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc <= 1) return std::nullopt;
  // A null argument is read as empty text, as a string_view must not be built from a null pointer.
  const std::string_view arg = argv[1] != nullptr ? argv[1] : "";
  if (argc == 2 && (arg == "--help" || arg == "--version")) {
    if (arg == "--help")
      out << kUsage;
    else
      out << "neb (NEB Order Entry) " << NEB_VERSION << "\n";
    // Printed, unless standard output took nothing (a full disk, a closed pipe).
    if (!out.flush()) {
      err << "neb: cannot write to standard output\n";
      return 1;
    }
    return 0;
  }
  // One line, naming the first argument that is not an option of ours.
  std::string_view bad = arg;
  // With a valid first option, argc is above 2 here, so the extra argument is the one to name:
  // "neb --help foo" reports foo.
  if (arg == "--help" || arg == "--version") bad = argv[2] != nullptr ? argv[2] : "";
  err << "neb: unknown option '" << bad << "' (try neb --help)\n";
  return 2;
}
