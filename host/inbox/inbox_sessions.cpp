#include "inbox/inbox_sessions.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace nebhost {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) out += digits[bytes[i] >> 4], out += digits[bytes[i] & 15];
  return out;
}

std::string digest(std::string_view id) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(id.data(), id.size(), d, &length, EVP_sha256(), nullptr);
  return hex(d, length);
}

}  // namespace

std::string InboxSessions::open(std::int64_t nowMs) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session");
  std::string id = hex(bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  for (auto it = expiry_.begin(); it != expiry_.end();) it = it->second <= nowMs ? expiry_.erase(it) : std::next(it);
  if (expiry_.size() >= max_) {
    expiry_.erase(std::min_element(expiry_.begin(), expiry_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  expiry_[digest(id)] = nowMs + lifetimeMs_;
  return id;
}

bool InboxSessions::valid(std::string_view id, std::int64_t nowMs) const {
  if (id.empty()) return false;
  const std::string key = digest(id);
  std::lock_guard lock(mutex_);
  const auto it = expiry_.find(key);
  return it != expiry_.end() && nowMs < it->second;
}

void InboxSessions::close(std::string_view id) {
  const std::string key = digest(id);
  std::lock_guard lock(mutex_);
  expiry_.erase(key);
}

}  // namespace nebhost
