#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <vector>

#include "refusing_stream.h"
#include "version.h"

namespace nebhost {
namespace {

struct Parsed {
  int status;
  HostOptions options;
  std::string out, err;
};

// The arguments come by value, so the program name can be put in front without touching the
// caller's list. Unlike a real argv, this array has no closing null pointer: the count alone
// bounds it, so {"--help"} is passed as a count of 2.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "nebhost");
  Parsed p;
  std::ostringstream out, err;
  p.status = parseCommandLine(static_cast<int>(args.size()), args.data(), p.options, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(HostCommandLine, UsageErrors) {
  // Each row must fail on its own: no line at all, two kinds of line together, values out of
  // range, or an option that does not go with the chosen mode.
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"--pty", "a", "--listen", "5000"},
      {"--listen", "127.0.0.1:99999"},
      {"--listen", "host:"},
      {"--pty", "a", "--answer", "maybe"},
      {"--pty", "a", "--answer", "300"},
      {"--pty", "a", "--ack-reply", "late"},
      {"--device", "/dev/ttyS0", "--baud", "1234"},
      {"--pty", "a", "--baud", "0"},
      {"--pty", "a", "--late-sync", "0"},
      {"--pty", "a", "--bogus"},
      {"--list", "--listen", "5000"},
      {"--json", "--pty", "a"},
      {"--list", "--trace"},
      {"--list", "--answer", "busy"},
      {"--pty", "a", "--lines", "3"},
      {"--listen", "5000", "--lines", "0"},
      {"--listen", "5000", "--idle-timeout", "0"},
      {"--device", "/dev/ttyS0", "--listen", "5000"},
      {"--http-token-file", "inbox.token"},
      {"--listen", "5000", "--http-token-file", "inbox.token"},
      {"--list", "--http", "8080"},
      {"--http", "host:"},
      {"--http", "127.0.0.1:70000"},
      {"--listen", "5000", "--db", ""},  // SQLite would take a temporary database, gone at exit
      {"--list", "--db", ""},
  };
  for (const auto& args : bad) {
    const Parsed p = parse(args);
    // The first row is empty, and back() on an empty vector is undefined, hence the substitute
    // name.
    EXPECT_EQ(p.status, 2) << (args.empty() ? "(none)" : args.back());
    // rfind with position 0 can only match at the very start, so a prefix further into the text
    // does not count.
    EXPECT_EQ(p.err.rfind("nebhost: ", 0), 0u) << "every message names the program: " << p.err;
  }
}

TEST(HostCommandLine, VersionAndHelpFitTheTerminal) {
  Parsed p = parse({"--version"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, std::string("nebhost ") + NEB_VERSION + "\n");
  p = parse({"--help"});
  EXPECT_EQ(p.status, 0);
  std::size_t start = 0;
  while (start < p.out.size()) {
    // When no newline is left, find gives npos and min turns it into the text's size, so an
    // unfinished last line is measured too. For "ab\ncd" the ends are 2 and 5, and start moves 0,
    // 3, 6, which ends the loop.
    const std::size_t end = std::min(p.out.find('\n', start), p.out.size());
    EXPECT_LE(end - start, 80u) << p.out.substr(start, end - start);
    start = end + 1;
  }
}

// Standard output that takes nothing (> /dev/full): --help and --version say so
// and fail, instead of ending well with nothing printed.
TEST(HostCommandLine, OutputThatTakesNothingIsAnError) {
  for (const char* option : {"--help", "--version"}) {
    RefusingStream out;
    std::ostringstream err;
    const char* argv[] = {"nebhost", option, nullptr};
    HostOptions options;
    // The status is 1, not 2: the command line was good and only the writing failed.
    EXPECT_EQ(parseCommandLine(2, argv, options, out, err), 1) << option;
    EXPECT_EQ(err.str(), "nebhost: cannot write to standard output\n") << option;
  }
}

TEST(HostCommandLine, ManyLines) {
  const Parsed p =
      parse({"--pty", "run/com1", "--pty", "run/com2", "--device", "/dev/ttyS0", "--device", "/dev/ttyS1"});
  ASSERT_EQ(p.status, -1) << p.err;
  // A repeated option adds to its list in the order given, and ptys and devices are kept apart.
  EXPECT_EQ(p.options.ptys, (std::vector<std::string>{"run/com1", "run/com2"}));
  EXPECT_EQ(p.options.devices, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));
  const Parsed tcp = parse({"--listen", "5000", "--lines", "16", "--idle-timeout", "5", "--max-call-bytes", "4096",
                            "--max-call-records", "50", "--max-trace-bytes", "8192", "--log", "host.log"});
  ASSERT_EQ(tcp.status, -1) << tcp.err;
  EXPECT_EQ(tcp.options.lines, 16);
  EXPECT_EQ(tcp.options.idleTimeoutSeconds, 5);
  EXPECT_EQ(tcp.options.maxCallBytes, 4096);
  EXPECT_EQ(tcp.options.maxCallRecords, 50);
  EXPECT_EQ(tcp.options.maxTraceBytes, 8192);
  EXPECT_EQ(tcp.options.logPath, "host.log");
  EXPECT_EQ(parse({"--listen", "5000"}).options.lines, 4) << "four lines unless told";
}

TEST(HostCommandLine, HelpNamesTheOptions) {
  const Parsed p = parse({"--help"});
  EXPECT_EQ(p.status, 0);
  for (const char* option :
       {"--pty", "--device", "--listen", "--db", "--list", "--json", "--baud", "--trace", "--answer", "--refuse-frames",
        "--silent-after", "--ack-reply", "--late-sync", "--call-timeout", "--http", "--http-token-file"})
    EXPECT_NE(p.out.find(option), std::string::npos) << option;
}

TEST(HostCommandLine, Defaults) {
  const Parsed p = parse({"--pty", "run/com1"});
  ASSERT_EQ(p.status, -1);
  EXPECT_EQ(p.options.ptys, std::vector<std::string>{"run/com1"});
  EXPECT_EQ(p.options.db, "nebhost.db");
  // A pty line leaves the rate at 0, while a device without --baud gets 2400, as
  // ListingNeedsNoLine checks.
  EXPECT_EQ(p.options.baud, 0);
  EXPECT_EQ(p.options.callTimeoutSeconds, 60);
  EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Connect);
  EXPECT_EQ(p.options.seller.answerProbe, 1);
  EXPECT_EQ(p.options.seller.silentAfter, -1);
  EXPECT_FALSE(p.options.seller.refuseFrames);
}

TEST(HostCommandLine, FaultOptions) {
  // --late-sync stands without a number here: the next argument is another option, so answerProbe
  // becomes 2 instead of the default 1. The second command line gives it 8.
  Parsed p = parse({"--listen", "5000", "--late-sync", "--answer", "busy", "--refuse-frames", "--silent-after", "3",
                    "--ack-reply", "bad-check", "--baud", "300", "--trace", "--call-timeout", "5"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.options.seller.answerProbe, 2);
  EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Busy);
  EXPECT_TRUE(p.options.seller.refuseFrames);
  EXPECT_EQ(p.options.seller.silentAfter, 3);
  EXPECT_EQ(p.options.seller.ackReply, SellerOptions::AckReply::BadCheck);
  EXPECT_EQ(p.options.baud, 300);
  EXPECT_TRUE(p.options.trace);
  EXPECT_EQ(p.options.callTimeoutSeconds, 5);

  p = parse({"--listen", "5000", "--late-sync", "8", "--answer", "10", "--ack-reply", "can"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.options.seller.answerProbe, 8);
  // A numeric answer selects Mode::Code and keeps the number, here 10; UsageErrors shows that 300
  // is refused.
  EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Code);
  EXPECT_EQ(p.options.answer.code, 10);
  EXPECT_EQ(p.options.seller.ackReply, SellerOptions::AckReply::Cancel);
}

TEST(HostCommandLine, ListingNeedsNoLine) {
  Parsed p = parse({"--json", "--db", "x.db"});
  ASSERT_EQ(p.status, -1);
  // --json alone turns the listing on, so no line option is required.
  EXPECT_TRUE(p.options.list);
  EXPECT_TRUE(p.options.json);
  p = parse({"--device", "/dev/ttyUSB0"});
  ASSERT_EQ(p.status, -1);
  EXPECT_EQ(p.options.baud, 2400) << "a device gets a rate";
}

TEST(HostCommandLine, InboxBesideTheLinesOrAlone) {
  Parsed p = parse({"--http", "8080", "--db", "x.db"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.options.http, "8080");
  // --http by itself is enough to run: no line is needed, and it does not switch to listing.
  EXPECT_FALSE(p.options.list);
  p = parse({"--listen-tls", "2323", "--cert", "c.pem", "--key", "k.pem", "--http", "0.0.0.0:8080", "--http-token-file",
             "inbox.token"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.options.http, "0.0.0.0:8080");
  EXPECT_EQ(p.options.httpTokenFile, "inbox.token");
}

}  // namespace
}  // namespace nebhost
