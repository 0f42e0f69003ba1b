#include "protocol/host_session.h"

#include <algorithm>
#include <vector>

#include "protocol/card_mask.h"

namespace nebhost {

class HostSession::Sink : public OrderSink {
 public:
  Sink(HostSession& session, std::int64_t callId) : s_(session), callId_(callId) {}

  // Records are written in batches, one transaction each: before an order is
  // committed, when the call ends, and whenever enough have gathered.
  void recordReceived(const ReceivedRecord& r) override {
    ++records_;
    if (r.accepted) ++accepted_;
    if (!r.accepted) note("record " + (r.code.empty() ? std::string("?") : r.code) + " refused (" + r.fault + ")");
    pending_.push_back(r);
    if (pending_.size() >= batchSize) flush();
  }
  void flush() {
    if (const auto logged = s_.log_.logRecords(callId_, pending_); !logged)
      note(std::to_string(pending_.size()) + " records not logged: " + logged.error());
    pending_.clear();
  }
  common::Result<std::string> commitOrder(const ReceivedOrder& order) override {
    flush();
    auto ack = s_.log_.commitOrder(callId_, order);
    if (!ack) {
      note("order not stored: " + ack.error());
      return ack;
    }
    note("order " + *ack + " stored: account " + order.account + ", seq " + std::to_string(order.transmitSeq) + ", " +
         std::to_string(order.lines.size()) + " lines");
    return ack;
  }
  void orderSettled(const std::string& ack, bool accepted) override {
    if (const auto settled = s_.log_.settleOrder(ack, accepted); !settled)
      note("order not updated: " + settled.error());
    note(ack + (accepted ? " accepted by the caller" : " cancelled by the caller"));
  }
  void note(const std::string& text) override { s_.say("call " + std::to_string(callId_) + ": " + text); }

  int records_ = 0, accepted_ = 0;

 private:
  static constexpr std::size_t batchSize = 32;
  std::vector<ReceivedRecord> pending_;
  HostSession& s_;
  std::int64_t callId_;
};

HostSession::HostSession(OrderStore& log, SessionOptions options, std::function<void(const std::string&)> note)
    : log_(log), options_(std::move(options)), note_(std::move(note)), modem_(options_.answer, options_.connectSpeed) {}

HostSession::~HostSession() = default;

void HostSession::say(const std::string& text) const {
  if (note_) note_(text);
}

std::string HostSession::receive(std::string_view bytes, std::int64_t nowMs) {
  std::string out;
  nowMs_ = nowMs;
  if (hangUpWanted_) return out;  // the line is being closed: nothing more is taken
  for (char c : bytes) {
    lastRxMs_ = nowMs;
    if (++bytes_ > options_.maxCallBytes) {
      out += refuse("more than " + std::to_string(options_.maxCallBytes) + " bytes");
      break;
    }
    modemOut_.clear();
    modem_.receive(static_cast<std::uint8_t>(c), nowMs, modemOut_);
    afterModem(nowMs, out);
    if (sink_ && sink_->records_ > options_.maxCallRecords) {
      out += refuse("more than " + std::to_string(options_.maxCallRecords) + " records");
      break;
    }
    if (hangUpWanted_) break;
  }
  return out;
}

std::string HostSession::refuse(const std::string& why) {
  modemOut_.clear();
  if (callId_) {
    say("call " + std::to_string(*callId_) + " refused: " + why);
    modem_.dropCarrier(modemOut_);
    endCall("refused: " + why);
  } else {
    say(options_.lineName + " refused in command mode: " + why);
    modem_.reset();
    bytes_ = 0;
  }
  hangUpWanted_ = options_.closeWhenIdle;
  return modemOut_.toCaller;
}

// Passes on what the modem produced: its own replies, the events of the call,
// and data-mode bytes to the seller, whose answers follow them on the line.
void HostSession::afterModem(std::int64_t nowMs, std::string& out) {
  out += modemOut_.toCaller;
  for (const ModemEvent& e : modemOut_.events) {
    switch (e.kind) {
      case ModemEvent::Kind::Dialled: {
        // A dial string is the caller's text like any other: a long run of digits in it is masked.
        const auto id = log_.beginCall(options_.lineName, maskCardDigits(e.number));
        if (!id) say("call not logged: " + id.error());
        const std::int64_t callId = id ? *id : 0;
        if (e.connected) {
          callId_ = callId;
          callSinceMs_ = nowMs;
          bytes_ = 0;
          sink_ = std::make_unique<Sink>(*this, callId);
          seller_ = std::make_unique<Seller>(*sink_, options_.seller);
          say("call " + std::to_string(callId) + " on " + options_.lineName + ": dialled " + e.number + ", connected");
        } else {
          say("call " + std::to_string(callId) + " on " + options_.lineName + ": dialled " + e.number + ", answered " +
              e.outcome);
          if (id) (void)log_.endCall(callId, e.outcome);
          modem_.reset();
          bytes_ = 0;
          if (options_.hangUpAfterFailedDial) hangUpWanted_ = true;
        }
        break;
      }
      case ModemEvent::Kind::Escaped:
        if (callId_) say("call " + std::to_string(*callId_) + ": escape to command mode");
        break;
      case ModemEvent::Kind::Online:
        if (callId_) say("call " + std::to_string(*callId_) + ": back on line");
        break;
      case ModemEvent::Kind::HungUp: endCall("hang-up"); break;
    }
  }
  if (seller_ && !modemOut_.toHost.empty()) {
    for (char c : modemOut_.toHost) seller_->receive(static_cast<std::uint8_t>(c), nowMs, out);
  }
}

std::string HostSession::tick(std::int64_t nowMs) {
  std::string out;
  nowMs_ = nowMs;
  modemOut_.clear();
  modem_.tick(nowMs, modemOut_);
  afterModem(nowMs, out);
  if (seller_ && modem_.dataMode()) seller_->tick(nowMs, out);
  if (hangUpWanted_) return out;
  const std::int64_t silentMs = nowMs - lastRxMs_;
  if (callId_ && nowMs - callSinceMs_ >= options_.maxCallMs) {
    out += refuse("longer than " + std::to_string(options_.maxCallMs / 1000) + " s");
  } else if (!callId_ && options_.closeWhenIdle && nowMs - commandSinceMs_ >= options_.dialTimeoutMs) {
    say(options_.lineName + ": no dial in " + std::to_string(options_.dialTimeoutMs / 1000) + " s, line closed");
    hangUpWanted_ = true;
    modem_.reset();
  } else if (callId_ && silentMs >= options_.callTimeoutMs) {
    say("call " + std::to_string(*callId_) + ": no word from the caller for " +
        std::to_string(options_.callTimeoutMs / 1000) + " s");
    modemOut_.clear();
    modem_.dropCarrier(modemOut_);
    out += modemOut_.toCaller;
    endCall("time-out");
    hangUpWanted_ = options_.closeWhenIdle;
  } else if (!callId_ && silentMs >= options_.idleTimeoutMs) {
    if (options_.closeWhenIdle) {
      say(options_.lineName + ": idle in command mode for " + std::to_string(options_.idleTimeoutMs / 1000) +
          " s, line closed");
      hangUpWanted_ = true;
    }
    if (!modem_.atDefaults()) modem_.reset();
    bytes_ = 0;
  }
  return out;
}

std::optional<std::int64_t> HostSession::nextDeadline() const {
  std::optional<std::int64_t> next = modem_.nextDeadline();
  auto consider = [&](std::optional<std::int64_t> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  if (seller_ && modem_.dataMode()) consider(seller_->nextDeadline());
  if (hangUpWanted_) return next;
  if (callId_) {
    consider(lastRxMs_ + options_.callTimeoutMs);
    consider(callSinceMs_ + options_.maxCallMs);
  } else if (options_.closeWhenIdle || !modem_.atDefaults() || bytes_ > 0) {
    consider(lastRxMs_ + options_.idleTimeoutMs);
  }
  if (!callId_ && options_.closeWhenIdle) consider(commandSinceMs_ + options_.dialTimeoutMs);
  return next;
}

void HostSession::lineConnected(std::int64_t nowMs) {
  modem_.reset();
  lastRxMs_ = nowMs;
  nowMs_ = nowMs;
  commandSinceMs_ = nowMs;
  bytes_ = 0;
  hangUpWanted_ = false;
}

void HostSession::lineEnded(const std::string& outcome) {
  if (callId_) endCall(outcome);
  modem_.reset();
}

void HostSession::endCall(const std::string& outcome) {
  if (!callId_) return;
  std::string summary = "call " + std::to_string(*callId_) + " ended: " + outcome;
  if (sink_) {
    sink_->flush();
    summary += ", " + std::to_string(sink_->records_) + " records (" + std::to_string(sink_->accepted_) + " accepted)";
  }
  if (seller_ && !seller_->lastAck().empty()) {
    summary += ", order " + seller_->lastAck() + (seller_->lastAckAccepted() ? "" : " (not confirmed)");
  } else {
    summary += ", no order";
  }
  if (*callId_ != 0) {
    if (const auto ended = log_.endCall(*callId_, outcome); !ended) summary += " (not logged: " + ended.error() + ")";
  }
  say(summary);
  seller_.reset();
  sink_.reset();
  callId_.reset();
  bytes_ = 0;
  commandSinceMs_ = nowMs_;
}

}  // namespace nebhost
