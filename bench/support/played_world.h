// A real endless world some seconds into a run, every runner played by the
// autopilot: the course, items and runners the prediction and race view
// benchmarks measure against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_world.h"

namespace fernhop::bench {

inline FernhopWorld played_world(int ticks, std::int64_t runners = 1) {
  FernhopWorld world;
  Dict settings;
  settings.set("course_mode", "endless");
  world.configure(11, "classic_race", settings);
  for (std::int64_t id = 1; id <= runners; ++id)
    world.add_player(id, "Runner " + std::to_string(id), "player");
  std::vector<FernhopAutopilot> pilots;
  for (std::int64_t id = 1; id <= runners; ++id) pilots.emplace_back(id);
  for (int t = 0; t < ticks; ++t) {
    for (std::int64_t id = 1; id <= runners; ++id)
      world.apply_input(id, t + 1, t + 1, pilots[id - 1].decide(world.snapshot_for(id)));
    world.step();
  }
  return world;
}

}  // namespace fernhop::bench
