// A race snapshot as the server builds it for one peer: every runner's public
// record (about fifty fields, a skin and bonuses), the items in range and the
// requester's own record, then turned into JSON text and MessagePack bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/value.h"

namespace fernhop {
namespace {

// Builds one made-up race snapshot as nested Dict and Array values, then times building it,
// encoding it to JSON or MessagePack, measuring its JSON length and parsing it back. The small
// builders feed light_snapshot, which the benchmarks call either inside the timed loop, to include
// construction, or once before it, to leave construction out. Field writes go through one helper
// steered by a global flag, so a benchmark that times the build sets that flag first. Values
// depend only on the runner index and a time offset, which keeps runs repeatable.
double round_to(double v, double step) { return std::round(v / step) * step; }

// Records can be built with set (looks for the key first) or append (the
// builder knows its keys are new); the figures show both.
bool g_use_append = false;

// Keys within one Dict must be distinct, because the append path is used on the promise that no
// key repeats; set makes no such demand. The flag is read on every field, so this branch is part
// of the build timings in both modes.
inline void add(Dict& d, std::string_view key, Value&& value) {
  if (g_use_append)
    d.append(key, std::move(value));
  else
    d.set(key, std::move(value));
}

// The index varies which strings are empty, so records differ in size: runner 0 has no headwear,
// hat or cape, runner 1 has all three, and runner 3 has only the cape.
Value skin(int i) {
  Dict d;
  add(d, "breed", "meadow_hare");
  add(d, "dye", "natural");
  add(d, "palette", "warm");
  add(d, "fur_color", "#c8a27a");
  add(d, "headwear", i % 3 ? "flower_crown" : "");
  add(d, "eyewear", "");
  add(d, "facial_hair", "");
  add(d, "back", i % 2 ? "tiny_cape" : "");
  add(d, "footwear", "sneakers");
  add(d, "outfit", "explorer");
  add(d, "hat", i % 3 ? "flower_crown" : "");
  add(d, "glasses", "");
  return Value(std::move(d));
}

Value bonuses() {
  Dict d;
  add(d, "jump", 0.03);
  add(d, "pickup_radius", 0.05);
  add(d, "xp", 0.02);
  return Value(std::move(d));
}

// The offset t shifts y, vy and distance, which are rounded to hundredths as they are stored. For
// i = 2 and t = 0.25, y is 566 - 7.4 - 0.25, about 558.35.
Value public_runner(int i, double t) {
  Dict r;
  // Matches the 48 fields added below; a new field should raise it, or the build figures may start
  // to include growth of the Dict.
  r.reserve(48);
  add(r, "account_id", 100000 + i);
  add(r, "display_name", "Runner " + std::to_string(i + 1));
  add(r, "role", "player");
  add(r, "skin", skin(i));
  add(r, "bonuses", bonuses());
  add(r, "hearts", 2);
  add(r, "max_hearts", 3);
  add(r, "hits", i % 2);
  add(r, "fall_gap_id", -1);
  add(r, "checkpoints", 1);
  add(r, "course_completed", false);
  add(r, "xp_earned", 120 + i);
  add(r, "finish_bonus", 0);
  add(r, "y", round_to(566.0 - 3.7 * i - t, 0.01));
  add(r, "vy", round_to(-412.5 + t, 0.01));
  add(r, "grounded", i % 2 == 0);
  add(r, "jump_held", false);
  add(r, "jump_hold_ticks", 0);
  add(r, "jump_buffer_ticks", 0);
  add(r, "coyote_ticks", 4);
  add(r, "jump_serial", 17 + i);
  add(r, "boost_ticks", 0);
  add(r, "boost_serial", 2);
  add(r, "max_altitude", round_to(812.33 + i, 0.01));
  add(r, "support_y", 610.0);
  add(r, "fall_start_y", 0.0);
  add(r, "invulnerable_until_tick", 0);
  add(r, "alive", true);
  add(r, "finished", false);
  add(r, "connected", true);
  add(r, "score", 4200 + 13 * i);
  add(r, "distance", round_to(12345.6 + 10 * i + t, 0.01));
  add(r, "scene", "meadow");
  add(r, "carrots", 31 + i);
  add(r, "golden_carrots", 1);
  add(r, "pickup_score", 640);
  add(r, "lives_collected", 0);
  add(r, "deaths", 0);
  add(r, "last_crash_reason", "");
  add(r, "last_crash_tick", -1);
  add(r, "last_crash_obstacle_id", -1);
  add(r, "finished_tick", 0);
  add(r, "reconnects", 0);
  add(r, "reconciliations", 3);
  add(r, "average_ping_ms", 42);
  add(r, "jitter_ms", 3);
  add(r, "packet_loss_percent", 0.5);
  add(r, "max_prediction_error", 1.25);
  return Value(std::move(r));
}

// x is the offset from a fixed 12000, so the obstacle with i = 5 gets x = 1200 and world_x =
// 13200.
Value world_item(const char* type, int id, double x) {
  Dict d;
  add(d, "id", id);
  add(d, "type", type);
  add(d, "world_x", 12000.0 + x);
  add(d, "y", 574.0);
  add(d, "w", 48.0);
  add(d, "h", 36.0);
  add(d, "x", round_to(x, 0.01));
  return Value(std::move(d));
}

// Eight runners mean nine full runner records, since runner 0 is built a second time as the
// requester's own. The 6 obstacles and 12 carrots do not grow with the runner count, so the 8 and
// 40 cases differ only in the players array.
Value light_snapshot(int runners, double t) {
  Dict s;
  // Room for the 28 top-level fields, with two to spare.
  s.reserve(30);
  add(s, "tick", 123456);
  add(s, "server_time_ms", 2057600);
  add(s, "world_distance", round_to(12345.67 + t, 0.01));
  add(s, "speed", 305.0);
  add(s, "difficulty", 0.412);
  add(s, "scene", "meadow");
  add(s, "course_mode", "endless");
  add(s, "map_id", "meadow");
  add(s, "map_name", "Clover Meadow");
  add(s, "difficulty_id", "standard");
  add(s, "difficulty_name", "Endless");
  add(s, "course_length", 0.0);
  add(s, "max_altitude", 48000.0);
  add(s, "course_progress", 0.0);
  add(s, "segment_name", "Meadow Rush");
  add(s, "checkpoint_index", 0);
  add(s, "markers", Array{});
  add(s, "mode", "classic_race");
  add(s, "shared_lives", 0);
  add(s, "team_score", 0);
  Array players;
  players.reserve(static_cast<std::size_t>(runners));
  for (int i = 0; i < runners; ++i) players.push_back(public_runner(i, t));
  add(s, "players", Value(std::move(players)));
  Array obstacles, carrots;
  for (int i = 0; i < 6; ++i) obstacles.push_back(world_item("hay-bale", 500 + i, 240.0 * i));
  for (int i = 0; i < 12; ++i) carrots.push_back(world_item("carrot", 900 + i, 90.0 * i));
  add(s, "obstacles", Value(std::move(obstacles)));
  add(s, "carrots", Value(std::move(carrots)));
  add(s, "life_items", Array{});
  add(s, "ack_input_sequence", 4411);
  add(s, "authoritative_player", public_runner(0, t));
  add(s, "full_snapshot", false);
  add(s, "race_finished", false);
  return Value(std::move(s));
}

void BM_SnapshotBuild(benchmark::State& state) {
  const int runners = static_cast<int>(state.range(0));
  // The flag outlives a run, so it is set from the arguments here and not left as the previous
  // benchmark had it.
  g_use_append = state.range(1) != 0;
  double t = 0;
  for (auto _ : state) {
    Value snapshot = light_snapshot(runners, t);
    benchmark::DoNotOptimize(snapshot);
    // Moving t on gives each pass new numbers to round and store. The snapshot's destruction at
    // the end of the pass is timed as well.
    t += 0.25;
  }
}
// Eight runners run in both modes, so the gap between those two figures is the cost of set over
// append; 40 runners use append only.
BENCHMARK(BM_SnapshotBuild)
    ->ArgNames({"runners", "append"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({40, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_SnapshotBuildAndJson(benchmark::State& state) {
  const int runners = static_cast<int>(state.range(0));
  g_use_append = state.range(1) != 0;
  double t = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The snapshot is a temporary that dies at the end of this statement, so its construction,
    // encoding and destruction are all inside the timing.
    std::string text = to_json(light_snapshot(runners, t));
    // Number lengths can change as t moves, so the counter reports the size of the last text, not
    // an average.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    t += 0.25;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildAndJson)
    ->ArgNames({"runners", "append"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({40, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_SnapshotToJson(benchmark::State& state) {
  // Built once outside the loop, so only encoding is timed and the set or append choice does not
  // enter the figure.
  const Value snapshot = light_snapshot(static_cast<int>(state.range(0)), 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplying the last size by the iterations is exact here because the snapshot is constant and
  // each pass encodes the same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotToJson)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond);

// The same through a buffer the caller keeps between snapshots.
void BM_SnapshotToJsonWithScratch(benchmark::State& state) {
  const Value snapshot = light_snapshot(static_cast<int>(state.range(0)), 0);
  // Declared outside the loop so that its storage can carry over from pass to pass; inside the
  // loop this would measure a fresh buffer each time.
  std::string scratch;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json(snapshot, scratch);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotToJsonWithScratch)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_SnapshotJsonByteLength(benchmark::State& state) {
  // The same snapshot as in the encoding benchmarks, so the cost of asking for the length can be
  // set against that of producing the text.
  const Value snapshot = light_snapshot(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(json_byte_length(snapshot));
}
BENCHMARK(BM_SnapshotJsonByteLength)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_SnapshotBuildAndMsgpack(benchmark::State& state) {
  const int runners = static_cast<int>(state.range(0));
  // Always append, so this compares with the append cases of the JSON build benchmark.
  g_use_append = true;
  double t = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string data = to_msgpack(light_snapshot(runners, t));
    bytes = data.size();
    benchmark::DoNotOptimize(data);
    t += 0.25;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildAndMsgpack)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_SnapshotParseJson(benchmark::State& state) {
  // The text is prepared before timing; the loop covers parsing and the release of the parsed
  // result.
  const std::string text = to_json(light_snapshot(static_cast<int>(state.range(0)), 0));
  for (auto _ : state) {
    JsonParseResult parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_SnapshotParseJson)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fernhop
