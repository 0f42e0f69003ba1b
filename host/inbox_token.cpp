#include "inbox_token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nebhost {

namespace {

bool sha256(std::string_view text, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  unsigned int length = 0;
  return EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

}  // namespace

std::string readTokenFile(const std::string& path) {
  // The token is read from the descriptor whose mode was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw InboxTokenError(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw InboxTokenError(path + ": not a regular file");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    throw InboxTokenError(path + ": the token file is open to other users (mode " +
                          std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                          std::to_string(st.st_mode & 7) + "); chmod 600 it");
  }
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > 4096) {
      ::close(fd);
      OPENSSL_cleanse(buffer, sizeof buffer);
      OPENSSL_cleanse(text.data(), text.size());
      throw InboxTokenError(path + ": cannot read the token");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buffer, sizeof buffer);
  const auto end = text.find_first_of("\r\n");
  std::string token = text.substr(0, end);
  OPENSSL_cleanse(text.data(), text.size());
  bool printable = true;
  for (char c : token) printable = printable && c > ' ' && c < 0x7F;
  if (!printable || token.size() < minTokenLength)
    throw InboxTokenError(path + ": the token's first line must be at least " + std::to_string(minTokenLength) +
                          " printable characters without blanks");
  return token;
}

bool tokenMatches(std::string_view given, std::string_view expected) {
  unsigned char a[EVP_MAX_MD_SIZE] = {}, b[EVP_MAX_MD_SIZE] = {};
  if (!sha256(given, a) || !sha256(expected, b)) return false;
  return CRYPTO_memcmp(a, b, 32) == 0;
}

}  // namespace nebhost
