// The one main loop both roles run on, and the clocks it reads.
//
// Each frame (`run_frame`) does, in this order:
//   1. polling hooks (ENet, Asio, curl: network results arrive first),
//   2. timers that are due, earliest first (equal due times in the order the
//      timers were made),
//   3. fixed ticks: the frame's elapsed time goes into an accumulator and every
//      whole 1/60 s in it runs the tick callbacks once, each seeing exactly
//      FIXED_DELTA,
//   4. frame callbacks with the frame's real elapsed seconds,
//   5. deferred calls, in the order they were made.
//
// After a stall (a debugger pause, a suspended laptop, a slow disk) at most
// MAX_CATCH_UP_TICKS ticks run in one frame; whole ticks beyond that are
// dropped, not queued, so the game slows down for a moment instead of
// fast-forwarding through seconds of play. Repeating timers keep their cadence:
// they stay on their original grid of due times, fire at most once per frame,
// and skip the beats a stall swallowed.
//
// Callbacks, timers and deferred calls may be added or cancelled from inside
// any callback. Things added during a phase wait for the next frame's pass of
// that phase (a deferred call made by a deferred call runs at the end of the
// next frame), so no callback can keep a frame from ending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace fernhop {

// Time source. Monotonic time counts from the start of the process; Unix time
// is wall-clock time for anything sent to the web service.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t monotonic_us() const = 0;
  virtual std::int64_t unix_us() const = 0;
  // Waits (or, for a manual clock, advances) up to this long. The loop calls it
  // between frames when nothing is due.
  virtual void wait_us(std::int64_t us) = 0;
  // Waits up to this long, or until one of `fds` is readable. A clock that
  // cannot watch descriptors just waits (a manual clock advances).
  virtual void wait_us_or_readable(std::int64_t us, const std::vector<int>& fds) {
    (void)fds;
    wait_us(us);
  }

  std::int64_t monotonic_ms() const { return monotonic_us() / 1000; }
  std::int64_t unix_seconds() const { return unix_us() / 1000000; }
  double unix_time() const { return static_cast<double>(unix_us()) / 1e6; }
};

// The real clocks: steady time since the process started, system wall time.
class SystemClock final : public Clock {
 public:
  std::int64_t monotonic_us() const override;
  std::int64_t unix_us() const override;
  void wait_us(std::int64_t us) override;
  void wait_us_or_readable(std::int64_t us, const std::vector<int>& fds) override;
};

// A process-wide system clock for code that is given no clock.
Clock& system_clock();

// A clock that only moves when told. Unix time moves with it, starting from
// the value given (or set later).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_seconds_at_start = 1767225600)
      : _unix_base_us(unix_seconds_at_start * 1000000) {}

  std::int64_t monotonic_us() const override { return _now_us; }
  std::int64_t unix_us() const override { return _unix_base_us + _now_us; }
  void wait_us(std::int64_t us) override {
    if (us > 0) _now_us += us;
  }

  void advance_us(std::int64_t us) {
    if (us > 0) _now_us += us;
  }
  void advance_ms(std::int64_t ms) { advance_us(ms * 1000); }
  void advance_seconds(double seconds) {
    advance_us(static_cast<std::int64_t>(seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5)));
  }
  // Sets the wall clock without moving monotonic time (a clock change).
  void set_unix_seconds(std::int64_t seconds) { _unix_base_us = seconds * 1000000 - _now_us; }

 private:
  std::int64_t _now_us = 0;
  std::int64_t _unix_base_us;
};

// Handle for anything registered with the loop; 0 is never a live handle.
using LoopHandle = std::uint64_t;

class MainLoop {
 public:
  static constexpr int TICK_RATE = 60;
  static constexpr double FIXED_DELTA = 1.0 / TICK_RATE;
  // A quarter of a second: enough to ride out a hitch, small enough that a
  // long stall never turns into a burst of simulation.
  static constexpr int MAX_CATCH_UP_TICKS = 15;

  using FrameCallback = std::function<void(double delta_seconds)>;
  using TickCallback = std::function<void(double fixed_delta)>;
  using Callback = std::function<void()>;

  // The clock must outlive the loop. Without one the system clock is used.
  MainLoop();
  explicit MainLoop(Clock& clock);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  Clock& clock() const { return *_clock; }
  std::int64_t now_ms() const { return _clock->monotonic_ms(); }
  std::int64_t now_us() const { return _clock->monotonic_us(); }

  LoopHandle add_frame_callback(FrameCallback callback);
  LoopHandle add_tick_callback(TickCallback callback);
  LoopHandle add_poll_hook(Callback callback);
  // Runs once, `seconds` from now (at the first frame at or after that time).
  LoopHandle call_after(double seconds, Callback callback);
  LoopHandle call_after_ms(std::int64_t ms, Callback callback);
  // Runs every `seconds`, first after one interval. A zero interval means
  // every frame.
  LoopHandle call_every(double seconds, Callback callback);
  LoopHandle call_every_ms(std::int64_t ms, Callback callback);
  // Runs at the end of the current frame (or of the next one when called from
  // a deferred call, or outside a frame).
  LoopHandle defer(Callback callback);
  // A descriptor (a socket) whose readability ends the wait between frames
  // at once: a loop whose traffic all arrives on such descriptors may sleep
  // until the next tick or timer instead of waking every `max_idle_us` to
  // poll. Cancel the handle before closing the descriptor.
  LoopHandle add_wake_fd(int fd);
  // Called during a frame: the wait after it lasts at most `us` (a poll hook
  // with work in flight that no wake descriptor announces).
  void wake_within_us(std::int64_t us);

  // Cancels anything above. False when the handle is unknown or already spent.
  bool cancel(LoopHandle handle);
  bool is_active(LoopHandle handle) const;
  // Microseconds until a timer fires; -1 when it is not a pending timer.
  std::int64_t timer_remaining_us(LoopHandle handle) const;

  // One iteration of the loop (see the top of this file).
  void run_frame();
  // Runs frames until `request_quit`; returns the exit code given there.
  // Between frames it waits on the clock until the next tick or timer, at most
  // `max_idle_us` (so polling hooks still run often) and no longer than a
  // wake descriptor stays quiet.
  int run();
  void request_quit(int exit_code = 0);
  bool quit_requested() const { return _quit_requested; }
  int exit_code() const { return _exit_code; }
  void set_max_idle_us(std::int64_t us) { _max_idle_us = us < 0 ? 0 : us; }
  // The wake descriptors are watched only from this long after the start of
  // the last frame (ticks and timers still end the wait on time): a stream
  // of datagrams is taken in batches instead of waking the loop for each.
  void set_min_wake_interval_us(std::int64_t us) { _min_wake_interval_us = us < 0 ? 0 : us; }

  // Forgets elapsed time: the next frame measures from now and the tick
  // accumulator starts empty (after loading, before a race).
  void reset_timing();

  std::uint64_t frame_count() const { return _frame_count; }
  std::uint64_t tick_count() const { return _tick_count; }
  // Whole ticks dropped by the catch-up cap so far.
  std::uint64_t dropped_ticks() const { return _dropped_ticks; }
  // How far the accumulator is into the next tick, 0..1 (for drawing between
  // ticks).
  double tick_fraction() const;
  bool in_frame() const { return _in_frame; }

 private:
  template <typename Fn>
  struct Slot {
    LoopHandle id = 0;
    Fn fn;
    bool live = true;
  };
  template <typename Fn>
  using SlotList = std::vector<std::shared_ptr<Slot<Fn>>>;

  struct Timer {
    std::int64_t due_us = 0;
    std::int64_t interval_us = 0;
    std::uint64_t seq = 0;
    bool repeat = false;
    std::shared_ptr<Callback> fn;
  };
  using TimerKey = std::tuple<std::int64_t, std::uint64_t, LoopHandle>;

  template <typename Fn>
  LoopHandle _add_slot(SlotList<Fn>& list, Fn fn);
  LoopHandle _add_timer(std::int64_t delay_us, bool repeat, Callback callback);
  void _run_timers(std::int64_t now);
  void _run_ticks(std::int64_t elapsed_us);
  void _run_deferred();
  std::int64_t _idle_budget_us() const;

  template <typename Fn>
  static bool _cancel_in(SlotList<Fn>& list, LoopHandle id);
  template <typename Fn>
  static bool _active_in(const SlotList<Fn>& list, LoopHandle id);

  Clock* _clock;
  LoopHandle _next_id = 0;
  std::uint64_t _next_seq = 0;

  SlotList<FrameCallback> _frames;
  SlotList<TickCallback> _ticks;
  SlotList<Callback> _polls;
  SlotList<Callback> _deferred;
  SlotList<Callback> _flushing_deferred;  // the batch being run right now
  std::vector<std::pair<LoopHandle, int>> _wake_fds;
  std::vector<int> _wake_fd_list;     // the descriptors alone, for the clock
  std::int64_t _wake_within_us = -1;  // none asked for
  std::unordered_map<LoopHandle, Timer> _timers;
  std::set<TimerKey> _timer_queue;

  std::int64_t _last_frame_us = 0;
  // Elapsed time scaled by TICK_RATE: one tick is exactly 1'000'000 units, so
  // no rounding ever drifts the tick count.
  std::int64_t _accumulator = 0;
  std::uint64_t _frame_count = 0;
  std::uint64_t _tick_count = 0;
  std::uint64_t _dropped_ticks = 0;
  std::int64_t _max_idle_us = 1000;
  std::int64_t _min_wake_interval_us = 0;
  bool _in_frame = false;
  bool _quit_requested = false;
  int _exit_code = 0;
};

}  // namespace fernhop
