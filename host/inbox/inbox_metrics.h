#pragma once
// The inbox's machine-readable state: /metrics in the Prometheus text format
// (version 0.0.4) and the /healthz answer, from the store's figures and, in a
// host that serves lines, the lines' (nullptr for an inbox alone).

#include <string>

#include "common/result.h"
#include "line/line_metrics.h"
#include "store/order_store.h"

namespace nebhost {

// Every figure with its HELP and TYPE lines: orders committed and failed, calls begun and
// ended by outcome, lines and lines in a call, BUSY answers, the commit time histogram,
// the store's failed writes, and whether the store answered a read just now.
std::string renderMetrics(const StoreStats& stats, const LineMetrics* lines, bool storeUp);

struct Health {
  bool ok = false;
  std::string text;  // one line per part: "store: ok", "lines: 3 listening"
};
// Healthy when the store answered a read (`store`, or why it did not) and the lines (if the
// host serves any) listen.
Health hostHealth(const common::Result<>& store, const LineMetrics* lines);

}  // namespace nebhost
