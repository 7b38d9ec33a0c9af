// What the compact state encoding costs and saves, on a real race world whose
// runners the autopilot plays, on the server's schedule (a light packet every
// 3rd tick, a full one every 12th): bytes per packet and per client-second in
// the plain and the compact encoding (frame bytes; the peer transport's own
// headers are measured by the server benchmark), and the time to write one
// tick's packets for a whole lobby and to read one back.
//
//   build/bench/fernhop_protocol_bench --benchmark_filter=Compact
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/played_world.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_state_writer.h"

namespace fernhop::wire {
namespace {

struct RaceOnSchedule {
  FernhopWorld world;
  std::vector<FernhopAutopilot> pilots;
  std::int64_t runners;
  std::int64_t input = 0;

  RaceOnSchedule(std::int64_t n, std::string_view mode) : runners(n) {
    Dict settings;
    settings.set("course_mode", mode);
    if (mode == "trail") settings.set("map_id", "meadow");
    world.configure(11, "classic_race", settings);
    for (std::int64_t id = 1; id <= n; ++id) {
      world.add_player(id, "Runner " + std::to_string(id), "player");
      world.set_connected(id, true);
      pilots.emplace_back(id);
    }
  }
  void step() {
    ++input;
    for (std::int64_t id = 1; id <= runners; ++id)
      world.apply_input(id, input, input, pilots[id - 1].decide(world.snapshot_for(id)));
    world.step();
  }
};

StateKeys keys_for(const FernhopWorld& world, std::int64_t sequence) {
  StateKeys keys;
  keys.lobby_id = "lobby-bench";
  keys.phase = "racing";
  keys.race_remaining_ms = 300000 - world.state().tick * 1000 / 60;
  keys.match_id = "fhm_lobby-bench_1";
  keys.state_sequence = sequence;
  keys.room_code = "BENCH2";
  keys.server_id = "fernhop-sandbox-local";
  keys.region_id = "us-east";
  return keys;
}

// Per client on the schedule over `seconds` of racing: plain and compact
// frame bytes per second, and the largest light packet of each. With acked:1
// every client acknowledges each packet before the next one is written (a
// round trip under 50 ms), so light packets are taken against the last light
// one; with acked:0 (an older client) against the last full one.
void BM_CompactBandwidth(benchmark::State& state) {
  const std::int64_t runners = state.range(0);
  const std::string_view mode = state.range(1) != 0 ? "trail" : "endless";
  const bool acknowledged = state.range(2) != 0;
  constexpr int SECONDS = 60;
  double plain_per_second = 0, compact_per_second = 0;
  std::uint64_t compact_full_bytes = 0, compact_light_bytes = 0;
  double seconds_raced = SECONDS;
  std::size_t largest_plain_light = 0, largest_compact_light = 0, largest_compact_full = 0;
  for (auto _ : state) {
    RaceOnSchedule race(runners, mode);
    StateBroadcastWriter writer;
    std::vector<RecipientBaselines> baselines(static_cast<std::size_t>(runners));
    std::uint64_t packet_id = 1;
    std::uint64_t plain_bytes = 0, compact_bytes = 0;
    compact_full_bytes = compact_light_bytes = 0;
    std::string frame;
    // A second of warm-up so that the course is in view, then the full
    // packet a race begins with (every later one is taken against it).
    for (int t = 0; t < 60; ++t) race.step();
    writer.begin(&race.world, true, keys_for(race.world, 0), packet_id++);
    for (std::int64_t id = 1; id <= runners; ++id)
      writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT,
                   baselines[static_cast<std::size_t>(id - 1)].for_next(true));
    int ticks = 0;
    // Until the race ends (the server sends nothing periodic after that).
    for (; ticks < SECONDS * 60 && !race.world.state().race_finished; ++ticks) {
      const int t = ticks;
      race.step();
      const std::int64_t tick = race.world.state().tick;
      for (bool full : {false, true}) {
        if (tick % (full ? FULL_SNAPSHOT_EVERY_TICKS : DELTA_EVERY_TICKS) != 0) continue;
        writer.begin(&race.world, full, keys_for(race.world, t), packet_id++);
        for (std::int64_t id = 1; id <= runners; ++id) {
          RecipientBaselines& baseline = baselines[static_cast<std::size_t>(id - 1)];
          writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT);
          if (id == 1) {
            plain_bytes += frame.size();
            if (!full) largest_plain_light = std::max(largest_plain_light, frame.size());
          }
          writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT,
                       baseline.for_next(full));
          baseline.note_sent(writer);
          // Acknowledged before the next packet.
          if (acknowledged) baseline.acknowledge(writer.packet_id());
          if (id == 1) {
            compact_bytes += frame.size();
            (full ? compact_full_bytes : compact_light_bytes) += frame.size();
            if (full)
              largest_compact_full = std::max(largest_compact_full, frame.size());
            else
              largest_compact_light = std::max(largest_compact_light, frame.size());
          }
        }
      }
    }
    seconds_raced = ticks / 60.0;
    plain_per_second = static_cast<double>(plain_bytes) / seconds_raced;
    compact_per_second = static_cast<double>(compact_bytes) / seconds_raced;
  }
  state.counters["plain_kbit_s"] = plain_per_second * 8 / 1000;
  state.counters["compact_kbit_s"] = compact_per_second * 8 / 1000;
  state.counters["mean_compact_light_B"] =
      static_cast<double>(compact_light_bytes) / (seconds_raced * SNAPSHOT_RATE);
  state.counters["mean_compact_full_B"] =
      static_cast<double>(compact_full_bytes) / (seconds_raced * FULL_SNAPSHOT_RATE);
  state.counters["seconds_raced"] = seconds_raced;
  state.counters["max_plain_light_B"] = static_cast<double>(largest_plain_light);
  state.counters["max_compact_light_B"] = static_cast<double>(largest_compact_light);
  state.counters["max_compact_full_B"] = static_cast<double>(largest_compact_full);
}
BENCHMARK(BM_CompactBandwidth)
    ->ArgNames({"runners", "trail", "acked"})
    ->Args({8, 0, 0})
    ->Args({8, 0, 1})
    ->Args({8, 1, 0})
    ->Args({8, 1, 1})
    ->Args({40, 0, 0})
    ->Args({40, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop::wire

namespace fernhop::wire {
namespace {

// One lobby's packets of one tick: the shared part written once, then every
// member's frame, plain or compact (against the full packet of 6 ticks
// before, the middle of the schedule).
void BM_LobbyTickPackets(benchmark::State& state) {
  const std::int64_t runners = state.range(0);
  const bool full = state.range(1) != 0;
  const bool compact = state.range(2) != 0;
  RaceOnSchedule race(runners, "endless");
  for (int t = 0; t < 600; ++t) race.step();
  StateBroadcastWriter writer;
  std::vector<StateBaseline> baselines(static_cast<std::size_t>(runners));
  writer.begin(&race.world, true, keys_for(race.world, 0), 1);
  std::string frame;
  for (std::int64_t id = 1; id <= runners; ++id)
    writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT,
                 &baselines[static_cast<std::size_t>(id - 1)]);
  for (int t = 0; t < 6; ++t) race.step();
  // The baselines as the server holds them by now: made ready as references
  // by the light packets already taken against them.
  writer.begin(&race.world, false, keys_for(race.world, 3), 2);
  for (std::int64_t id = 1; id <= runners; ++id)
    writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT,
                 &baselines[static_cast<std::size_t>(id - 1)]);
  const std::vector<StateBaseline> start = baselines;
  std::size_t bytes = 0;
  std::uint64_t packet_id = 3;
  for (auto _ : state) {
    baselines = start;
    writer.begin(&race.world, full, keys_for(race.world, 6), packet_id++);
    bytes = 0;
    for (std::int64_t id = 1; id <= runners; ++id) {
      writer.write(frame, id, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT,
                   compact ? &baselines[static_cast<std::size_t>(id - 1)] : nullptr);
      bytes += frame.size();
    }
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_member"] = static_cast<double>(bytes) / static_cast<double>(runners);
}
BENCHMARK(BM_LobbyTickPackets)
    ->ArgNames({"runners", "full", "compact"})
    ->Args({8, 0, 0})
    ->Args({8, 0, 1})
    ->Args({8, 1, 0})
    ->Args({8, 1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fernhop::wire
