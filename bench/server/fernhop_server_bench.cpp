// Race server figures, on the lobby table the server runs each tick:
//   - one server tick with N racing lobbies of 8 runners, including building
//     every recipient's state packet and encoding it (and every event) to the
//     bytes that go on the wire; ticks/s is what one core sustains;
//   - the tick time's p50 and p99 over a minute of racing;
//   - bytes per second sent to each member.
// Each case runs with members that read the plain encoding (compact:0), the
// compact one (compact:1), or the compact one acknowledging every light
// packet before the next tick (compact:2, a round trip under 17 ms); sessions
// are the lobbies times 8 (7, 13 and 63 lobbies are 56, 104 and 504
// sessions).
//
// LiveServerTick (and compact:3 in TickTime) is a lobby as it races live:
// every member reads compact state and acknowledges, each with its own round
// trip (17 to 150 ms, so at any tick the members hold different light
// packets), a few of the acknowledgements are lost, and the runners react
// each at their own moment and now and then hop on their own, so each has
// taken other carrots.
//
// Real lobbies start their races at different moments, and each race sends
// its light and full state packets on its own ticks, so the packets of a
// busy server are spread over the ticks (spread:1: lobby n starts n ticks
// after the first). With spread:0 every countdown ends on the same tick; the
// server then begins each race on the tick whose full packets the fewest
// races share, so this case shows what that spreading leaves of the worst
// case for the tick time.
//
//   build/bench/fernhop_server_bench --benchmark_filter='ServerTick|TickTime'
//   build/bench/fernhop_server_bench --benchmark_filter=LiveServerTick

// Runners hop when a hazard comes near and have their hearts topped up, so
// every lobby keeps racing for the whole run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/main_loop.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "server/fernhop_server_lobbies.h"

namespace fernhop {
namespace {

constexpr int RUNNERS = 8;

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}
constexpr std::int64_t TICK_US = 16667;

struct RacingServer {
  LogCapture quiet;
  ManualClock clock;
  FernhopLobbyTable table{clock, "fernhop-bench", "us-east"};
  int lobbies = 0;
  std::int64_t sequence = 0;
  std::size_t bytes_to_first_member = 0;

  static PeerRef peer(int lobby, int runner) {
    return PeerRef{PeerTransport::enet, lobby * 100 + runner + 1};
  }
  static std::string lobby_id(int lobby) { return "bench-" + std::to_string(lobby); }

  bool acknowledging = false;
  // Live lobbies: members acknowledge after their own round trip and
  // runners play each in their own way.
  bool live = false;
  std::mt19937 rng{20261230};
  struct PendingAcknowledgement {
    std::int64_t due_tick;
    std::uint64_t packet_id;
  };
  std::vector<std::deque<PendingAcknowledgement>> in_flight;  // by lobby * RUNNERS + runner
  std::int64_t ticks_run = 0;
  // Figures of the light packets sent: how many baselines each lobby's
  // broadcast was taken against, and the largest one.
  std::int64_t light_broadcasts = 0;
  std::int64_t light_baselines = 0;
  std::size_t largest_light = 0;
  std::size_t state_bytes = 0;

  static std::int64_t round_trip_ticks(int lobby, int runner) {
    static constexpr std::int64_t TRIPS[RUNNERS] = {1, 2, 3, 4, 5, 6, 7, 9};
    return TRIPS[(runner + lobby) % RUNNERS];
  }

  // compact:3 is the live lobbies.
  RacingServer(int lobby_count, int compact, bool spread)
      : lobbies(lobby_count), acknowledging(compact == 2), live(compact == 3) {
    in_flight.resize(static_cast<std::size_t>(lobby_count * RUNNERS));
    AdmissionContext ctx;
    ctx.capacity = 1 << 20;
    ctx.reads_compact_state = compact != 0;
    for (int l = 0; l < lobbies; ++l) {
      if (spread && l > 0) tick();
      for (int r = 0; r < RUNNERS; ++r) {
        const std::int64_t account = l * 100 + r + 1;
        Dict claims{
            {"game_key", "fernhop"},
            {"protocol_version", "fernhop-v3"},
            {"lobby_id", lobby_id(l)},
            {"account_id", account},
            {"permissions", Array{"rabbit:play", "rabbit:host"}},
            {"context", Dict{{"role", r == 0 ? "host" : "player"},
                             {"host_account_id", l * 100 + 1},
                             {"room_code", "BENCH"},
                             {"settings", Dict{{"race_seconds", 600}, {"countdown_seconds", 3}}}}}};
        AdmissionDecision d = table.admit(peer(l, r), claims, ctx);
        table.admitted(peer(l, r), d);
        if (r > 0) table.on_reliable_event(peer(l, r), Dict{{"type", "rabbit_ready"}});
      }
      table.on_reliable_event(peer(l, 0), Dict{{"type", "rabbit_start"}});
    }
    for (int t = 0; t < 60 * 4; ++t) tick();  // through the countdown
  }

  void feed_inputs() {
    sequence += 1;
    for (int l = 0; l < lobbies; ++l) {
      FernhopLobby* lobby = table.find_lobby(lobby_id(l));
      if (!lobby || !lobby->world) continue;
      FernhopWorld& world = *lobby->world;
      for (int r = 0; r < RUNNERS; ++r) {
        FernhopRunner* runner = world.find_player(l * 100 + r + 1);
        if (!runner) continue;
        runner->hearts = runner->max_hearts;  // keep the field in the race
        wire::InputPacket in;
        in.sequence = sequence;
        in.tick = world.state().tick + 1;
        InputFrame f;
        if (runner->grounded) {
          // Live runners react each at their own distance and hop now and
          // then for a carrot.
          const double reaction = live ? 0.22 + 0.025 * r : 0.3;
          for (const WorldObstacle& o : world.state().obstacles) {
            const double x = FernhopWorld::terrain_screen_x(o, world.state().world_distance);
            if (o.kind == ItemKind::hazard && x > 250.0 &&
                x < 238.0 + reaction * world.state().speed) {
              f.jump_pressed = f.jump_held = true;
              break;
            }
          }
          if (live && !f.jump_pressed && std::uniform_int_distribution<int>(0, 89)(rng) == 0)
            f.jump_pressed = f.jump_held = true;
        } else {
          f.jump_held = runner->vy < 0.0 && runner->jump_hold_ticks < 10;
        }
        in.input = f.to_dict();
        table.on_input(peer(l, r), in.to_dict());
      }
    }
  }

  // One server tick: inputs in, the table's tick, every message encoded.
  std::size_t tick() {
    clock.advance_us(TICK_US);
    ++ticks_run;
    if (live) _acknowledge_what_arrived();
    table.tick();
    std::size_t bytes = 0;
    std::vector<std::pair<PeerRef, std::uint64_t>> acknowledgements;
    std::set<std::pair<std::string, std::uint64_t>> light_baselines_seen;  // lobby, baseline
    std::set<std::string> lobbies_sent_light;
    for (const OutgoingMessage& m : table.take_outbox()) {
      if (acknowledging && m.kind == OutgoingMessage::Kind::light_state)
        acknowledgements.emplace_back(m.to, compact_packet_id(m.frame));
      if (live && (m.kind == OutgoingMessage::Kind::light_state ||
                   m.kind == OutgoingMessage::Kind::full_state)) {
        const int lobby = static_cast<int>((m.to.peer_id - 1) / 100);
        const int runner = static_cast<int>((m.to.peer_id - 1) % 100);
        in_flight[static_cast<std::size_t>(lobby * RUNNERS + runner)].push_back(
            {ticks_run + round_trip_ticks(lobby, runner), compact_packet_id(m.frame)});
        if (m.kind == OutgoingMessage::Kind::light_state) {
          const std::string id = lobby_id(lobby);
          lobbies_sent_light.insert(id);
          light_baselines_seen.emplace(id, compact_baseline_id(m.frame));
          largest_light = std::max(largest_light, m.frame.size());
        }
        state_bytes += m.frame.size();
      }
      // State packets leave the table as their wire bytes.
      std::size_t size = m.frame.size();
      if (m.kind == OutgoingMessage::Kind::event)
        size = wire::encode_call(wire::RemoteCall::client_reliable_event, m.payload()).size();
      bytes += size;
      if (m.to == peer(0, 1)) bytes_to_first_member += size;
    }
    for (const auto& [to, id] : acknowledgements) table.on_state_acknowledged(to, id);
    light_broadcasts += static_cast<std::int64_t>(lobbies_sent_light.size());
    light_baselines += static_cast<std::int64_t>(light_baselines_seen.size());
    return bytes;
  }

  // Each member's input frame of this tick names the newest packet that has
  // reached it by now (one of fifty frames is lost on the way).
  void _acknowledge_what_arrived() {
    for (int l = 0; l < lobbies; ++l)
      for (int r = 0; r < RUNNERS; ++r) {
        std::deque<PendingAcknowledgement>& queue =
            in_flight[static_cast<std::size_t>(l * RUNNERS + r)];
        std::uint64_t newest = 0;
        while (!queue.empty() && queue.front().due_tick <= ticks_run) {
          newest = std::max(newest, queue.front().packet_id);
          queue.pop_front();
        }
        if (newest != 0 && std::uniform_int_distribution<int>(0, 49)(rng) != 0)
          table.on_state_acknowledged(peer(l, r), newest);
      }
  }

  // The packet id of a compact frame (after its two header bytes), and the
  // baseline id after it.
  static std::uint64_t compact_varint(const std::string& frame, std::size_t& at) {
    std::uint64_t id = 0;
    for (std::size_t shift = 0; at < frame.size() && shift < 64; shift += 7) {
      const auto b = static_cast<std::uint8_t>(frame[at++]);
      id |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    return id;
  }
  static std::uint64_t compact_packet_id(const std::string& frame) {
    std::size_t at = 2;
    return compact_varint(frame, at);
  }
  static std::uint64_t compact_baseline_id(const std::string& frame) {
    std::size_t at = 2;
    compact_varint(frame, at);
    return compact_varint(frame, at);
  }
};

void BM_ServerTick(benchmark::State& state) {
  RacingServer server(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                      state.range(2) != 0);
  std::size_t bytes = 0;
  std::int64_t ticks = 0;
  server.bytes_to_first_member = 0;
  for (auto _ : state) {
    server.feed_inputs();
    bytes += server.tick();
    ++ticks;
  }
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
  state.counters["lobbies"] = static_cast<double>(state.range(0));
  // Per racing lobby: CPU share of one core at 60 ticks/s.
  state.counters["cpu_pct_per_lobby_at_60Hz"] = benchmark::Counter(
      static_cast<double>(ticks) * 100.0 / 60.0 / static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_s_per_member"] =
      static_cast<double>(server.bytes_to_first_member) * 60.0 / static_cast<double>(ticks);
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(ticks);
  state.counters["sessions"] = static_cast<double>(state.range(0) * RUNNERS);
  // The whole server's share of one core at 60 ticks/s.
  state.counters["cpu_pct_at_60Hz"] =
      benchmark::Counter(static_cast<double>(ticks) * 100.0 / 60.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerTick)
    ->ArgNames({"lobbies", "compact", "spread"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({7, 1, 0})
    ->Args({13, 1, 0})
    ->Args({63, 0, 0})
    ->Args({63, 1, 0})
    ->Args({63, 0, 1})
    ->Args({63, 1, 1})
    ->Args({63, 2, 1})
    ->Unit(benchmark::kMicrosecond);

// Lobbies as they race live (see the top): the figures of ServerTick, and
// how many baselines a light packet's broadcast was taken against (every one
// costs its own compression of the shared section), the bandwidth per member
// and the largest light packet.
void BM_LiveServerTick(benchmark::State& state) {
  RacingServer server(static_cast<int>(state.range(0)), 3, true);
  // Long enough that every member's round trip has passed and the runners'
  // carrots have parted ways.
  for (int t = 0; t < 60 * 5; ++t) {
    server.feed_inputs();
    server.tick();
  }
  server.bytes_to_first_member = 0;
  server.light_broadcasts = server.light_baselines = 0;
  server.largest_light = 0;
  server.state_bytes = 0;
  std::int64_t ticks = 0;
  for (auto _ : state) {
    server.feed_inputs();
    server.tick();
    ++ticks;
  }
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
  state.counters["sessions"] = static_cast<double>(state.range(0) * RUNNERS);
  state.counters["cpu_pct_at_60Hz"] =
      benchmark::Counter(static_cast<double>(ticks) * 100.0 / 60.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // State packets only, the mean over all members (frame bytes).
  state.counters["state_kbit_s_per_member"] = static_cast<double>(server.state_bytes) * 60.0 * 8.0 /
                                              1000.0 /
                                              static_cast<double>(ticks * state.range(0) * RUNNERS);
  state.counters["baselines_per_light_broadcast"] =
      server.light_broadcasts > 0 ? static_cast<double>(server.light_baselines) /
                                        static_cast<double>(server.light_broadcasts)
                                  : 0.0;
  state.counters["max_light_B"] = static_cast<double>(server.largest_light);
}
BENCHMARK(BM_LiveServerTick)
    ->ArgNames({"lobbies"})
    ->Arg(13)
    ->Arg(63)
    ->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);

// Tick-time distribution over ten seconds of racing, in this thread's CPU
// time (a shared machine's preemptions would otherwise be the p99).
void BM_TickTimePercentiles(benchmark::State& state) {
  RacingServer server(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                      state.range(2) != 0);
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int t = 0; t < 60 * 10; ++t) {
      const double start = thread_cpu_us();
      server.feed_inputs();
      benchmark::DoNotOptimize(server.tick());
      micros.push_back(thread_cpu_us() - start);
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["lobbies"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TickTimePercentiles)
    ->ArgNames({"lobbies", "compact", "spread"})
    ->Args({7, 1, 0})
    ->Args({13, 1, 0})
    ->Args({63, 1, 0})
    ->Args({7, 1, 1})
    ->Args({13, 1, 1})
    ->Args({63, 1, 1})
    ->Args({63, 2, 1})
    ->Args({63, 3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
