#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "line/device_line.h"
#include "line/tcp_listener.h"
#include "store/order_report.h"
#include "version.h"

namespace nebhost {

int parseCommandLine(int argc, const char* const* argv, HostOptions& o, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "nebhost: the seller's end of the line for NEB Order Entry. A Hayes modem\n"
      "emulator with the seller's host behind it, logging every call, record and\n"
      "order.",
      "nebhost"};
  app.get_formatter()->column_width(30);
  app.set_version_flag("--version", std::string("nebhost ") + NEB_VERSION, "Print the version and exit");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("nebhost: ") + e.what() + "\nRun with --help for more information.\n";
  });

  auto* lineGroup = app.add_option_group("Lines", "The lines to serve");
  auto* pty = lineGroup
                  ->add_option("--pty", o.ptys,
                               "Make a pseudo-terminal and a symlink LINK to\n"
                               "its device (repeat for more lines)")
                  ->type_name("LINK");
  pty->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* device = lineGroup
                     ->add_option("--device", o.devices,
                                  "Serve a real serial device, raw 8N1 at --baud\n"
                                  "(repeat for more lines)")
                     ->type_name("PATH");
  device->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* listen = lineGroup
                     ->add_option("--listen", o.listen,
                                  "Accept raw serial bytes over TCP (HOST\n"
                                  "defaults to 127.0.0.1)")
                     ->type_name("[HOST:]PORT");
  auto* listenTls = lineGroup
                        ->add_option("--listen-tls", o.listenTls,
                                     "Accept TLS connections (TLS 1.2 or later)\n"
                                     "with --cert and --key, each a line as with\n"
                                     "--listen (HOST defaults to 127.0.0.1)")
                        ->type_name("[HOST:]PORT");
  auto* cert = app.add_option("--cert", o.certFile, "The certificate chain (PEM) that --listen-tls\npresents")
                   ->type_name("FILE");
  auto* key = app.add_option("--key", o.keyFile,
                             "The private key (PEM, no passphrase) of --cert;\n"
                             "must not be open to other users")
                  ->type_name("FILE");
  auto* lines = lineGroup->add_option("--lines", o.lines, "TCP callers served at once; one more gets BUSY")
                    ->type_name("N")
                    ->check(CLI::Range(1, 256))
                    ->capture_default_str();
  auto* peerConnections = lineGroup
                              ->add_option("--peer-connections", o.peerConnections,
                                           "Connections one address holds at once: on a\n"
                                           "line, hearing BUSY or in the TLS handshake (an\n"
                                           "IPv6 address counts by its /64); as many more\n"
                                           "hear BUSY, and one beyond those is closed at\n"
                                           "once (default: half of --lines, at least 1)")
                              ->type_name("N")
                              ->check(CLI::Range(1, 512));
  listen->excludes(pty)->excludes(device)->excludes(listenTls);
  listenTls->excludes(pty)->excludes(device);

  auto* http = app.add_option("--http", o.http,
                              "Serve the seller's inbox, a read-only web page\n"
                              "of the orders, beside the lines or alone (HOST\n"
                              "defaults to 127.0.0.1; beyond loopback it needs\n"
                              "--http-token-file)")
                   ->type_name("[HOST:]PORT");
  auto* httpToken = app.add_option("--http-token-file", o.httpTokenFile,
                                   "The inbox's token: the first line of FILE, of\n"
                                   "128 bits at least (32 hexadecimal digits, as\n"
                                   "openssl rand -hex 16 gives); must not be open\n"
                                   "to other users")
                        ->type_name("FILE");

  app.add_option("--db", o.db,
                 "The order store: a SQLite file, or a PostgreSQL\n"
                 "database as a postgresql:// URI or a libpq\n"
                 "\"key=value ...\" string (a file name with '='\n"
                 "in it: give it as ./NAME)")
      ->type_name("PATH|URI")
      ->capture_default_str();
  auto* list = app.add_flag("--list", o.list, "Print the orders received, newest first, and\nexit");
  auto* json = app.add_flag("--json", o.json, "Print the orders received as JSON, newest\nfirst, and exit");
  auto* csv = app.add_flag("--csv", o.csv,
                           "Print the orders as CSV for a spreadsheet, one\n"
                           "row per order line, and exit");
  auto* backup = app.add_option("--backup", o.backupPath,
                                "Copy the SQLite store, as it stands at one\n"
                                "moment, into the new file FILE (mode 0600)\n"
                                "while hosts go on taking orders, and exit")
                     ->type_name("FILE");
  std::string since, until, account;
  std::vector<std::string> statuses;
  auto* report = app.add_option_group("Report filters", "For --list, --json and --csv (times in UTC)");
  auto* sinceOpt = report
                       ->add_option("--since", since,
                                    "Orders received at or after TIME:\n"
                                    "YYYY-MM-DD[ HH:MM[:SS]]")
                       ->type_name("TIME");
  auto* untilOpt = report
                       ->add_option("--until", until,
                                    "Orders received up to the end of TIME's day,\n"
                                    "minute or second")
                       ->type_name("TIME");
  auto* statusOpt = report
                        ->add_option("--status", statuses,
                                     "Orders in STATUS: sent, accepted or cancelled\n"
                                     "(a comma list, or the option repeated)")
                        ->type_name("STATUS")
                        ->delimiter(',')
                        ->check(CLI::IsMember({"sent", "accepted", "cancelled"}));
  auto* ackOpt = report->add_option("--ack", o.filter.ackNumber, "The order with this acknowledgement number")
                     ->type_name("NUMBER");
  auto* accountOpt = report
                         ->add_option("--account", account,
                                      "Orders of this account (the buyer's telephone\n"
                                      "number, dashes allowed)")
                         ->type_name("DIGITS");
  auto* log = app.add_option("--log", o.logPath,
                             "Append the log to PATH (created mode 0600)\n"
                             "instead of standard error")
                  ->type_name("PATH");
  auto* baud = app.add_option("--baud", o.baud,
                              "Line rate: pace what the host sends to N/10\n"
                              "bytes a second; the rate of --device (default\n"
                              "2400 there)")
                   ->type_name("N")
                   ->check(CLI::Range(1, 115200));
  auto* trace = app.add_flag("--trace", o.trace,
                             "Log every byte in both directions (card\n"
                             "numbers masked)");
  auto* callTimeout = app.add_option("--call-timeout", o.callTimeoutSeconds,
                                     "Seconds of silence from the caller that end a\ncall and close a TCP line")
                          ->type_name("SECONDS")
                          ->check(CLI::Range(1, 86400))
                          ->capture_default_str();
  auto* idleTimeout = app.add_option("--idle-timeout", o.idleTimeoutSeconds,
                                     "Seconds of silence in command mode that close a\nTCP line")
                          ->type_name("SECONDS")
                          ->check(CLI::Range(1, 86400))
                          ->capture_default_str();
  auto* dialTimeout = app.add_option("--dial-timeout", o.dialTimeoutSeconds,
                                     "Seconds from a TCP connection, or the end of its\n"
                                     "last call, to its dial; past them the line is\n"
                                     "closed, whatever the caller sends")
                          ->type_name("SECONDS")
                          ->check(CLI::Range(1, 86400))
                          ->capture_default_str();
  auto* maxCallSeconds = app.add_option("--max-call-seconds", o.maxCallSeconds,
                                        "Seconds a call may last; past them it is\n"
                                        "refused and ended")
                             ->type_name("SECONDS")
                             ->check(CLI::Range(10, 86400))
                             ->capture_default_str();
  auto* maxBytes = app.add_option("--max-call-bytes", o.maxCallBytes,
                                  "Bytes from the caller in one call; past\n"
                                  "them the call is refused")
                       ->type_name("N")
                       ->check(CLI::Range(1024LL, 1LL << 30))
                       ->capture_default_str();
  auto* maxRecords = app.add_option("--max-call-records", o.maxCallRecords,
                                    "Record frames in one call; past\n"
                                    "them the call is refused")
                         ->type_name("N")
                         ->check(CLI::Range(16, 100000000))
                         ->capture_default_str();
  auto* maxTrace = app.add_option("--max-trace-bytes", o.maxTraceBytes,
                                  "Trace written for one call; past it\n"
                                  "the call is refused")
                       ->type_name("N")
                       ->check(CLI::Range(4096LL, 1LL << 30))
                       ->capture_default_str();

  std::string answer = "connect";
  auto* answerOption = app.add_option("--answer", answer,
                                      "How the modem answers a dial command:\n"
                                      "connect, busy, no-carrier, no-dialtone,\n"
                                      "error, silent, or a numeric result code")
                           ->type_name("MODE")
                           ->capture_default_str();

  auto* faults = app.add_option_group("Faults", "Host faults, for tests");
  auto* refuse = faults->add_flag("--refuse-frames", o.seller.refuseFrames, "Answer every record frame with NAK");
  auto* silent =
      faults->add_option("--silent-after", o.seller.silentAfter, "Answer nothing more once N records were\nanswered")
          ->type_name("N")
          ->check(CLI::Range(0, 1000000));
  std::string ackReply;
  auto* ack = faults->add_option("--ack-reply", ackReply, "Answer DC3 with CAN, or with a wrong check\ncharacter")
                  ->type_name("can|bad-check")
                  ->check(CLI::IsMember({"can", "bad-check"}));
  auto* late =
      faults->add_option("--late-sync", o.seller.answerProbe, "Answer FS only from the Nth probe on (default\n2)")
          ->type_name("[N]")
          ->expected(0, 1)
          ->default_str("2")
          ->check(CLI::Range(1, 100));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (app.exit(e, out, err) != 0) return 2;
    // --help or --version: printed, unless standard output took nothing (a full disk, a closed pipe).
    if (!out.flush()) {
      err << "nebhost: cannot write to standard output\n";
      return 1;
    }
    return 0;
  }

  auto usage = [&](const std::string& text) {
    err << "nebhost: " << text << "\nRun with --help for more information.\n";
    return 2;
  };
  // A report or a backup reads the store and exits: nothing that serves a line goes with it.
  for (CLI::Option* reportOption : {list, json, csv, backup}) {
    if (!*reportOption) continue;
    for (CLI::Option* serving : {pty,         device,      listen,      listenTls,      cert,
                                 key,         lines,       log,         baud,           trace,
                                 callTimeout, idleTimeout, dialTimeout, maxCallSeconds, peerConnections,
                                 maxBytes,    maxRecords,  maxTrace,    answerOption,   refuse,
                                 silent,      ack,         late,        http,           httpToken})
      if (*serving)
        return usage(reportOption->get_name() + (reportOption == backup ? " copies" : " prints") +
                     " the store and exits: not with " + serving->get_name());
  }
  if (*backup && (*list || *json || *csv)) return usage("--backup copies the store: not with --list, --json or --csv");
  if (*backup && o.backupPath.empty()) return usage("--backup: want the name of a new file, got an empty one");
  const bool reporting = *list || *json || *csv;
  // An empty name (an unset variable) would give SQLite a temporary database, deleted at exit.
  if (o.db.empty()) return usage("--db: want a file or a PostgreSQL connection string, got an empty one");
  if (*httpToken && !*http) return usage("--http-token-file is for --http");
  if (*http) {
    std::string host, port;
    if (!splitHostPort(o.http, host, port)) return usage("--http: want [HOST:]PORT, got " + o.http);
  }
  if ((*list ? 1 : 0) + (*json ? 1 : 0) + (*csv ? 1 : 0) > 1) return usage("give one of --list, --json and --csv");
  if (!reporting && (*sinceOpt || *untilOpt || *statusOpt || *ackOpt || *accountOpt))
    return usage("--since, --until, --status, --ack and --account go with --list, --json or --csv");
  if (*sinceOpt && !reportTimeBound(since, false, o.filter.since))
    return usage("--since: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " + since);
  if (*untilOpt && !reportTimeBound(until, true, o.filter.until))
    return usage("--until: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " + until);
  o.filter.statuses = statuses;
  for (char c : account) {
    if (c >= '0' && c <= '9') {
      o.filter.account += c;
    } else if (c != '-') {
      return usage("--account: want the digits of the account, got " + account);
    }
  }
  if (*accountOpt && o.filter.account.empty())
    return usage("--account: want the digits of the account, got " + account);
  if (auto a = parseDialAnswer(answer)) {
    o.answer = *a;
  } else {
    return usage("--answer: not a mode or a result code 0..255: " + answer);
  }
  if (ackReply == "can") o.seller.ackReply = SellerOptions::AckReply::Cancel;
  if (ackReply == "bad-check") o.seller.ackReply = SellerOptions::AckReply::BadCheck;
  if (o.json || o.csv) o.list = true;
  if (!o.list && !*backup && o.ptys.empty() && o.devices.empty() && o.listen.empty() && o.listenTls.empty() && !*http)
    return usage("give a line to serve (--pty, --device, --listen or --listen-tls), --http, --list or --backup");
  if (*lines && !*listen && !*listenTls) return usage("--lines: only with --listen or --listen-tls");
  if (*peerConnections && !*listen && !*listenTls)
    return usage("--peer-connections: only with --listen or --listen-tls");
  if (o.peerConnections == 0) o.peerConnections = std::max(1, o.lines / 2);
  if (!o.devices.empty() && o.baud == 0) o.baud = 2400;
  if (!o.devices.empty() && !isSupportedBaud(o.baud))
    return usage("--baud: " + std::to_string(o.baud) + " is not a rate a serial device takes");
  if (*listen) {
    std::string host, port;
    if (!splitHostPort(o.listen, host, port)) return usage("--listen: want [HOST:]PORT, got " + o.listen);
  }
  if (*listenTls) {
    std::string host, port;
    if (!splitHostPort(o.listenTls, host, port)) return usage("--listen-tls: want [HOST:]PORT, got " + o.listenTls);
    if (!*cert || !*key) return usage("--listen-tls needs --cert and --key");
  } else if (*cert || *key) {
    return usage("--cert and --key are for --listen-tls");
  }
  return -1;
}

}  // namespace nebhost
