/*
 * Reads the inbox's secret from a private file and checks tokens offered against it. A bad file
 * ends in InboxTokenError, while a token that does not match is just false.
 */
#include "inbox_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <optional>

#include "private_file.h"

namespace nebhost {

namespace {

// The token is the file's first line; a file of more than 4.5 KiB is refused.
constexpr PrivateFileKind tokenFileKind{"the token file", "the token", 4096 + 512};

bool sha256(std::string_view text, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  unsigned int length = 0;
  return EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

}  // namespace

std::string readTokenFile(const std::string& path) {
  std::string error;
  std::optional<std::string> text = readPrivateFile(path, tokenFileKind, error);
  if (!text) throw InboxTokenError(error);
  // A file without a line end gives npos here, and substr then takes the whole text.
  const auto end = text->find_first_of("\r\n");
  std::string token = text->substr(0, end);
  // Wiped once the token is copied out, so the file's text does not linger in freed memory.
  OPENSSL_cleanse(text->data(), text->size());
  bool printable = true;
  for (char c : token) printable = printable && c > ' ' && c < 0x7F;
  if (!printable || token.size() < minTokenLength)
    throw InboxTokenError(path + ": the token's first line must be at least " + std::to_string(minTokenLength) +
                          " printable characters without blanks");
  return token;
}

bool tokenMatches(std::string_view given, std::string_view expected) {
  unsigned char a[EVP_MAX_MD_SIZE] = {}, b[EVP_MAX_MD_SIZE] = {};
  // A digest that cannot be computed counts as no match.
  if (!sha256(given, a) || !sha256(expected, b)) return false;
  return CRYPTO_memcmp(a, b, 32) == 0;
}

}  // namespace nebhost
