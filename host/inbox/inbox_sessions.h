#pragma once
// The inbox's sign-ins: each right token given gets a session of its own, a
// random id that the browser keeps in a cookie, good until it expires or is
// ended by signing out. Only a digest of each id is kept.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace nebhost {

class InboxSessions {
 public:
  static constexpr std::int64_t defaultLifetimeMs = 8LL * 3600 * 1000;
  static constexpr std::size_t defaultMaxSessions = 1000;

  explicit InboxSessions(std::int64_t lifetimeMs = defaultLifetimeMs, std::size_t maxSessions = defaultMaxSessions)
      : lifetimeMs_(lifetimeMs), max_(maxSessions) {}

  // A new session: its id, 256 random bits in hex. Past maxSessions the one that expires
  // first is ended.
  std::string open(std::int64_t nowMs);
  bool valid(std::string_view id, std::int64_t nowMs) const;
  void close(std::string_view id);
  std::int64_t lifetimeMs() const { return lifetimeMs_; }

 private:
  const std::int64_t lifetimeMs_;
  const std::size_t max_;
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> expiry_;  // by the id's digest
};

}  // namespace nebhost
