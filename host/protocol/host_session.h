#pragma once
// One line's conversation: the modem in front, the seller host behind it
// while a call is up. Bytes and the time go in, the bytes to send back come
// out; it reads no clock and no descriptor of its own. What the call leaves
// is written to the order store as it happens (the call, its records, the
// order) and each event is told to the line's note callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/modem.h"
#include "protocol/seller.h"
#include "store/order_store.h"

namespace nebhost {

struct SessionOptions {
  DialAnswer answer;
  int connectSpeed = 0;  // the rate a verbose CONNECT names; 0: the modem's own
  SellerOptions seller;
  std::int64_t callTimeoutMs = 60000;  // silence from the caller that ends a call
  std::int64_t idleTimeoutMs = 60000;  // silence in command mode, no call up, that frees the line
  // A line that the host may close (closeWhenIdle) is closed when it has not dialled this long
  // after its connection or the end of its last call, whatever it sent meanwhile.
  std::int64_t dialTimeoutMs = 60000;
  std::int64_t maxCallMs = 600000;  // the longest call, however busy: past it the call is refused
  // A call (or the time in command mode between calls) that goes past these is refused and ended.
  std::int64_t maxCallBytes = 256 * 1024;
  int maxCallRecords = 1000;
  // The line is a connection that the host may close (TCP): it is, once the idle or the
  // call time-out passed or a call was refused.
  bool closeWhenIdle = false;
  // Close the line after the dial was answered without a connection (a busy line of a hunt group).
  bool hangUpAfterFailedDial = false;
  std::string lineName = "line";
};

class HostSession {
 public:
  HostSession(OrderStore& log, SessionOptions options, std::function<void(const std::string&)> note);
  ~HostSession();

  std::string receive(std::string_view bytes, std::int64_t nowMs);
  std::string tick(std::int64_t nowMs);
  std::optional<std::int64_t> nextDeadline() const;

  // A fresh connection on the line: the modem starts from its reset state.
  void lineConnected(std::int64_t nowMs);
  // The line is gone (the caller hung up, the host stops): a call still up ends with `outcome`.
  void lineEnded(const std::string& outcome);

  // Ends the call (or the time in command mode) as refused, for `why`; the modem drops
  // the carrier. Returns what to send.
  std::string refuse(const std::string& why);
  // The line should be closed once what was returned has been sent.
  bool hangUpWanted() const { return hangUpWanted_; }

  bool callActive() const { return callId_.has_value(); }
  const Modem& modem() const { return modem_; }

 private:
  class Sink;
  void afterModem(std::int64_t nowMs, std::string& out);
  void endCall(const std::string& outcome);
  void say(const std::string& text) const;

  OrderStore& log_;
  SessionOptions options_;
  std::function<void(const std::string&)> note_;
  Modem modem_;
  ModemOutput modemOut_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<Seller> seller_;
  std::optional<std::int64_t> callId_;
  std::int64_t lastRxMs_ = 0;
  std::int64_t nowMs_ = 0;           // the time of the latest receive or tick
  std::int64_t commandSinceMs_ = 0;  // command mode since the connection or the last call
  std::int64_t callSinceMs_ = 0;
  std::int64_t bytes_ = 0;  // since the call began, or since the last call or the connection
  bool hangUpWanted_ = false;
};

}  // namespace nebhost
