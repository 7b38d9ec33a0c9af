/*
 * Counts events per key in windows that open at the first event and last a given length. allow()
 * asks exhausted() and calls record() only when there is room, so a refused event adds nothing to
 * the count. Callers pass in the time.
 */
#include "service/rate_limiter.h"

namespace fernhop::service {

void RateLimiter::prune(std::int64_t now) {
  if (now - last_prune_ < 60) return;
  last_prune_ = now;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now >= it->second.start + it->second.length)
      it = windows_.erase(it);
    else
      ++it;
  }
}

void RateLimiter::record(const std::string& key, std::int64_t window_seconds, std::int64_t now) {
  prune(now);
  Window& w = windows_[key];
  // A new entry has length 0. With start 100 and length 60, second 159 still counts and 160 starts
  // afresh.
  if (w.length == 0 || now >= w.start + w.length || now < w.start) {
    w.start = now;
    w.length = window_seconds;
    w.count = 0;
  }
  ++w.count;
}

bool RateLimiter::exhausted(const std::string& key, int limit, std::int64_t now) const {
  auto it = windows_.find(key);
  if (it == windows_.end()) return false;
  const Window& w = it->second;
  if (now >= w.start + w.length || now < w.start) return false;
  return w.count >= limit;
}

void RateLimiter::forget_one(const std::string& key) {
  auto it = windows_.find(key);
  if (it != windows_.end() && it->second.count > 0) --it->second.count;
}

bool RateLimiter::allow(const std::string& key, int limit, std::int64_t window_seconds,
                        std::int64_t now) {
  if (exhausted(key, limit, now)) return false;
  record(key, window_seconds, now);
  return true;
}

}  // namespace fernhop::service
