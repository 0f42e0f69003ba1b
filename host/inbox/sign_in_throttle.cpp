#include "inbox/sign_in_throttle.h"

#include <algorithm>

namespace nebhost {

std::int64_t SignInThrottle::waitMs(const std::string& peer, std::int64_t nowMs) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(peer);
  return it == counts_.end() ? 0 : std::max<std::int64_t>(0, it->second.nextMs - nowMs);
}

int SignInThrottle::failed(const std::string& peer, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (counts_.size() >= maxPeers) {
    for (auto it = counts_.begin(); it != counts_.end();)
      it = nowMs - it->second.lastMs > forgetMs ? counts_.erase(it) : std::next(it);
  }
  Count& c = counts_[peer];
  if (c.wrong > 0 && nowMs - c.lastMs > forgetMs) c = Count{};
  ++c.wrong;
  c.lastMs = nowMs;
  if (c.wrong >= freeTries_) {
    const int doublings = std::min(c.wrong - freeTries_, 16);
    c.nextMs = nowMs + std::min(longestWaitMs, firstWaitMs << doublings);
  }
  return c.wrong;
}

void SignInThrottle::succeeded(const std::string& peer) {
  std::lock_guard lock(mutex_);
  counts_.erase(peer);
}

}  // namespace nebhost
