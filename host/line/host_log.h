#pragma once
// The host's log: one line per event, stamped with its time in UTC
// ("2027-01-02T09:15:29.194Z"), and with tracing every byte of a line in both
// directions. Card numbers are masked in every line written (card_mask.h).
// Lines are buffered and written together within a moment, so that a busy host
// does not pay a write for each.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/card_mask.h"

namespace nebhost {

// Bytes as a readable text: printable ASCII as it is, the protocol's control
// characters by name (<FS>, <DC1>, <CR>, ...), anything else in hex (<E4>).
std::string describeBytes(std::string_view bytes);

// Shared by every line; safe to use from any thread.
class HostLog {
 public:
  static constexpr int flushAfterMs = 50;

  // `stamped`: each line opens with its time; not when the journal, which stamps
  // every line itself, takes them.
  HostLog(std::FILE* out, bool trace, bool stamped = true);
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  void message(std::string_view text);
  // A line whose text has been masked already (a trace line, masked on its pieces).
  void maskedMessage(std::string_view text);
  bool tracing() const { return trace_; }
  // Writes what is buffered now: when it returns, every line logged before the call is
  // written, also lines the writer thread had taken and was still writing.
  void flush();
  // The lines from now on go to `out`; returns the old file, flushed, which nothing
  // writes to any more (the caller closes it).
  std::FILE* replaceOutput(std::FILE* out);

 private:
  void flushLoop();
  // Takes what is buffered and writes it; outMutex_ is held.
  void writeBuffered();

  std::FILE* out_;
  bool trace_;
  bool stamped_;
  // Held from taking lines out of the buffer until they are written, and while out_ is
  // replaced; taken before mutex_.
  std::mutex outMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string buffer_;
  bool stopping_ = false;
  std::thread flusher_;
};

// One line's view of the log: its lines carry the line's label, and its trace
// is masked on whole pieces of each direction.
class LineLog {
 public:
  LineLog(HostLog& log, std::string label) : log_(log), label_(std::move(label)) {}

  void message(std::string_view text);
  // fromCaller: bytes that came in on the line; else bytes sent on it.
  void traceBytes(bool fromCaller, std::string_view bytes);
  // Writes what the trace holds back: `all` when the line is done, else all but a
  // run of digits that may go on.
  void flushTrace(bool all);
  bool tracing() const { return log_.tracing(); }
  // Trace bytes held back on a run of digits that may go on (flushTrace writes them).
  bool holdsTrace() const { return callerMask_.holding() || hostMask_.holding(); }
  // Bytes of trace written since the last reset (a call's share).
  std::size_t traceWritten() const { return traceWritten_; }
  void resetTraceCount() { traceWritten_ = 0; }

 private:
  void writeTrace(bool fromCaller, const std::string& masked);

  HostLog& log_;
  std::string label_;
  StreamMask callerMask_, hostMask_;  // the modem echoes in command mode: what it sends is masked too
  std::size_t echoedCuts_ = 0;        // frames cut on the way in whose echo is looked for
  std::size_t traceWritten_ = 0;
};

}  // namespace nebhost
