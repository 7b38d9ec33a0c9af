#include "core/main_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fernhop {

namespace {

constexpr std::int64_t kTickUnits = 1000000;  // one tick in accumulator units
// No single frame can feed more than an hour into the accumulator; keeps the
// scaled arithmetic far from overflow whatever the clock does.
constexpr std::int64_t kMaxFrameElapsedUs = 3600LL * 1000000;

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Pin the start to static initialisation, before main runs.
const auto kProcessStartTouch = process_start();

}  // namespace

// ---- Clocks ------------------------------------------------------------------

std::int64_t SystemClock::monotonic_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               process_start())
      .count();
}

std::int64_t SystemClock::unix_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::wait_us(std::int64_t us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// ---- MainLoop ----------------------------------------------------------------

MainLoop::MainLoop() : MainLoop(system_clock()) {}

MainLoop::MainLoop(Clock& clock) : clock_(&clock), last_frame_us_(clock.monotonic_us()) {}

MainLoop::~MainLoop() {
  // Callbacks may own objects whose destructors cancel their own handles;
  // empty the containers first so such cancels find nothing half-destroyed.
  auto frames = std::move(frames_);
  auto ticks = std::move(ticks_);
  auto polls = std::move(polls_);
  auto deferred = std::move(deferred_);
  auto timers = std::move(timers_);
  frames_.clear();
  ticks_.clear();
  polls_.clear();
  deferred_.clear();
  timers_.clear();
  timer_queue_.clear();
}

template <typename Fn>
LoopHandle MainLoop::_add_slot(SlotList<Fn>& list, Fn fn) {
  auto slot = std::make_shared<Slot<Fn>>();
  slot->id = ++next_id_;
  slot->fn = std::move(fn);
  list.push_back(std::move(slot));
  return list.back()->id;
}

LoopHandle MainLoop::add_frame_callback(FrameCallback callback) {
  return _add_slot(frames_, std::move(callback));
}

LoopHandle MainLoop::add_tick_callback(TickCallback callback) {
  return _add_slot(ticks_, std::move(callback));
}

LoopHandle MainLoop::add_poll_hook(Callback callback) {
  return _add_slot(polls_, std::move(callback));
}

LoopHandle MainLoop::defer(Callback callback) { return _add_slot(deferred_, std::move(callback)); }

namespace {

std::int64_t seconds_to_us(double seconds) {
  if (!(seconds > 0)) return 0;  // also catches NaN
  constexpr double kMax = 1e15;  // about 31 years
  if (seconds > kMax / 1e6) return static_cast<std::int64_t>(kMax);
  return static_cast<std::int64_t>(seconds * 1e6 + 0.5);
}

std::int64_t ms_to_us(std::int64_t ms) {
  if (ms <= 0) return 0;
  constexpr std::int64_t kMaxMs = 1000000000000LL;
  return std::min(ms, kMaxMs) * 1000;
}

// Runs every live slot of a list. The walk is over a copy: a callback may add
// or cancel slots (a cancelled one is marked dead and skipped).
template <typename SlotList, typename... Args>
void run_live(const SlotList& list, Args... args) {
  if (list.empty()) return;
  const SlotList snapshot = list;
  for (const auto& slot : snapshot)
    if (slot->live) slot->fn(args...);
}

}  // namespace

LoopHandle MainLoop::call_after(double seconds, Callback callback) {
  return _add_timer(seconds_to_us(seconds), false, std::move(callback));
}

LoopHandle MainLoop::call_after_ms(std::int64_t ms, Callback callback) {
  return _add_timer(ms_to_us(ms), false, std::move(callback));
}

LoopHandle MainLoop::call_every(double seconds, Callback callback) {
  return _add_timer(seconds_to_us(seconds), true, std::move(callback));
}

LoopHandle MainLoop::call_every_ms(std::int64_t ms, Callback callback) {
  return _add_timer(ms_to_us(ms), true, std::move(callback));
}

LoopHandle MainLoop::_add_timer(std::int64_t delay_us, bool repeat, Callback callback) {
  Timer timer;
  timer.due_us = clock_->monotonic_us() + delay_us;
  timer.interval_us = delay_us;
  timer.seq = ++next_seq_;
  timer.repeat = repeat;
  timer.fn = std::make_shared<Callback>(std::move(callback));
  LoopHandle id = ++next_id_;
  timer_queue_.emplace(timer.due_us, timer.seq, id);
  timers_.emplace(id, std::move(timer));
  return id;
}

template <typename Fn>
bool MainLoop::_cancel_in(SlotList<Fn>& list, LoopHandle id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id == id) {
      bool was_live = (*it)->live;
      (*it)->live = false;
      list.erase(it);
      return was_live;
    }
  }
  return false;
}

template <typename Fn>
bool MainLoop::_active_in(const SlotList<Fn>& list, LoopHandle id) {
  for (const auto& slot : list)
    if (slot->id == id) return slot->live;
  return false;
}

bool MainLoop::cancel(LoopHandle handle) {
  if (handle == 0) return false;
  auto it = timers_.find(handle);
  if (it != timers_.end()) {
    timer_queue_.erase(TimerKey{it->second.due_us, it->second.seq, handle});
    timers_.erase(it);
    return true;
  }
  if (_cancel_in(frames_, handle)) return true;
  if (_cancel_in(ticks_, handle)) return true;
  if (_cancel_in(polls_, handle)) return true;
  if (_cancel_in(deferred_, handle)) return true;
  // A deferred call waiting in the batch that is being run right now.
  for (auto& slot : flushing_deferred_) {
    if (slot->id == handle) {
      bool was_live = slot->live;
      slot->live = false;
      return was_live;
    }
  }
  return false;
}

bool MainLoop::is_active(LoopHandle handle) const {
  if (handle == 0) return false;
  if (timers_.count(handle)) return true;
  if (_active_in(frames_, handle) || _active_in(ticks_, handle) || _active_in(polls_, handle) ||
      _active_in(deferred_, handle))
    return true;
  return _active_in(flushing_deferred_, handle);
}

std::int64_t MainLoop::timer_remaining_us(LoopHandle handle) const {
  auto it = timers_.find(handle);
  if (it == timers_.end()) return -1;
  return std::max<std::int64_t>(0, it->second.due_us - clock_->monotonic_us());
}

void MainLoop::request_quit(int exit_code) {
  quit_requested_ = true;
  exit_code_ = exit_code;
}

void MainLoop::reset_timing() {
  last_frame_us_ = clock_->monotonic_us();
  accumulator_ = 0;
}

double MainLoop::tick_fraction() const {
  return static_cast<double>(accumulator_) / static_cast<double>(kTickUnits);
}

void MainLoop::run_frame() {
  // A callback that drives the loop itself would re-enter every phase.
  if (in_frame_) return;
  in_frame_ = true;
  const std::int64_t now = clock_->monotonic_us();
  const std::int64_t elapsed =
      std::clamp<std::int64_t>(now - last_frame_us_, 0, kMaxFrameElapsedUs);
  last_frame_us_ = std::max(last_frame_us_, now);
  ++frame_count_;

  run_live(polls_);

  _run_timers(now);
  _run_ticks(elapsed);

  run_live(frames_, static_cast<double>(elapsed) / 1e6);

  _run_deferred();
  in_frame_ = false;
}

void MainLoop::_run_timers(std::int64_t now) {
  if (timer_queue_.empty() || std::get<0>(*timer_queue_.begin()) > now) return;
  // Only timers due at the start of this pass run in it; anything a callback
  // schedules waits for the next frame.
  std::vector<TimerKey> due;
  for (const auto& key : timer_queue_) {
    if (std::get<0>(key) > now) break;
    due.push_back(key);
  }
  for (const auto& key : due) {
    const LoopHandle id = std::get<2>(key);
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier callback
    Timer& timer = it->second;
    if (timer.due_us != std::get<0>(key) || timer.seq != std::get<1>(key)) continue;
    timer_queue_.erase(key);
    std::shared_ptr<Callback> fn = timer.fn;
    if (timer.repeat) {
      if (timer.interval_us <= 0) {
        timer.due_us = now;
      } else {
        // Stay on the original grid; beats a stall swallowed are skipped.
        const std::int64_t behind = now - timer.due_us;
        timer.due_us += (behind / timer.interval_us + 1) * timer.interval_us;
      }
      timer_queue_.emplace(timer.due_us, timer.seq, id);
    } else {
      timers_.erase(it);
    }
    if (*fn) (*fn)();
  }
}

void MainLoop::_run_ticks(std::int64_t elapsed_us) {
  accumulator_ += elapsed_us * TICK_RATE;
  std::int64_t count = accumulator_ / kTickUnits;
  if (count > MAX_CATCH_UP_TICKS) {
    dropped_ticks_ += static_cast<std::uint64_t>(count - MAX_CATCH_UP_TICKS);
    count = MAX_CATCH_UP_TICKS;
    accumulator_ %= kTickUnits;
  } else {
    accumulator_ -= count * kTickUnits;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    ++tick_count_;
    run_live(ticks_, FIXED_DELTA);
  }
}

void MainLoop::_run_deferred() {
  if (deferred_.empty()) return;
  flushing_deferred_ = std::move(deferred_);
  deferred_.clear();
  for (std::size_t i = 0; i < flushing_deferred_.size(); ++i) {
    // Copy the slot out: a call may cancel others in this batch.
    std::shared_ptr<Slot<Callback>> slot = flushing_deferred_[i];
    if (!slot->live) continue;
    slot->live = false;
    slot->fn();
  }
  flushing_deferred_.clear();
}

std::int64_t MainLoop::_idle_budget_us() const {
  if (!deferred_.empty() || quit_requested_) return 0;
  std::int64_t budget = max_idle_us_;
  // Time until the accumulator holds the next whole tick, rounded up.
  const std::int64_t to_tick = (kTickUnits - accumulator_ + TICK_RATE - 1) / TICK_RATE;
  const std::int64_t now = clock_->monotonic_us();
  const std::int64_t since_frame = now - last_frame_us_;
  budget = std::min(budget, std::max<std::int64_t>(0, to_tick - since_frame));
  if (!timer_queue_.empty())
    budget = std::min(budget, std::max<std::int64_t>(0, std::get<0>(*timer_queue_.begin()) - now));
  return budget;
}

int MainLoop::run() {
  while (!quit_requested_) {
    run_frame();
    if (quit_requested_) break;
    const std::int64_t budget = _idle_budget_us();
    if (budget > 0) clock_->wait_us(budget);
  }
  return exit_code_;
}

}  // namespace fernhop
