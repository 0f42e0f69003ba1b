#include "scripted_line.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"
#include "platform/ending_signal.h"

bool ScriptedLine::open(const std::string& path, int baud, const WaitHook& watch) {
  failure_.clear();
  Clock& clock = systemClock();
  const std::int64_t end = clock.monotonicMs() + openTakesMs;
  for (std::int64_t now = clock.monotonicMs(); now < end; now = clock.monotonicMs()) {
    const WaitWake wake = watch.wake ? watch.wake() : WaitWake{};
    if (wake.withinMs < 0 || now + wake.withinMs >= end) {
      clock.sleepMs(static_cast<int>(end - now));
      break;
    }
    clock.sleepMs(wake.withinMs);
    if (watch.awake && watch.awake()) {
      failure_ = "cancelled";
      return false;
    }
  }
  if (refuseOpen) return false;
  open_ = true;
  openedPath = path;
  openedBaud = baud;
  ++opens;
  return true;
}

void ScriptedLine::close() {
  if (open_) ++closes;
  open_ = false;
}

WriteResult ScriptedLine::write(const std::uint8_t* data, std::size_t size, int) {
  if (!open_) return WriteResult::LineGone;
  for (std::size_t i = 0; i < size; ++i) {
    written.push_back(static_cast<char>(data[i]));
    // Passed on byte by byte, as one byte can change how the peer takes the next: after the '\r'
    // of a successful dial the rest is data.
    if (peer_ != nullptr) peer_->received(data[i], systemClock().monotonicMs(), *this);
  }
  return WriteResult::Written;
}

int ScriptedLine::readByte(int timeoutMs, const WaitWake& wake) {
  // As the real lines' waits do: a signal that ends the program runs its route.
  serviceEndingSignal();
  Clock& clock = systemClock();
  const std::int64_t now = clock.monotonicMs();
  const int limitMs = std::max(timeoutMs, 0);
  const bool byteFirst = open_ && !pending_.empty() && pending_.front().first <= now + limitMs &&
                         (wake.withinMs < 0 || pending_.front().first <= now + wake.withinMs);
  if (byteFirst) {
    if (pending_.front().first > now) {
      ++waits;
      clock.sleepMs(static_cast<int>(pending_.front().first - now));
    }
    std::uint8_t b = pending_.front().second;
    pending_.pop_front();
    ++bytesRead;
    return b;
  }
  ++waits;
  if (wake.withinMs >= 0 && wake.withinMs <= limitMs) {
    clock.sleepMs(wake.withinMs);
    ++wakes;
    return kWoken;
  }
  clock.sleepMs(limitMs);
  return -1;
}

bool ScriptedLine::byteWaiting() {
  return open_ && !pending_.empty() && pending_.front().first <= systemClock().monotonicMs();
}

void ScriptedLine::deliver(std::string_view bytes, std::int64_t atMs) {
  // Keep the queue in time order; bytes of the same time stay in order.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), atMs,
                             [](std::int64_t t, const auto& entry) { return t < entry.first; });
  for (char c : bytes) {
    at = pending_.insert(at, {atMs, static_cast<std::uint8_t>(c)});
    ++at;
  }
}

void ScriptedLine::preload(std::string_view bytes) { deliver(bytes, systemClock().monotonicMs()); }

// The low eight bits of the sum with the top bit set, so it can't be mistaken for '\r' or '\n'.
// For "12": 49 + 50 = 99 (0x63), which gives 0xE3.
char ModemHostOptions::checkChar(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<char>((sum & 0xFF) | 0x80);
}

std::string ModemHostOptions::ackLine(std::string_view number) {
  std::string line(number);
  line += checkChar(number);
  line += '\r';
  return line;
}

void ModemHostPeer::received(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) {
  if (onLine)
    dataByte(byte, nowMs, out);
  else
    commandByte(byte, nowMs, out);
  // Set after the byte is handled, because dataByte measures the silence before it from the old
  // value.
  lastByteMs_ = nowMs;
}

void ModemHostPeer::send(ReplySink& out, std::string_view bytes, std::int64_t atMs) {
  if (options.charMs <= 0) {
    out.deliver(bytes, atMs);
    return;
  }
  for (char c : bytes) {
    lineFreeMs_ = std::max(atMs, lineFreeMs_) + options.charMs;
    out.deliver(std::string_view(&c, 1), lineFreeMs_);
  }
}

void ModemHostPeer::commandByte(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) {
  if (options.echo && !echoOff_) send(out, std::string(1, static_cast<char>(byte)), nowMs);
  if (byte == '\n') return;
  if (byte != '\r') {
    line_.push_back(static_cast<char>(byte));
    return;
  }
  std::string command;
  for (char c : line_)
    if (c != ' ') command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  commands.push_back(line_);
  line_.clear();
  if (!command.starts_with("AT")) return;
  if (command.find("E0") != std::string::npos) echoOff_ = true;
  if (command.starts_with("ATD")) {
    if (!options.dialReply.empty()) reply(out, options.dialReply + "\r", nowMs + options.dialDelayMs);
    if (!options.dialReply.empty() && std::string_view("125").find(options.dialReply[0]) != std::string_view::npos)
      onLine = true;
  } else if (command.starts_with("ATH")) {
    if (!options.hangupReply.empty()) reply(out, options.hangupReply + "\r", nowMs);
  } else if (!options.configReply.empty()) {
    reply(out, options.configReply + "\r", nowMs);
  }
}

void ModemHostPeer::dataByte(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) {
  // Inside a frame all bytes up to '\n' are content, so control codes and '+' have no effect
  // there.
  if (inFrame_) {
    frame_.push_back(static_cast<char>(byte));
    if (byte != '\n') return;
    inFrame_ = false;
    frames.push_back(frame_);
    if (hostSilent()) return;
    ++framesAnswered_;
    char answer = options.frameReply;
    if (!options.refuseCode.empty() && frame_.compare(28, 4, options.refuseCode) == 0) answer = '\x15';
    if (answer == 0) {
      // A good frame ends in check character, '\r', '\n'. In one of 10 bytes the text is 0 to 6
      // and its check character stands at 7. The size test comes first to keep the subtractions
      // from wrapping.
      bool good = frame_.size() >= 3 && frame_[frame_.size() - 2] == '\r' &&
                  frame_[frame_.size() - 3] ==
                      ModemHostOptions::checkChar(std::string_view(frame_).substr(0, frame_.size() - 3));
      answer = good ? '\x06' : '\x15';
    }
    reply(out, std::string(1, answer), nowMs);
    return;
  }

  // The Hayes escape: three '+' after a guard time of silence.
  if (byte == '+') {
    plusAtMs = nowMs;
    // Only the first '+' needs the silence before it; the next two just have to follow with no
    // other byte between. With guardMs at 1000, a '+' 900 ms after the last byte starts no run.
    if (plusRun_ > 0 || nowMs - lastByteMs_ >= options.guardMs) {
      if (++plusRun_ == 3) {
        plusRun_ = 0;
        ++escapes;
        onLine = false;
        if (options.answerEscape) reply(out, options.escapeReply + "\r", nowMs + options.guardMs);
      }
    }
    return;
  }
  plusRun_ = 0;

  const bool silent = hostSilent();
  switch (byte) {
    case 28:
      ++fsProbes;
      // With fsAnswerFromProbe at 3 the first two probes go unanswered and each later one is
      // answered, unless the host is silent; 0 answers none.
      if (!silent && options.fsAnswerFromProbe > 0 && fsProbes >= options.fsAnswerFromProbe) reply(out, "\x1c", nowMs);
      break;
    case 17:
      ++dc1Count;
      if (silent || dc1Count == options.unansweredDc1) break;
      reply(out, std::string(1, options.dc1Reply), nowMs);
      if (options.dc1Reply == 18) {
        inFrame_ = true;
        frame_.clear();
      }
      break;
    case 19:
      ++dc3Count;
      if (!silent && !options.ackReplies.empty()) {
        // The last reply repeats once the list is used up: with two replies, the second and all
        // later ones get index 1.
        std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(dc3Count - 1), options.ackReplies.size() - 1);
        reply(out, options.ackReplies[i], nowMs);
      }
      break;
    case 6: ++acksFromSystem; break;
    case 24: ++cansFromSystem; break;
    case 4:
      ++eots;
      eotAtMs = nowMs;
      reply(out, options.afterEot, nowMs);
      break;
    default: break;
  }
}
