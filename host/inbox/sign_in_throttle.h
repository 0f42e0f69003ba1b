#pragma once
// Wrong tokens counted per peer address: the first few are answered at once;
// after them each try from that address must wait, twice as long after each
// wrong one (up to a minute), before a token from it is looked at again. A
// right token ends the count.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nebhost {

class SignInThrottle {
 public:
  static constexpr int defaultFreeTries = 5;
  static constexpr std::int64_t firstWaitMs = 1000;
  static constexpr std::int64_t longestWaitMs = 60000;

  explicit SignInThrottle(int freeTries = defaultFreeTries) : freeTries_(freeTries) {}

  // How long `peer` must still wait before its next try; 0: it may try now.
  std::int64_t waitMs(const std::string& peer, std::int64_t nowMs) const;
  // A wrong token from `peer`: how many in a row it has given now.
  int failed(const std::string& peer, std::int64_t nowMs);
  void succeeded(const std::string& peer);

 private:
  struct Count {
    int wrong = 0;
    std::int64_t nextMs = 0;  // no try before this
    std::int64_t lastMs = 0;
  };
  static constexpr std::size_t maxPeers = 10000;
  static constexpr std::int64_t forgetMs = 3600 * 1000;  // a count left alone this long is dropped

  const int freeTries_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Count> counts_;
};

}  // namespace nebhost
