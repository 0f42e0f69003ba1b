#include "protocol/seller.h"

#include <algorithm>
#include <cctype>

#include "common/cp437.h"
#include "protocol/card_mask.h"
#include "protocol/record_frame.h"

namespace nebhost {

namespace {

std::string fieldText(std::string_view raw) {
  std::size_t end = raw.size();
  while (end > 0 && raw[end - 1] == ' ') --end;
  return common::cp437ToUtf8(raw.substr(0, end));
}

}  // namespace

std::string maskCardNumber(std::string_view number) {
  std::string digits;
  for (char c : number)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.empty()) return "";
  if (digits.size() < 4) return "****";
  return std::string(12, '*') + digits.substr(digits.size() - 4);
}

Seller::Seller(OrderSink& sink, SellerOptions options) : sink_(sink), options_(options) {}

void Seller::receive(std::uint8_t byte, std::int64_t nowMs, std::string& out) {
  if (!inFrame_) {
    idleByte(byte, nowMs, out);
    return;
  }
  lastByteMs_ = nowMs;
  const char c = static_cast<char>(byte);
  if (c == ctl::FS || c == ctl::DC1 || c == ctl::DC3 || c == ctl::EOT || c == ctl::ACK || c == ctl::CAN) {
    // A protocol character inside a frame: the frame was broken off.
    inFrame_ = false;
    ReceivedRecord rec;
    rec.record = maskRecord(frame_, false);
    rec.fault = "incomplete";
    sink_.recordReceived(rec);
    idleByte(byte, nowMs, out);
    return;
  }
  if (pendingCr_) {
    pendingCr_ = false;
    if (c == ctl::LF) {
      frameDone(out);
      return;
    }
    if (frame_.size() < maxFrameLength)
      frame_ += ctl::CR;
    else
      overlong_ = true;
  }
  if (c == ctl::CR) {
    pendingCr_ = true;
  } else if (frame_.size() < maxFrameLength) {
    frame_ += c;
  } else {
    overlong_ = true;
  }
}

void Seller::idleByte(std::uint8_t byte, std::int64_t nowMs, std::string& out) {
  switch (static_cast<char>(byte)) {
    case ctl::FS:
      ++probes_;
      if (!silent() && probes_ >= options_.answerProbe) out += ctl::FS;
      return;
    case ctl::DC1:
      if (silent()) return;
      if (!ackNumber_.empty()) {
        // The previous order is done; what follows is a new one.
        records_.clear();
        orderPrefix_.clear();
        damage_.clear();
        refusedInRow_ = 0;
        ackNumber_.clear();
        ackReply_.clear();
        ackPending_ = ackAccepted_ = false;
      }
      inFrame_ = true;
      pendingCr_ = overlong_ = false;
      frame_.clear();
      lastByteMs_ = nowMs;
      out += ctl::DC2;
      return;
    case ctl::DC3: answerDc3(out); return;
    case ctl::ACK:
    case ctl::CAN:
      if (ackPending_) {
        ackPending_ = false;
        ackAccepted_ = byte == ctl::ACK;
        sink_.orderSettled(ackNumber_, ackAccepted_);
      }
      return;
    case ctl::EOT:
      if (!ended_) sink_.note("end of transmission");
      ended_ = true;
      return;
    default: return;  // anything else between frames is noise
  }
}

void Seller::frameDone(std::string& out) {
  inFrame_ = false;
  ReceivedRecord rec;
  rec.fault = overlong_ ? "overlong" : frameFault(frame_);
  if (!frame_.empty()) {
    const std::string_view record = std::string_view(frame_).substr(0, frame_.size() - 1);
    rec.checkChar = static_cast<std::uint8_t>(frame_.back());
    rec.checkOk = !overlong_ && checkCharacter(record) == rec.checkChar;
    rec.record = std::string(record);
    rec.code = trustedCode(record, rec.checkOk);
    // A card record's check character gives away the sum of the digits that are masked;
    // so may that of a frame that did not check, or whose code cannot be trusted, as the
    // card record it may be. Whether it matched is kept.
    if (!rec.checkOk || rec.code.empty() || rec.code == "0303") rec.checkChar = -1;
  }
  const bool layoutGood = rec.fault.empty();
  if (rec.fault.empty() && !orderPrefix_.empty() && frame_.compare(16, 12, orderPrefix_) != 0) rec.fault = "account";
  if (rec.fault.empty() && options_.refuseFrames) rec.fault = "refused";
  rec.accepted = rec.fault.empty();
  if (rec.accepted) {
    records_[rec.code] = rec.record;
    if (orderPrefix_.empty()) orderPrefix_ = frame_.substr(16, 12);
  }
  rec.record = maskRecord(rec.record, layoutGood);
  sink_.recordReceived(rec);
  if (silent()) return;
  ++answered_;
  out += rec.accepted ? ctl::ACK : ctl::NAK;
  if (rec.accepted) {
    refusedInRow_ = 0;
  } else {
    countRefusal(rec.code);
  }
}

// The caller offers a refused record again and gives it up after 16 refusals,
// going on with the next one: the order then lacks that record, so it is
// refused as a whole when the caller asks for its number.
void Seller::countRefusal(const std::string& code) {
  if (++refusedInRow_ < maxOffers || !damage_.empty()) return;
  damage_ = "record " + (code.empty() ? std::string("?") : code) + " refused " + std::to_string(maxOffers) + " times";
}

void Seller::tick(std::int64_t nowMs, std::string& out) {
  if (!inFrame_ || nowMs - lastByteMs_ < options_.frameTimeoutMs) return;
  // The rest of the frame never came: refuse it so that the caller can offer it again.
  inFrame_ = false;
  ReceivedRecord rec;
  rec.record = maskRecord(frame_, false);
  rec.fault = "incomplete";
  sink_.recordReceived(rec);
  if (silent()) return;
  ++answered_;
  out += ctl::NAK;
  countRefusal(std::string());  // what came of the frame is not known to be whole: no code to trust
}

std::optional<std::int64_t> Seller::nextDeadline() const {
  if (!inFrame_) return std::nullopt;
  return lastByteMs_ + options_.frameTimeoutMs;
}

std::string Seller::missingFromOrder() const {
  auto has = [&](const char* code) { return records_.count(code) != 0; };
  auto hasGroup = [&](char group) {
    for (const auto& [code, record] : records_)
      if (code[1] == group) return true;
    return false;
  };
  std::string missing;
  auto add = [&](const char* what) { missing += missing.empty() ? what : std::string(", ") + what; };
  if (!hasGroup('1')) add("sold-to");
  if (!has("0301")) add("ship via");
  if (!has("0302")) {
    add("payment");
  } else {
    const char method = records_.at("0302").size() > recordHeaderLength ? records_.at("0302")[recordHeaderLength] : ' ';
    if ((method == '1' || method == '2') && !(has("0303") && has("0304") && has("0305"))) add("card");
  }
  if (!hasGroup('4')) add("order lines");
  return missing;
}

ReceivedOrder Seller::assembleOrder() const {
  ReceivedOrder order;
  order.account = orderPrefix_.substr(0, 10);
  order.transmitSeq = std::stoi(orderPrefix_.substr(10, 2));
  auto data = [&](const std::string& code) -> std::string_view {
    auto it = records_.find(code);
    if (it == records_.end()) return {};
    return std::string_view(it->second).substr(recordHeaderLength);
  };
  for (int k = 0; k < 5; ++k) {
    const auto i = static_cast<std::size_t>(k);
    order.soldTo[i] = fieldText(data("010" + std::to_string(k)));
    order.shipTo[i] = fieldText(data("020" + std::to_string(k)));
  }
  order.shipVia = fieldText(data("0301"));
  order.payment = fieldText(data("0302"));
  order.hasCard = records_.count("0303") != 0;
  order.cardNumber = maskCardNumber(data("0303"));
  order.cardExpiry = fieldText(data("0304"));
  order.cardHolder = fieldText(data("0305"));
  for (int k = 0; k < 5; ++k) {
    const std::string code = "040" + std::to_string(k);
    if (records_.count(code) == 0) continue;
    const std::string_view d = data(code);
    const std::string_view body = d.substr(0, d.size() - 2);
    ReceivedLine line;
    line.lineNo = k + 1;
    line.isbn = fieldText(body.substr(0, std::min<std::size_t>(13, body.size())));
    line.title = fieldText(body.size() > 13 ? body.substr(13) : std::string_view{});
    line.qty = (d[d.size() - 2] - '0') * 10 + (d[d.size() - 1] - '0');
    order.lines.push_back(std::move(line));
  }
  return order;
}

// The caller reads the answer to DC3 as a line, so a refusal is CAN and CR:
// without the CR it would wait out its time-out and see a line error instead.
void Seller::answerDc3(std::string& out) {
  if (silent()) return;
  if (!ackNumber_.empty()) {
    // Asked again: the same order, the same number.
    ackPending_ = true;
    out += ackReply_;
    return;
  }
  if (options_.ackReply == SellerOptions::AckReply::Cancel) {
    sink_.note("acknowledgement refused with CAN");
    out += ctl::CAN;
    out += ctl::CR;
    return;
  }
  std::string refusal = damage_;
  for (int k = 0; k < 5 && refusal.empty(); ++k) {
    const auto it = records_.find("040" + std::to_string(k));
    if (it != records_.end() && it->second.compare(it->second.size() - 2, 2, "00") == 0)
      refusal = "order line " + std::to_string(k + 1) + " has quantity 00";
  }
  if (!refusal.empty()) {
    sink_.note("order refused (" + refusal + "): answered CAN");
    out += ctl::CAN;
    out += ctl::CR;
    return;
  }
  const std::string missing = missingFromOrder();
  if (!missing.empty()) {
    sink_.note("order incomplete (no " + missing + "): answered CAN");
    out += ctl::CAN;
    out += ctl::CR;
    return;
  }
  const common::Result<std::string> ack = sink_.commitOrder(assembleOrder());
  if (!ack || ack->empty() || ack->size() > 12) {
    sink_.note("order could not be stored: answered CAN");
    out += ctl::CAN;
    out += ctl::CR;
    return;
  }
  ackNumber_ = *ack;
  std::uint8_t check = checkCharacter(ackNumber_);
  if (options_.ackReply == SellerOptions::AckReply::BadCheck) check ^= 0x01;
  ackReply_ = ackNumber_ + static_cast<char>(check) + ctl::CR;
  ackPending_ = true;
  out += ackReply_;
}

}  // namespace nebhost
