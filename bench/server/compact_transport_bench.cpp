// Compact state packets on the real peer transport: one client of an
// 8-runner endless race (runners hop at hazards, hearts kept full) on the
// server's schedule, its packets written by the broadcast writer and sent by
// the dedicated server over ENet on loopback. What the server's host put on
// the wire per second of race (UDP payload: ENet's headers, its
// acknowledgements and pings included) and per light packet.
//
//   build/bench/fernhop_server_bench --benchmark_filter=CompactOnPeerTransport
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>

#include "protocol/wire_state_writer.h"
#include "server/enet_test_client.h"
#include "server/test_web_service.h"
#include "server/velto_dedicated_server.h"

namespace fernhop {
namespace {

using testing::EnetTestClient;
using wire::RemoteCall;

constexpr std::int64_t RUNNERS = 8;

// Plays one tick for all runners: decides each one's jump, applies it, then steps the world once.
// Ids 1 to RUNNERS must already be in the world, because the pointer from find_player is used
// unchecked. The caller raises the sequence before each call.
void hop_at_hazards(FernhopWorld& world, std::int64_t sequence) {
  for (std::int64_t id = 1; id <= RUNNERS; ++id) {
    FernhopRunner* runner = world.find_player(id);
    runner->hearts = runner->max_hearts;
    bool jump = false;
    if (runner->grounded)
      for (const WorldObstacle& o : world.state().obstacles) {
        // The trigger distance grows with the id, so runners jump at different moments. At a speed
        // of 400, runner 1 jumps for a hazard between 250 and 238 + 0.27 * 400 = 346, runner 8 for
        // one up to 238 + 0.41 * 400 = 402.
        const double x = FernhopWorld::terrain_screen_x(o, world.state().world_distance);
        if (o.kind == ItemKind::hazard && x > 250.0 &&
            x < 238.0 + (0.25 + 0.02 * static_cast<double>(id)) * world.state().speed)
          jump = true;
      }
    // Keeps the button down after takeoff while the runner still rises, for at most 10 hold ticks.
    // A press alone would be released on the next tick.
    const bool hold =
        jump || (!runner->grounded && runner->vy < 0.0 && runner->jump_hold_ticks < 10);
    world.apply_input(id, sequence, sequence, Dict{{"jump_pressed", jump}, {"jump_held", hold}});
  }
  world.step();
}

void BM_CompactOnPeerTransport(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  const int seconds = 30;
  double bytes_per_second = 0, datagrams_per_light = 0, delivered = 0;
  bool ok = false;
  for (auto _ : state) {
    testing::TestWebService service;
    // Locals are destroyed in reverse order, so the loop and the web service outlast the server
    // that was given them.
    MainLoop loop;
    VeltoDedicatedServer server(loop);
    server.configure(Dict{{"server_id", testing::TEST_SERVER_ID},
                          {"game_key", "fernhop"},
                          {"protocol_version", "fernhop-v3"},
                          {"registry_api_base_url", service.base_url()},
                          {"server_auth_secret", testing::TEST_SECRET},
                          {"heartbeat_enabled", false}});
    // Port 0 lets the system pick a free one, which the client then reads from the server. Leaving
    // the loop here or below keeps ok false, and the case is reported as skipped.
    if (server.start(0, "127.0.0.1") != Error::ok) break;
    EnetTestClient client;
    client.connect(server.port());
    // Server and client share this thread, so neither makes progress unless this runs.
    auto step = [&] {
      loop.run_frame();
      client.service();
    };
    // Gives up after 20000 rounds, at least 4 seconds of sleeping. The condition is checked once
    // more at the end so that a success in the last round counts.
    auto pump_until = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 20000 && !done(); ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return done();
    };
    if (!pump_until([&] { return client.connected; })) break;
    client.send(RemoteCall::server_admission,
                Dict{{"ticket", "good-1"}, {"allocation_id", "a1"}, {"allocation_token", "t1"}});
    if (!pump_until([&] { return server.admitted_count() == 1; })) break;
    std::int64_t peer = 0;
    for (std::int64_t id = 2; id < 100 && !peer; ++id)
      if (server.is_admitted(id)) peer = id;

    // This world is separate from the server, which only carries the finished frames. Frames are
    // written for runner 1 and sent to whatever peer id was found above.
    FernhopWorld world;
    world.configure(11, "classic_race", Dict{{"course_mode", "endless"}});
    for (std::int64_t id = 1; id <= RUNNERS; ++id) {
      world.add_player(id, "Runner " + std::to_string(id), "player");
      world.set_connected(id, true);
    }
    wire::StateBroadcastWriter writer;
    wire::StateBaseline baseline;
    std::string frame;
    std::uint64_t packet_id = 1;
    std::int64_t sequence = 0;
    // A null baseline selects the plain encoding. In the compact case the same baseline goes into
    // every write, and no acknowledgement is ever reported to it.
    auto send = [&](bool full) {
      wire::StateKeys keys;
      keys.phase = "racing";
      keys.state_sequence = world.state().tick;
      writer.begin(&world, full, keys, packet_id++);
      writer.write(frame, 1, wire::StateBroadcastWriter::Framing::call, wire::SERVER_PACKET_LIMIT,
                   compact ? &baseline : nullptr);
      server.send_prepared(peer, full ? RemoteCall::client_snapshot : RemoteCall::client_delta,
                           frame);
    };
    // The opening full packet and the connection setup are flushed before the first totals are
    // read, so they stay out of the figures.
    send(true);
    for (int k = 0; k < 20; ++k) step();
    const auto before = server.transport_totals();
    int lights = 0;
    for (int t = 0; t < seconds * 60; ++t) {
      hop_at_hazards(world, ++sequence);
      const std::int64_t tick = world.state().tick;
      if (tick % wire::DELTA_EVERY_TICKS == 0) {
        send(false);
        ++lights;
      }
      if (tick % wire::FULL_SNAPSHOT_EVERY_TICKS == 0) send(true);
      // One pump per race tick with no sleep, so the race runs faster than real time. The rates
      // below therefore divide by race seconds, not by elapsed time.
      step();
    }
    for (int k = 0; k < 50; ++k) step();
    const auto after = server.transport_totals();
    bytes_per_second = static_cast<double>(after.sent_bytes - before.sent_bytes) / seconds;
    // One full packet goes out for every four light ones, so lights + lights / 4 counts both
    // kinds: 600 light packets give 750.
    datagrams_per_light =
        static_cast<double>(after.sent_datagrams - before.sent_datagrams) / (lights + lights / 4);
    delivered = static_cast<double>(client.count(RemoteCall::client_delta)) / lights;
    ok = true;
  }
  if (!ok) {
    state.SkipWithError("the loopback connection did not come up");
    return;
  }
  state.counters["kbit_s_per_client"] = bytes_per_second * 8 / 1000;
  state.counters["datagrams_per_packet"] = datagrams_per_light;
  // A plain client decodes the plain packets only; compact ones it passes by.
  if (!compact) state.counters["light_delivered_pct"] = delivered * 100.0;
}
BENCHMARK(BM_CompactOnPeerTransport)
    ->ArgName("compact")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
