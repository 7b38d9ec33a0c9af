// Desync checks: the world's state hash per tick as a log, and the first tick
// and field where two runs part. A run is a scenario (raced here, so the
// differing field can be named) or a hash log printed by --hashes (only the
// tick can be named then).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "race_scenario.h"
#include "sim/fernhop_world.h"

namespace fernhop::race_tool {

// One line per tick, "TICK HASH" with the hash as 16 hex digits, ticks from 0.
std::string hash_log(const std::vector<std::uint64_t>& hashes);

struct CompareInput {
  bool is_scenario = false;
  Scenario scenario;
  std::vector<std::uint64_t> hashes;  // a hash log's
};

// A scenario (text starting with "{") or a hash log; false with the problem
// otherwise.
bool read_compare_input(std::string_view text, CompareInput& out, std::string& problem);

struct CompareResult {
  bool agree = false;
  std::int64_t ticks_a = 0;  // ticks each run has, tick 0 included
  std::int64_t ticks_b = 0;
  // The first tick whose state differs (or the first tick only one run has).
  std::int64_t part_tick = -1;
  std::uint64_t hash_a = 0;  // at part_tick, or the last tick when they agree
  std::uint64_t hash_b = 0;
  // When both runs are scenarios: the first differing field at part_tick.
  std::optional<StateDifference> difference;
};

CompareResult compare_runs(const CompareInput& a, const CompareInput& b);
// What --compare prints.
std::string compare_report(const CompareResult& result, std::string_view name_a,
                           std::string_view name_b);

}  // namespace fernhop::race_tool
