#pragma once
// The secret that opens the inbox to a browser beyond this machine.

#include <string>
#include <string_view>

#include "common/result.h"

namespace nebhost {

// The weakest token taken, in bits as tokenBits() counts them.
constexpr double minTokenBits = 128;

// What a token of this length can hold at most, by the smallest of the usual alphabets that
// has all its characters (decimal digits, hexadecimal, base 32, letters and digits, base 64,
// printable ASCII): 32 hexadecimal digits (openssl rand -hex 16) hold 128 bits, 22 base-64
// characters 132. A token of fewer than 8 different characters counts as none.
double tokenBits(std::string_view token);

// The token in `path`: its first line, without the line end. The file must be a regular file
// that no other user may read or write (mode 600 or 400), and the token at least
// printable ASCII without blanks (it travels in a header) of at least minTokenBits; else
// the reason.
common::Result<std::string> readTokenFile(const std::string& path);

// Whether `given` is `expected`, in a time that tells nothing about where they differ or how
// long either is: both are hashed (SHA-256) and the digests compared with CRYPTO_memcmp.
bool tokenMatches(std::string_view given, std::string_view expected);

}  // namespace nebhost
