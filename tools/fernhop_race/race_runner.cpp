#include "race_runner.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "sim/fernhop_autopilot.h"

namespace fernhop::race_tool {

struct ScenarioRace::RunnerState {
  const ScenarioRunner* entry = nullptr;
  std::unique_ptr<FernhopAutopilot> pilot;
  std::size_t next_frame = 0;
  std::size_t next_event = 0;
  std::int64_t next_sequence = 0;
  bool joined = false;
};

ScenarioRace::ScenarioRace(const Scenario& scenario, std::function<void(const std::string&)> emit)
    : _scenario(scenario), _emit(std::move(emit)) {
  _world.configure(scenario.seed, scenario.mode, scenario.settings);
  _runners.reserve(scenario.runners.size());
  for (const ScenarioRunner& entry : scenario.runners) {
    RunnerState state;
    state.entry = &entry;
    if (entry.autopilot) state.pilot = std::make_unique<FernhopAutopilot>(entry.account_id);
    _runners.push_back(std::move(state));
  }
  _join_and_events(0);
  _print_tick(0);
}

ScenarioRace::~ScenarioRace() = default;

void ScenarioRace::_line(Dict record) const {
  if (_emit) _emit(to_json(Value(std::move(record))));
}

// Joins and connection changes happen between ticks, as they do on the race
// server: add the runner, then mark it connected.
void ScenarioRace::_join_and_events(std::int64_t t) {
  for (RunnerState& r : _runners) {
    const ScenarioRunner& entry = *r.entry;
    if (!r.joined && entry.join_tick == t) {
      _world.add_player(entry.account_id, entry.name, entry.role, entry.skin);
      _world.set_connected(entry.account_id, true);
      r.joined = true;
    }
    while (r.next_event < entry.events.size() && entry.events[r.next_event].tick == t) {
      const ScenarioEvent& e = entry.events[r.next_event++];
      switch (e.action) {
        case ScenarioAction::disconnect: _world.set_connected(entry.account_id, false); break;
        case ScenarioAction::connect:
          _world.add_player(entry.account_id, entry.name, entry.role, entry.skin);
          _world.set_connected(entry.account_id, true);
          break;
        case ScenarioAction::skin: _world.set_player_skin(entry.account_id, e.skin); break;
      }
    }
  }
}

void ScenarioRace::_print_tick(std::int64_t tick) {
  if (!_emit) return;
  for (const SnapshotRequest& req : _scenario.snapshots) {
    if (!req.wants(tick)) continue;
    _line(Dict{{"type", "snapshot"},
               {"tick", _world.state().tick},
               {"account_id", req.account_id},
               {"full", req.full},
               {"snapshot", _world.snapshot_for(req.account_id, req.full)}});
  }
  const bool standings =
      (_scenario.standings_every > 0 && tick % _scenario.standings_every == 0) ||
      std::binary_search(_scenario.standings_ticks.begin(), _scenario.standings_ticks.end(), tick);
  if (standings)
    _line(Dict{
        {"type", "standings"}, {"tick", _world.state().tick}, {"standings", _world.standings()}});
}

void ScenarioRace::_send(RunnerState& r, const InputFrame& input, std::int64_t sequence,
                         std::int64_t client_tick) {
  ++_stats.inputs_sent;
  r.next_sequence = sequence + 1;
  if (_world.apply_input(r.entry->account_id, sequence, client_tick, input)) return;
  ++_stats.inputs_rejected;
  _line(Dict{{"type", "input_rejected"},
             {"tick", _world.state().tick},
             {"account_id", r.entry->account_id},
             {"sequence", sequence}});
}

bool ScenarioRace::advance() {
  const std::int64_t t = _next_tick;
  if (t >= _scenario.ticks || _world.state().race_finished) return false;

  for (RunnerState& r : _runners) {
    const ScenarioRunner& entry = *r.entry;
    while (r.next_frame < entry.frames.size() && entry.frames[r.next_frame].tick == t) {
      const ScenarioFrame& f = entry.frames[r.next_frame++];
      // Metrics are read the way the world reads a client's frame.
      InputFrame input;
      if (!f.metrics.empty()) input = InputFrame::from_dict(Dict{{"metrics", f.metrics}});
      input.jump_pressed = f.jump_pressed;
      input.jump_held = f.jump_held;
      input.jump_released = f.jump_released;
      _send(r, input, f.sequence.value_or(r.next_sequence), f.client_tick.value_or(t));
    }
    // The autopilot sees what a client would: its own light snapshot.
    if (r.pilot && r.joined) {
      const FernhopRunner* runner = _world.find_player(entry.account_id);
      if (runner && runner->connected && runner->alive && !runner->finished)
        _send(r, r.pilot->decide(_world.snapshot_for(entry.account_id, false)), r.next_sequence, t);
    }
  }

  if (_scenario.timer_tick && *_scenario.timer_tick == t) {
    // The race's time ran out: the world ends it instead of stepping.
    _world.finish_due_to_timer();
  } else {
    _world.step();
    _print_tick(_world.state().tick);
  }
  _next_tick = t + 1;
  _join_and_events(_next_tick);
  return true;
}

RaceRunStats ScenarioRace::finish() {
  _stats.ticks = _world.state().tick;
  _stats.race_finished = _world.state().race_finished;
  if (_scenario.print_final) {
    _line(Dict{
        {"type", "standings"}, {"tick", _world.state().tick}, {"standings", _world.standings()}});
    _line(Dict{{"type", "result"},
               {"tick", _world.state().tick},
               {"race_finished", _world.state().race_finished},
               {"world_distance", std::round(_world.state().world_distance * 100.0) / 100.0},
               {"inputs_sent", _stats.inputs_sent},
               {"inputs_rejected", _stats.inputs_rejected},
               {"result_players", _world.result_players()}});
  }
  return _stats;
}

RaceRunStats run_scenario(const Scenario& scenario,
                          const std::function<void(const std::string&)>& emit) {
  ScenarioRace race(scenario, emit);
  while (race.advance()) {
  }
  return race.finish();
}

std::vector<std::uint64_t> scenario_state_hashes(const Scenario& scenario) {
  ScenarioRace race(scenario, {});
  std::vector<std::uint64_t> hashes{race.world().state_hash()};
  while (race.advance()) hashes.push_back(race.world().state_hash());
  return hashes;
}

}  // namespace fernhop::race_tool
