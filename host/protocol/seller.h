#pragma once
// The seller's host as a state machine driven by what it is given: data-mode
// bytes from the caller go in with the time they arrived (and time passing, by
// tick), answers come out. It reads no clock and no descriptor, but it is not
// free of effects: what it receives goes to its OrderSink as it comes (each
// record, the order, its settling, notes), and the sink stores it; receive
// waits while the sink commits an order, and an acknowledgement number is sent
// only once the sink has committed it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "protocol/record_frame.h"
#include "store/order_data.h"

namespace nebhost {

class OrderSink {
 public:
  virtual ~OrderSink() = default;
  virtual void recordReceived(const ReceivedRecord& record) = 0;
  // Stores the order durably and returns its acknowledgement number, or why it could not.
  virtual common::Result<std::string> commitOrder(const ReceivedOrder& order) = 0;
  // The caller accepted (ACK) or gave up (CAN) the acknowledgement number.
  virtual void orderSettled(const std::string& ackNumber, bool accepted) = 0;
  virtual void note(const std::string& text) = 0;
};

struct SellerOptions {
  enum class AckReply { Number, Cancel, BadCheck };
  bool refuseFrames = false;
  int silentAfter = -1;  // records answered before the host stops answering; -1 never
  AckReply ackReply = AckReply::Number;
  int answerProbe = 1;                 // the first FS probe that is answered
  std::int64_t frameTimeoutMs = 3000;  // silence inside a frame before it is refused
};

// The times the caller offers a record before it gives it up.
constexpr int maxOffers = 16;

// "************1234": the last four digits of a card number, the rest masked.
std::string maskCardNumber(std::string_view number);

class Seller {
 public:
  Seller(OrderSink& sink, SellerOptions options);

  void receive(std::uint8_t byte, std::int64_t nowMs, std::string& out);
  void tick(std::int64_t nowMs, std::string& out);
  std::optional<std::int64_t> nextDeadline() const;

  bool ended() const { return ended_; }                      // EOT received
  const std::string& lastAck() const { return ackNumber_; }  // empty until an order was committed
  bool lastAckAccepted() const { return ackAccepted_; }

 private:
  void idleByte(std::uint8_t byte, std::int64_t nowMs, std::string& out);
  void frameDone(std::string& out);
  void answerDc3(std::string& out);
  void countRefusal(const std::string& code);
  std::string missingFromOrder() const;
  ReceivedOrder assembleOrder() const;
  bool silent() const { return options_.silentAfter >= 0 && answered_ >= options_.silentAfter; }

  OrderSink& sink_;
  SellerOptions options_;

  int probes_ = 0;
  bool inFrame_ = false;
  std::string frame_;
  bool overlong_ = false;
  bool pendingCr_ = false;
  std::int64_t lastByteMs_ = 0;

  std::map<std::string, std::string> records_;  // record code -> record, the latest of each code
  std::string orderPrefix_;                     // account and sequence of the order being received
  int answered_ = 0;
  int refusedInRow_ = 0;  // refusals since the last accepted frame
  std::string damage_;    // why the order being received cannot be acknowledged

  std::string ackNumber_;
  std::string ackReply_;  // resent on a repeated DC3
  bool ackPending_ = false;
  bool ackAccepted_ = false;
  bool ended_ = false;
};

}  // namespace nebhost
