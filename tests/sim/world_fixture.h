// Small builders shared by the race world tests: worlds with a cleared course
// so a test can place exactly the obstacle or pickup it is about, and input
// frames by name.
#pragma once

#include <string>
#include <vector>

#include "sim/fernhop_world.h"

namespace fernhop::world_test {

inline Dict trail_settings(std::string map = "meadow", std::string difficulty = "standard") {
  Dict s;
  s.set("course_mode", "trail");
  s.set("map_id", map);
  s.set("difficulty_id", difficulty);
  return s;
}

inline InputFrame press_hold() { return {true, true, false, false, {}}; }
inline InputFrame hold() { return {false, true, false, false, {}}; }
inline InputFrame release() { return {false, false, true, false, {}}; }
inline InputFrame tap() { return {true, false, true, false, {}}; }
inline InputFrame idle() { return {}; }

// A configured world whose generated content is gone: nothing on the course
// but what the test places. Course building keeps going ahead of the view, so
// tests stay within the first few hundred ticks.
inline void clear_course(FernhopWorld& world) {
  world.setup_state().obstacles.clear();
  world.setup_state().carrots.clear();
  world.setup_state().life_items.clear();
  world.setup_state().sky_routes.clear();
}

// A hazard standing on the ground whose left edge is at the given screen x
// now (world x follows the world's current scroll).
inline WorldObstacle hazard_at_screen(const FernhopWorld& world, std::string id, double screen_x,
                                      double w = 50.0, double h = 38.0, double top = -1.0) {
  WorldObstacle o;
  o.id = std::move(id);
  o.type = "rock";
  o.kind = ItemKind::hazard;
  o.world_x = world.state().world_distance + screen_x - FernhopWorld::RABBIT_X;
  o.motion_base_x = o.world_x;
  o.w = w;
  o.h = h;
  o.render_w = w;
  o.render_h = h;
  o.y = top >= 0.0 ? top : FernhopWorld::GROUND_Y - h;
  o.base_y = o.y;
  o.previous_y = o.y;
  return o;
}

// Terrain item for the static motion functions, placed by world x.
inline WorldObstacle terrain_item(ItemKind kind, std::string id, double world_x, double w,
                                  double top, double h) {
  WorldObstacle o;
  o.id = std::move(id);
  o.kind = kind;
  o.type =
      kind == ItemKind::gap ? "gap" : (kind == ItemKind::hill ? "hill-gradient" : "jump-platform");
  o.world_x = world_x;
  o.motion_base_x = world_x;
  o.w = w;
  o.h = h;
  o.y = top;
  o.base_y = top;
  o.previous_y = top;
  return o;
}

// Steps a standalone runner over fixed terrain with the scroll distance
// advancing by `scroll_per_tick` each tick, the way the world and the
// prediction call the motion functions.
struct MotionRig {
  FernhopRunner runner;
  std::vector<WorldObstacle> terrain;
  double scroll = 0.0;
  double scroll_per_tick = 5.0;

  void step(const InputFrame& input) {
    FernhopWorld::apply_player_input(runner, input);
    step();
  }
  void step() {
    scroll += scroll_per_tick;
    FernhopWorld::advance_player_motion(runner, 0.0, terrain, scroll);
  }
};

}  // namespace fernhop::world_test
