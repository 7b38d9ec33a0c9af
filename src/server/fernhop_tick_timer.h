// FernhopTickTimer: how long the race server's ticks take, in real time, and
// a log line with the figures every LOG_EVERY_TICKS ticks (10 s at 60 ticks
// per second):
//   FERNHOP_TICK | p50_us=41 | p99_us=180 | max_us=420 | ticks=600 | sessions=96 | lobbies=12 |
//   racing_min=96 | inputs_per_s=5760 | cpu_p99_us=170 | wakeups_per_s=310 | caught_up=0
// (racing_min: the fewest runners racing at any tick of the window;
// inputs_per_s: runners' inputs taken per second of it; cpu_p99_us: the p99
// of the CPU time the ticks took, so a p99 far above it is the machine
// keeping the process off its core, not the ticks' work; wakeups_per_s: the
// main loop's frames per second; caught_up: ticks that ran late, in a frame
// that had run a tick already). Operators and load runs read it; it costs
// four clock reads and a count of the racers per tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace fernhop {

class FernhopTickTimer {
 public:
  static constexpr int LOG_EVERY_TICKS = 600;

  struct Figures {
    std::int64_t p50_us = 0;
    std::int64_t p99_us = 0;
    std::int64_t max_us = 0;
    std::int64_t ticks = 0;
    int racing_min = 0;
    double inputs_per_s = 0;
    std::int64_t cpu_p99_us = 0;
    double wakeups_per_s = 0;
    std::int64_t caught_up = 0;
  };

  // Begins a tick run in the main loop's frame `loop_frame`.
  void begin(std::uint64_t loop_frame = 0);
  // Ends the tick begun last, with the runners racing at its end and the
  // inputs taken so far; true when a window is full (figures() has it).
  bool end(int racing = 0, std::int64_t inputs_taken = 0);
  const Figures& figures() const { return _figures; }
  // The log line for the last full window.
  void log(int sessions, int lobbies) const;

  // The figures of a window of tick times (microseconds; reordered).
  static Figures figures_of(std::vector<std::int64_t>& samples);

 private:
  static std::int64_t _thread_cpu_us();

  std::chrono::steady_clock::time_point _began;
  std::int64_t _began_cpu_us = 0;
  std::uint64_t _frame = 0;
  std::uint64_t _last_tick_frame = 0;
  std::uint64_t _window_first_frame = 0;
  std::int64_t _window_caught_up = 0;
  std::vector<std::int64_t> _samples;
  std::vector<std::int64_t> _cpu_samples;
  Figures _figures;
  std::chrono::steady_clock::time_point _window_began;
  std::int64_t _window_inputs_before = 0;
  int _window_racing_min = 0;
};

}  // namespace fernhop
