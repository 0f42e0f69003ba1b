#pragma once
// What the lines of a running host tell the inbox's /healthz and /metrics: how
// many lines it serves (set once they all listen) and how many callers were
// answered BUSY because every line was taken. The lines update it from their
// own threads; the inbox reads it from its own.

#include <atomic>
#include <cstdint>

namespace nebhost {

struct LineMetrics {
  std::atomic<bool> listening{false};        // every line is served (until the host stops)
  std::atomic<int> lines{0};                 // fixed lines, and the callers a listener takes at once
  std::atomic<std::int64_t> busyAnswers{0};  // callers answered BUSY, every line taken
};

}  // namespace nebhost
