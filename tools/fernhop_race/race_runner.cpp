#include "race_runner.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_world.h"

namespace fernhop::race_tool {
namespace {

struct RunnerState {
  const ScenarioRunner* entry = nullptr;
  std::unique_ptr<FernhopAutopilot> pilot;
  std::size_t next_frame = 0;
  std::size_t next_event = 0;
  std::int64_t next_sequence = 0;
  bool joined = false;
};

void line(const std::function<void(const std::string&)>& emit, Dict record) {
  emit(to_json(Value(std::move(record))));
}

}  // namespace

RaceRunStats run_scenario(const Scenario& scenario,
                          const std::function<void(const std::string&)>& emit) {
  FernhopWorld world;
  world.configure(scenario.seed, scenario.mode, scenario.settings);
  std::vector<RunnerState> runners;
  runners.reserve(scenario.runners.size());
  for (const ScenarioRunner& entry : scenario.runners) {
    RunnerState state;
    state.entry = &entry;
    if (entry.autopilot) state.pilot = std::make_unique<FernhopAutopilot>(entry.account_id);
    runners.push_back(std::move(state));
  }
  RaceRunStats stats;

  auto print_tick = [&](std::int64_t tick) {
    for (const SnapshotRequest& req : scenario.snapshots) {
      if (!req.wants(tick)) continue;
      line(emit, Dict{{"type", "snapshot"},
                      {"tick", world.tick},
                      {"account_id", req.account_id},
                      {"full", req.full},
                      {"snapshot", world.snapshot_for(req.account_id, req.full)}});
    }
    const bool standings =
        (scenario.standings_every > 0 && tick % scenario.standings_every == 0) ||
        std::binary_search(scenario.standings_ticks.begin(), scenario.standings_ticks.end(), tick);
    if (standings)
      line(emit,
           Dict{{"type", "standings"}, {"tick", world.tick}, {"standings", world.standings()}});
  };

  auto send = [&](RunnerState& r, const InputFrame& input, std::int64_t sequence,
                  std::int64_t client_tick) {
    ++stats.inputs_sent;
    r.next_sequence = sequence + 1;
    if (world.apply_input(r.entry->account_id, sequence, client_tick, input)) return;
    ++stats.inputs_rejected;
    line(emit, Dict{{"type", "input_rejected"},
                    {"tick", world.tick},
                    {"account_id", r.entry->account_id},
                    {"sequence", sequence}});
  };

  for (std::int64_t t = 0;; ++t) {
    // Joins and connection changes happen between ticks, as they do on the
    // race server: add the runner, then mark it connected.
    for (RunnerState& r : runners) {
      const ScenarioRunner& entry = *r.entry;
      if (!r.joined && entry.join_tick == t) {
        world.add_player(entry.account_id, entry.name, entry.role, entry.skin);
        world.set_connected(entry.account_id, true);
        r.joined = true;
      }
      while (r.next_event < entry.events.size() && entry.events[r.next_event].tick == t) {
        const ScenarioEvent& e = entry.events[r.next_event++];
        switch (e.action) {
          case ScenarioAction::disconnect: world.set_connected(entry.account_id, false); break;
          case ScenarioAction::connect:
            world.add_player(entry.account_id, entry.name, entry.role, entry.skin);
            world.set_connected(entry.account_id, true);
            break;
          case ScenarioAction::skin: world.set_player_skin(entry.account_id, e.skin); break;
        }
      }
    }
    if (t == 0) print_tick(0);
    if (t >= scenario.ticks || world.race_finished) break;

    for (RunnerState& r : runners) {
      const ScenarioRunner& entry = *r.entry;
      while (r.next_frame < entry.frames.size() && entry.frames[r.next_frame].tick == t) {
        const ScenarioFrame& f = entry.frames[r.next_frame++];
        // Metrics are read the way the world reads a client's frame.
        InputFrame input;
        if (!f.metrics.empty()) input = InputFrame::from_dict(Dict{{"metrics", f.metrics}});
        input.jump_pressed = f.jump_pressed;
        input.jump_held = f.jump_held;
        input.jump_released = f.jump_released;
        send(r, input, f.sequence.value_or(r.next_sequence), f.client_tick.value_or(t));
      }
      // The autopilot sees what a client would: its own light snapshot.
      if (r.pilot && r.joined) {
        const FernhopRunner* runner = world.find_player(entry.account_id);
        if (runner && runner->connected && runner->alive && !runner->finished)
          send(r, r.pilot->decide(world.snapshot_for(entry.account_id, false)), r.next_sequence, t);
      }
    }

    if (scenario.timer_tick && *scenario.timer_tick == t) {
      // The race's time ran out: the world ends it instead of stepping.
      world.finish_due_to_timer();
      continue;
    }
    world.step();
    print_tick(world.tick);
  }

  stats.ticks = world.tick;
  stats.race_finished = world.race_finished;
  if (scenario.print_final) {
    line(emit, Dict{{"type", "standings"}, {"tick", world.tick}, {"standings", world.standings()}});
    line(emit, Dict{{"type", "result"},
                    {"tick", world.tick},
                    {"race_finished", world.race_finished},
                    {"world_distance", std::round(world.world_distance * 100.0) / 100.0},
                    {"inputs_sent", stats.inputs_sent},
                    {"inputs_rejected", stats.inputs_rejected},
                    {"result_players", world.result_players()}});
  }
  return stats;
}

}  // namespace fernhop::race_tool
