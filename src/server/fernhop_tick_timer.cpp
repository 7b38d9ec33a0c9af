/*
 * Times each tick between begin() and end() on two clocks, real time and the thread's CPU time,
 * and turns every LOG_EVERY_TICKS samples into one set of figures. Each end() needs its own
 * begin() before it, on the same thread. end() returns true only on the tick that fills a window;
 * the figures then stand until the next window is full, and log() prints them. Windows do not
 * overlap: the samples are emptied, and the next end() starts the minimum and counts afresh.
 */
#include "server/fernhop_tick_timer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log.h"

namespace fernhop {

std::int64_t FernhopTickTimer::_thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void FernhopTickTimer::begin(std::uint64_t loop_frame) {
  _began = std::chrono::steady_clock::now();
  _began_cpu_us = _thread_cpu_us();
  _frame = loop_frame;
}

bool FernhopTickTimer::end(int racing, std::int64_t inputs_taken) {
  const auto now = std::chrono::steady_clock::now();
  const auto took = now - _began;
  if (_samples.empty()) {
    // The window's inputs are counted from the start of its first tick.
    _window_began = _began;
    _window_racing_min = racing;
    _window_first_frame = _frame;
    _window_caught_up = 0;
  }
  // A second tick in one frame is one the loop ran late, catching up.
  if (_frame != 0 && _frame == _last_tick_frame) ++_window_caught_up;
  // Set after the comparison above; set earlier, every tick would look like the second of its
  // frame.
  _last_tick_frame = _frame;
  _window_racing_min = std::min(_window_racing_min, racing);
  _samples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  _cpu_samples.push_back(_thread_cpu_us() - _began_cpu_us);
  if (static_cast<int>(_samples.size()) < LOG_EVERY_TICKS) return false;
  // Replaces the whole struct, so the other figures must be filled in after it.
  _figures = figures_of(_samples);
  _samples.clear();
  _figures.cpu_p99_us = figures_of(_cpu_samples).p99_us;
  _cpu_samples.clear();
  _figures.racing_min = _window_racing_min;
  _figures.caught_up = _window_caught_up;
  const double seconds = std::chrono::duration<double>(now - _window_began).count();
  // inputs_taken is a running total, so the window's share is the difference: 57600 more over 10 s
  // is 5760 per second.
  _figures.inputs_per_s =
      seconds > 0 ? static_cast<double>(inputs_taken - _window_inputs_before) / seconds : 0.0;
  _figures.wakeups_per_s =
      seconds > 0 ? static_cast<double>(_frame - _window_first_frame) / seconds : 0.0;
  _window_inputs_before = inputs_taken;
  return true;
}

FernhopTickTimer::Figures FernhopTickTimer::figures_of(std::vector<std::int64_t>& samples) {
  Figures f;
  f.ticks = static_cast<std::int64_t>(samples.size());
  if (samples.empty()) return f;
  // Puts only the wanted rank in place instead of sorting everything. With 600 samples, p50 is
  // index 300 and p99 index 594, which leaves five at or above it.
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
       "sessions=" + std::to_string(sessions), "lobbies=" + std::to_string(lobbies),
       "racing_min=" + std::to_string(_figures.racing_min),
       "inputs_per_s=" + std::to_string(std::llround(_figures.inputs_per_s)),
       "cpu_p99_us=" + std::to_string(_figures.cpu_p99_us),
       "wakeups_per_s=" + std::to_string(std::llround(_figures.wakeups_per_s)),
       "caught_up=" + std::to_string(_figures.caught_up)});
}

}  // namespace fernhop
