/*
 * Runs a frame loop on the thread that calls it: each frame goes through poll hooks, due timers,
 * fixed-rate ticks, frame callbacks and deferred calls in that order, then the loop sleeps until
 * something is next due. Elapsed time is measured once per frame and fed to an accumulator that
 * decides how many ticks run. All handles come from one counter, so a bare number is enough to
 * find and cancel any kind of work. Callbacks may add or cancel work in mid-frame, because each
 * phase walks a snapshot or a detached batch and checks that an item still stands before calling
 * it.
 */
#include "core/main_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace fernhop {

namespace {

// Elapsed microseconds times TICK_RATE gives these units, so one second adds exactly TICK_RATE
// ticks and integer arithmetic loses no fraction.
constexpr std::int64_t TICK_UNITS = 1000000;  // one tick in accumulator units
// No single frame can feed more than an hour into the accumulator; keeps the
// scaled arithmetic far from overflow whatever the clock does.
constexpr std::int64_t MAX_FRAME_ELAPSED_US = 3600LL * 1000000;

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Pin the start to static initialisation, before main runs.
const auto PROCESS_START_TOUCH = process_start();

}  // namespace

// ---- Clocks ------------------------------------------------------------------

std::int64_t SystemClock::monotonic_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               process_start())
      .count();
}

// The wall clock can be set forwards or backwards, so the loop schedules by monotonic_us instead.
std::int64_t SystemClock::unix_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::wait_us(std::int64_t us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Readable descriptors only end the wait. Nothing is read and the results are not looked at, so a
// callback has to drain them or the next wait returns at once.
void SystemClock::wait_us_or_readable(std::int64_t us, const std::vector<int>& fds) {
  if (us <= 0) return;
  if (fds.empty()) return wait_us(us);
  std::vector<pollfd> watched(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) watched[i] = pollfd{fds[i], POLLIN, 0};
  // Splits the wait into seconds and nanoseconds: 1500000 us becomes 1 s and 500000000 ns.
  const timespec timeout{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // A signal ends the wait early; the loop then looks at what is due.
  ppoll(watched.data(), watched.size(), &timeout, nullptr);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// ---- MainLoop ----------------------------------------------------------------

MainLoop::MainLoop() : MainLoop(system_clock()) {}

// The first frame measures its elapsed time from construction; call reset_timing before running if
// setup time should not turn into ticks.
MainLoop::MainLoop(Clock& clock) : _clock(&clock), _last_frame_us(clock.monotonic_us()) {}

MainLoop::~MainLoop() {
  // Callbacks may own objects whose destructors cancel their own handles;
  // empty the containers first so such cancels find nothing half-destroyed.
  auto frames = std::move(_frames);
  auto ticks = std::move(_ticks);
  auto polls = std::move(_polls);
  auto deferred = std::move(_deferred);
  auto timers = std::move(_timers);
  _frames.clear();
  _ticks.clear();
  _polls.clear();
  _deferred.clear();
  _timers.clear();
  _timer_queue.clear();
}

template <typename Fn>
LoopHandle MainLoop::_add_slot(SlotList<Fn>& list, Fn fn) {
  auto slot = std::make_shared<Slot<Fn>>();
  slot->id = ++_next_id;
  slot->fn = std::move(fn);
  // The list takes over the pointer, so the id is read back from the list and not from `slot`.
  list.push_back(std::move(slot));
  return list.back()->id;
}

LoopHandle MainLoop::add_frame_callback(FrameCallback callback) {
  return _add_slot(_frames, std::move(callback));
}

LoopHandle MainLoop::add_tick_callback(TickCallback callback) {
  return _add_slot(_ticks, std::move(callback));
}

LoopHandle MainLoop::add_poll_hook(Callback callback) {
  return _add_slot(_polls, std::move(callback));
}

LoopHandle MainLoop::defer(Callback callback) { return _add_slot(_deferred, std::move(callback)); }

LoopHandle MainLoop::add_wake_fd(int fd) {
  const LoopHandle id = ++_next_id;
  _wake_fds.emplace_back(id, fd);
  // This plain list mirrors `_wake_fds` in the form the clock's wait takes; both must change
  // together, as cancel also does.
  _wake_fd_list.push_back(fd);
  return id;
}

// Keeps the shortest wait asked for, with a negative field meaning none. The request covers one
// wait only, since run clears it after working out the budget.
void MainLoop::wake_within_us(std::int64_t us) {
  us = std::max<std::int64_t>(0, us);
  _wake_within_us = _wake_within_us < 0 ? us : std::min(_wake_within_us, us);
}

namespace {

std::int64_t seconds_to_us(double seconds) {
  if (!(seconds > 0)) return 0;    // also catches NaN
  constexpr double MAX_US = 1e15;  // about 31 years
  // The cap comes before the cast because converting a double too large for the integer type is
  // undefined.
  if (seconds > MAX_US / 1e6) return static_cast<std::int64_t>(MAX_US);
  return static_cast<std::int64_t>(seconds * 1e6 + 0.5);
}

std::int64_t ms_to_us(std::int64_t ms) {
  if (ms <= 0) return 0;
  constexpr std::int64_t MAX_MS = 1000000000000LL;
  return std::min(ms, MAX_MS) * 1000;
}

// Runs every live slot of a list. The walk is over a copy: a callback may add
// or cancel slots (a cancelled one is marked dead and skipped).
template <typename SlotList, typename... Args>
void run_live(const SlotList& list, Args... args) {
  if (list.empty()) return;
  // The copy shares the slots themselves, so a cancel made during the walk shows in `live`, and a
  // callback that cancels itself is not destroyed while it runs. Slots added meanwhile wait for
  // the next walk.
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

// The delay serves as both first wait and repeat interval. The queue orders by due time and then
// by `seq`, so timers due at the same microsecond run in the order they were added.
LoopHandle MainLoop::_add_timer(std::int64_t delay_us, bool repeat, Callback callback) {
  Timer timer;
  timer.due_us = _clock->monotonic_us() + delay_us;
  timer.interval_us = delay_us;
  timer.seq = ++_next_seq;
  timer.repeat = repeat;
  timer.fn = std::make_shared<Callback>(std::move(callback));
  LoopHandle id = ++_next_id;
  _timer_queue.emplace(timer.due_us, timer.seq, id);
  _timers.emplace(id, std::move(timer));
  return id;
}

template <typename Fn>
bool MainLoop::_cancel_in(SlotList<Fn>& list, LoopHandle id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id == id) {
      // The slot is marked dead as well as erased, because a walk in progress may still hold it in
      // its snapshot.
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

// Handles are unique across all kinds, so the first container that knows the handle settles the
// answer. Returns false for a handle that is unknown, finished or already cancelled.
bool MainLoop::cancel(LoopHandle handle) {
  if (handle == 0) return false;
  for (auto fd = _wake_fds.begin(); fd != _wake_fds.end(); ++fd) {
    if (fd->first != handle) continue;
    _wake_fds.erase(fd);
    _wake_fd_list.clear();
    for (const auto& [id, descriptor] : _wake_fds) _wake_fd_list.push_back(descriptor);
    return true;
  }
  auto it = _timers.find(handle);
  if (it != _timers.end()) {
    // The queue key is rebuilt from the timer's own fields, so `due_us` must never change without
    // replacing the queue entry too.
    _timer_queue.erase(TimerKey{it->second.due_us, it->second.seq, handle});
    _timers.erase(it);
    return true;
  }
  if (_cancel_in(_frames, handle)) return true;
  if (_cancel_in(_ticks, handle)) return true;
  if (_cancel_in(_polls, handle)) return true;
  if (_cancel_in(_deferred, handle)) return true;
  // A deferred call waiting in the batch that is being run right now.
  for (auto& slot : _flushing_deferred) {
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
  if (_timers.count(handle)) return true;
  for (const auto& [id, fd] : _wake_fds)
    if (id == handle) return true;
  if (_active_in(_frames, handle) || _active_in(_ticks, handle) || _active_in(_polls, handle) ||
      _active_in(_deferred, handle))
    return true;
  return _active_in(_flushing_deferred, handle);
}

// Gives -1 for a handle that is no pending timer and 0 for one that is overdue.
std::int64_t MainLoop::timer_remaining_us(LoopHandle handle) const {
  auto it = _timers.find(handle);
  if (it == _timers.end()) return -1;
  return std::max<std::int64_t>(0, it->second.due_us - _clock->monotonic_us());
}

// Does not cut the current frame short: its remaining phases still run before run returns the
// code.
void MainLoop::request_quit(int exit_code) {
  _quit_requested = true;
  _exit_code = exit_code;
}

// Discards the time since the last frame and any part of a tick saved up, so a long pause is not
// caught up with a burst of ticks.
void MainLoop::reset_timing() {
  _last_frame_us = _clock->monotonic_us();
  _accumulator = 0;
}

// Once a frame's ticks have been counted, this lies from 0 up to but not including 1, which is
// what frame callbacks see.
double MainLoop::tick_fraction() const {
  return static_cast<double>(_accumulator) / static_cast<double>(TICK_UNITS);
}

void MainLoop::run_frame() {
  // A callback that drives the loop itself would re-enter every phase.
  if (_in_frame) return;
  _in_frame = true;
  // One reading serves the whole frame, so slow callbacks do not make further timers due within
  // it; the time they take counts towards the next frame.
  const std::int64_t now = _clock->monotonic_us();
  const std::int64_t elapsed =
      std::clamp<std::int64_t>(now - _last_frame_us, 0, MAX_FRAME_ELAPSED_US);
  // Never moves backwards: a clock that steps back gives zero elapsed time, and the same span is
  // not counted twice.
  _last_frame_us = std::max(_last_frame_us, now);
  ++_frame_count;

  run_live(_polls);

  _run_timers(now);
  _run_ticks(elapsed);

  run_live(_frames, static_cast<double>(elapsed) / 1e6);

  _run_deferred();
  _in_frame = false;
}

void MainLoop::_run_timers(std::int64_t now) {
  if (_timer_queue.empty() || std::get<0>(*_timer_queue.begin()) > now) return;
  // Only timers due at the start of this pass run in it; anything a callback
  // schedules waits for the next frame.
  std::vector<TimerKey> due;
  for (const auto& key : _timer_queue) {
    if (std::get<0>(key) > now) break;
    due.push_back(key);
  }
  for (const auto& key : due) {
    const LoopHandle id = std::get<2>(key);
    auto it = _timers.find(id);
    if (it == _timers.end()) continue;  // cancelled by an earlier callback
    Timer& timer = it->second;
    if (timer.due_us != std::get<0>(key) || timer.seq != std::get<1>(key)) continue;
    _timer_queue.erase(key);
    // Holding the callback here keeps it alive while it runs, even though a one-shot timer is
    // erased first and a repeating one may cancel itself.
    std::shared_ptr<Callback> fn = timer.fn;
    if (timer.repeat) {
      if (timer.interval_us <= 0) {
        // A zero interval runs once per frame: it is due again at once, but the list for this pass
        // is already fixed.
        timer.due_us = now;
      } else {
        // Stay on the original grid; beats a stall swallowed are skipped.
        const std::int64_t behind = now - timer.due_us;
        // For a timer due at 100 with interval 50 and `now` at 230, `behind` is 130, so three
        // intervals are added and the next beat is 250.
        timer.due_us += (behind / timer.interval_us + 1) * timer.interval_us;
      }
      _timer_queue.emplace(timer.due_us, timer.seq, id);
    } else {
      _timers.erase(it);
    }
    if (*fn) (*fn)();
  }
}

void MainLoop::_run_ticks(std::int64_t elapsed_us) {
  // At a rate of 60, a frame of 16667 us adds 1000020 units: one tick runs and 20 units carry
  // over.
  _accumulator += elapsed_us * TICK_RATE;
  std::int64_t count = _accumulator / TICK_UNITS;
  // Bounds the work after a stall. With a cap of 5 and 8 ticks due, 5 run, 3 are counted as
  // dropped and only the part of a tick is kept.
  if (count > MAX_CATCH_UP_TICKS) {
    _dropped_ticks += static_cast<std::uint64_t>(count - MAX_CATCH_UP_TICKS);
    count = MAX_CATCH_UP_TICKS;
    _accumulator %= TICK_UNITS;
  } else {
    _accumulator -= count * TICK_UNITS;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    ++_tick_count;
    run_live(_ticks, FIXED_DELTA);
  }
}

void MainLoop::_run_deferred() {
  if (_deferred.empty()) return;
  // Detaching the batch means a call deferred from within it waits for the next frame, so calls
  // that defer themselves again cannot hold up this one.
  _flushing_deferred = std::move(_deferred);
  _deferred.clear();
  for (std::size_t i = 0; i < _flushing_deferred.size(); ++i) {
    // Copy the slot out: a call may cancel others in this batch.
    std::shared_ptr<Slot<Callback>> slot = _flushing_deferred[i];
    if (!slot->live) continue;
    // Marked dead before the call, so inside it the handle is no longer active and cancelling it
    // returns false.
    slot->live = false;
    slot->fn();
  }
  _flushing_deferred.clear();
}

// The sleep is the shortest of the idle limit, a requested wake, the next tick and the nearest
// timer; waiting deferred calls or a quit make it zero.
std::int64_t MainLoop::_idle_budget_us() const {
  if (!_deferred.empty() || _quit_requested) return 0;
  std::int64_t budget = _max_idle_us;
  if (_wake_within_us >= 0) budget = std::min(budget, _wake_within_us);
  // Time until the accumulator holds the next whole tick, rounded up.
  const std::int64_t to_tick = (TICK_UNITS - _accumulator + TICK_RATE - 1) / TICK_RATE;
  const std::int64_t now = _clock->monotonic_us();
  // The accumulator was last fed at the start of the frame, so time the frame itself used is taken
  // off the wait.
  const std::int64_t since_frame = now - _last_frame_us;
  budget = std::min(budget, std::max<std::int64_t>(0, to_tick - since_frame));
  if (!_timer_queue.empty())
    budget = std::min(budget, std::max<std::int64_t>(0, std::get<0>(*_timer_queue.begin()) - now));
  return budget;
}

int MainLoop::run() {
  while (!_quit_requested) {
    run_frame();
    if (_quit_requested) break;
    const std::int64_t budget = _idle_budget_us();
    _wake_within_us = -1;
    if (budget <= 0) continue;
    if (_wake_fd_list.empty()) {
      _clock->wait_us(budget);
      continue;
    }
    const std::int64_t since_frame = _clock->monotonic_us() - _last_frame_us;
    // First sleeps without watching descriptors, so constant incoming data cannot start frames
    // closer together than `_min_wake_interval_us`. With a minimum of 2000, 500 already spent and
    // a budget of 10000, it holds for 1500 and then watches for 8500. The budget caps the hold, so
    // ticks and timers are not delayed.
    const std::int64_t hold =
        std::clamp<std::int64_t>(_min_wake_interval_us - since_frame, 0, budget);
    if (hold > 0) _clock->wait_us(hold);
    if (budget > hold) _clock->wait_us_or_readable(budget - hold, _wake_fd_list);
  }
  return _exit_code;
}

}  // namespace fernhop
