/*
 * Runs the host in one of three ways, chosen from the options: it prints the stored orders and
 * returns, serves the inbox alone from a store opened read-only, or serves lines with an inbox
 * beside them if one is configured. Both serving modes first block the stop signals, then open
 * lines, listener and log file, and the order store after those. The signal handler only sets a
 * flag that ends the waiting. A start that throws becomes a message on the caller's stream and
 * status 1.
 */
#include "run_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>

#include "host_log.h"
#include "inbox_server.h"
#include "line_pool.h"
#include "order_report.h"
#include "order_store.h"
#include "tls_server.h"

namespace nebhost {

namespace {

// The handler may interrupt code at any point, so the flag is a volatile sig_atomic_t and the
// handler does nothing but set it.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// The log file is the host's own: it may hold what callers sent, so it is
// created readable by its owner only.
std::FILE* openLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  return f;
}

}  // namespace

int runHost(const HostOptions& o, std::ostream& out, std::FILE* logFile) {
  if (o.list) {
    try {
      // Opened read-only, and before any signal setup: listing leaves the process's signal
      // handling as it was.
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

  // The stopping signals are blocked in every thread (the lines' threads inherit the
  // mask) and taken only while the pool waits, so none is missed.
  sigset_t stopping, waitMask;
  sigemptyset(&stopping);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
  // waitMask receives the mask from before the block. sigsuspend swaps it in and sleeps in one
  // step, so a signal that arrives between the test of stopRequested and the wait stays pending
  // and then ends the wait.
  sigprocmask(SIG_BLOCK, &stopping, &waitMask);
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  // Without this, writing to a connection the peer has closed would kill the process instead of
  // failing with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  stopRequested = 0;

  // Stays equal to logFile unless a log file is opened below; the comparisons before fclose keep
  // the caller's stream open.
  std::FILE* logOut = logFile;
  try {
    // The lines first: a start that fails on a line leaves no database behind.
    std::vector<std::unique_ptr<Line>> lines;
    for (const std::string& link : o.ptys) lines.push_back(openPtyLine(link));
    for (const std::string& path : o.devices) lines.push_back(openDeviceLine(path, o.baud));
    std::unique_ptr<TcpListener> listener;
    if (!o.listen.empty()) listener = std::make_unique<TcpListener>(o.listen);
    if (!o.listenTls.empty()) listener = std::make_unique<TcpListener>(o.listenTls);
    if (!o.logPath.empty()) logOut = openLogFile(o.logPath);

    int status = 0;
    if (lines.empty() && !listener) {
      // The inbox alone, on a store that the lines of other processes fill.
      HostLog log(logOut, o.trace);
      const auto orders = openOrderStore(o.db, true);
      // Declared after the store, so it is destroyed first, while the store it was given still
      // exists.
      const auto inbox = startInbox(*orders, o.http, o.httpTokenFile);
      log.message("inbox on " + inbox->url() + ", order store " + orders->describe());
      while (!stopRequested) sigsuspend(&waitMask);
      log.message("stopped");
    } else {
      HostLog log(logOut, o.trace);
      std::unique_ptr<TlsServer> tls;
      if (!o.listenTls.empty())
        tls = std::make_unique<TlsServer>(o.certFile, o.keyFile, [&](const std::string& t) { log.message(t); });
      const auto orders = openOrderStore(o.db);
      PoolOptions pool;
      pool.session.answer = o.answer;
      pool.session.seller = o.seller;
      pool.session.connectSpeed = o.baud;
      // Widened before multiplying: 3,000,000 seconds are 3,000,000,000 ms, more than a 32-bit int
      // holds.
      pool.session.callTimeoutMs = std::int64_t{o.callTimeoutSeconds} * 1000;
      pool.session.idleTimeoutMs = std::int64_t{o.idleTimeoutSeconds} * 1000;
      pool.session.maxCallBytes = o.maxCallBytes;
      pool.session.maxCallRecords = o.maxCallRecords;
      pool.limits.baud = o.baud;
      pool.limits.maxTraceBytes = static_cast<std::size_t>(o.maxTraceBytes);
      pool.maxConnections = o.lines;
      log.message("order store " + orders->describe());
      const auto inbox = o.http.empty() ? nullptr : startInbox(*orders, o.http, o.httpTokenFile);
      if (inbox) log.message("inbox on " + inbox->url());
      status = serveLines(lines, listener.get(), tls.get(), *orders, log, pool, stopRequested, &waitMask);
    }
    // The HostLog of either branch has gone out of scope here, so nothing writes to the stream
    // after it is closed.
    if (logOut != logFile) std::fclose(logOut);
    return status;
  } catch (const std::exception& e) {
    // Goes to the caller's stream even if a log file was opened, so a failed start shows where the
    // host was started.
    std::fprintf(logFile, "nebhost: %s\n", e.what());
    if (logOut != logFile) std::fclose(logOut);
    return 1;
  }
}

}  // namespace nebhost
