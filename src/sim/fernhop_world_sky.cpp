// Sky routes and boosts (endless only): staircases of wide platforms rising
// from a runner's height, their carrots and winged boost pickups, and the
// boost launch that opens a route where the runner will come down.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_math.h"

namespace fernhop {

namespace {

constexpr double ROUTE_MAX_ALTITUDE = FernhopWorld::MAX_ALTITUDE - 160.0;     // 47840
constexpr double PLATFORM_MAX_ALTITUDE = FernhopWorld::MAX_ALTITUDE - 140.0;  // 47860
constexpr double LANDING_MAX_ALTITUDE = FernhopWorld::MAX_ALTITUDE - 180.0;   // 47820
constexpr double BOOST_MAX_ALTITUDE = FernhopWorld::MAX_ALTITUDE - 1500.0;    // 46500

constexpr std::int64_t WANTED_LIFETIME = 420;
constexpr std::int64_t ENTRY_COOLDOWN_TICKS = 210;
constexpr double ENTRY_MIN_DISTANCE = 2200.0;
constexpr double ENTRY_AHEAD = 1150.0;
constexpr double BUILD_AHEAD = 2600.0;
// A platform this close (vertically) to a runner's feet, within the window
// ahead, keeps its route alive.
constexpr double NEAR_HEIGHT = 330.0;
constexpr double NEAR_BEHIND = 100.0;
constexpr double NEAR_AHEAD = 1500.0;
// A runner more than this far below its last support has fallen away from it.
constexpr double FALLEN_AWAY = 400.0;

constexpr double PLATFORM_HEIGHT = 24.0;
constexpr double FIRST_RISE = 118.0;
constexpr double LOW_PLATFORM_ALTITUDE = 140.0;

constexpr double LANDING_PLATFORM_WIDTH = 390.0;
constexpr double BOOST_RISE = 880.0;
// A landing pad made this recently (in ticks of travel) at about this height
// belongs to the same winged carrot: later takers share it.
constexpr double SHARED_LANDING_TICKS = 30.0;
constexpr double SHARED_LANDING_RISE = 120.0;

std::string_view platform_type(double altitude) {
  if (altitude < 1500.0) return "canopy-platform";
  if (altitude < 12000.0) return "cloud-platform";
  return "star-platform";
}

}  // namespace

std::string_view FernhopWorld::altitude_scene(double altitude) {
  if (altitude >= 12000.0) return "space";
  if (altitude >= 4200.0) return "stratosphere";
  if (altitude >= 1500.0) return "clouds";
  if (altitude >= 480.0) return "canopy";
  return "meadow";
}

void FernhopWorld::_add_sky_route(double start_x, double altitude, std::int64_t lifetime) {
  sky_route_serial += 1;
  SkyRoute route;
  route.id = sky_route_serial;
  route.cursor = start_x;
  route.altitude = std::clamp(altitude, 0.0, ROUTE_MAX_ALTITUDE);
  route.step = 0;
  route.expires = tick + lifetime;
  sky_routes.push_back(route);
}

void FernhopWorld::_queue_sky_routes() {
  const double near_from = world_distance - NEAR_BEHIND;
  const double near_to = world_distance + NEAR_AHEAD;
  const std::int64_t wanted_until = tick + WANTED_LIFETIME;

  // Which routes are in use, and entry routes for runners near none. A
  // wanted route gets its new lifetime right here: nothing between this and
  // the upkeep below reads it, and it saves keeping a list every tick.
  // The sky platforms along the stretch near the runners, found once for
  // them all (nothing in the walk over the runners adds an obstacle).
  _near_sky_platforms.clear();
  for (std::size_t i = 0; i < obstacles.size(); ++i) {
    const WorldObstacle& o = obstacles[i];
    if (o.sky && !(o.world_x + o.w < near_from || o.world_x > near_to))
      _near_sky_platforms.push_back(i);
  }
  for (const FernhopRunner& runner : players) {
    if (!runner.alive || !runner.connected) continue;
    const double feet = runner.y + RABBIT_HEIGHT;
    bool near = false;
    for (std::size_t i : _near_sky_platforms) {
      const WorldObstacle& o = obstacles[i];
      if (std::abs(o.y - feet) > NEAR_HEIGHT) continue;
      near = true;
      for (SkyRoute& route : sky_routes)
        if (route.id == o.route_id) route.expires = wanted_until;
    }
    if (!near && world_distance > ENTRY_MIN_DISTANCE && tick >= sky_entry_cooldown &&
        runner.boost_ticks <= 0) {
      double support = runner.support_y;
      if (feet > support + FALLEN_AWAY) support = GROUND_Y;
      _add_sky_route(world_distance + ENTRY_AHEAD, std::max(0.0, GROUND_Y - support));
      sky_entry_cooldown = tick + ENTRY_COOLDOWN_TICKS;
    }
  }

  // Extend the living routes up to the build horizon. Indexing: nothing
  // below adds a route, but _sky_platform does append obstacles and carrots.
  const double build_to = world_distance + BUILD_AHEAD;
  for (std::size_t i = 0; i < sky_routes.size(); ++i) {
    SkyRoute& route = sky_routes[i];
    if (route.expires < tick) continue;
    while (route.cursor < build_to) {
      double rise = FIRST_RISE;
      if (route.step != 0) {
        rise = rng.randf_range(88.0, 128.0);
        // A level landing every fifth platform; the draw is still taken.
        if (route.step % 5 == 0) rise = 0.0;
      }
      const double altitude = std::min(PLATFORM_MAX_ALTITUDE, route.altitude + rise);
      const double width = rng.randf_range(310.0, 380.0);
      _sky_platform(route.cursor, altitude, width, route.id, route.step);
      route.cursor = route.cursor + width + rng.randf_range(76.0, 104.0);
      route.altitude = altitude;
      route.step += 1;
    }
  }

  // Expired routes go; their platforms stay until the cleanup passes them.
  std::erase_if(sky_routes, [this](const SkyRoute& r) { return r.expires < tick; });
}

void FernhopWorld::_sky_platform(double x, double altitude, double width, std::int64_t route_id,
                                 int step_index, bool reward) {
  // The platform itself: still, with no drawing size or motion flags.
  WorldObstacle p;
  p.id = "sky_" + std::to_string(obstacle_count);
  p.world_x = x;
  p.motion_base_x = x;
  p.y = GROUND_Y - altitude;
  p.base_y = p.y;
  p.previous_y = p.y;
  p.w = width;
  p.h = PLATFORM_HEIGHT;
  p.type = std::string(platform_type(altitude));
  p.kind = ItemKind::platform;
  p.sky = true;
  p.route_id = route_id;
  p.variant_id = static_cast<int>(rng.randi_range(0, 7));
  p.has_render_size = false;
  p.has_motion_flags = false;
  p.has_motion_amplitude = false;
  p.has_section = false;
  p.has_motion_origin_tick = true;
  p.motion_origin_tick = tick;
  p.motion_phase = 0.0;
  p.rolling = false;
  const double top = p.y;
  obstacles.push_back(std::move(p));
  obstacle_count += 1;

  // No ground hazard under or just around a low platform.
  if (altitude <= LOW_PLATFORM_ALTITUDE) {
    const double clear_from = x - 140.0;
    const double clear_to = x + width + 160.0;
    std::erase_if(obstacles, [clear_from, clear_to](const WorldObstacle& o) {
      if (o.kind != ItemKind::hazard) return false;
      // A rolling obstacle still to come covers everything between where it
      // is now and where it comes to rest; judging it by where it waits would
      // let it roll back in beside the platform.
      const double left =
          o.rolling ? std::min(o.world_x, o.motion_base_x - o.motion_travel_limit) : o.world_x;
      const bool left_of = o.world_x + o.w <= clear_from;
      const bool right_of = left >= clear_to;
      return !left_of && !right_of;
    });
  }

  // Rewards.
  if (!reward) return;
  const std::string n = std::to_string(obstacle_count);
  for (int i = 0; i < 3; ++i) {
    const int value = i == 1 && step_index % 3 == 2 ? 3 : 1;
    _add_carrot("sky_carrot_" + n + "_" + std::to_string(i), x + 50.0 + 92.0 * i, top - 62.0,
                value);
  }
  if (step_index % 6 == 4 && altitude < BOOST_MAX_ALTITUDE) {
    WorldCarrot& boost = _add_carrot("sky_boost_" + n, x + 0.52 * width, top - 186.0);
    boost.boost = true;
    boost.w = 30.0;
    boost.h = 38.0;
  }
}

void FernhopWorld::launch_boost_motion(FernhopRunner& runner) {
  // The held-jump lift is used up so it cannot add to the launch.
  runner.vy = BOOST_LAUNCH_VELOCITY;
  runner.boost_ticks = BOOST_TICKS;
  runner.boost_serial += 1;
  runner.jump_hold_ticks = JUMP_HOLD_TICKS;
  runner.jump_buffer_ticks = 0;
  runner.coyote_ticks = 0;
  runner.grounded = false;
}

void FernhopWorld::_launch_sky_boost(FernhopRunner& runner) {
  launch_boost_motion(runner);

  // Where it comes down: a landing platform and a route onward from it.
  const double altitude = std::max(0.0, GROUND_Y - runner.y - RABBIT_HEIGHT);
  const double landing_altitude = std::min(LANDING_MAX_ALTITUDE, altitude + BOOST_RISE);
  const double landing_x = world_distance + 0.88 * speed;

  // Runners who take the same winged carrot fly the same arc and come down on
  // the same spot. The first one's landing serves them all: opening a route
  // (with boosts of its own) per runner would multiply routes with every
  // runner in the race until the world drowns in platforms.
  const double shared_reach = SHARED_LANDING_TICKS * speed / 60.0;
  for (const WorldObstacle& o : obstacles) {
    if (!o.sky || o.kind != ItemKind::platform || o.w != LANDING_PLATFORM_WIDTH) continue;
    const double pad_altitude = GROUND_Y - o.base_y;
    if (o.world_x <= landing_x && landing_x - o.world_x <= shared_reach &&
        std::abs(pad_altitude - landing_altitude) <= SHARED_LANDING_RISE)
      return;
  }

  _add_sky_route(landing_x + 450.0, landing_altitude, 600);
  _sky_platform(landing_x, landing_altitude, LANDING_PLATFORM_WIDTH, sky_route_serial, 0, false);

  // Carrots along the climb, the last one golden.
  const std::string n = std::to_string(obstacle_count);
  for (int i = 0; i < 5; ++i) {
    const double p = i / 4.0;
    const double x = world_distance + speed * (0.15 + 0.85 * p);
    const double y =
        GROUND_Y - altitude - 220.0 - 810.0 * sim_math::sin(0.65 * std::numbers::pi * p);
    _add_carrot("boost_arc_" + n + "_" + std::to_string(i), x, y, i == 4 ? 3 : 1);
  }
}

}  // namespace fernhop
