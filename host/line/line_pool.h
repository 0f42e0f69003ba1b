#pragma once
// Every line of one host process, each on a thread of its own: the fixed
// lines (pseudo-terminals, serial devices) and the connections taken on a TCP
// listener, up to a number of them at once; a caller beyond that number gets a
// modem that answers its dial with BUSY and is then disconnected, as the next
// number of a hunt group that is all taken. One peer address holds at most a
// share of the connections at once (on a line, hearing BUSY, or in the TLS
// handshake, which is made before a line is taken); one more from it is
// closed at once.

#include <functional>
#include <memory>
#include <vector>

#include "line/host_log.h"
#include "line/host_signals.h"
#include "line/line.h"
#include "line/line_metrics.h"
#include "line/peer_limit.h"
#include "line/serve.h"
#include "line/tcp_listener.h"
#include "line/tls_server.h"
#include "protocol/host_session.h"
#include "store/order_store.h"

namespace nebhost {

struct PoolOptions {
  SessionOptions session;
  LineLimits limits;
  int maxConnections = 4;                  // TCP callers served at once
  int maxPerPeer = 2;                      // connections of one peer address at once
  int maxHandshakes = 16;                  // TLS handshakes at once, of all peers
  std::int64_t busyIdleTimeoutMs = 10000;  // a caller that gets BUSY is not kept longer than this
  LineMetrics* metrics = nullptr;          // told the lines once they listen, and each BUSY answer
};

// Serves until a stopping signal arrives; at each SIGHUP meanwhile, `reopenLog`
// runs. `ready` runs once every line is being served. Returns the exit status.
// `tls`: the listener's connections are TLS, each relayed by the server to a plain socket.
int serveLines(std::vector<std::unique_ptr<Line>>& lines, TcpListener* listener, TlsServer* tls, OrderStore& store,
               HostLog& log, const PoolOptions& options, HostSignals& signals, const std::function<void()>& reopenLog,
               const std::function<void()>& ready);

}  // namespace nebhost
