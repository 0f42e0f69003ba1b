#include "inbox/inbox_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <bitset>
#include <cmath>

#include "common/private_file.h"

namespace nebhost {

namespace {

// The token is the file's first line; a file of more than 4.5 KiB is refused.
constexpr common::PrivateFileKind tokenFileKind{"the token file", "the token", 4096 + 512};

bool sha256(std::string_view text, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  unsigned int length = 0;
  return EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

}  // namespace

common::Result<std::string> readTokenFile(const std::string& path) {
  common::Result<std::string> text = common::readPrivateFile(path, tokenFileKind);
  if (!text) return text.failed();
  const auto end = text->find_first_of("\r\n");
  std::string token = text->substr(0, end);
  OPENSSL_cleanse(text->data(), text->size());
  bool printable = true;
  for (char c : token) printable = printable && c > ' ' && c < 0x7F;
  if (!printable) return common::failure(path + ": the token's first line must be printable characters without blanks");
  if (tokenBits(token) < minTokenBits)
    return common::failure(path + ": the token holds at most " + std::to_string(static_cast<int>(tokenBits(token))) +
                           " bits, and at least 128 are needed: 32 hexadecimal digits or 22 base-64 characters, "
                           "such as openssl rand -hex 16 gives");
  return token;
}

double tokenBits(std::string_view token) {
  std::bitset<128> seen;
  bool digits = true, hexLower = true, hexUpper = true, base32 = true, alnum = true, base64 = true;
  for (char c : token) {
    const auto u = static_cast<unsigned char>(c);
    seen.set(u & 0x7f);
    const bool digit = u >= '0' && u <= '9', lower = u >= 'a' && u <= 'z', upper = u >= 'A' && u <= 'Z';
    digits = digits && digit;
    hexLower = hexLower && (digit || (u >= 'a' && u <= 'f'));
    hexUpper = hexUpper && (digit || (u >= 'A' && u <= 'F'));
    base32 = base32 && (upper || (u >= '2' && u <= '7') || u == '=');
    alnum = alnum && (digit || lower || upper);
    base64 = base64 && (digit || lower || upper || u == '+' || u == '/' || u == '-' || u == '_' || u == '=');
  }
  if (seen.count() < 8) return 0;
  const double perCharacter = digits                 ? std::log2(10.0)
                              : hexLower || hexUpper ? 4.0
                              : base32               ? 5.0
                              : alnum                ? std::log2(62.0)
                              : base64               ? 6.0
                                                     : std::log2(94.0);
  return perCharacter * static_cast<double>(token.size());
}

bool tokenMatches(std::string_view given, std::string_view expected) {
  unsigned char a[EVP_MAX_MD_SIZE] = {}, b[EVP_MAX_MD_SIZE] = {};
  if (!sha256(given, a) || !sha256(expected, b)) return false;
  return CRYPTO_memcmp(a, b, 32) == 0;
}

}  // namespace nebhost
