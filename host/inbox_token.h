#pragma once
// The secret that opens the inbox to a browser beyond this machine.

#include <stdexcept>
#include <string>
#include <string_view>

namespace nebhost {

class InboxTokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The shortest token taken: 16 characters.
constexpr std::size_t minTokenLength = 16;

// The token in `path`: its first line, without the line end. The file must be a regular file
// that no other user may read or write (mode 600 or 400), and the token at least
// minTokenLength characters of printable ASCII without blanks (it travels in a cookie and a
// header). Throws InboxTokenError with the reason.
std::string readTokenFile(const std::string& path);

// Whether `given` is `expected`, in a time that tells nothing about where they differ or how
// long either is: both are hashed (SHA-256) and the digests compared with CRYPTO_memcmp.
bool tokenMatches(std::string_view given, std::string_view expected);

}  // namespace nebhost
