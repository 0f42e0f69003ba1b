#include "cli/run_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "cli/journal_stream.h"
#include "inbox/inbox_server.h"
#include "line/device_line.h"
#include "line/host_log.h"
#include "line/host_signals.h"
#include "line/line_pool.h"
#include "line/pty_line.h"
#include "line/service_notify.h"
#include "line/tcp_listener.h"
#include "line/tls_server.h"
#include "store/order_backup.h"
#include "store/order_report.h"
#include "store/order_store.h"

namespace nebhost {

namespace {

// The log file is the host's own: it may hold what callers sent, so it is
// created readable by its owner only.
common::Result<std::FILE*> openLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return common::failure(path + ": " + std::strerror(errno));
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    const int error = errno;
    ::close(fd);
    return common::failure(path + ": " + std::strerror(error));
  }
  return f;
}

// The inbox's log lines go to the host's log.
InboxOptions inboxOptions(HostLog& log) {
  InboxOptions options;
  options.notes = [&log](const std::string& text) { log.message(text); };
  return options;
}

}  // namespace

int runHost(const HostOptions& o, std::ostream& out, std::FILE* logFile) {
  // A report or a backup that fails: the reason.
  auto failed = [&](const std::string& why) {
    std::fprintf(logFile, "nebhost: %s\n", why.c_str());
    return 1;
  };
  if (o.list) {
    const auto orders = openOrderStore(o.db, true);
    if (!orders) return failed(orders.error());
    OrderReport report(o.csv ? ReportFormat::Csv : o.json ? ReportFormat::Json : ReportFormat::Table, out);
    if (const auto read = (*orders)->forEachOrder(o.filter, [&](const StoredOrder& s) { report.add(s); }); !read)
      return failed(read.error());
    if (report.finish()) return 0;
    return failed("writing the orders failed");
  }

  if (!o.backupPath.empty()) {
    const auto orders = backupOrderStore(o.db, o.backupPath);
    if (!orders) return failed(orders.error());
    out << "nebhost: " << *orders << " order" << (*orders == 1 ? "" : "s") << " copied from " << o.db << " to "
        << o.backupPath << "\n";
    return out.flush() ? 0 : 1;
  }

  // Blocked from here in every thread (the lines' threads inherit the mask), and taken
  // by this thread alone, so none is missed.
  HostSignals signals;
  std::FILE* logOut = logFile;
  // The journal stamps every line it takes; a file or a terminal gets the host's own stamps.
  const bool stamped = !o.logPath.empty() || logFile != stderr || !stderrIsJournal();
  // SIGHUP: --log is opened again under its name (logrotate has moved the old file away);
  // should that fail, the log goes on in the file it had. Nothing else changes.
  auto reopenLog = [&](HostLog& log) {
    if (o.logPath.empty()) {
      log.message("SIGHUP: the log is standard error, nothing to reopen");
      return;
    }
    const common::Result<std::FILE*> fresh = openLogFile(o.logPath);
    if (!fresh) {
      log.message("SIGHUP: the log stays where it was: " + fresh.error());
      return;
    }
    std::fclose(log.replaceOutput(*fresh));
    logOut = *fresh;
    log.message("log reopened");
  };
  // A start that fails: the reason, and the log closed.
  auto startFailed = [&](const std::string& why) {
    std::fprintf(logFile, "nebhost: %s\n", why.c_str());
    if (logOut != logFile) std::fclose(logOut);
    return 1;
  };
  try {
    // The lines first: a start that fails on a line leaves no database behind.
    std::vector<std::unique_ptr<Line>> lines;
    for (const std::string& link : o.ptys) {
      common::Result<std::unique_ptr<Line>> line = openPtyLine(link);
      if (!line) return startFailed(line.error());
      lines.push_back(std::move(*line));
    }
    for (const std::string& path : o.devices) {
      common::Result<std::unique_ptr<Line>> line = openDeviceLine(path, o.baud);
      if (!line) return startFailed(line.error());
      lines.push_back(std::move(*line));
    }
    std::unique_ptr<TcpListener> listener;
    if (!o.listen.empty() || !o.listenTls.empty()) {
      common::Result<std::unique_ptr<TcpListener>> listening =
          TcpListener::listen(o.listen.empty() ? o.listenTls : o.listen);
      if (!listening) return startFailed(listening.error());
      listener = std::move(*listening);
    }
    if (!o.logPath.empty()) {
      const common::Result<std::FILE*> opened = openLogFile(o.logPath);
      if (!opened) return startFailed(opened.error());
      logOut = *opened;
    }

    // Once the log is made, a start that fails leaves this scope first, so that the log's
    // writer is gone before the log file is closed.
    const common::Result<int> served = [&]() -> common::Result<int> {
      if (lines.empty() && !listener) {
        // The inbox alone, on a store that the lines of other processes fill.
        HostLog log(logOut, o.trace, stamped);
        const auto opened = openOrderStore(o.db, true);
        if (!opened) return opened.failed();
        OrderStore& orders = **opened;
        const auto started = startInbox(orders, o.http, o.httpTokenFile, inboxOptions(log));
        if (!started) return started.failed();
        const InboxServer& inbox = **started;
        log.message("inbox on " + inbox.url() + ", order store " + orders.describe());
        notifyReady("inbox on " + inbox.url());
        while (signals.wait() == HostSignal::ReopenLog) reopenLog(log);
        notifyStopping();
        log.message("stopped");
        return 0;
      }
      // Loaded before the log is made: a start that fails here closes no log its writer still holds.
      std::unique_ptr<TlsServer> tls;
      if (!o.listenTls.empty()) {
        common::Result<std::unique_ptr<TlsServer>> loaded = TlsServer::load(o.certFile, o.keyFile);
        if (!loaded) return loaded.failed();
        tls = std::move(*loaded);
      }
      HostLog log(logOut, o.trace, stamped);
      const auto opened = openOrderStore(o.db);
      if (!opened) return opened.failed();
      OrderStore& orders = **opened;
      PoolOptions pool;
      pool.session.answer = o.answer;
      pool.session.seller = o.seller;
      pool.session.connectSpeed = o.baud;
      pool.session.callTimeoutMs = std::int64_t{o.callTimeoutSeconds} * 1000;
      pool.session.idleTimeoutMs = std::int64_t{o.idleTimeoutSeconds} * 1000;
      pool.session.dialTimeoutMs = std::int64_t{o.dialTimeoutSeconds} * 1000;
      pool.session.maxCallMs = std::int64_t{o.maxCallSeconds} * 1000;
      pool.session.maxCallBytes = o.maxCallBytes;
      pool.session.maxCallRecords = o.maxCallRecords;
      pool.limits.baud = o.baud;
      pool.limits.maxTraceBytes = static_cast<std::size_t>(o.maxTraceBytes);
      pool.maxConnections = o.lines;
      pool.maxPerPeer = o.peerConnections;
      LineMetrics lineMetrics;
      pool.metrics = &lineMetrics;
      log.message("order store " + orders.describe());
      InboxOptions withLines = inboxOptions(log);
      withLines.lines = &lineMetrics;
      std::unique_ptr<InboxServer> inbox;
      if (!o.http.empty()) {
        auto started = startInbox(orders, o.http, o.httpTokenFile, std::move(withLines));
        if (!started) return started.failed();
        inbox = std::move(*started);
        log.message("inbox on " + inbox->url());
      }
      const std::size_t lineCount = lines.size();
      return serveLines(
          lines, listener.get(), tls.get(), orders, log, pool, signals, [&] { reopenLog(log); },
          [&] {
            // "serving 2 lines, tcp:127.0.0.1:2323, inbox on http://127.0.0.1:8080/"
            std::string serving;
            if (lineCount > 0) serving = std::to_string(lineCount) + (lineCount == 1 ? " line" : " lines");
            if (listener)
              serving += (serving.empty() ? "" : ", ") + std::string(tls ? "tls:" : "tcp:") + listener->address();
            if (inbox) serving += ", inbox on " + inbox->url();
            notifyReady("serving " + serving);
          });
    }();
    if (!served) return startFailed(served.error());
    if (logOut != logFile) std::fclose(logOut);
    return *served;
  } catch (const std::exception& e) {
    // What the machine itself fails at (no memory, no epoll set for the inbox's guard).
    return startFailed(e.what());
  }
}

}  // namespace nebhost
