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
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  NEB_COM1 to NEB_COM4  the ports COM1 to COM4, each one of:\n"
    "                          a serial device (default /dev/ttyS0 to /dev/ttyS3)\n"
    "                          tls://HOST:PORT  TLS to a host on the network\n"
    "                          tcp://HOST:PORT  plain TCP, to this machine only\n"
    "  NEB_TLS_CA            a CA file (PEM) to trust for tls:// instead of the\n"
    "                        system's trust store\n"
    "  NEB_NET_PACE          1: sends on a network port go at the Setup rate\n"
    "  NEB_LOCK_DIR          the directory of the UUCP lock files (/run/lock)\n"
    "  TERM                  the terminal type\n"
    "  ESCDELAY              how long Esc waits for the rest of a key, in ms\n"
    "  NO_COLOR              when set, the terminal's own colours\n"
    "  LC_ALL, LC_CTYPE, LANG  the locale: UTF-8 or not\n"
    "See neb(1).\n";

}  // namespace

std::optional<int> handleCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc <= 1) return std::nullopt;
  const std::string_view arg = argv[1] != nullptr ? argv[1] : "";
  const bool help = arg == "--help" || arg == "-h";
  if (argc == 2 && (help || arg == "--version")) {
    if (help)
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
  if (help || arg == "--version") bad = argv[2] != nullptr ? argv[2] : "";
  err << "neb: unknown option '" << bad << "' (try neb --help)\n";
  return 2;
}
