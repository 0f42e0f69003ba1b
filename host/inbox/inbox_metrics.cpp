#include "inbox/inbox_metrics.h"

#include <charconv>

namespace nebhost {

namespace {

// A label's value as the text format writes it: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The shortest text that reads back as `value` ("0.005", not 0.0050000000000000001).
std::string number(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

class Exposition {
 public:
  void family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(const std::string& name, std::int64_t value, const std::string& labels = "") {
    out_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
  }
  void sample(const std::string& name, double value) { out_ += name + " " + number(value) + "\n"; }
  std::string text() const { return out_; }

 private:
  std::string out_;
};

}  // namespace

std::string renderMetrics(const StoreStats& stats, const LineMetrics* lines, bool storeUp) {
  Exposition m;
  m.family("nebhost_orders_total", "counter", "Orders committed and acknowledged by this host since it started.");
  m.sample("nebhost_orders_total", stats.orders);
  m.family("nebhost_orders_failed_total", "counter",
           "Orders the store could not commit (their callers got no number).");
  m.sample("nebhost_orders_failed_total", stats.failedOrders);
  m.family("nebhost_calls_started_total", "counter", "Calls answered by this host since it started.");
  m.sample("nebhost_calls_started_total", stats.callsBegun);
  m.family("nebhost_calls_total", "counter", "Calls ended, by outcome.");
  std::int64_t ended = 0;
  for (const auto& [outcome, count] : stats.callsEnded) {
    m.sample("nebhost_calls_total", count, "outcome=\"" + labelValue(outcome) + "\"");
    ended += count;
  }
  if (lines) {
    m.family("nebhost_lines", "gauge",
             "Lines this host serves: its fixed lines and the callers its listener takes at once.");
    m.sample("nebhost_lines", std::int64_t{lines->lines.load()});
  }
  m.family("nebhost_lines_busy", "gauge", "Lines in a call now.");
  m.sample("nebhost_lines_busy", stats.callsBegun - ended);
  if (lines) {
    m.family("nebhost_busy_answers_total", "counter", "Callers answered BUSY because every line was taken.");
    m.sample("nebhost_busy_answers_total", lines->busyAnswers.load());
  }
  m.family("nebhost_commit_seconds", "histogram", "Time from an order's arrival at the store to its durable commit.");
  std::int64_t cumulative = 0;
  for (std::size_t b = 0; b < commitBuckets; ++b) {
    cumulative += stats.commitSeconds[b];
    m.sample("nebhost_commit_seconds_bucket", cumulative, "le=\"" + number(commitBucketSeconds[b]) + "\"");
  }
  cumulative += stats.commitSeconds[commitBuckets];
  m.sample("nebhost_commit_seconds_bucket", cumulative, "le=\"+Inf\"");
  m.sample("nebhost_commit_seconds_sum", stats.commitSecondsSum);
  m.sample("nebhost_commit_seconds_count", cumulative);
  m.family("nebhost_store_errors_total", "counter", "Writes the order store refused or could not make.");
  m.sample("nebhost_store_errors_total", stats.errors);
  m.family("nebhost_store_up", "gauge", "Whether the order store answered a read just now.");
  m.sample("nebhost_store_up", std::int64_t{storeUp ? 1 : 0});
  return m.text();
}

Health hostHealth(const common::Result<>& store, const LineMetrics* lines) {
  Health h;
  h.ok = store.ok();
  h.text = store ? "store: ok\n" : "store: unreachable: " + store.error() + "\n";
  if (lines) {
    const bool listening = lines->listening.load();
    h.ok = h.ok && listening;
    h.text += listening ? "lines: " + std::to_string(lines->lines.load()) + " listening\n" : "lines: not listening\n";
  }
  return h;
}

}  // namespace nebhost
