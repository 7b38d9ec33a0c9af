// Runs a scenario on a real race world and writes what it asks to print as
// JSON lines, one compact JSON object per line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "race_scenario.h"
#include "sim/fernhop_world.h"

namespace fernhop::race_tool {

struct RaceRunStats {
  std::int64_t ticks = 0;
  bool race_finished = false;
  std::int64_t inputs_sent = 0;
  std::int64_t inputs_rejected = 0;
};

// One scenario's race, a tick at a time. Tick 0 is the world as configured,
// with the runners due at the start joined; each advance() applies the
// inputs of the tick, steps the world once (or ends the race when its timer
// runs out) and then makes the joins and connection changes due before the
// next tick, as the race server does between ticks.
class ScenarioRace {
 public:
  // `emit` receives each output line without its newline; empty prints
  // nothing. The scenario must outlive the race.
  ScenarioRace(const Scenario& scenario, std::function<void(const std::string&)> emit);
  ~ScenarioRace();
  ScenarioRace(const ScenarioRace&) = delete;
  ScenarioRace& operator=(const ScenarioRace&) = delete;

  // False (and nothing done) once the scenario's ticks are run or the race
  // has finished.
  bool advance();
  // Ticks advanced so far.
  std::int64_t ticks_run() const { return _next_tick; }
  const FernhopWorld& world() const { return _world; }
  // Prints the closing standings and result when the scenario asks for them.
  RaceRunStats finish();

 private:
  struct RunnerState;

  void _join_and_events(std::int64_t t);
  void _print_tick(std::int64_t tick);
  void _send(RunnerState& runner, const InputFrame& input, std::int64_t sequence,
             std::int64_t client_tick);
  void _line(Dict record) const;

  const Scenario& _scenario;
  std::function<void(const std::string&)> _emit;
  FernhopWorld _world;
  std::vector<RunnerState> _runners;
  RaceRunStats _stats;
  std::int64_t _next_tick = 0;
};

// Runs the whole scenario.
RaceRunStats run_scenario(const Scenario& scenario,
                          const std::function<void(const std::string&)>& emit);

// The world's state hash after every tick of the scenario: element t is the
// state after tick t (element 0 before the first step).
std::vector<std::uint64_t> scenario_state_hashes(const Scenario& scenario);

}  // namespace fernhop::race_tool
