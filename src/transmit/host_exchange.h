#pragma once
#include <string_view>

// The exchange with the seller's host once the modem has connected. Outcomes
// are left in lineStatus.

// FS probes until the host answers FS; false after the alert.
bool synchronizeHost();
// Every record of the global order, each through exchangeRecord. True when
// every record sent was accepted; false when one was dropped after its
// refusals or lost to a line error, even if the next record's exchange
// cleared lineStatus again (so the order may lack a record).
bool sendOrderRecords();
// One record in the DC1 / DC2 / frame / ACK handshake, offered up to 16 times.
// True when the host accepted it; false when it was refused 16 times
// (lineStatus 0) or lost to a failed send or receive (lineStatus says why).
bool exchangeRecord(std::string_view record);
// Asks for the acknowledgement number with DC3 and stores it in
// order.ackNumber. True only when a number passed its check and was accepted
// with ACK; false after CAN, 16 failed lines or a line error.
bool receiveAck();
