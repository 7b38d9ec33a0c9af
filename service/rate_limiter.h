// Fixed-window counters keyed by text (an address, a user name): for the
// calls people could hammer (sign-in, sign-up, pairing). In memory: a restart
// forgets them, which only ever loosens a limit for one window.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace fernhop::service {

class RateLimiter {
 public:
  // True when another event for `key` fits `limit` per `window_seconds`;
  // counts it when it does.
  bool allow(const std::string& key, int limit, std::int64_t window_seconds, std::int64_t now);
  // Counts without asking (for failures that are counted after the fact).
  void record(const std::string& key, std::int64_t window_seconds, std::int64_t now);
  bool exhausted(const std::string& key, int limit, std::int64_t now) const;
  // Takes one counted event back (an attempt that turned out fine).
  void forget_one(const std::string& key);

 private:
  struct Window {
    std::int64_t start = 0;
    std::int64_t length = 0;
    int count = 0;
  };
  void prune(std::int64_t now);
  std::unordered_map<std::string, Window> windows_;
  std::int64_t last_prune_ = 0;
};

}  // namespace fernhop::service
