#include "cli.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "line.h"
#include "order_report.h"

namespace nebhost {

int parseCommandLine(int argc, const char* const* argv, HostOptions& o, std::ostream& out, std::ostream& err) {
    CLI::App app{"nebhost: the seller's end of the line for NEB Order Entry. A Hayes modem emulator with the\n"
                 "seller's host behind it, logging every call, record and order in SQLite.",
                 "nebhost"};
    app.get_formatter()->column_width(34);

    auto* lines = app.add_option_group("Line", "The line to serve (one of them)");
    auto* pty = lines->add_option("--pty", o.pty, "Make a pseudo-terminal and a symlink LINK to its device")
                    ->type_name("LINK");
    auto* device = lines->add_option("--device", o.device, "Serve a real serial device (raw 8N1 at --baud)")
                       ->type_name("PATH");
    auto* listen = lines->add_option("--listen", o.listen,
                                     "Accept raw serial bytes over TCP, one connection at a time (HOST defaults "
                                     "to 127.0.0.1)")
                       ->type_name("[HOST:]PORT");
    auto* listenTls = lines->add_option("--listen-tls", o.listenTls,
                                        "Accept TLS connections (TLS 1.2 or later) with --cert and --key, one at "
                                        "a time (HOST defaults to 127.0.0.1)")
                          ->type_name("[HOST:]PORT");
    lines->require_option(0, 1);
    auto* cert = app.add_option("--cert", o.certFile, "The certificate chain (PEM) that --listen-tls presents")
                     ->type_name("FILE");
    auto* key = app.add_option("--key", o.keyFile,
                               "The private key (PEM, no passphrase) of --cert; must not be open to other users")
                    ->type_name("FILE");

    app.add_option("--db", o.db,
                   "The order store: a SQLite file, or a PostgreSQL database as a postgresql:// URI or a "
                   "libpq \"key=value ...\" string (a file name with '=' in it: give it as ./NAME)")
        ->type_name("PATH|URI")
        ->capture_default_str();
    auto* list = app.add_flag("--list", o.list, "Print the orders received, newest first, and exit");
    auto* json = app.add_flag("--json", o.json, "Print the orders received as JSON, newest first, and exit");
    auto* csv = app.add_flag("--csv", o.csv,
                             "Print the orders as CSV for a spreadsheet, one row per order line, and exit");
    std::string since, until, account;
    std::vector<std::string> statuses;
    auto* report = app.add_option_group("Report filters", "For --list, --json and --csv (times in UTC)");
    auto* sinceOpt = report->add_option("--since", since, "Orders received at or after TIME: YYYY-MM-DD[ HH:MM[:SS]]")
                         ->type_name("TIME");
    auto* untilOpt = report->add_option("--until", until, "Orders received up to the end of TIME's day, minute or "
                                                          "second")
                         ->type_name("TIME");
    auto* statusOpt = report->add_option("--status", statuses, "Orders in STATUS: sent, accepted or cancelled "
                                                               "(a comma list, or the option repeated)")
                          ->type_name("STATUS")
                          ->delimiter(',')
                          ->check(CLI::IsMember({"sent", "accepted", "cancelled"}));
    auto* ackOpt = report->add_option("--ack", o.filter.ackNumber, "The order with this acknowledgement number")
                       ->type_name("NUMBER");
    auto* accountOpt = report->add_option("--account", account, "Orders of this account (the buyer's telephone "
                                                                "number, dashes allowed)")
                           ->type_name("DIGITS");
    app.add_option("--baud", o.baud, "Line rate: pace what the host sends to N/10 bytes a second; the rate "
                                     "of --device (default 2400 there)")
        ->type_name("N")
        ->check(CLI::Range(1, 115200));
    app.add_flag("--trace", o.trace, "Log every byte in both directions (card number digits shown as *)");
    app.add_option("--call-timeout", o.callTimeoutSeconds, "Seconds of silence from the caller that end a call")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();

    std::string answer = "connect";
    app.add_option("--answer", answer,
                   "How the modem answers a dial command: connect, busy, no-carrier, no-dialtone, error, silent, or "
                   "a numeric result code")
        ->type_name("MODE")
        ->capture_default_str();

    auto* faults = app.add_option_group("Faults", "Host faults, for tests");
    faults->add_flag("--refuse-frames", o.seller.refuseFrames, "Answer every record frame with NAK");
    faults->add_option("--silent-after", o.seller.silentAfter, "Answer nothing more once N records were answered")
        ->type_name("N")
        ->check(CLI::Range(0, 1000000));
    std::string ackReply;
    faults->add_option("--ack-reply", ackReply, "Answer DC3 with CAN, or with a wrong check character")
        ->type_name("can|bad-check")
        ->check(CLI::IsMember({"can", "bad-check"}));
    faults->add_option("--late-sync", o.seller.answerProbe, "Answer FS only from the Nth probe on (default 2)")
        ->type_name("[N]")
        ->expected(0, 1)
        ->default_str("2")
        ->check(CLI::Range(1, 100));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? 0 : 2;
    }

    if (auto a = parseDialAnswer(answer)) {
        o.answer = *a;
    } else {
        err << "--answer: not a mode or a result code 0..255: " << answer << "\n";
        return 2;
    }
    if (ackReply == "can") o.seller.ackReply = SellerOptions::AckReply::Cancel;
    if (ackReply == "bad-check") o.seller.ackReply = SellerOptions::AckReply::BadCheck;
    const bool reporting = *list || *json || *csv;
    if (reporting && (*pty || *device || *listen || *listenTls)) {
        err << "nebhost: --list, --json and --csv print the store and exit; they do not go with a line to serve\n";
        return 2;
    }
    if ((*list ? 1 : 0) + (*json ? 1 : 0) + (*csv ? 1 : 0) > 1) {
        err << "nebhost: give one of --list, --json and --csv\n";
        return 2;
    }
    if (!reporting && (*sinceOpt || *untilOpt || *statusOpt || *ackOpt || *accountOpt)) {
        err << "nebhost: --since, --until, --status, --ack and --account go with --list, --json or --csv\n";
        return 2;
    }
    if (*sinceOpt && !reportTimeBound(since, false, o.filter.since)) {
        err << "nebhost: --since: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " << since << "\n";
        return 2;
    }
    if (*untilOpt && !reportTimeBound(until, true, o.filter.until)) {
        err << "nebhost: --until: want YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC), got " << until << "\n";
        return 2;
    }
    o.filter.statuses = statuses;
    for (char c : account) {
        if (c >= '0' && c <= '9') {
            o.filter.account += c;
        } else if (c != '-') {
            err << "nebhost: --account: want the digits of the account, got " << account << "\n";
            return 2;
        }
    }
    if (*accountOpt && o.filter.account.empty()) {
        err << "nebhost: --account: want the digits of the account, got " << account << "\n";
        return 2;
    }
    if (o.json || o.csv) o.list = true;
    if (!o.list && !*pty && !*device && !*listen && !*listenTls) {
        err << "nebhost: give a line to serve (--pty, --device, --listen or --listen-tls), or --list\n"
            << "Run with --help for more information.\n";
        return 2;
    }
    if (*device && o.baud == 0) o.baud = 2400;
    if (*device && !isSupportedBaud(o.baud)) {
        err << "--baud: " << o.baud << " is not a rate a serial device takes\n";
        return 2;
    }
    if (*listen) {
        std::string host, port;
        if (!splitHostPort(o.listen, host, port)) {
            err << "--listen: want [HOST:]PORT, got " << o.listen << "\n";
            return 2;
        }
    }
    if (*listenTls) {
        std::string host, port;
        if (!splitHostPort(o.listenTls, host, port)) {
            err << "--listen-tls: want [HOST:]PORT, got " << o.listenTls << "\n";
            return 2;
        }
        if (!*cert || !*key) {
            err << "nebhost: --listen-tls needs --cert and --key\n";
            return 2;
        }
    } else if (*cert || *key) {
        err << "nebhost: --cert and --key are for --listen-tls\n";
        return 2;
    }
    return -1;
}

}  // namespace nebhost
