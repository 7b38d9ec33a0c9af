// The online client's per-frame cost of one state packet of an eight-runner
// race: the frame's bytes decoded from the wire, the match and sequence
// checks, the snapshot buffer and the events, and for a full packet the
// prediction re-based and replayed on it (what the race view then does).
//
//   build/bench/fernhop_net_bench
#include <benchmark/benchmark.h>

#include "core/main_loop.h"
#include "http/http_client.h"
#include "net/fernhop_multiplayer.h"
#include "prediction/fernhop_prediction.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_samples.h"

namespace fernhop {
namespace {

// The client as it is after admission (the transport itself is not timed).
struct AdmittedClient : FernhopMultiplayer {
  using FernhopMultiplayer::FernhopMultiplayer;
  void admit() { _admitted = true; }
};

void run_packet(benchmark::State& state, bool full) {
  ManualClock clock;
  MainLoop loop(clock);
  HttpClient http(loop);
  AdmittedClient client(loop, http);
  client.admit();
  FernhopPrediction prediction;
  Dict packet = wire::sample_state_packet(8, full);
  packet.set("phase", "racing");
  packet.set("match_id", "match_1");
  const std::string frame = wire::encode_call(
      full ? wire::RemoteCall::client_snapshot : wire::RemoteCall::client_delta, packet);
  client.authoritative_snapshot_received.connect(
      [&](const Dict& p) { prediction.apply_snapshot(p, clock.monotonic_ms()); });
  std::int64_t sequence = 0;
  for (auto _ : state) {
    wire::DecodedCall decoded = wire::decode_call(frame, wire::Direction::server_to_client,
                                                  wire::CHANNEL_STATE, wire::SERVER_PACKET_LIMIT);
    decoded.body.set("state_sequence", ++sequence);
    if (full)
      client.handle_snapshot(decoded.body);
    else
      client.handle_delta(decoded.body);
    benchmark::DoNotOptimize(client.highest_state_sequence());
  }
  state.counters["bytes"] = static_cast<double>(frame.size());
}

void BM_ClientLightPacket8Runners(benchmark::State& state) { run_packet(state, false); }
void BM_ClientFullPacket8Runners(benchmark::State& state) { run_packet(state, true); }

BENCHMARK(BM_ClientLightPacket8Runners)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientFullPacket8Runners)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fernhop
