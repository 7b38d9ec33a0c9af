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

constexpr double kRouteMaxAltitude = FernhopWorld::MAX_ALTITUDE - 160.0;     // 47840
constexpr double kPlatformMaxAltitude = FernhopWorld::MAX_ALTITUDE - 140.0;  // 47860
constexpr double kLandingMaxAltitude = FernhopWorld::MAX_ALTITUDE - 180.0;   // 47820
constexpr double kBoostMaxAltitude = FernhopWorld::MAX_ALTITUDE - 1500.0;    // 46500

constexpr std::int64_t kWantedLifetime = 420;
constexpr std::int64_t kEntryCooldownTicks = 210;
constexpr double kEntryMinDistance = 2200.0;
constexpr double kEntryAhead = 1150.0;
constexpr double kBuildAhead = 2600.0;
// A platform this close (vertically) to a runner's feet, within the window
// ahead, keeps its route alive.
constexpr double kNearHeight = 330.0;
constexpr double kNearBehind = 100.0;
constexpr double kNearAhead = 1500.0;
// A runner more than this far below its last support has fallen away from it.
constexpr double kFallenAway = 400.0;

constexpr double kPlatformHeight = 24.0;
constexpr double kFirstRise = 118.0;
constexpr double kLowPlatformAltitude = 140.0;

constexpr double kLandingPlatformWidth = 390.0;
constexpr double kBoostRise = 880.0;
// A landing pad made this recently (in ticks of travel) at about this height
// belongs to the same winged carrot: later takers share it.
constexpr double kSharedLandingTicks = 30.0;
constexpr double kSharedLandingRise = 120.0;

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
  route.altitude = std::clamp(altitude, 0.0, kRouteMaxAltitude);
  route.step = 0;
  route.expires = tick + lifetime;
  sky_routes.push_back(route);
}

void FernhopWorld::_queue_sky_routes() {
  const double near_from = world_distance - kNearBehind;
  const double near_to = world_distance + kNearAhead;
  const std::int64_t wanted_until = tick + kWantedLifetime;

  // 1. Which routes are in use, and entry routes for runners near none. A
  // wanted route gets its new lifetime right here: nothing between this and
  // the upkeep below reads it, and it saves keeping a list every tick.
  for (const FernhopRunner& runner : players) {
    if (!runner.alive || !runner.connected) continue;
    const double feet = runner.y + RABBIT_HEIGHT;
    bool near = false;
    for (const WorldObstacle& o : obstacles) {
      if (!o.sky) continue;
      if (o.world_x + o.w < near_from || o.world_x > near_to) continue;
      if (std::abs(o.y - feet) > kNearHeight) continue;
      near = true;
      for (SkyRoute& route : sky_routes)
        if (route.id == o.route_id) route.expires = wanted_until;
    }
    if (!near && world_distance > kEntryMinDistance && tick >= sky_entry_cooldown &&
        runner.boost_ticks <= 0) {
      double support = runner.support_y;
      if (feet > support + kFallenAway) support = GROUND_Y;
      _add_sky_route(world_distance + kEntryAhead, std::max(0.0, GROUND_Y - support));
      sky_entry_cooldown = tick + kEntryCooldownTicks;
    }
  }

  // 2. Extend the living routes up to the build horizon. Indexing: nothing
  // below adds a route, but _sky_platform does append obstacles and carrots.
  const double build_to = world_distance + kBuildAhead;
  for (std::size_t i = 0; i < sky_routes.size(); ++i) {
    SkyRoute& route = sky_routes[i];
    if (route.expires < tick) continue;
    while (route.cursor < build_to) {
      double rise = kFirstRise;
      if (route.step != 0) {
        rise = rng.randf_range(88.0, 128.0);
        // A level landing every fifth platform; the draw is still taken.
        if (route.step % 5 == 0) rise = 0.0;
      }
      const double altitude = std::min(kPlatformMaxAltitude, route.altitude + rise);
      const double width = rng.randf_range(310.0, 380.0);
      _sky_platform(route.cursor, altitude, width, route.id, route.step);
      route.cursor = route.cursor + width + rng.randf_range(76.0, 104.0);
      route.altitude = altitude;
      route.step += 1;
    }
  }

  // 3. Expired routes go; their platforms stay until the cleanup passes them.
  std::erase_if(sky_routes, [this](const SkyRoute& r) { return r.expires < tick; });
}

void FernhopWorld::_sky_platform(double x, double altitude, double width, std::int64_t route_id,
                                 int step_index, bool reward) {
  // 1. The platform itself: still, with no drawing size or motion flags.
  WorldObstacle p;
  p.id = "sky_" + std::to_string(obstacle_count);
  p.world_x = x;
  p.motion_base_x = x;
  p.y = GROUND_Y - altitude;
  p.base_y = p.y;
  p.previous_y = p.y;
  p.w = width;
  p.h = kPlatformHeight;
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

  // 2. No ground hazard under or just around a low platform.
  if (altitude <= kLowPlatformAltitude) {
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

  // 3-5. Rewards.
  if (!reward) return;
  const std::string n = std::to_string(obstacle_count);
  for (int i = 0; i < 3; ++i) {
    const int value = i == 1 && step_index % 3 == 2 ? 3 : 1;
    _add_carrot("sky_carrot_" + n + "_" + std::to_string(i), x + 50.0 + 92.0 * i, top - 62.0,
                value);
  }
  if (step_index % 6 == 4 && altitude < kBoostMaxAltitude) {
    WorldCarrot& boost = _add_carrot("sky_boost_" + n, x + 0.52 * width, top - 186.0);
    boost.boost = true;
    boost.w = 30.0;
    boost.h = 38.0;
  }
}

void FernhopWorld::_launch_sky_boost(FernhopRunner& runner) {
  // 1. The launch; the held-jump lift is used up so it cannot add to it.
  runner.vy = BOOST_LAUNCH_VELOCITY;
  runner.boost_ticks = BOOST_TICKS;
  runner.boost_serial += 1;
  runner.jump_hold_ticks = JUMP_HOLD_TICKS;
  runner.jump_buffer_ticks = 0;
  runner.coyote_ticks = 0;
  runner.grounded = false;

  // 2-4. Where it comes down: a landing platform and a route onward from it.
  const double altitude = std::max(0.0, GROUND_Y - runner.y - RABBIT_HEIGHT);
  const double landing_altitude = std::min(kLandingMaxAltitude, altitude + kBoostRise);
  const double landing_x = world_distance + 0.88 * speed;

  // Runners who take the same winged carrot fly the same arc and come down on
  // the same spot. The first one's landing serves them all: opening a route
  // (with boosts of its own) per runner would multiply routes with every
  // runner in the race until the world drowns in platforms.
  const double shared_reach = kSharedLandingTicks * speed / 60.0;
  for (const WorldObstacle& o : obstacles) {
    if (!o.sky || o.kind != ItemKind::platform || o.w != kLandingPlatformWidth) continue;
    const double pad_altitude = GROUND_Y - o.base_y;
    if (o.world_x <= landing_x && landing_x - o.world_x <= shared_reach &&
        std::abs(pad_altitude - landing_altitude) <= kSharedLandingRise)
      return;
  }

  _add_sky_route(landing_x + 450.0, landing_altitude, 600);
  _sky_platform(landing_x, landing_altitude, kLandingPlatformWidth, sky_route_serial, 0, false);

  // 5. Carrots along the climb, the last one golden.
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
