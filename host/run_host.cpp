#include "run_host.h"

#include <csignal>
#include <memory>
#include <ostream>

#include "host_session.h"
#include "order_store.h"
#include "order_report.h"
#include "serve.h"
#include "tls_line.h"

namespace nebhost {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

int runHost(const HostOptions& o, std::ostream& out, std::FILE* logFile) {
    HostLog log(logFile, o.trace);
    if (o.list) {
        try {
            const auto orders = openOrderStore(o.db, true);
            OrderReport report(o.csv ? ReportFormat::Csv : o.json ? ReportFormat::Json : ReportFormat::Table, out);
            orders->forEachOrder(o.filter, [&](const StoredOrder& s) { report.add(s); });
            if (report.finish()) return 0;
            std::fprintf(logFile, "nebhost: writing the orders failed\n");
            return 1;
        } catch (const OrderStoreError& e) {
            std::fprintf(logFile, "nebhost: %s\n", e.what());
            return 1;
        }
    }

    // The stopping signals are blocked except while the loop waits, so none is missed.
    sigset_t stopping, waitMask;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
    sigprocmask(SIG_BLOCK, &stopping, &waitMask);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    stopRequested = 0;

    try {
        // The line first: a start that fails there leaves no database behind.
        std::unique_ptr<TlsServer> tls;
        if (!o.listenTls.empty())
            tls = std::make_unique<TlsServer>(o.certFile, o.keyFile, [&](const std::string& t) { log.message(t); });
        std::unique_ptr<Line> line;
        if (tls) {
            line = openTlsLine(o.listenTls, *tls);
        } else if (!o.pty.empty()) {
            line = openPtyLine(o.pty);
        } else if (!o.device.empty()) {
            line = openDeviceLine(o.device, o.baud);
        } else {
            line = openTcpLine(o.listen);
        }
        const auto orders = openOrderStore(o.db);
        SessionOptions session;
        session.answer = o.answer;
        session.seller = o.seller;
        session.callTimeoutMs = std::int64_t{o.callTimeoutSeconds} * 1000;
        session.lineName = line->name();
        HostSession host(*orders, session, [&](const std::string& text) { log.message(text); });
        log.message("order store " + orders->describe());
        return serveLine(*line, host, log, o.baud, stopRequested, &waitMask);
    } catch (const std::exception& e) {
        std::fprintf(logFile, "nebhost: %s\n", e.what());
        return 1;
    }
}

}  // namespace nebhost
