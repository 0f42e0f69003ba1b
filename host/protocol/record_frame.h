#pragma once
// A record frame as the order program sends it, the record (a 28-character
// prefix, a 4-character code, the data) with its check character and CR LF,
// and the control characters of the exchange around it: what the seller
// checks and the card mask trusts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nebhost {

namespace ctl {
constexpr char EOT = 4, ACK = 6, LF = 10, CR = 13, DC1 = 17, DC2 = 18, DC3 = 19, NAK = 21, CAN = 24, FS = 28;
}

constexpr std::size_t recordPrefixLength = 28;
constexpr std::size_t recordHeaderLength = 32;  // the prefix and the code

// Longest frame kept; the longest record the order program sends is 71 characters.
constexpr std::size_t maxFrameLength = 160;

// The check character of a record: its byte sum modulo 256 with bit 7 set.
std::uint8_t checkCharacter(std::string_view text);

// Why a frame (record and check character, without CR LF) is refused: "" when it is good,
// else "short", "check", "control", "prefix", "code", "quantity" or "card" (a card number
// with a byte that the card field does not take).
std::string frameFault(std::string_view frame);

// The record code a frame's record shows, or "" when it cannot be trusted to
// be one; `checkOk`: the frame's check character matched.
std::string trustedCode(std::string_view record, bool checkOk);

}  // namespace nebhost
