// Player motion and terrain: jump input, buffer, coyote time, gravity,
// landing on ground, platforms and hills, gaps, and moving terrain.
//
// Everything here except _animate_obstacles is static and reads only what it
// is given, so the client's prediction moves its runner copy exactly as the
// world does.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_math.h"

namespace fernhop {

namespace {

constexpr double FEET_CENTRE_X = FernhopWorld::RABBIT_X + FernhopWorld::RABBIT_WIDTH / 2.0;  // 214
constexpr double GAP_INSET = 6.0;
constexpr double SURFACE_INSET = 9.0;

// How far a rolling item has come toward the runners: at most `limit` back,
// never forward. Written as max then min so a limit below zero (only ever
// seen in a received item) rests the item instead of breaking clamp's order.
double roll_travel(double travel, double limit) { return std::min(std::max(travel, -limit), 0.0); }

// The world's own obstacles are placed for the tick already (and so are
// terrain_at_tick's copies): the motion reads them as they stand.
struct PlacedTerrain {
  const std::vector<WorldObstacle>& list;
  const std::vector<WorldObstacle>& items() const { return list; }
  double screen_x(const WorldObstacle& item, double scroll) const {
    return FernhopWorld::terrain_screen_x(item, scroll);
  }
  double top(const WorldObstacle& item) const { return item.y; }
  double previous_top(const WorldObstacle& item) const { return item.previous_y; }
};

// The gap whose inner edges hold the feet's centre, if any.
template <typename Terrain>
const WorldObstacle* gap_under_feet(const Terrain& terrain, double scroll_distance) {
  for (const WorldObstacle& item : terrain.items()) {
    if (item.kind != ItemKind::gap) continue;
    const double x = terrain.screen_x(item, scroll_distance);
    if (x + GAP_INSET < FEET_CENTRE_X && FEET_CENTRE_X < x + item.w - GAP_INSET) return &item;
  }
  return nullptr;
}

}  // namespace

void FernhopWorld::apply_player_input(FernhopRunner& runner, const InputFrame& input) {
  if (input.jump_pressed) runner.jump_buffer_ticks = JUMP_BUFFER_TICKS;
  runner.jump_held = input.jump_held;
  if (input.jump_released) {
    runner.jump_held = false;
    // The jump cut; a boost is never cut.
    if (runner.boost_ticks <= 0 && runner.vy < JUMP_CUT_VELOCITY) runner.vy = JUMP_CUT_VELOCITY;
  }
}

void FernhopWorld::apply_player_input(FernhopRunner& runner, const Dict& input) {
  apply_player_input(runner, InputFrame::from_dict(input));
}

bool FernhopWorld::_consume_buffered_jump(FernhopRunner& runner) {
  if (runner.jump_buffer_ticks <= 0) return false;
  if (!runner.grounded && runner.coyote_ticks <= 0) return false;
  double bonus = runner.bonuses.jump;
  if (!(bonus >= 0.0)) bonus = 0.0;  // also catches NaN
  if (bonus > 0.08) bonus = 0.08;
  const double multiplier = std::sqrt(1.0 + bonus);
  runner.vy = (runner.jump_held ? JUMP_LAUNCH_VELOCITY : TAP_LAUNCH_VELOCITY) * multiplier;
  runner.grounded = false;
  runner.jump_hold_ticks = 0;
  runner.jump_buffer_ticks = 0;
  runner.coyote_ticks = 0;
  runner.jump_serial += 1;
  return true;
}

template <typename Terrain>
void FernhopWorld::_advance_motion(FernhopRunner& runner, double current_difficulty,
                                   const Terrain& terrain, double scroll_distance) {
  // Coyote time on a surface, a buffered jump, and where the feet start.
  if (runner.grounded) runner.coyote_ticks = COYOTE_TICKS;
  _consume_buffered_jump(runner);
  const double previous_bottom = runner.y + RABBIT_HEIGHT;
  const bool was_grounded = runner.grounded;
  // Gravity: gliding in a boost, light while a held jump rises, else normal.
  const bool holding =
      runner.jump_held && runner.vy < 0.0 && runner.jump_hold_ticks < JUMP_HOLD_TICKS;
  if (holding) runner.jump_hold_ticks += 1;
  double gravity;
  if (runner.boost_ticks > BOOST_TICKS - BOOST_GLIDE_TICKS)
    gravity = GLIDE_GRAVITY;
  else if (holding)
    gravity = HOLD_GRAVITY;
  else
    gravity = NORMAL_GRAVITY + NORMAL_GRAVITY_PER_DIFFICULTY * current_difficulty;
  if (runner.boost_ticks > 0) runner.boost_ticks -= 1;
  // Speed first, then position.
  runner.vy = std::min(FALL_SPEED_LIMIT, runner.vy + gravity / 60.0);
  runner.y += runner.vy / 60.0;
  runner.grounded = false;
  // Altitude ceiling.
  if (runner.y < CEILING_Y) {
    runner.y = CEILING_Y;
    runner.vy = std::max(0.0, runner.vy);
    runner.boost_ticks = 0;
  }
  // Highest altitude reached.
  runner.max_altitude = std::max(runner.max_altitude, GROUND_Y - runner.y - RABBIT_HEIGHT);
  // Landing.
  _resolve_surface(runner, previous_bottom, was_grounded, terrain, scroll_distance);
  // A press buffered in the air launches on the landing tick.
  if (runner.grounded) {
    runner.coyote_ticks = COYOTE_TICKS;
    _consume_buffered_jump(runner);
  } else if (runner.coyote_ticks > 0) {
    runner.coyote_ticks -= 1;
  }
  // The buffer runs down.
  if (runner.jump_buffer_ticks > 0) runner.jump_buffer_ticks -= 1;
}

template <typename Terrain>
void FernhopWorld::_resolve_surface(FernhopRunner& runner, double previous_bottom,
                                    bool was_grounded, const Terrain& terrain,
                                    double scroll_distance) {
  const double next_bottom = runner.y + RABBIT_HEIGHT;
  double surface_y = GROUND_Y;
  // The gap under the feet, if any, named while the runner is at ground
  // level.
  const WorldObstacle* gap_under = gap_under_feet(terrain, scroll_distance);
  const bool over_gap = gap_under != nullptr;
  if (over_gap && previous_bottom >= 608.0)
    runner.fall_gap_id = gap_under->id.empty() ? std::string("gap") : gap_under->id;
  // Clearly above the ground: no gap is being fallen into.
  if (previous_bottom <= 602.0) runner.fall_gap_id.clear();
  // The ground holds unless a gap is under the feet or the runner has
  // already dropped into one.
  const bool in_fallen_gap = !runner.fall_gap_id.empty() && previous_bottom > 616.0;
  bool surface_found = !over_gap && !in_fallen_gap;
  bool following = false;
  // The highest surface wins; a later one replaces an earlier one only when
  // strictly higher.
  for (const WorldObstacle& item : terrain.items()) {
    if (item.kind != ItemKind::platform && item.kind != ItemKind::hill) continue;
    const double x = terrain.screen_x(item, scroll_distance);
    const double w = item.w;
    if (RABBIT_X + RABBIT_WIDTH - SURFACE_INSET <= x || RABBIT_X + SURFACE_INSET >= x + w) continue;
    if (item.kind == ItemKind::platform) {
      const double top = terrain.top(item);
      const double previous_top = terrain.previous_top(item);
      const bool riding = was_grounded && std::fabs(previous_bottom - previous_top) <= 6.0;
      if ((riding || (previous_bottom <= previous_top + 6.0 && next_bottom >= top - 3.0)) &&
          runner.vy >= 0.0 && (!surface_found || top < surface_y)) {
        surface_y = top;
        surface_found = true;
        following = riding;
      }
    } else {
      if (FEET_CENTRE_X < x || FEET_CENTRE_X > x + w) continue;
      const double progress = std::clamp((FEET_CENTRE_X - x) / std::max(1.0, w), 0.0, 1.0);
      const double hill_y = GROUND_Y - sim_math::sin(progress * std::numbers::pi) * item.h;
      const bool slope = was_grounded && std::fabs(previous_bottom - hill_y) <= 30.0;
      const bool landing = previous_bottom <= hill_y + 10.0 && next_bottom >= hill_y - 2.0;
      if ((slope || landing) && (!surface_found || hill_y < surface_y)) {
        surface_y = hill_y;
        surface_found = true;
        following = slope;
      }
    }
  }
  // Land.
  if (surface_found && (next_bottom >= surface_y - 3.0 || following) && runner.vy >= 0.0) {
    runner.y = surface_y - RABBIT_HEIGHT;
    runner.vy = 0.0;
    runner.grounded = true;
    runner.jump_hold_ticks = 0;
    runner.fall_gap_id.clear();
    runner.support_y = surface_y;
    runner.fall_start_y = surface_y;
    runner.boost_ticks = 0;
  }
}

void FernhopWorld::advance_player_motion(FernhopRunner& runner, double current_difficulty,
                                         const std::vector<WorldObstacle>& terrain,
                                         double scroll_distance) {
  _advance_motion(runner, current_difficulty, PlacedTerrain{terrain}, scroll_distance);
}

void FernhopWorld::advance_player_motion(FernhopRunner& runner, double current_difficulty,
                                         const TerrainAtTick& terrain, double scroll_distance) {
  _advance_motion(runner, current_difficulty, terrain, scroll_distance);
}

void FernhopWorld::resolve_player_surface(FernhopRunner& runner, double previous_bottom,
                                          bool was_grounded,
                                          const std::vector<WorldObstacle>& terrain,
                                          double scroll_distance) {
  _resolve_surface(runner, previous_bottom, was_grounded, PlacedTerrain{terrain}, scroll_distance);
}

void FernhopWorld::resolve_player_surface(FernhopRunner& runner, double previous_bottom,
                                          bool was_grounded, const TerrainAtTick& terrain,
                                          double scroll_distance) {
  _resolve_surface(runner, previous_bottom, was_grounded, terrain, scroll_distance);
}

double FernhopWorld::terrain_screen_x(const WorldObstacle& item, double scroll_distance) {
  if (!item.has_world_x) return item.x;
  return RABBIT_X + item.world_x - scroll_distance;
}

bool FernhopWorld::ground_blocked_by_gap(const std::vector<WorldObstacle>& terrain,
                                         double scroll_distance) {
  return gap_under_feet(PlacedTerrain{terrain}, scroll_distance) != nullptr;
}

bool FernhopWorld::ground_blocked_by_gap(const TerrainAtTick& terrain, double scroll_distance) {
  return gap_under_feet(terrain, scroll_distance) != nullptr;
}

// Placed as terrain_at_tick places its copies: world x for the tick (so the
// screen x always follows the scroll), top now and one tick earlier.
double TerrainAtTick::screen_x(const WorldObstacle& item, double scroll_distance) const {
  return FernhopWorld::RABBIT_X + FernhopWorld::terrain_world_x(item, _at_tick) - scroll_distance;
}

double TerrainAtTick::top(const WorldObstacle& item) const {
  return FernhopWorld::terrain_y(item, _at_tick, _difficulty);
}

double TerrainAtTick::previous_top(const WorldObstacle& item) const {
  return FernhopWorld::terrain_y(item, _at_tick - 1, _difficulty);
}

double FernhopWorld::terrain_y(const WorldObstacle& item, std::int64_t at_tick,
                               double current_difficulty) {
  const double base = item.base_y;
  const bool animated = item.moving || item.bounce || item.fly || item.wave;
  if (!animated || (item.straight && !item.moving && !item.bounce)) return base;
  const double elapsed =
      item.has_motion_origin_tick ? static_cast<double>(at_tick - item.motion_origin_tick) : 0.0;
  const double phase = item.motion_phase + elapsed * item.motion_rate;
  if (item.moving) return base + sim_math::sin(1.25 * phase) * (28.0 + 3.0 * current_difficulty);
  if (item.bounce) {
    const double amplitude =
        item.has_motion_amplitude ? item.motion_amplitude : 28.0 + 8.0 * current_difficulty;
    return base - std::fabs(sim_math::sin(1.45 * phase)) * amplitude;
  }
  // fly or wave
  const double amplitude =
      item.has_motion_amplitude ? item.motion_amplitude : (item.wave ? 18.0 : 9.0);
  return base + sim_math::sin(phase) * amplitude;
}

double FernhopWorld::terrain_world_x(const WorldObstacle& item, std::int64_t at_tick) {
  const double base = item.motion_base_x;
  if (item.rolling) {
    const std::int64_t start = item.has_motion_start_tick ? item.motion_start_tick : at_tick;
    const double seconds = static_cast<double>(std::max<std::int64_t>(0, at_tick - start)) / 60.0;
    return base + roll_travel(seconds * item.motion_x_speed, item.motion_travel_limit);
  }
  if (item.motion_x_amplitude == 0.0) return base;
  return base + sim_math::sin(item.motion_phase +
                              0.035 * static_cast<double>(at_tick - item.motion_origin_tick)) *
                    item.motion_x_amplitude;
}

double FernhopWorld::terrain_world_x(const WorldCarrot& item, std::int64_t at_tick) {
  if (!item.rolling) return item.world_x;
  const double seconds =
      static_cast<double>(std::max<std::int64_t>(0, at_tick - item.motion_start_tick)) / 60.0;
  return item.motion_base_x + roll_travel(seconds * item.motion_x_speed, item.motion_travel_limit);
}

WorldRect FernhopWorld::obstacle_rect_at(const WorldObstacle& item, std::int64_t at_tick,
                                         double current_difficulty) {
  return {terrain_world_x(item, at_tick), terrain_y(item, at_tick, current_difficulty), item.w,
          item.h};
}

std::vector<WorldObstacle> FernhopWorld::terrain_at_tick(const std::vector<WorldObstacle>& terrain,
                                                         std::int64_t at_tick,
                                                         double current_difficulty) {
  std::vector<WorldObstacle> placed = terrain;
  for (WorldObstacle& item : placed) {
    item.world_x = terrain_world_x(item, at_tick);
    item.has_world_x = true;
    item.previous_y = terrain_y(item, at_tick - 1, current_difficulty);
    item.y = terrain_y(item, at_tick, current_difficulty);
  }
  return placed;
}

void FernhopWorld::_animate_obstacles() {
  for (WorldObstacle& item : obstacles) {
    item.world_x = terrain_world_x(item, tick);
    item.previous_y = terrain_y(item, tick - 1, difficulty);
    item.y = terrain_y(item, tick, difficulty);
  }
  for (WorldCarrot& carrot : carrots)
    if (carrot.rolling) carrot.world_x = terrain_world_x(carrot, tick);
}

}  // namespace fernhop
