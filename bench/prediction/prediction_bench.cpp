// The prediction's hot paths without any drawing around it, as a headless
// bot or a load generator runs them:
//   - a snapshot that re-bases the prediction and replays 360 pending inputs
//     (acknowledgements stopped arriving) over a real course, and
//   - interpolating five other runners between two remembered snapshots.
//
//   build/bench/fernhop_prediction_bench
#include <benchmark/benchmark.h>

#include "../support/played_world.h"
#include "prediction/fernhop_prediction.h"
#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

using bench::played_world;

// typed 0 hands the prediction the packet's dictionary (read on every call,
// as a headless client off the wire does), typed 1 the typed snapshot.
void BM_PredictionReplay360Pending(benchmark::State& state) {
  const bool typed = state.range(0) != 0;
  FernhopWorld world = played_world(600, 1);
  Dict packet = world.snapshot_for(1, true);
  packet.set("ack_input_sequence", -1);
  const FernhopSnapshot snapshot = snapshot_from_dict(packet);
  FernhopPrediction prediction;
  prediction.apply_snapshot(packet, 0);
  const InputFrame held{false, true, false, false, {}};
  const InputFrame tap{true, false, true, false, {}};
  for (std::size_t i = 0; i < FernhopPrediction::MAX_PENDING_INPUTS; ++i)
    prediction.record_sent_input(static_cast<std::int64_t>(i) + 1, i % 40 == 0 ? tap : held,
                                 static_cast<std::int64_t>(i) + 1);
  std::int64_t now = 0;
  for (auto _ : state) {
    now += 17;
    if (typed)
      benchmark::DoNotOptimize(prediction.apply_snapshot(snapshot, now));
    else
      benchmark::DoNotOptimize(prediction.apply_snapshot(packet, now));
  }
  state.counters["replayed"] = prediction.last_replay_count();
  state.counters["obstacles"] = static_cast<double>(packet.get_array("obstacles").size());
}
BENCHMARK(BM_PredictionReplay360Pending)
    ->ArgName("typed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_PredictionInterpolateSixRunners(benchmark::State& state) {
  FernhopWorld world = played_world(420, 6);
  FernhopPrediction prediction;
  prediction.remember_players(world.snapshot_for(1).get_array("players"), 0);
  world.step();
  prediction.remember_players(world.snapshot_for(1).get_array("players"), 50);
  double sum = 0.0;
  for (auto _ : state) {
    prediction.visit_remote_rows(125, [&sum](const FernhopRunner&, double y, bool) {
      sum += y;
      return true;
    });
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PredictionInterpolateSixRunners)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace fernhop
