// The race server's tick figures: percentiles of a window of tick times.
#include <gtest/gtest.h>

#include <numeric>

#include "server/fernhop_tick_timer.h"

namespace fernhop {
namespace {

TEST(FernhopTickTimer, PercentilesOfAWindow) {
  struct Case {
    std::vector<std::int64_t> samples;
    std::int64_t p50, p99, max;
  };
  std::vector<std::int64_t> hundred(100);
  std::iota(hundred.begin(), hundred.end(), 1);  // 1..100, shuffled below
  std::swap(hundred[3], hundred[97]);
  std::vector<std::int64_t> one_slow(600, 40);
  one_slow[17] = 5000;  // a single slow tick moves the maximum, not the p99
  std::vector<std::int64_t> ten_slow(600, 40);
  for (int i = 0; i < 10; ++i) ten_slow[static_cast<std::size_t>(i * 50)] = 3000;
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{7}, 7, 7, 7},
      {hundred, 51, 100, 100},
      {one_slow, 40, 40, 5000},
      {ten_slow, 40, 3000, 3000},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> samples = c.samples;
    const FernhopTickTimer::Figures f = FernhopTickTimer::figures_of(samples);
    EXPECT_EQ(f.ticks, static_cast<std::int64_t>(c.samples.size()));
    EXPECT_EQ(f.p50_us, c.p50) << c.samples.size() << " samples";
    EXPECT_EQ(f.p99_us, c.p99) << c.samples.size() << " samples";
    EXPECT_EQ(f.max_us, c.max) << c.samples.size() << " samples";
  }
}

TEST(FernhopTickTimer, AWindowFillsEvery600Ticks) {
  FernhopTickTimer timer;
  int windows = 0;
  std::uint64_t frame = 1;
  for (int i = 0; i < 3 * FernhopTickTimer::LOG_EVERY_TICKS; ++i) {
    // Three frames to a tick, and in the last window every tenth tick runs
    // in the frame of the tick before it (the loop caught up).
    const bool late = i >= 2 * FernhopTickTimer::LOG_EVERY_TICKS && i % 10 == 0;
    if (!late) frame += 3;
    timer.begin(frame);
    windows += timer.end();
    if (i + 1 == FernhopTickTimer::LOG_EVERY_TICKS) EXPECT_EQ(timer.figures().caught_up, 0);
  }
  EXPECT_EQ(windows, 3);
  EXPECT_EQ(timer.figures().caught_up, FernhopTickTimer::LOG_EVERY_TICKS / 10);
  EXPECT_GT(timer.figures().wakeups_per_s, 0.0);
  EXPECT_LE(timer.figures().cpu_p99_us, timer.figures().max_us + 1);
  EXPECT_EQ(timer.figures().ticks, FernhopTickTimer::LOG_EVERY_TICKS);
  EXPECT_LE(timer.figures().p50_us, timer.figures().p99_us);
  EXPECT_LE(timer.figures().p99_us, timer.figures().max_us);
}

// A load run trusts a window only when everyone raced through it: the
// window keeps the fewest racers of any tick, and counts only its own inputs.
TEST(FernhopTickTimer, AWindowKeepsItsFewestRacersAndItsOwnInputs) {
  FernhopTickTimer timer;
  std::int64_t inputs = 0;
  for (int i = 0; i < FernhopTickTimer::LOG_EVERY_TICKS; ++i) {
    timer.begin();
    inputs += 8;
    ASSERT_EQ(timer.end(i == 300 ? 5 : 8, inputs), i + 1 == FernhopTickTimer::LOG_EVERY_TICKS);
  }
  EXPECT_EQ(timer.figures().racing_min, 5);
  EXPECT_GT(timer.figures().inputs_per_s, 0.0);
  // Nobody sent anything in the second window.
  for (int i = 0; i < FernhopTickTimer::LOG_EVERY_TICKS; ++i) {
    timer.begin();
    timer.end(8, inputs);
  }
  EXPECT_EQ(timer.figures().racing_min, 8);
  EXPECT_EQ(timer.figures().inputs_per_s, 0.0);
}

}  // namespace
}  // namespace fernhop
