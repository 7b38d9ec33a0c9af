// One solo tick through the whole shell: the race view samples its frame,
// the solo session steps its world and the shell hands the new state back to
// the view and banks it. Each benchmark iteration is the shell's fixed tick
// on a manual clock, without the frame's UI, sound or drawing.
//
// Allocations are counted by a replaced global operator new over the timed
// frames only, and printed per tick.
//
//   build/bench/fernhop_shell_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <unistd.h>

#include "core/main_loop.h"
#include "shell/fernhop_shell.h"
#include "shell/fernhop_solo_session.h"
#include "sim/fernhop_snapshot.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::int64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace fernhop {
namespace {

void BM_ShellSoloTick(benchmark::State& state) {
  // A memory-backed folder where there is one: the 5-second progress flush
  // syncs the file, and the figures are about the tick, not the disk.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path data = base / ("fernhop-solo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  {
    ManualClock clock;
    MainLoop loop(clock);
    FernhopShellOptions options;
    options.loop = &loop;
    options.data_directory = data.string();
    options.audio.inert = true;
    FernhopShell shell(std::move(options));
    auto frame = [&] {
      clock.advance_us(16667);
      loop.run_frame();
    };
    frame();
    shell.start_local_practice();
    // Past the start, where a run spends its time.
    for (int i = 0; i < 120; ++i) frame();
    std::int64_t counted = 0, ticks = 0, restarts = 0;
    for (auto _ : state) {
      if (shell.solo_session()->finished()) {
        state.PauseTiming();
        shell.start_local_practice();
        ++restarts;
        state.ResumeTiming();
      }
      const std::int64_t before = allocations.load(std::memory_order_relaxed);
      clock.advance_us(16667);
      shell.tick(FernhopWorld::FIXED_DELTA);
      counted += allocations.load(std::memory_order_relaxed) - before;
      ++ticks;
    }
    state.counters["allocs_per_tick"] =
        static_cast<double>(counted) / static_cast<double>(std::max<std::int64_t>(1, ticks));
    state.counters["restarts"] = static_cast<double>(restarts);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_ShellSoloTick)->Unit(benchmark::kMicrosecond);

// The session's share of that tick: one frame applied, one world step and
// the typed packet it hands on.
void BM_SoloSessionStep(benchmark::State& state) {
  FernhopSoloSessionSetup setup;
  setup.seed = 11;
  auto session = std::make_unique<FernhopSoloSession>(setup);
  FernhopStatePacket packet;
  std::int64_t counted = 0, ticks = 0;
  for (auto _ : state) {
    if (session->finished()) {
      state.PauseTiming();
      session = std::make_unique<FernhopSoloSession>(setup);
      state.ResumeTiming();
    }
    const std::int64_t before = allocations.load(std::memory_order_relaxed);
    session->submit_input(InputFrame{});
    session->take_state(packet);
    counted += allocations.load(std::memory_order_relaxed) - before;
    ++ticks;
    benchmark::DoNotOptimize(packet);
  }
  state.counters["allocs_per_tick"] =
      static_cast<double>(counted) / static_cast<double>(std::max<std::int64_t>(1, ticks));
}
BENCHMARK(BM_SoloSessionStep)->Unit(benchmark::kMicrosecond);

// The session's world alone: the frame applied and the world stepped, and
// with typed_snapshot 1 the typed snapshot built as well, which is what
// BM_SoloSessionStep hands on.
void BM_SoloWorldStep(benchmark::State& state) {
  const bool typed_snapshot = state.range(0) != 0;
  FernhopSoloSessionSetup setup;
  setup.seed = 11;
  auto session = std::make_unique<FernhopSoloSession>(setup);
  std::int64_t counted = 0, ticks = 0, sequence = 0;
  for (auto _ : state) {
    if (session->finished()) {
      state.PauseTiming();
      session = std::make_unique<FernhopSoloSession>(setup);
      sequence = 0;
      state.ResumeTiming();
    }
    const std::int64_t before = allocations.load(std::memory_order_relaxed);
    ++sequence;
    FernhopWorld& world = session->world();
    world.apply_input(session->account_id(), sequence, sequence, InputFrame{});
    world.step();
    if (typed_snapshot) {
      FernhopSnapshot snapshot = world.typed_snapshot_for(
          session->account_id(), sequence % FernhopSoloSession::FULL_SNAPSHOT_EVERY == 0);
      benchmark::DoNotOptimize(snapshot);
    }
    counted += allocations.load(std::memory_order_relaxed) - before;
    ++ticks;
  }
  state.counters["allocs_per_tick"] =
      static_cast<double>(counted) / static_cast<double>(std::max<std::int64_t>(1, ticks));
}
BENCHMARK(BM_SoloWorldStep)
    ->ArgName("typed_snapshot")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fernhop
