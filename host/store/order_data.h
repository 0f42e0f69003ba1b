#pragma once
// What the seller host takes from the line: one record as received, and one
// order assembled from the records of a call.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nebhost {

struct ReceivedRecord {
  std::string code;    // four characters, empty when the frame was too short to hold one
  std::string record;  // the bytes before the check character (card numbers masked), bounded
  int checkChar = -1;  // -1 when the frame was empty
  bool checkOk = false;
  bool accepted = false;  // answered with ACK
  std::string fault;      // why it was refused; empty when accepted
};

struct ReceivedLine {
  int lineNo = 0;  // 1..5, from the record code
  std::string isbn;
  std::string title;
  int qty = 0;
};

// Texts are UTF-8, blanks on the right removed.
struct ReceivedOrder {
  std::string account;  // the ten telephone digits of the prefix
  int transmitSeq = 0;
  std::array<std::string, 5> soldTo;  // name, address1, address2, cityStZip, phone
  std::array<std::string, 5> shipTo;
  std::string shipVia;
  std::string payment;
  bool hasCard = false;
  std::string cardNumber;  // masked: only the last four digits are kept
  std::string cardExpiry;
  std::string cardHolder;
  std::vector<ReceivedLine> lines;
};

struct StoredOrder {
  std::int64_t id = 0;
  std::int64_t callId = 0;
  std::string ackNumber;
  std::string receivedAt;  // UTC, ISO 8601
  std::string status;      // "sent", "accepted", "cancelled"
  std::string repeatOf;    // the ack number of an equal earlier order (probable repeat); empty if none
  ReceivedOrder order;
};

struct StoredRecord {
  std::int64_t id = 0;
  std::string receivedAt;  // UTC, ISO 8601
  ReceivedRecord record;
};

}  // namespace nebhost
