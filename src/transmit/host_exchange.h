#pragma once
#include <string_view>

// The exchange with the seller's host once the modem has connected. Outcomes
// are left in lineStatus.

// FS probes until the host answers FS; false after the alert.
bool synchronizeHost();
// Every record of the global order, each through exchangeRecord.
void sendOrderRecords();
// One record in the DC1 / DC2 / frame / ACK handshake, offered up to 16 times.
void exchangeRecord(std::string_view record);
// Asks for the acknowledgement number with DC3 and stores it in
// order.ackNumber. True only when a number passed its check and was accepted
// with ACK; false after CAN, 16 failed lines or a line error.
bool receiveAck();
