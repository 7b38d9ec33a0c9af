// Runs a scenario on a real race world and writes what it asks to print as
// JSON lines, one compact JSON object per line.
#pragma once

#include <functional>
#include <string>

#include "race_scenario.h"

namespace fernhop::race_tool {

struct RaceRunStats {
  std::int64_t ticks = 0;
  bool race_finished = false;
  std::int64_t inputs_sent = 0;
  std::int64_t inputs_rejected = 0;
};

// `emit` receives each output line without its newline.
RaceRunStats run_scenario(const Scenario& scenario,
                          const std::function<void(const std::string&)>& emit);

}  // namespace fernhop::race_tool
