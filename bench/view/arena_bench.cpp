// The race view's hot paths:
//   - one fixed tick with 360 pending inputs replayed on a snapshot (the worst
//     case of an online race whose acknowledgements stopped arriving),
//   - the steady online tick with five other runners to interpolate and pose,
//     and
//   - a full draw of a busy frame: six runners, obstacles, carrots, boost
//     pads, life items, markers, particles, the shield, a crash's feedback,
//     banners and every HUD readout, on the headless software renderer.
//
//   build/bench/fernhop_view_bench --benchmark_filter=Arena
//   ARENA_BENCH_PNG=/tmp/busy.png build/bench/fernhop_view_bench --benchmark_filter=Busy
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "../support/played_world.h"
#include "core/main_loop.h"
#include "platform/headless_canvas.h"
#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_world.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

using bench::played_world;

void BM_ArenaTickWith360PendingReplayed(benchmark::State& state) {
  FernhopWorld world = played_world(600);
  Dict packet = world.snapshot_for(1, true);
  packet.set("phase", "racing");
  packet.set("ack_input_sequence", -1);
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  arena.set_authoritative(packet);
  std::int64_t sequence = 0;
  const Dict held = InputFrame{false, true, false, false, {}}.to_dict();
  const Dict tap = InputFrame{true, false, true, false, {}}.to_dict();
  arena.input_frame.connect([&](const InputFrame& input) {
    ++sequence;
    arena.record_sent_input(sequence, input.to_dict(), sequence);
  });
  for (std::size_t i = 0; i < FernhopPrediction::MAX_PENDING_INPUTS; ++i) {
    ++sequence;
    arena.record_sent_input(sequence, i % 40 == 0 ? tap : held, sequence);
  }
  for (auto _ : state) {
    clock.advance_us(16667);
    arena.tick(FernhopWorld::FIXED_DELTA);
    arena.set_authoritative(packet);
    benchmark::DoNotOptimize(arena.predicted().y);
  }
  state.counters["replayed"] = arena.last_replay_count();
  state.counters["obstacles"] = static_cast<double>(packet.get_array("obstacles").size());
}
BENCHMARK(BM_ArenaTickWith360PendingReplayed)->Unit(benchmark::kMicrosecond);

// An online race's steady state with five other runners: one fixed tick,
// and a snapshot every third one (20 a second), nothing pending. typed 0
// hands the view each packet's dictionary (read once on arrival, as the
// online session does), typed 1 a typed packet (a fresh copy each time, as a
// session hands on a new one).
void BM_ArenaTickSixRunners(benchmark::State& state) {
  const bool typed = state.range(0) != 0;
  FernhopWorld world = played_world(420, 6);
  Dict packet = world.snapshot_for(1, true);
  packet.set("phase", "racing");
  const FernhopStatePacket typed_packet = FernhopStatePacket::from_dict(packet);
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  for (int i = 0; i < 8; ++i) {
    arena.set_authoritative(packet);
    clock.advance_ms(50);
  }
  int tick = 0;
  for (auto _ : state) {
    clock.advance_us(16667);
    arena.tick(FernhopWorld::FIXED_DELTA);
    if (++tick % 3 == 0) {
      if (typed)
        arena.set_authoritative(FernhopStatePacket(typed_packet));
      else
        arena.set_authoritative(packet);
    }
    benchmark::DoNotOptimize(arena.predicted().y);
  }
  state.counters["runners"] = static_cast<double>(arena.remote_figures().size() + 1);
}
BENCHMARK(BM_ArenaTickSixRunners)->ArgName("typed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ArenaDrawBusyFrame(benchmark::State& state) {
  // The scroll stays short of where the woodland tiles turn mirrored: the
  // software renderer of this platform's SDL cannot draw those yet.
  FernhopWorld world = played_world(420, 6);
  Dict packet = world.snapshot_for(1, true);
  packet.set("phase", "racing");
  packet.set("course_mode", "trail");
  packet.set("mode", "friend_zone");
  packet.set("race_remaining_ms", 83000);
  const double distance = packet.get_double("world_distance", 0.0);
  Array markers;
  Dict checkpoint;
  checkpoint.set("id", "checkpoint_1");
  checkpoint.set("type", "checkpoint");
  checkpoint.set("world_x", distance + 500.0);
  checkpoint.set("name", "Checkpoint 1");
  markers.push_back(Value(checkpoint));
  Dict finish = checkpoint;
  finish.set("type", "finish");
  finish.set("world_x", distance + 900.0);
  markers.push_back(Value(finish));
  packet.set("markers", markers);
  Array& carrots = packet["carrots"].array();
  for (int i = 0; i < 8; ++i) {
    Dict c;
    c.set("world_x", distance + 120.0 + 110.0 * i);
    c.set("y", 430.0 + 20.0 * (i % 3));
    c.set("value", i % 4 == 0 ? 3 : 1);
    if (i == 5) c.set("kind", "boost");
    carrots.push_back(Value(c));
  }
  Dict life;
  life.set("world_x", distance + 640.0);
  life.set("y", 480.0);
  packet["life_items"].array().push_back(Value(life));

  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  auto canvas = HeadlessCanvas::create(1280, 720);
  if (!canvas) {
    state.SkipWithError("the headless renderer did not start");
    return;
  }
  arena._apply_rect(Rect{0, 0, 1280, 720});
  arena.set_authoritative(packet);
  // A crash into the nearest obstacle, with its feedback and the shield.
  Dict crashed = packet;
  crashed.set("tick", packet.get_int("tick", 0) + 1);
  Dict& me = crashed["authoritative_player"].dict();
  me.set("deaths", me.get_int("deaths", 0) + 1);
  me.set("last_crash_tick", crashed.get_int("tick", 0));
  me.set("invulnerable_until_tick", crashed.get_int("tick", 0) + 80);
  me.set("carrots", me.get_int("carrots", 0) + 3);
  const Array& obstacles = crashed.get_array("obstacles");
  if (!obstacles.empty())
    me.set("last_crash_obstacle_id", obstacles.front().as_dict().get_string("id", ""));
  clock.advance_ms(16);
  arena.set_authoritative(crashed);
  for (int i = 0; i < 4; ++i) arena.spawn_cue_particles("pickup", {260, 500});

  for (auto _ : state) {
    canvas->begin_frame(Color::rgb(0, 0, 0));
    arena.draw_arena(*canvas);
    canvas->end_frame();
    benchmark::DoNotOptimize(canvas->pixel(640, 360));
  }
  // ARENA_BENCH_PNG=/path/frame.png keeps the measured frame for a look.
  if (const char* keep = std::getenv("ARENA_BENCH_PNG")) canvas->save_png(keep);
  state.counters["runners"] = static_cast<double>(arena.remote_figures().size() + 1);
  state.counters["triangles/frame"] =
      static_cast<double>(canvas->stats().triangles) / static_cast<double>(canvas->stats().frames);
}
BENCHMARK(BM_ArenaDrawBusyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
