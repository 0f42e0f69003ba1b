#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "refusing_stream.h"
#include "version.h"

namespace {

TEST(CommandLine, OptionsAndWhatTheyPrint) {
  struct Case {
    std::vector<const char*> args;
    std::optional<int> code;
    const char* outHas;   // nullptr: nothing on stdout
    const char* errLine;  // nullptr: nothing on stderr
  };
  const Case cases[] = {
      {{"neb"}, std::nullopt, nullptr, nullptr},
      {{"neb", "--help"}, 0, "Usage: neb [--help | --version]", nullptr},
      {{"neb", "--version"}, 0, "neb (NEB Order Entry) " NEB_VERSION "\n", nullptr},
      {{"neb", "--colour"}, 2, nullptr, "neb: unknown option '--colour' (try neb --help)\n"},
      {{"neb", "order.cnf"}, 2, nullptr, "neb: unknown option 'order.cnf' (try neb --help)\n"},
      {{"neb", "--help", "-x"}, 2, nullptr, "neb: unknown option '-x' (try neb --help)\n"},
      {{"neb", "-h"}, 0, "Usage: neb [--help | --version]", nullptr},
      {{"neb", "-h", "--version"}, 2, nullptr, "neb: unknown option '--version' (try neb --help)\n"},
      {{"neb", "-help"}, 2, nullptr, "neb: unknown option '-help' (try neb --help)\n"},
      {{"neb", "-V"}, 2, nullptr, "neb: unknown option '-V' (try neb --help)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(handleCommandLine(static_cast<int>(c.args.size()), argv.data(), out, err), c.code);
    if (c.outHas == nullptr) {
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_NE(out.str().find(c.outHas), std::string::npos) << out.str();
    }
    EXPECT_EQ(err.str(), c.errLine == nullptr ? "" : c.errLine);
  }
}

// The help names every variable the program reads and both forms of a
// network port, and fits a terminal of 80 columns.
TEST(CommandLine, HelpNamesEveryVariable) {
  std::ostringstream out, err;
  const char* argv[] = {"neb", "--help", nullptr};
  ASSERT_EQ(handleCommandLine(2, argv, out, err), 0);
  const std::string help = out.str();
  for (const char* name : {"NEB_COM1", "NEB_COM4", "NEB_TLS_CA", "NEB_NET_PACE", "NEB_LOCK_DIR", "tcp://HOST:PORT",
                           "tls://HOST:PORT", "TERM", "ESCDELAY", "NO_COLOR", "LC_ALL"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79U) << line;
}

// Standard output that takes nothing (> /dev/full): --help and --version say so
// and fail, instead of ending well with nothing printed.
TEST(CommandLine, OutputThatTakesNothingIsAnError) {
  for (const char* option : {"--help", "--version"}) {
    RefusingStream out;
    std::ostringstream err;
    const char* argv[] = {"neb", option, nullptr};
    EXPECT_EQ(handleCommandLine(2, argv, out, err), 1) << option;
    EXPECT_EQ(err.str(), "neb: cannot write to standard output\n") << option;
  }
}

}  // namespace
