// The main loop under a manual clock: timers, fixed ticks, deferred calls,
// changes made from inside callbacks, and how it waits between frames.
#include "core/main_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fernhop {
namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  // Moves time on by `ms` and runs one frame.
  void frame_after_ms(std::int64_t ms) {
    clock.advance_ms(ms);
    loop.run_frame();
  }
  void log(const std::string& what) {
    events.push_back(what + "@" + std::to_string(clock.monotonic_ms()));
  }

  ManualClock clock;
  MainLoop loop{clock};
  std::vector<std::string> events;
};

TEST_F(MainLoopTest, TimersFireInDueOrderAndEqualDueTimesKeepCreationOrder) {
  loop.call_after(0.30, [&] { log("A"); });
  loop.call_after(0.10, [&] { log("B"); });
  loop.call_after_ms(100, [&] { log("C"); });
  loop.call_every(0.10, [&] { log("R"); });
  loop.call_after(0.0, [&] { log("now"); });
  for (int i = 0; i < 8; ++i) frame_after_ms(50);
  EXPECT_EQ(events, (std::vector<std::string>{"now@50", "B@100", "C@100", "R@100", "R@200", "A@300",
                                              "R@300", "R@400"}));
}

TEST_F(MainLoopTest, RepeatingTimerKeepsItsCadenceAndSkipsBeatsAfterAStall) {
  LoopHandle every = loop.call_every_ms(100, [&] { log("R"); });
  frame_after_ms(130);  // due at 100
  frame_after_ms(80);   // 210: due at 200
  frame_after_ms(140);  // 350: due at 300; the next stays at 400, not 450
  EXPECT_EQ(loop.timer_remaining_us(every), 50000);
  frame_after_ms(50);   // 400
  frame_after_ms(620);  // 1020: one firing for the stall, not six
  frame_after_ms(80);   // 1100: back on the grid
  EXPECT_EQ(events,
            (std::vector<std::string>{"R@130", "R@210", "R@350", "R@400", "R@1020", "R@1100"}));
  EXPECT_TRUE(loop.cancel(every));
  frame_after_ms(500);
  EXPECT_EQ(events.size(), 6u);
  EXPECT_FALSE(loop.cancel(every));
  EXPECT_EQ(loop.timer_remaining_us(every), -1);
}

TEST_F(MainLoopTest, FixedTicksOverUnevenFramesMatchElapsedTimeExactly) {
  std::vector<double> deltas;
  loop.add_tick_callback([&](double dt) { deltas.push_back(dt); });
  const std::int64_t frames_us[] = {7000,  23000, 5000,  31000, 16000, 17000, 1000, 50000,
                                    16667, 16666, 16667, 3,     99997, 8333,  8334};
  std::int64_t total_us = 0;
  for (std::int64_t us : frames_us) {
    clock.advance_us(us);
    loop.run_frame();
    total_us += us;
    // Exactly the whole sixtieths in the elapsed time, after every frame.
    ASSERT_EQ(loop.tick_count(), static_cast<std::uint64_t>(total_us * 60 / 1000000))
        << "after " << total_us << " us";
  }
  ASSERT_EQ(deltas.size(), loop.tick_count());
  for (double dt : deltas) EXPECT_EQ(dt, MainLoop::FIXED_DELTA);
  EXPECT_EQ(MainLoop::TICK_RATE, 60);
}

TEST_F(MainLoopTest, ThousandsOfSmallFramesDoNotDrift) {
  // 1 ms frames never hold a whole tick; the accumulator must carry the
  // remainders exactly for an hour's worth of play.
  for (int i = 0; i < 3600 * 1000 / 50; ++i) {
    clock.advance_us(50 * 1000 + (i % 3) - 1);  // 49.999, 50, 50.001 ms
    loop.run_frame();
  }
  EXPECT_EQ(loop.tick_count(), static_cast<std::uint64_t>(clock.monotonic_us() * 60 / 1000000));
}

TEST_F(MainLoopTest, LongStallRunsAtMostTheCatchUpCapAndDropsTheRest) {
  int ticks = 0;
  loop.add_tick_callback([&](double) { ++ticks; });
  frame_after_ms(10000);
  EXPECT_EQ(ticks, MainLoop::MAX_CATCH_UP_TICKS);
  EXPECT_EQ(loop.dropped_ticks(), 600u - MainLoop::MAX_CATCH_UP_TICKS);
  // Nothing is owed afterwards: the next 50 ms give three ticks.
  frame_after_ms(50);
  EXPECT_EQ(ticks, MainLoop::MAX_CATCH_UP_TICKS + 3);
  // A stall just inside the cap is caught up in full.
  frame_after_ms(250);
  EXPECT_EQ(ticks, MainLoop::MAX_CATCH_UP_TICKS + 3 + 15);
}

TEST_F(MainLoopTest, FramePhasesRunInOrderAndDeferredCallsEndTheFrame) {
  loop.add_poll_hook([&] { log("poll"); });
  loop.add_frame_callback([&](double dt) {
    log("frame" + std::to_string(static_cast<int>(dt * 1000 + 0.5)));
    if (loop.frame_count() == 1) {
      loop.defer([&] {
        log("deferred");
        loop.defer([&] { log("deferred-by-deferred"); });
      });
    }
  });
  loop.add_frame_callback([&](double) { log("frame2"); });
  loop.add_tick_callback([&](double) { log("tick"); });
  loop.call_after_ms(20, [&] {
    log("timer");
    loop.defer([&] { log("deferred-by-timer"); });
  });
  frame_after_ms(20);
  EXPECT_EQ(events, (std::vector<std::string>{"poll@20", "timer@20", "tick@20", "frame20@20",
                                              "frame2@20", "deferred-by-timer@20", "deferred@20"}));
  events.clear();
  frame_after_ms(5);
  EXPECT_EQ(events, (std::vector<std::string>{"poll@25", "frame5@25", "frame2@25",
                                              "deferred-by-deferred@25"}));
}

TEST_F(MainLoopTest, CallbacksChangingTheLoopFromInside) {
  LoopHandle second_frame = 0, doomed_timer = 0, self_timer = 0;
  int second_runs = 0, added_runs = 0, self_runs = 0;
  bool added = false;
  loop.add_frame_callback([&](double) {
    // Removes the callback after it in this very frame, and adds one that
    // first runs in the next frame.
    loop.cancel(second_frame);
    if (!added) {
      added = true;
      loop.add_frame_callback([&](double) { ++added_runs; });
    }
  });
  second_frame = loop.add_frame_callback([&](double) { ++second_runs; });
  // Two timers due together: the first cancels the second.
  loop.call_after_ms(10, [&] { loop.cancel(doomed_timer); });
  doomed_timer = loop.call_after_ms(10, [&] { log("doomed"); });
  self_timer = loop.call_every_ms(10, [&] {
    if (++self_runs == 2) loop.cancel(self_timer);
  });
  LoopHandle cancelled_deferred = loop.defer([&] { log("cancelled-deferred"); });
  loop.defer([&] { log("kept-deferred"); });
  EXPECT_TRUE(loop.cancel(cancelled_deferred));
  // A timer scheduled with no delay from inside a timer waits for the next frame.
  loop.call_after_ms(10, [&] { loop.call_after(0, [&] { log("zero-delay"); }); });

  frame_after_ms(10);
  EXPECT_EQ(second_runs, 0);
  EXPECT_EQ(added_runs, 0);
  EXPECT_EQ(events, std::vector<std::string>{"kept-deferred@10"});
  frame_after_ms(10);
  frame_after_ms(10);
  EXPECT_EQ(added_runs, 2);
  EXPECT_EQ(self_runs, 2);
  EXPECT_EQ(events, (std::vector<std::string>{"kept-deferred@10", "zero-delay@20"}));
  EXPECT_FALSE(loop.is_active(self_timer));
  EXPECT_FALSE(loop.cancel(0));
  EXPECT_FALSE(loop.cancel(123456));
}

TEST_F(MainLoopTest, DeferredCallCancellingALaterOneInTheSameBatch) {
  LoopHandle later = 0;
  loop.defer([&] { EXPECT_TRUE(loop.cancel(later)); });
  later = loop.defer([&] { log("later"); });
  EXPECT_TRUE(loop.is_active(later));
  frame_after_ms(1);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(loop.is_active(later));
}

TEST_F(MainLoopTest, ZeroIntervalRepeatingTimerRunsOncePerFrame) {
  int runs = 0;
  loop.call_every(0, [&] { ++runs; });
  loop.run_frame();
  loop.run_frame();
  frame_after_ms(3);
  EXPECT_EQ(runs, 3);
}

TEST_F(MainLoopTest, RunWaitsOnTheClockUntilQuitIsRequested) {
  int ticks = 0;
  loop.add_tick_callback([&](double) { ++ticks; });
  loop.call_after(1.0, [&] { loop.request_quit(3); });
  EXPECT_EQ(loop.run(), 3);
  // The loop slept on the (manual) clock in between: exactly a second passed.
  EXPECT_EQ(clock.monotonic_us(), 1000000);
  EXPECT_EQ(ticks, 60);
  EXPECT_TRUE(loop.quit_requested());
}

TEST_F(MainLoopTest, ResetTimingForgetsTimeSpentLoading) {
  int ticks = 0;
  loop.add_tick_callback([&](double) { ++ticks; });
  clock.advance_ms(5000);
  loop.reset_timing();
  frame_after_ms(40);
  EXPECT_EQ(ticks, 2);
  EXPECT_NEAR(loop.tick_fraction(), 0.4, 1e-9);
}

// A clock that records how the loop waits (and advances like a manual one).
class WaitRecordingClock final : public Clock {
 public:
  struct Wait {
    std::int64_t us;
    std::vector<int> fds;
  };
  std::int64_t monotonic_us() const override { return now_us; }
  std::int64_t unix_us() const override { return now_us; }
  void wait_us(std::int64_t us) override {
    waits.push_back({us, {}});
    now_us += us;
  }
  void wait_us_or_readable(std::int64_t us, const std::vector<int>& fds) override {
    waits.push_back({us, fds});
    now_us += us;
  }
  std::int64_t now_us = 0;
  std::vector<Wait> waits;
};

TEST(MainLoopWaits, WakeDescriptorsAndShortWaitsAskedForByAFrame) {
  WaitRecordingClock clock;
  MainLoop loop(clock);
  loop.set_max_idle_us(20000);
  int frame = 0;
  LoopHandle wake = 0;
  loop.add_poll_hook([&] {
    ++frame;
    if (frame == 2) wake = loop.add_wake_fd(7);
    if (frame == 3) loop.wake_within_us(1500);  // only the wait after this frame
    if (frame == 4) loop.set_min_wake_interval_us(3000);
    if (frame == 6) EXPECT_TRUE(loop.cancel(wake));
    if (frame == 7) loop.request_quit(0);
  });
  loop.run();
  using Wait = WaitRecordingClock::Wait;
  auto sleeps = [](std::int64_t us) { return Wait{us, {}}; };
  auto watches = [](std::int64_t us) { return Wait{us, {7}}; };
  // Every wait ends at the next tick (16667 us after the last), or sooner
  // when a frame asked; descriptors are watched from the interval on.
  const std::vector<Wait> want = {
      sleeps(16667),                   // no descriptor yet: the loop sleeps
      watches(16667),                  // then it watches the descriptor
      watches(1500),                   // as long as the frame asked
      sleeps(3000),   watches(12166),  // only after the interval, to the tick
      sleeps(3000),   watches(13667),  // and so on
      sleeps(16667),                   // cancelled: the loop sleeps again
  };
  ASSERT_EQ(clock.waits.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(clock.waits[i].us, want[i].us) << i;
    EXPECT_EQ(clock.waits[i].fds, want[i].fds) << i;
  }
  EXPECT_FALSE(loop.is_active(wake));
  EXPECT_FALSE(loop.cancel(wake));
}

TEST(Clocks, SystemClockWaitEndsWhenADescriptorIsReadable) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe(fds), 0);
  SystemClock clock;
  // Nothing to read: the whole wait passes.
  std::int64_t began = clock.monotonic_us();
  clock.wait_us_or_readable(20000, {fds[0]});
  EXPECT_GE(clock.monotonic_us() - began, 20000);
  // Something to read: the wait ends at once instead of after a minute.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  began = clock.monotonic_us();
  clock.wait_us_or_readable(60LL * 1000000, {fds[0]});
  EXPECT_LT(clock.monotonic_us() - began, 10LL * 1000000);
  close(fds[0]);
  close(fds[1]);
}

TEST(Clocks, ManualClockMovesUnixTimeWithIt) {
  ManualClock clock(1700000000);
  clock.advance_seconds(2.5);
  EXPECT_EQ(clock.monotonic_ms(), 2500);
  EXPECT_EQ(clock.unix_seconds(), 1700000002);
  clock.set_unix_seconds(1800000000);
  EXPECT_EQ(clock.unix_seconds(), 1800000000);
  EXPECT_EQ(clock.monotonic_ms(), 2500);  // a wall clock change leaves it alone
  clock.advance_ms(-5);                   // time never runs backwards
  EXPECT_EQ(clock.monotonic_ms(), 2500);
}

TEST(Clocks, SystemClockCountsFromProcessStart) {
  Clock& clock = system_clock();
  const std::int64_t a = clock.monotonic_us();
  const std::int64_t b = clock.monotonic_us();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
  // Since the process started, not since boot: far below a day in a test run.
  EXPECT_LT(a, 86400LL * 1000000);
  EXPECT_GT(clock.unix_seconds(), 1700000000);
}

}  // namespace
}  // namespace fernhop
