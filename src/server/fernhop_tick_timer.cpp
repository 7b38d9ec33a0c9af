#include "server/fernhop_tick_timer.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace fernhop {

bool FernhopTickTimer::end() {
  const auto took = std::chrono::steady_clock::now() - _began;
  _samples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  if (static_cast<int>(_samples.size()) < LOG_EVERY_TICKS) return false;
  _figures = figures_of(_samples);
  _samples.clear();
  return true;
}

FernhopTickTimer::Figures FernhopTickTimer::figures_of(std::vector<std::int64_t>& samples) {
  Figures f;
  f.ticks = static_cast<std::int64_t>(samples.size());
  if (samples.empty()) return f;
  auto at = [&](double q) {
    const std::size_t rank = std::min(
        samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(rank),
                     samples.end());
    return samples[rank];
  };
  f.p50_us = at(0.50);
  f.p99_us = at(0.99);
  f.max_us = *std::max_element(samples.begin(), samples.end());
  return f;
}

void FernhopTickTimer::log(int sessions, int lobbies) const {
  log_info(
      "FERNHOP_TICK",
      {"p50_us=" + std::to_string(_figures.p50_us), "p99_us=" + std::to_string(_figures.p99_us),
       "max_us=" + std::to_string(_figures.max_us), "ticks=" + std::to_string(_figures.ticks),
       "sessions=" + std::to_string(sessions), "lobbies=" + std::to_string(lobbies)});
}

}  // namespace fernhop
