#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "order/order_record.h"

// The records in which an order travels to the host, and their frames on the
// line (the order itself is OrderRecord, order/order_record.h). A record is a
// 28-character prefix, a four-character record code and the data as the
// order holds it.

// Fixed identifiers, the buyer's phone digits and transmitSeq as two digits.
std::string recordPrefix(const OrderRecord& record);

// The choice texts as their lists give them ("1: MasterCard"); a number
// outside 1..3 gives the number and a colon ("7:").
std::string shipViaText(std::int16_t shipVia);
std::string paymentMethodText(std::int16_t paymentMethod);

// The data of an order-line record: ISBN, title, qty as two digits.
std::string orderLineData(const OrderLine& line);

// What goes on the line for one record: the record, its check character, CR, LF.
std::string recordFrame(std::string_view record);
