// nebhost's command line, in divisions:
//   Steps                the options described, then the parse and each check or setting in turn (parse)
//   Options              a member for each group of options, in the order --help lists them (describe...)
//   Parsing              CLI11's parse, --help and --version, a usage error
//   Checks and settings  a member for each step, what goes together and what follows from what was given
//   State                the options filled in, CLI11's description, what one step leaves for the next
//   The call             parseCommandLine, the one entry

#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "common/host_port.h"
#include "common/result.h"
#include "common/termios_speed.h"
#include "store/order_report.h"
#include "version.h"

namespace nebhost {

namespace {

// Steps: the options described, then the parse and each check or setting in turn (parse).

// nebhost's command line, in steps: the options described group by group (in
// the order --help lists them), the parse, then the checks and the settings
// that follow from what was given, each a member. The first check that fails
// is the usage error.
class CommandLine {
 public:
  CommandLine(HostOptions& o, std::ostream& err) : o_(o), err_(err) {
    describeProgram();
    describeLines();
    describeInbox();
    describeStoreAndReports();
    describeLogAndCalls();
    describeModemAndFaults();
  }

  int parse(int argc, const char* const* argv, std::ostream& out) {
    if (const int status = parseArguments(argc, argv, out); status >= 0) return status;
    using Step = common::Result<> (CommandLine::*)();
    for (Step step : {&CommandLine::checkReportsAlone, &CommandLine::checkStore, &CommandLine::checkInbox,
                      &CommandLine::takeReportFilters, &CommandLine::takeModem, &CommandLine::checkSomethingToDo,
                      &CommandLine::takeLineLimits, &CommandLine::checkListeners}) {
      if (const common::Result<> done = (this->*step)(); !done) return usage(done.error());
    }
    return -1;
  }

 private:
  // Options: a member for each group of options, in the order --help lists them (describe...).

  // The options as given, to ask whether each was.
  struct Given {
    CLI::Option *pty, *device, *listen, *listenTls, *cert, *key, *lines, *peerConnections;
    CLI::Option *http, *httpToken;
    CLI::Option *list, *json, *csv, *backup, *sinceOpt, *untilOpt, *statusOpt, *ackOpt, *accountOpt;
    CLI::Option *log, *baud, *trace, *callTimeout, *idleTimeout, *dialTimeout, *maxCallSeconds, *maxBytes, *maxRecords,
        *maxTrace;
    CLI::Option *answerOption, *refuse, *silent, *ack, *late;
  };

  void describeProgram() {
    app_.get_formatter()->column_width(30);
    app_.set_version_flag("--version", std::string("nebhost ") + NEB_VERSION, "Print the version and exit");
    app_.failure_message([](const CLI::App*, const CLI::Error& e) {
      return std::string("nebhost: ") + e.what() + "\nRun with --help for more information.\n";
    });
  }

  void describeLines() {
    auto* lineGroup = app_.add_option_group("Lines", "The lines to serve");
    given_.pty = lineGroup
                     ->add_option("--pty", o_.ptys,
                                  "Make a pseudo-terminal and a symlink LINK to\n"
                                  "its device (repeat for more lines)")
                     ->type_name("LINK");
    given_.pty->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    given_.device = lineGroup
                        ->add_option("--device", o_.devices,
                                     "Serve a real serial device, raw 8N1 at --baud\n"
                                     "(repeat for more lines)")
                        ->type_name("PATH");
    given_.device->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    given_.listen = lineGroup
                        ->add_option("--listen", o_.listen,
                                     "Accept raw serial bytes over TCP (HOST\n"
                                     "defaults to 127.0.0.1)")
                        ->type_name("[HOST:]PORT");
    given_.listenTls = lineGroup
                           ->add_option("--listen-tls", o_.listenTls,
                                        "Accept TLS connections (TLS 1.2 or later)\n"
                                        "with --cert and --key, each a line as with\n"
                                        "--listen (HOST defaults to 127.0.0.1)")
                           ->type_name("[HOST:]PORT");
    given_.cert = app_.add_option("--cert", o_.certFile, "The certificate chain (PEM) that --listen-tls\npresents")
                      ->type_name("FILE");
    given_.key = app_.add_option("--key", o_.keyFile,
                                 "The private key (PEM, no passphrase) of --cert;\n"
                                 "must not be open to other users")
                     ->type_name("FILE");
    given_.lines = lineGroup->add_option("--lines", o_.lines, "TCP callers served at once; one more gets BUSY")
                       ->type_name("N")
                       ->check(CLI::Range(1, 256))
                       ->capture_default_str();
    given_.peerConnections = lineGroup
                                 ->add_option("--peer-connections", o_.peerConnections,
                                              "Connections one address holds at once: on a\n"
                                              "line, hearing BUSY or in the TLS handshake (an\n"
                                              "IPv6 address counts by its /64); as many more\n"
                                              "hear BUSY, and one beyond those is closed at\n"
                                              "once (default: half of --lines, at least 1)")
                                 ->type_name("N")
                                 ->check(CLI::Range(1, 512));
    given_.listen->excludes(given_.pty)->excludes(given_.device)->excludes(given_.listenTls);
    given_.listenTls->excludes(given_.pty)->excludes(given_.device);
  }

  void describeInbox() {
    given_.http = app_.add_option("--http", o_.http,
                                  "Serve the seller's inbox, a read-only web page\n"
                                  "of the orders, beside the lines or alone (HOST\n"
                                  "defaults to 127.0.0.1; beyond loopback it needs\n"
                                  "--http-token-file)")
                      ->type_name("[HOST:]PORT");
    given_.httpToken = app_.add_option("--http-token-file", o_.httpTokenFile,
                                       "The inbox's token: the first line of FILE, of\n"
                                       "128 bits at least (32 hexadecimal digits, as\n"
                                       "openssl rand -hex 16 gives); must not be open\n"
                                       "to other users")
                           ->type_name("FILE");
  }

  void describeStoreAndReports() {
    app_.add_option("--db", o_.db,
                    "The order store: a SQLite file, or a PostgreSQL\n"
                    "database as a postgresql:// URI or a libpq\n"
                    "\"key=value ...\" string (a file name with '='\n"
                    "in it: give it as ./NAME)")
        ->type_name("PATH|URI")
        ->capture_default_str();
    given_.list = app_.add_flag("--list", o_.list, "Print the orders received, newest first, and\nexit");
    given_.json = app_.add_flag("--json", o_.json, "Print the orders received as JSON, newest\nfirst, and exit");
    given_.csv = app_.add_flag("--csv", o_.csv,
                               "Print the orders as CSV for a spreadsheet, one\n"
                               "row per order line, and exit");
    given_.backup = app_.add_option("--backup", o_.backupPath,
                                    "Copy the SQLite store, as it stands at one\n"
                                    "moment, into the new file FILE (mode 0600)\n"
                                    "while hosts go on taking orders, and exit")
                        ->type_name("FILE");
    auto* report = app_.add_option_group("Report filters", "For --list, --json and --csv (times in UTC)");
    given_.sinceOpt = report
                          ->add_option("--since", since_,
                                       "Orders received at or after TIME:\n"
                                       "YYYY-MM-DD[ HH:MM[:SS]]")
                          ->type_name("TIME");
    given_.untilOpt = report
                          ->add_option("--until", until_,
                                       "Orders received up to the end of TIME's day,\n"
                                       "minute or second")
                          ->type_name("TIME");
    given_.statusOpt = report
                           ->add_option("--status", statuses_,
                                        "Orders in STATUS: sent, accepted or cancelled\n"
                                        "(a comma list, or the option repeated)")
                           ->type_name("STATUS")
                           ->delimiter(',')
                           ->check(CLI::IsMember({"sent", "accepted", "cancelled"}));
    given_.ackOpt = report->add_option("--ack", o_.filter.ackNumber, "The order with this acknowledgement number")
                        ->type_name("NUMBER");
    given_.accountOpt = report
                            ->add_option("--account", account_,
                                         "Orders of this account (the buyer's telephone\n"
                                         "number, dashes allowed)")
                            ->type_name("DIGITS");
  }

  void describeLogAndCalls() {
    given_.log = app_.add_option("--log", o_.logPath,
                                 "Append the log to PATH (created mode 0600)\n"
                                 "instead of standard error")
                     ->type_name("PATH");
    given_.baud = app_.add_option("--baud", o_.baud,
                                  "Line rate: pace what the host sends to N/10\n"
                                  "bytes a second; the rate of --device (default\n"
                                  "2400 there)")
                      ->type_name("N")
                      ->check(CLI::Range(1, 115200));
    given_.trace = app_.add_flag("--trace", o_.trace,
                                 "Log every byte in both directions (card\n"
                                 "numbers masked)");
    given_.callTimeout = app_.add_option("--call-timeout", o_.callTimeoutSeconds,
                                         "Seconds of silence from the caller that end a\ncall and close a TCP line")
                             ->type_name("SECONDS")
                             ->check(CLI::Range(1, 86400))
                             ->capture_default_str();
    given_.idleTimeout = app_.add_option("--idle-timeout", o_.idleTimeoutSeconds,
                                         "Seconds of silence in command mode that close a\nTCP line")
                             ->type_name("SECONDS")
                             ->check(CLI::Range(1, 86400))
                             ->capture_default_str();
    given_.dialTimeout = app_.add_option("--dial-timeout", o_.dialTimeoutSeconds,
                                         "Seconds from a TCP connection, or the end of its\n"
                                         "last call, to its dial; past them the line is\n"
                                         "closed, whatever the caller sends")
                             ->type_name("SECONDS")
                             ->check(CLI::Range(1, 86400))
                             ->capture_default_str();
    given_.maxCallSeconds = app_.add_option("--max-call-seconds", o_.maxCallSeconds,
                                            "Seconds a call may last; past them it is\n"
                                            "refused and ended")
                                ->type_name("SECONDS")
                                ->check(CLI::Range(10, 86400))
                                ->capture_default_str();
    given_.maxBytes = app_.add_option("--max-call-bytes", o_.maxCallBytes,
                                      "Bytes from the caller in one call; past\n"
                                      "them the call is refused")
                          ->type_name("N")
                          ->check(CLI::Range(1024LL, 1LL << 30))
                          ->capture_default_str();
    given_.maxRecords = app_.add_option("--max-call-records", o_.maxCallRecords,
                                        "Record frames in one call; past\n"
                                        "them the call is refused")
                            ->type_name("N")
                            ->check(CLI::Range(16, 100000000))
                            ->capture_default_str();
    given_.maxTrace = app_.add_option("--max-trace-bytes", o_.maxTraceBytes,
                                      "Trace written for one call; past it\n"
                                      "the call is refused")
                          ->type_name("N")
                          ->check(CLI::Range(4096LL, 1LL << 30))
                          ->capture_default_str();
  }

  void describeModemAndFaults() {
    given_.answerOption = app_.add_option("--answer", answer_,
                                          "How the modem answers a dial command:\n"
                                          "connect, busy, no-carrier, no-dialtone,\n"
                                          "error, silent, or a numeric result code")
                              ->type_name("MODE")
                              ->capture_default_str();

    auto* faults = app_.add_option_group("Faults", "Host faults, for tests");
    given_.refuse = faults->add_flag("--refuse-frames", o_.seller.refuseFrames, "Answer every record frame with NAK");
    given_.silent =
        faults->add_option("--silent-after", o_.seller.silentAfter, "Answer nothing more once N records were\nanswered")
            ->type_name("N")
            ->check(CLI::Range(0, 1000000));
    given_.ack = faults->add_option("--ack-reply", ackReply_, "Answer DC3 with CAN, or with a wrong check\ncharacter")
                     ->type_name("can|bad-check")
                     ->check(CLI::IsMember({"can", "bad-check"}));
    given_.late =
        faults->add_option("--late-sync", o_.seller.answerProbe, "Answer FS only from the Nth probe on (default\n2)")
            ->type_name("[N]")
            ->expected(0, 1)
            ->default_str("2")
            ->check(CLI::Range(1, 100));
  }

  // Parsing: CLI11's parse, --help and --version, a usage error.

  // -1 to go on; else the exit status, after --help, --version or an option CLI11 refused.
  int parseArguments(int argc, const char* const* argv, std::ostream& out) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      if (app_.exit(e, out, err_) != 0) return 2;
      // --help or --version: printed, unless standard output took nothing (a full disk, a closed pipe).
      if (!out.flush()) {
        err_ << "nebhost: cannot write to standard output\n";
        return 1;
      }
      return 0;
    }
    return -1;
  }

  int usage(const std::string& text) {
    err_ << "nebhost: " << text << "\nRun with --help for more information.\n";
    return 2;
  }

  // Checks and settings: a member for each step, what goes together and what follows from what was given.

  // A report or a backup reads the store and exits: nothing that serves a line goes with it.
  common::Result<> checkReportsAlone() {
    const Given& g = given_;
    for (CLI::Option* reportOption : {g.list, g.json, g.csv, g.backup}) {
      if (!*reportOption) continue;
      for (CLI::Option* serving : {g.pty,         g.device,      g.listen,      g.listenTls,      g.cert,
                                   g.key,         g.lines,       g.log,         g.baud,           g.trace,
                                   g.callTimeout, g.idleTimeout, g.dialTimeout, g.maxCallSeconds, g.peerConnections,
                                   g.maxBytes,    g.maxRecords,  g.maxTrace,    g.answerOption,   g.refuse,
                                   g.silent,      g.ack,         g.late,        g.http,           g.httpToken})
        if (*serving)
          return common::failure(reportOption->get_name() + (reportOption == g.backup ? " copies" : " prints") +
                                 " the store and exits: not with " + serving->get_name());
    }
    if (*g.backup && (*g.list || *g.json || *g.csv))
      return common::failure("--backup copies the store: not with --list, --json or --csv");
    if (*g.backup && o_.backupPath.empty())
      return common::failure("--backup: want the name of a new file, got an empty one");
    return {};
  }

  // An empty name (an unset variable) would give SQLite a temporary database, deleted at exit.
  common::Result<> checkStore() {
    if (o_.db.empty()) return common::failure("--db: want a file or a PostgreSQL connection string, got an empty one");
    return {};
  }

  common::Result<> checkInbox() {
    if (*given_.httpToken && !*given_.http) return common::failure("--http-token-file is for --http");
    if (*given_.http) {
      std::string host, port;
      if (!common::splitHostPort(o_.http, host, port))
        return common::failure("--http: want [HOST:]PORT, got " + o_.http);
    }
    return {};
  }

  common::Result<> takeReportFilters() {
    const Given& g = given_;
    const bool reporting = *g.list || *g.json || *g.csv;
    if ((*g.list ? 1 : 0) + (*g.json ? 1 : 0) + (*g.csv ? 1 : 0) > 1)
      return common::failure("give one of --list, --json and --csv");
    if (!reporting && (*g.sinceOpt || *g.untilOpt || *g.statusOpt || *g.ackOpt || *g.accountOpt))
      return common::failure("--since, --until, --status, --ack and --account go with --list, --json or --csv");
    if (*g.sinceOpt && !reportTimeBound(since_, false, o_.filter.since))
      return common::failure("--since: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " + since_);
    if (*g.untilOpt && !reportTimeBound(until_, true, o_.filter.until))
      return common::failure("--until: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " + until_);
    o_.filter.statuses = statuses_;
    for (char c : account_) {
      if (c >= '0' && c <= '9') {
        o_.filter.account += c;
      } else if (c != '-') {
        return common::failure("--account: want the digits of the account, got " + account_);
      }
    }
    if (*g.accountOpt && o_.filter.account.empty())
      return common::failure("--account: want the digits of the account, got " + account_);
    return {};
  }

  common::Result<> takeModem() {
    if (auto a = parseDialAnswer(answer_)) {
      o_.answer = *a;
    } else {
      return common::failure("--answer: not a mode or a result code 0..255: " + answer_);
    }
    if (ackReply_ == "can") o_.seller.ackReply = SellerOptions::AckReply::Cancel;
    if (ackReply_ == "bad-check") o_.seller.ackReply = SellerOptions::AckReply::BadCheck;
    return {};
  }

  common::Result<> checkSomethingToDo() {
    if (o_.json || o_.csv) o_.list = true;
    if (!o_.list && !*given_.backup && o_.ptys.empty() && o_.devices.empty() && o_.listen.empty() &&
        o_.listenTls.empty() && !*given_.http)
      return common::failure(
          "give a line to serve (--pty, --device, --listen or --listen-tls), --http, --list or --backup");
    return {};
  }

  common::Result<> takeLineLimits() {
    const Given& g = given_;
    if (*g.lines && !*g.listen && !*g.listenTls) return common::failure("--lines: only with --listen or --listen-tls");
    if (*g.peerConnections && !*g.listen && !*g.listenTls)
      return common::failure("--peer-connections: only with --listen or --listen-tls");
    if (o_.peerConnections == 0) o_.peerConnections = std::max(1, o_.lines / 2);
    if (!o_.devices.empty() && o_.baud == 0) o_.baud = 2400;
    if (!o_.devices.empty() && !common::termiosSpeed(o_.baud))
      return common::failure("--baud: " + std::to_string(o_.baud) + " is not a rate a serial device takes");
    return {};
  }

  common::Result<> checkListeners() {
    std::string host, port;
    if (*given_.listen && !common::splitHostPort(o_.listen, host, port))
      return common::failure("--listen: want [HOST:]PORT, got " + o_.listen);
    if (*given_.listenTls) {
      if (!common::splitHostPort(o_.listenTls, host, port))
        return common::failure("--listen-tls: want [HOST:]PORT, got " + o_.listenTls);
      if (!*given_.cert || !*given_.key) return common::failure("--listen-tls needs --cert and --key");
    } else if (*given_.cert || *given_.key) {
      return common::failure("--cert and --key are for --listen-tls");
    }
    return {};
  }

  // State: the options filled in, CLI11's description, what one step leaves for the next.

  HostOptions& o_;
  std::ostream& err_;
  CLI::App app_{
      "nebhost: the seller's end of the line for NEB Order Entry. A Hayes modem\n"
      "emulator with the seller's host behind it, logging every call, record and\n"
      "order.",
      "nebhost"};
  Given given_{};
  std::string since_, until_, account_;
  std::vector<std::string> statuses_;
  std::string answer_ = "connect";
  std::string ackReply_;
};

}  // namespace

// The call: parseCommandLine, the one entry.

int parseCommandLine(int argc, const char* const* argv, HostOptions& o, std::ostream& out, std::ostream& err) {
  return CommandLine(o, err).parse(argc, argv, out);
}

}  // namespace nebhost
