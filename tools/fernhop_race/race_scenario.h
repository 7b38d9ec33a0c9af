// Scenario files of fernhop-race: what race to run, who runs it, what they
// press and when, and what to print. Reading checks every key and reports the
// first problem with the key's path and what was wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace fernhop::race_tool {

// One input frame sent at a tick (before the step that leaves that tick).
struct ScenarioFrame {
  std::int64_t tick = 0;
  bool jump_pressed = false;
  bool jump_held = false;
  bool jump_released = false;
  std::optional<std::int64_t> sequence;     // default: the runner's next number
  std::optional<std::int64_t> client_tick;  // default: the tick
  Dict metrics;                             // sent as "metrics" when not empty
};

enum class ScenarioAction { connect, disconnect, skin };

struct ScenarioEvent {
  std::int64_t tick = 0;
  ScenarioAction action = ScenarioAction::connect;
  Dict skin;
};

struct ScenarioRunner {
  std::int64_t account_id = 0;
  std::string name;
  std::string role = "player";
  Dict skin;
  bool autopilot = false;
  std::vector<ScenarioFrame> frames;  // by tick, stable for equal ticks
  std::int64_t join_tick = 0;
  std::vector<ScenarioEvent> events;  // by tick, stable for equal ticks
};

struct SnapshotRequest {
  std::int64_t account_id = 0;  // 0: a spectator's view
  std::vector<std::int64_t> ticks;
  std::int64_t every = 0;  // also every n-th tick when > 0
  bool full = false;
  bool wants(std::int64_t tick) const;
};

struct Scenario {
  std::int64_t seed = 1;
  std::string mode = "classic_race";
  Dict settings;
  std::int64_t ticks = 0;
  std::optional<std::int64_t> timer_tick;  // the race's time runs out here
  std::vector<ScenarioRunner> runners;
  std::vector<SnapshotRequest> snapshots;
  std::vector<std::int64_t> standings_ticks;
  std::int64_t standings_every = 0;
  bool print_final = true;
};

struct ScenarioProblem {
  std::string where;    // the key's path, e.g. runners[1].inputs[0].tick
  std::string message;  // what was wrong with it
  std::string text() const { return where.empty() ? message : where + ": " + message; }
};

struct ScenarioReadResult {
  bool ok = false;
  Scenario scenario;
  ScenarioProblem problem;
};

// Reads a parsed scenario document.
ScenarioReadResult read_scenario(const Value& document);
// Parses and reads scenario text (JSON).
ScenarioReadResult read_scenario_text(std::string_view text);

}  // namespace fernhop::race_tool
