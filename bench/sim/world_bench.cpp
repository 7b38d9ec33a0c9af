// Race world figures: one tick of an 8-runner endless race deep into the
// course, snapshots for one recipient (built, typed, as compact JSON text and
// as MessagePack), with their sizes for 8 and 40 runners as counters, and the
// prediction's worst replay (360 inputs) with the terrain placed by copies or
// in place.
#include <benchmark/benchmark.h>

#include <string>

#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

// Runners that stay alive: they never crash out (plenty of hearts) and hop
// whenever a hazard comes near, the way a player would.
void autopilot_inputs(FernhopWorld& world, std::int64_t& sequence) {
  sequence += 1;
  for (const FernhopRunner& r : world.state().players) {
    InputFrame f;
    if (r.grounded) {
      for (const WorldObstacle& o : world.state().obstacles) {
        if (o.kind != ItemKind::hazard) continue;
        double x = FernhopWorld::terrain_screen_x(o, world.state().world_distance);
        if (x > 250.0 && x < 238.0 + 0.3 * world.state().speed && o.y > 430.0) {
          f.jump_pressed = true;
          f.jump_held = true;
          break;
        }
      }
    } else {
      f.jump_held = r.vy < 0.0 && r.jump_hold_ticks < 10;
      f.jump_released = !f.jump_held && r.jump_held;
    }
    world.apply_input(r.account_id, sequence, world.state().tick + 1, f);
  }
}

// An endless race with `runners` runners, stepped until the course is past
// `distance`. Hearts are topped up so the field stays in the race.
FernhopWorld& deep_world(int runners, double distance) {
  static FernhopWorld* worlds[64] = {};
  FernhopWorld*& slot = worlds[runners];
  if (slot != nullptr) return *slot;
  slot = new FernhopWorld();
  FernhopWorld& world = *slot;
  world.configure(20260101, "classic_race", Dict());
  for (int i = 0; i < runners; ++i)
    world.add_player(100 + i, "Runner " + std::to_string(i), "player");
  std::int64_t sequence = 0;
  while (world.state().world_distance < distance) {
    for (FernhopRunner& r : world.setup_state().players) r.hearts = r.max_hearts = 99;
    autopilot_inputs(world, sequence);
    world.step();
  }
  return world;
}

void BM_WorldStep8RunnersDeep(benchmark::State& state) {
  FernhopWorld base = deep_world(8, 20000.0);
  FernhopWorld world = base;
  std::int64_t sequence = 1000000;
  int steps = 0;
  for (auto _ : state) {
    if (++steps == 3000) {  // keep the race deep and alive
      state.PauseTiming();
      world = base;
      steps = 0;
      state.ResumeTiming();
    }
    autopilot_inputs(world, sequence);
    world.step();
  }
  state.counters["obstacles"] = static_cast<double>(world.state().obstacles.size());
  state.counters["carrots"] = static_cast<double>(world.state().carrots.size());
  state.counters["sky_routes"] = static_cast<double>(world.state().sky_routes.size());
  state.counters["distance"] = world.state().world_distance;
}
BENCHMARK(BM_WorldStep8RunnersDeep);

void BM_SnapshotBuild(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(world.snapshot_for(100, full));
}
BENCHMARK(BM_SnapshotBuild)->ArgName("full")->Arg(0)->Arg(1);

void BM_SnapshotJson(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json(Value(world.snapshot_for(100, full)));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotJson)->ArgName("full")->Arg(0)->Arg(1);

void BM_SnapshotMsgpack(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string bin = to_msgpack(Value(world.snapshot_for(100, full)));
    bytes = bin.size();
    benchmark::DoNotOptimize(bin);
  }
  state.counters["msgpack_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotMsgpack)->ArgName("full")->Arg(0)->Arg(1);

// Written straight from the typed state: the same bytes, no dictionary.
void BM_SnapshotDirectJson(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  std::string text;
  for (auto _ : state) {
    text.clear();
    world.append_snapshot_json(text, 100, full);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SnapshotDirectJson)->ArgName("full")->Arg(0)->Arg(1);

void BM_SnapshotDirectMsgpack(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  std::string bin;
  for (auto _ : state) {
    bin.clear();
    world.append_snapshot_msgpack(bin, 100, full);
    benchmark::DoNotOptimize(bin.data());
  }
  state.counters["msgpack_bytes"] = static_cast<double>(bin.size());
}
BENCHMARK(BM_SnapshotDirectMsgpack)->ArgName("full")->Arg(0)->Arg(1);

// The typed snapshot alone, which the dictionary form is made from.
void BM_SnapshotTyped(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool full = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(world.typed_snapshot_for(100, full));
}
BENCHMARK(BM_SnapshotTyped)->ArgName("full")->Arg(0)->Arg(1);

// The prediction's worst case: 360 pending inputs replayed on a full
// snapshot's runner over its obstacles (all of them, or the surfaces only, as
// the race view keeps them), the terrain placed for every input by copying it
// (terrain_at_tick) or read in place (TerrainAtTick).
void BM_Replay360Inputs(benchmark::State& state) {
  const FernhopWorld& world = deep_world(8, 20000.0);
  const bool in_place = state.range(0) != 0;
  const bool surfaces_only = state.range(1) != 0;
  const Dict snap = world.snapshot_for(100, true);
  std::vector<WorldObstacle> terrain;
  for (WorldObstacle& o : obstacles_from_snapshot(snap.get_array("obstacles")))
    if (!surfaces_only || o.kind == ItemKind::gap || o.kind == ItemKind::platform ||
        o.kind == ItemKind::hill)
      terrain.push_back(std::move(o));
  const FernhopRunner start = runner_from_dict(snap.get_dict("authoritative_player"));
  const double start_scroll = snap.get_double("world_distance");
  for (auto _ : state) {
    FernhopRunner r = start;
    double scroll = start_scroll;
    for (int t = 1; t <= 360; ++t) {
      InputFrame input;
      input.jump_pressed = t % 23 == 0;
      input.jump_held = t % 23 < 9;
      input.jump_released = t % 23 == 9;
      FernhopWorld::apply_player_input(r, input);
      scroll += world.state().speed / 60.0;
      const std::int64_t tick = world.state().tick + t;
      if (in_place)
        FernhopWorld::advance_player_motion(r, 0.0, TerrainAtTick(terrain, tick), scroll);
      else
        FernhopWorld::advance_player_motion(r, 0.0, FernhopWorld::terrain_at_tick(terrain, tick),
                                            scroll);
    }
    benchmark::DoNotOptimize(r.y);
  }
  state.counters["obstacles"] = static_cast<double>(terrain.size());
}
BENCHMARK(BM_Replay360Inputs)
    ->ArgNames({"in_place", "surfaces_only"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// Sizes only: light and full snapshots for 8 and 40 runners.
void BM_SnapshotSizes(benchmark::State& state) {
  const int runners = static_cast<int>(state.range(0));
  const FernhopWorld& world = deep_world(runners, 20000.0);
  std::size_t light_json = 0, full_json = 0, light_bin = 0, full_bin = 0;
  for (auto _ : state) {
    Value light(world.snapshot_for(100, false));
    Value full(world.snapshot_for(100, true));
    light_json = json_byte_length(light);
    full_json = json_byte_length(full);
    light_bin = to_msgpack(light).size();
    full_bin = to_msgpack(full).size();
  }
  state.counters["light_json_bytes"] = static_cast<double>(light_json);
  state.counters["full_json_bytes"] = static_cast<double>(full_json);
  state.counters["light_msgpack_bytes"] = static_cast<double>(light_bin);
  state.counters["full_msgpack_bytes"] = static_cast<double>(full_bin);
}
BENCHMARK(BM_SnapshotSizes)->ArgName("runners")->Arg(8)->Arg(40)->Iterations(20);

}  // namespace
}  // namespace fernhop
