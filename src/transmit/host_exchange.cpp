#include "transmit/host_exchange.h"

#include <string>

#include "order/order_record.h"
#include "popups/alert_box.h"
#include "serial/com_driver.h"
#include "transmit/call_keys.h"
#include "transmit/modem_commands.h"
#include "transmit/record_frames.h"
#include "transmit/transmit_state.h"

namespace {

constexpr char kFs = 28;
constexpr char kDc1 = 17;
constexpr char kDc2 = 18;
constexpr char kDc3 = 19;
constexpr char kAck = 6;
constexpr char kCan = 24;

constexpr int kSyncProbes = 9;
constexpr int kRefusalLimit = 16;
constexpr int kAckFailureLimit = 16;

// Sends a text through sendBuffer; false (with lineStatus) when it failed.
bool send(std::string_view text) {
  sendBuffer.assign(text);
  lineStatus = comSendString(sendBuffer.data);
  return lineStatus == comm::NoError;
}

bool sendChar(char c) { return send(std::string_view(&c, 1)); }

bool receive(std::uint16_t maxLength) { return receiveReply(maxLength) == comm::NoError; }

}  // namespace

bool synchronizeHost() {
  for (int probe = 0; probe < kSyncProbes; ++probe) {
    sendChar(kFs);
    receive(1);
    if (callCancelled()) return false;
    if (replyBeginsWith(std::string_view(&kFs, 1))) return true;
  }
  showCallAlert({"Communication failure. Could not", "synchronize with NEB's computer."});
  return false;
}

bool exchangeRecord(std::string_view record) {
  setLineTimeout(secondsToTicks(5));
  for (int refusals = 0; refusals < kRefusalLimit;) {
    // A failed send or receive loses the record; lineStatus says why.
    if (!sendChar(kDc1) || !receive(1)) return false;
    if (replyBeginsWith(std::string_view(&kDc2, 1))) {
      if (!send(recordFrame(record)) || !receive(1)) return false;
    }
    if (replyBeginsWith(std::string_view(&kAck, 1))) return true;
    ++refusals;
  }
  return false;  // dropped; the order goes on with the next record
}

bool sendOrderRecords() {
  const std::string prefix = recordPrefix(order);
  setLineTimeout(secondsToTicks(2));
  lineStatus = comm::NoError;
  // The next record of a pair or group is sent after a failed one and clears
  // lineStatus when it gets through, so each record's outcome is kept here.
  bool allAccepted = true;
  auto exchange = [&](const std::string& record) { allAccepted = exchangeRecord(record) && allAccepted; };

  auto sendAddress = [&](const AddressBlock& block, char group) {
    auto lines = addressLines(block);
    for (std::size_t i = 0; i < lines.size() && lineStatus == comm::NoError; ++i) {
      if (lines[i]->beginsWithTwoBlanks()) continue;
      exchange(prefix + "0" + group + "0" + std::to_string(i) + std::string(lines[i]->view()));
    }
  };
  sendAddress(order.soldTo, '1');
  sendAddress(order.shipTo, '2');

  if (lineStatus == comm::NoError) {
    exchange(prefix + "0301" + shipViaText(order.payment.shipVia));
    exchange(prefix + "0302" + paymentMethodText(order.payment.paymentMethod));
  }
  if (CardEntry* card = cardEntryFor(order.payment, order.payment.paymentMethod);
      card != nullptr && lineStatus == comm::NoError) {
    exchange(prefix + "0303" + std::string(card->cardNumber.view()));
    exchange(prefix + "0304" + std::string(card->cardExpiry.view()));
    exchange(prefix + "0305" + std::string(card->cardHolder.view()));
  }
  for (std::size_t i = 0; i < order.lines.size() && lineStatus == comm::NoError; ++i) {
    if (order.lines[i].qty > 0) exchange(prefix + "040" + std::to_string(i) + orderLineData(order.lines[i]));
  }
  return allAccepted;
}

bool receiveAck() {
  for (int failures = 0; failures < kAckFailureLimit && lineStatus == comm::NoError;) {
    if (!sendChar(kDc3) || !receive(80)) return false;
    if (replyBeginsWith(std::string_view(&kCan, 1))) return false;
    // Every line that came is stored less its last character, before the
    // check; an empty line has no check character and always fails.
    std::string_view reply = replyBuffer.view();
    order.ackNumber.assign(reply.substr(0, reply.empty() ? 0 : reply.size() - 1));
    if (!reply.empty() && static_cast<char>(comChecksum(order.ackNumber.data)) == reply.back()) return sendChar(kAck);
    if (++failures == kAckFailureLimit) sendChar(kCan);
  }
  return false;
}
