#include "line/host_log.h"

#include <chrono>

#include "store/order_store.h"

namespace nebhost {

namespace {

const char* controlName(unsigned char b) {
  switch (b) {
    case 4: return "EOT";
    case 6: return "ACK";
    case 10: return "LF";
    case 13: return "CR";
    case 17: return "DC1";
    case 18: return "DC2";
    case 19: return "DC3";
    case 21: return "NAK";
    case 24: return "CAN";
    case 28: return "FS";
    default: return nullptr;
  }
}

}  // namespace

std::string describeBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (const char* name = controlName(b)) {
      out += '<';
      out += name;
      out += '>';
    } else if (b >= 32 && b < 127 && b != '<') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      out += hex;
    }
  }
  return out;
}

HostLog::HostLog(std::FILE* out, bool trace, bool stamped)
    : out_(out), trace_(trace), stamped_(stamped), flusher_([this] { flushLoop(); }) {}

HostLog::~HostLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  flusher_.join();
  flush();
}

void HostLog::message(std::string_view text) { maskedMessage(maskCardDigits(text)); }

void HostLog::maskedMessage(std::string_view text) {
  std::string line = stamped_ ? utcTimestamp() + " " : std::string();
  line += text;
  line += '\n';
  std::lock_guard lock(mutex_);
  const bool wasEmpty = buffer_.empty();
  buffer_ += line;
  if (wasEmpty) wake_.notify_all();
}

void HostLog::flush() {
  std::lock_guard writing(outMutex_);
  writeBuffered();
}

void HostLog::writeBuffered() {
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    lines.swap(buffer_);
  }
  if (lines.empty()) return;
  std::fwrite(lines.data(), 1, lines.size(), out_);
  std::fflush(out_);
}

std::FILE* HostLog::replaceOutput(std::FILE* out) {
  std::lock_guard writing(outMutex_);
  writeBuffered();
  std::FILE* old = out_;
  out_ = out;
  return old;
}

void HostLog::flushLoop() {
  std::unique_lock lock(mutex_);
  auto lastWrite = std::chrono::steady_clock::now() - std::chrono::milliseconds(flushAfterMs);
  while (!stopping_) {
    wake_.wait(lock, [&] { return stopping_ || !buffer_.empty(); });
    if (stopping_) break;
    // A line after a quiet moment is written at once; lines that come close
    // after a write wait for the moment to pass and go together.
    wake_.wait_until(lock, lastWrite + std::chrono::milliseconds(flushAfterMs), [&] { return stopping_; });
    lastWrite = std::chrono::steady_clock::now();
    lock.unlock();
    {
      std::lock_guard writing(outMutex_);
      writeBuffered();
    }
    lock.lock();
  }
}

void LineLog::message(std::string_view text) {
  log_.message(label_.empty() ? std::string(text) : label_ + ": " + std::string(text));
}

void LineLog::writeTrace(bool fromCaller, const std::string& masked) {
  if (masked.empty()) return;
  const std::string line = std::string(fromCaller ? "rx " : "tx ") + describeBytes(masked);
  traceWritten_ += line.size();
  log_.maskedMessage(label_.empty() ? line : maskCardDigits(label_) + ": " + line);
}

void LineLog::traceBytes(bool fromCaller, std::string_view bytes) {
  if (!tracing() || bytes.empty()) return;
  // In command mode the modem echoes what comes in (after a call dropped in the middle of
  // a frame, the frame's rest alone): the rest of a frame that a line end cut is masked in
  // the echo as it is where it came in.
  if (!fromCaller && callerMask_.framesCut() > echoedCuts_) {
    echoedCuts_ = callerMask_.framesCut();
    hostMask_.echoOfCutFrame();
  }
  writeTrace(fromCaller, (fromCaller ? callerMask_ : hostMask_).add(bytes));
}

void LineLog::flushTrace(bool all) {
  if (!tracing()) return;
  writeTrace(true, callerMask_.flush(all));
  writeTrace(false, hostMask_.flush(all));
}

}  // namespace nebhost
