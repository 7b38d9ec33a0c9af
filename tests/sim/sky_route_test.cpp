// Sky routes and boosts: route opening and upkeep, platform rises and
// rewards, hazard clearing under low platforms, boost launches and landings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

FernhopWorld endless_world(std::int64_t seed = 5) {
  FernhopWorld w;
  w.configure(seed, "classic_race", Dict{{"course_mode", "endless"}});
  return w;
}

// Nothing built and nothing ahead, so only what a test makes is there.
FernhopWorld bare_world(std::int64_t seed = 5) {
  FernhopWorld w = endless_world(seed);
  w.setup_state().obstacles.clear();
  w.setup_state().carrots.clear();
  w.setup_state().sky_routes.clear();
  w.setup_state().sky_route_serial = 0;
  w.setup_state().obstacle_count = 0;
  w.setup_state().course_cursor = 1e12;
  return w;
}

std::vector<const WorldObstacle*> sky_platforms(const FernhopWorld& w, std::int64_t route_id) {
  std::vector<const WorldObstacle*> out;
  for (const WorldObstacle& o : w.state().obstacles)
    if (o.sky && o.route_id == route_id) out.push_back(&o);
  return out;
}

const WorldCarrot* find_carrot(const FernhopWorld& w, const std::string& id) {
  for (const WorldCarrot& c : w.state().carrots)
    if (c.id == id) return &c;
  return nullptr;
}

// The serial a platform's rewards are named by: obstacle_count after it.
std::string reward_serial(const WorldObstacle& platform) {
  return std::to_string(std::stoll(platform.id.substr(4)) + 1);
}

void place_runner_at_altitude(FernhopRunner& r, double altitude) {
  r.y = FernhopWorld::GROUND_Y - altitude - FernhopWorld::RABBIT_HEIGHT;
  r.support_y = FernhopWorld::GROUND_Y - altitude;
  r.grounded = true;
  r.vy = 0.0;
}

TEST(SkyScene, AltitudeBands) {
  struct Case {
    double altitude;
    const char* scene;
  };
  const Case cases[] = {{0.0, "meadow"},          {479.99, "meadow"},        {480.0, "canopy"},
                        {1499.0, "canopy"},       {1500.0, "clouds"},        {4199.0, "clouds"},
                        {4200.0, "stratosphere"}, {11999.0, "stratosphere"}, {12000.0, "space"},
                        {48000.0, "space"}};
  for (const Case& c : cases)
    EXPECT_EQ(FernhopWorld::altitude_scene(c.altitude), c.scene) << c.altitude;
}

TEST(SkyScene, BoostingRunnerIsInTheBandOfItsAltitude) {
  struct Case {
    double altitude;
    const char* scene;
  };
  for (const Case& c : {Case{12500.0, "space"}, Case{300.0, "meadow"}}) {
    FernhopWorld w = bare_world();
    w.add_player(1, "Pip", "host");
    FernhopRunner& r = w.setup_state().players[0];
    place_runner_at_altitude(r, c.altitude);
    r.grounded = false;
    r.invulnerable_until_tick = 1 << 30;
    w._launch_sky_boost(r);
    w.step();
    EXPECT_EQ(w.state().players[0].scene, c.scene);
  }
}

TEST(SkyRoutes, OpeningRouteStartsAtThe3400MarkOnTheGround) {
  FernhopWorld w = endless_world();
  ASSERT_EQ(w.state().sky_routes.size(), 1u);
  const SkyRoute& route = w.state().sky_routes[0];
  EXPECT_EQ(route.id, 1);
  EXPECT_DOUBLE_EQ(route.cursor, 3400.0);
  EXPECT_DOUBLE_EQ(route.altitude, 0.0);
  EXPECT_EQ(route.step, 0);
  EXPECT_EQ(route.expires, 900);
  EXPECT_TRUE(sky_platforms(w, 1).empty());  // 3400 is past the build horizon at the start

  // Nobody comes near: the platforms are built as the horizon passes 3400,
  // and the route is dropped after tick 900.
  while (w.state().world_distance < 801.0) w.step();
  std::vector<const WorldObstacle*> built = sky_platforms(w, 1);
  ASSERT_FALSE(built.empty());
  EXPECT_DOUBLE_EQ(built[0]->world_x, 3400.0);
  EXPECT_DOUBLE_EQ(built[0]->y, 610.0 - 118.0);
  EXPECT_EQ(built[0]->type, "canopy-platform");
  EXPECT_EQ(built[0]->kind, ItemKind::platform);
  EXPECT_DOUBLE_EQ(built[0]->h, 24.0);
  EXPECT_FALSE(built[0]->has_render_size);
  EXPECT_FALSE(built[0]->has_motion_flags);
  while (w.state().tick < 900) w.step();
  EXPECT_EQ(w.state().sky_routes.size(), 1u);
  w.step();
  EXPECT_TRUE(w.state().sky_routes.empty());
  EXPECT_FALSE(sky_platforms(w, 1).empty());  // built platforms stay for the cleanup
}

TEST(SkyRoutes, PlatformsRiseInStepsWithLevelLandingsAndACeiling) {
  struct Case {
    double start_altitude;
  };
  for (const Case c : {Case{0.0}, Case{2000.0}, Case{47700.0}}) {
    SCOPED_TRACE(c.start_altitude);
    FernhopWorld w = bare_world(17);
    w.setup_state().world_distance = 10000.0;
    w.setup_state().tick = 100;
    w._add_sky_route(10000.0, c.start_altitude, 1 << 30);
    // Push the horizon along so the route grows to 24 platforms.
    while (sky_platforms(w, 1).size() < 24) {
      w._queue_sky_routes();
      w.setup_state().world_distance += 400.0;
    }
    std::vector<const WorldObstacle*> ps = sky_platforms(w, 1);
    double previous_altitude = c.start_altitude;
    double previous_end = 10000.0;
    for (std::size_t step = 0; step < ps.size(); ++step) {
      SCOPED_TRACE(step);
      const WorldObstacle& p = *ps[step];
      const double altitude = 610.0 - p.y;
      const double rise = altitude - previous_altitude;
      if (previous_altitude >= 47860.0 - 128.0) {
        EXPECT_LE(altitude, 47860.0);  // the ceiling holds every later platform
      } else if (step == 0) {
        EXPECT_DOUBLE_EQ(rise, 118.0);
      } else if (step % 5 == 0) {
        EXPECT_DOUBLE_EQ(rise, 0.0);
      } else {
        EXPECT_GE(rise, 88.0);
        EXPECT_LT(rise, 128.0);
      }
      EXPECT_GE(p.w, 310.0);
      EXPECT_LT(p.w, 380.0);
      const double jump = p.world_x - previous_end;
      if (step == 0) {
        EXPECT_DOUBLE_EQ(jump, 0.0);
      } else {
        EXPECT_GE(jump, 76.0);
        EXPECT_LT(jump, 104.0);
      }
      const char* type = altitude < 1500.0    ? "canopy-platform"
                         : altitude < 12000.0 ? "cloud-platform"
                                              : "star-platform";
      EXPECT_EQ(p.type, type);
      EXPECT_DOUBLE_EQ(p.base_y, p.y);
      EXPECT_DOUBLE_EQ(p.previous_y, p.y);
      EXPECT_EQ(p.motion_origin_tick, 100);
      previous_altitude = altitude;
      previous_end = p.world_x + p.w;
    }
    EXPECT_LE(previous_altitude, 47860.0);
    if (c.start_altitude > 47000.0) {
      EXPECT_DOUBLE_EQ(previous_altitude, 47860.0);
    }
  }
}

// Each platform takes its draws as rise (none for the first), width, variant,
// then the jump to the next one; a level landing still takes its rise draw.
TEST(SkyRoutes, PlatformDrawsComeInBuildOrder) {
  FernhopWorld w = bare_world(23);
  w.setup_state().world_distance = 10000.0;
  w._add_sky_route(10000.0, 300.0, 1 << 30);
  FernhopRandom replay = w.state().rng;
  w._queue_sky_routes();
  const std::vector<const WorldObstacle*> ps = sky_platforms(w, 1);
  ASSERT_GE(ps.size(), 7u);  // past the level landing at step 5
  double altitude = 300.0;
  double cursor = 10000.0;
  for (std::size_t step = 0; step < ps.size(); ++step) {
    SCOPED_TRACE(step);
    double rise = 118.0;
    if (step != 0) {
      rise = replay.randf_range(88.0, 128.0);
      if (step % 5 == 0) rise = 0.0;
    }
    altitude += rise;
    const double width = replay.randf_range(310.0, 380.0);
    const std::int64_t variant = replay.randi_range(0, 7);
    EXPECT_DOUBLE_EQ(ps[step]->world_x, cursor);
    EXPECT_DOUBLE_EQ(ps[step]->y, 610.0 - altitude);
    EXPECT_DOUBLE_EQ(ps[step]->w, width);
    EXPECT_EQ(ps[step]->variant_id, variant);
    cursor += width + replay.randf_range(76.0, 104.0);
  }
  EXPECT_EQ(w.state().rng.state(), replay.state());
}

TEST(SkyRoutes, RewardsGoldenEveryThirdAndBoostsAtFourThenEverySixth) {
  FernhopWorld w = bare_world(23);
  w.setup_state().world_distance = 5000.0;
  w._add_sky_route(5000.0, 600.0, 1 << 30);
  while (sky_platforms(w, 1).size() < 18) {
    w._queue_sky_routes();
    w.setup_state().world_distance += 400.0;
  }
  std::vector<const WorldObstacle*> ps = sky_platforms(w, 1);
  for (std::size_t step = 0; step < ps.size(); ++step) {
    SCOPED_TRACE(step);
    const WorldObstacle& p = *ps[step];
    const std::string n = reward_serial(p);
    for (int i = 0; i < 3; ++i) {
      const WorldCarrot* c = find_carrot(w, "sky_carrot_" + n + "_" + std::to_string(i));
      ASSERT_NE(c, nullptr) << i;
      EXPECT_DOUBLE_EQ(c->world_x, p.world_x + 50.0 + 92.0 * i);
      EXPECT_DOUBLE_EQ(c->y, p.y - 62.0);
      EXPECT_EQ(c->value, i == 1 && step % 3 == 2 ? 3 : 1);
      EXPECT_FALSE(c->boost);
    }
    const WorldCarrot* boost = find_carrot(w, "sky_boost_" + n);
    if (step % 6 == 4) {
      ASSERT_NE(boost, nullptr);
      EXPECT_TRUE(boost->boost);
      EXPECT_DOUBLE_EQ(boost->world_x, p.world_x + 0.52 * p.w);
      EXPECT_DOUBLE_EQ(boost->y, p.y - 186.0);
      EXPECT_DOUBLE_EQ(boost->w, 30.0);
      EXPECT_DOUBLE_EQ(boost->h, 38.0);
      EXPECT_EQ(boost->value, 1);
    } else {
      EXPECT_EQ(boost, nullptr);
    }
  }
  // No boost pickups near the ceiling, and none without rewards.
  FernhopWorld high = bare_world();
  high._sky_platform(100.0, 46600.0, 320.0, 9, 4);
  high._sky_platform(900.0, 2000.0, 320.0, 9, 4, false);
  EXPECT_EQ(high.state().carrots.size(), 3u);
  for (const WorldCarrot& c : high.state().carrots) EXPECT_FALSE(c.boost);
  EXPECT_EQ(high.state().obstacle_count, 2);
}

TEST(SkyRoutes, LowPlatformClearsGroundHazardsAroundIt) {
  // A platform at 5000, 300 wide, 100 up: hazards touching 4860..5460 go.
  // The scroll is at 0, so every acorn below is still waiting to roll.
  struct Case {
    const char* type;
    double x;
    bool kept;
  };
  const Case cases[] = {
      {"log", 4772.0, true},   // ends exactly at 4860
      {"log", 4773.0, false},  // reaches into the zone
      {"rock", 5200.0, false},
      {"owl", 5300.0, false},  // flyers count as hazards too
      {"hedge", 5459.0, false},
      {"hedge", 5460.0, true},  // starts where the zone ends
      {"gap", 5100.0, true},
      {"hill-gradient", 5100.0, true},
      {"jump-platform", 5100.0, true},
      {"puddle", 5100.0, true},  // scenery, never a hazard
      // Rolling acorns wait 260 beyond their place: what counts is all the
      // ground they will roll over, not just where they wait now.
      {"acorn", 5400.0, false},  // waits at 5660, comes to rest just after the platform
      {"acorn", 4700.0, false},  // waits inside the zone, rolls back through its start
      {"acorn", 5460.0, true},   // comes to rest where the zone ends
      {"acorn", 4500.0, true},   // waits at 4760..4813 and rolls away from the zone
  };
  FernhopWorld w = bare_world();
  for (const Case& c : cases) ASSERT_NE(w._course_obstacle(c.type, c.x), nullptr);
  std::vector<std::string> ids;
  for (const WorldObstacle& o : w.state().obstacles) ids.push_back(o.id);
  w._sky_platform(5000.0, 100.0, 300.0, 4, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].type) + " at " + std::to_string(cases[i].x));
    bool present = false;
    for (const WorldObstacle& o : w.state().obstacles) present = present || o.id == ids[i];
    EXPECT_EQ(present, cases[i].kept);
  }
  // A higher platform leaves the ground alone.
  FernhopWorld h = bare_world();
  h._course_obstacle("rock", 5200.0);
  h._sky_platform(5000.0, 141.0, 300.0, 4, 0);
  EXPECT_EQ(h.state().obstacles.size(), 2u);
}

TEST(SkyRoutes, NoEntryRouteBeforeTheCourseWarmsUp) {
  FernhopWorld w = bare_world();
  w.add_player(1, "Pip", "host");
  w.setup_state().world_distance = 2200.0;
  w.setup_state().tick = 400;
  w._queue_sky_routes();
  EXPECT_TRUE(w.state().sky_routes.empty());
  w.setup_state().world_distance = 2200.5;
  w._queue_sky_routes();
  ASSERT_EQ(w.state().sky_routes.size(), 1u);
  EXPECT_EQ(w.state().sky_routes[0].expires, 400 + 420);
  EXPECT_EQ(w.state().sky_entry_cooldown, 400 + 210);
  // Its first platform is built at once, 1150 ahead.
  std::vector<const WorldObstacle*> ps = sky_platforms(w, w.state().sky_routes[0].id);
  ASSERT_FALSE(ps.empty());
  EXPECT_DOUBLE_EQ(ps[0]->world_x, 2200.5 + 1150.0);
  EXPECT_DOUBLE_EQ(ps[0]->y, 610.0 - 118.0);  // from the ground the runner stands on
}

TEST(SkyRoutes, OneEntryRouteForTheWholeWorldPerCooldown) {
  FernhopWorld w = bare_world();
  for (std::int64_t id : {1, 2, 3}) w.add_player(id, "Runner", "player");
  w.setup_state().world_distance = 6000.0;
  w.setup_state().tick = 1000;
  w._queue_sky_routes();
  EXPECT_EQ(w.state().sky_routes.size(), 1u);
  EXPECT_EQ(w.state().sky_route_serial, 1);

  auto drop_platforms = [&w] {
    std::erase_if(w.setup_state().obstacles, [](const WorldObstacle& o) { return o.sky; });
  };
  // The runners leave that route behind; still nothing new until tick 1210.
  drop_platforms();
  w.setup_state().tick = 1209;
  w._queue_sky_routes();
  EXPECT_EQ(w.state().sky_route_serial, 1);
  drop_platforms();
  w.setup_state().tick = 1210;
  w._queue_sky_routes();
  EXPECT_EQ(w.state().sky_route_serial, 2);
}

TEST(SkyRoutes, EntryRouteStartsFromTheRunnersSupport) {
  struct Case {
    const char* label;
    double support_altitude;
    double feet_altitude;
    bool boosting;
    bool connected;
    int routes;
    double route_altitude;
  };
  const Case cases[] = {
      {"on a ledge", 510.0, 510.0, false, true, 1, 510.0},
      {"falling past it", 510.0, 110.0, false, true, 1, 510.0},  // 400 below: still counts
      {"fallen away", 510.0, 109.0, false, true, 1, 0.0},
      {"boosting", 0.0, 0.0, true, true, 0, 0.0},
      {"disconnected", 0.0, 0.0, false, false, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FernhopWorld w = bare_world();
    w.add_player(1, "Pip", "host");
    FernhopRunner& r = w.setup_state().players[0];
    r.support_y = 610.0 - c.support_altitude;
    r.y = 610.0 - c.feet_altitude - 44.0;
    r.boost_ticks = c.boosting ? 30 : 0;
    if (!c.connected) w.set_connected(1, false);
    w.setup_state().world_distance = 8000.0;
    w._queue_sky_routes();
    ASSERT_EQ(w.state().sky_routes.size(), static_cast<std::size_t>(c.routes));
    if (c.routes > 0) {
      // The route climbs from there: its first platform rises 118 above it.
      std::vector<const WorldObstacle*> ps = sky_platforms(w, w.state().sky_routes[0].id);
      ASSERT_FALSE(ps.empty());
      EXPECT_DOUBLE_EQ(ps[0]->y, 610.0 - c.route_altitude - 118.0);
    }
  }
}

TEST(SkyRoutes, RouteNearARunnerStaysAliveAndBlocksEntryRoutes) {
  FernhopWorld w = bare_world();
  w.add_player(1, "Pip", "host");
  w.setup_state().world_distance = 4000.0;
  w.setup_state().tick = 50;
  w.setup_state().sky_entry_cooldown = 1 << 30;
  w._add_sky_route(4200.0, 0.0, 10);
  w._queue_sky_routes();  // builds its platforms
  ASSERT_EQ(w.state().sky_routes.size(), 1u);
  EXPECT_EQ(w.state().sky_routes[0].expires, 60);
  w._queue_sky_routes();  // now the runner is near the first one
  EXPECT_EQ(w.state().sky_routes[0].expires, 50 + 420);
  // Near a route, a runner opens no entry route of its own.
  w.setup_state().sky_entry_cooldown = 0;
  w._queue_sky_routes();
  EXPECT_EQ(w.state().sky_route_serial, 1);
  // Far above every platform: the route lapses once its lifetime is over.
  place_runner_at_altitude(w.setup_state().players[0], 5000.0);
  w.setup_state().sky_entry_cooldown = 1 << 30;
  w.setup_state().tick = 470;
  w._queue_sky_routes();
  ASSERT_EQ(w.state().sky_routes.size(), 1u);
  w.setup_state().tick = 471;
  w._queue_sky_routes();
  EXPECT_TRUE(w.state().sky_routes.empty());
}

TEST(SkyBoost, LaunchOpensALandingRouteAndArc) {
  struct Case {
    double altitude;
    double landing;
  };
  for (const Case c : {Case{0.0, 880.0}, Case{3000.0, 3880.0}, Case{47500.0, 47820.0}}) {
    SCOPED_TRACE(c.altitude);
    FernhopWorld w = bare_world();
    w.add_player(1, "Pip", "host");
    FernhopRunner& r = w.setup_state().players[0];
    place_runner_at_altitude(r, c.altitude);
    r.jump_buffer_ticks = 5;
    r.coyote_ticks = 6;
    w.setup_state().world_distance = 12000.0;
    w.setup_state().speed = 420.0;
    w._launch_sky_boost(r);
    EXPECT_DOUBLE_EQ(r.vy, -1800.0);
    EXPECT_EQ(r.boost_ticks, 60);
    EXPECT_EQ(r.boost_serial, 1);
    EXPECT_EQ(r.jump_hold_ticks, 14);
    EXPECT_EQ(r.jump_buffer_ticks, 0);
    EXPECT_EQ(r.coyote_ticks, 0);
    EXPECT_FALSE(r.grounded);

    ASSERT_EQ(w.state().sky_routes.size(), 1u);
    const SkyRoute& route = w.state().sky_routes[0];
    const double landing_x = 12000.0 + 0.88 * 420.0;
    EXPECT_DOUBLE_EQ(route.cursor, landing_x + 450.0);
    EXPECT_DOUBLE_EQ(route.altitude, c.landing);
    EXPECT_EQ(route.expires, 600);
    ASSERT_EQ(w.state().obstacles.size(), 1u);
    const WorldObstacle& pad = w.state().obstacles[0];
    EXPECT_TRUE(pad.sky);
    EXPECT_EQ(pad.route_id, route.id);
    EXPECT_DOUBLE_EQ(pad.world_x, landing_x);
    EXPECT_DOUBLE_EQ(pad.w, 390.0);
    EXPECT_DOUBLE_EQ(pad.y, 610.0 - c.landing);
    // Five climb carrots, the last golden, and no platform rewards.
    ASSERT_EQ(w.state().carrots.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const WorldCarrot& carrot = w.state().carrots[static_cast<std::size_t>(i)];
      const double p = i / 4.0;
      EXPECT_EQ(carrot.id, "boost_arc_1_" + std::to_string(i));
      EXPECT_NEAR(carrot.world_x, 12000.0 + 420.0 * (0.15 + 0.85 * p), 1e-9);
      EXPECT_NEAR(carrot.y,
                  610.0 - c.altitude - 220.0 - 810.0 * std::sin(0.65 * std::numbers::pi * p), 1e-9);
      EXPECT_EQ(carrot.value, i == 4 ? 3 : 1);
    }
  }
}

TEST(SkyBoost, RunnerTakingAWingedCarrotLandsOnTheLandingPlatform) {
  struct Case {
    double distance;
    double altitude;
  };
  const Case cases[] = {{3000.0, 0.0}, {12000.0, 0.0}, {30000.0, 0.0}, {60000.0, 2400.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    FernhopWorld w = bare_world(41);
    w.add_player(1, "Pip", "host");
    FernhopRunner& r = w.setup_state().players[0];
    r.invulnerable_until_tick = 1 << 30;
    w.setup_state().world_distance = c.distance;
    if (c.altitude > 0.0) {
      // Standing on a platform of its own route, up in the clouds.
      w._sky_platform(c.distance - 100.0, c.altitude, 400.0, 77, 1, false);
      place_runner_at_altitude(r, c.altitude);
    }
    // The winged carrot right in front of the rabbit, where a jump meets it.
    WorldCarrot& boost = w._add_carrot("sky_boost_test", c.distance + 10.0, r.y - 10.0);
    boost.boost = true;
    boost.w = 30.0;
    boost.h = 38.0;
    w.step();
    ASSERT_EQ(w.state().players[0].boost_serial, 1);
    const std::int64_t route_id = w.state().sky_route_serial;
    const WorldObstacle* pad = nullptr;
    for (const WorldObstacle& o : w.state().obstacles)
      if (o.sky && o.route_id == route_id && o.w == 390.0) pad = &o;
    ASSERT_NE(pad, nullptr);
    const double pad_top = pad->y;
    // Fly the boost out without touching the button.
    int ticks = 0;
    while (!w.state().players[0].grounded && ticks < 240) {
      w.step();
      ++ticks;
    }
    const FernhopRunner& after = w.state().players[0];
    EXPECT_TRUE(after.grounded);
    EXPECT_DOUBLE_EQ(after.support_y, pad_top);
    EXPECT_DOUBLE_EQ(after.y + 44.0, pad_top);
    EXPECT_EQ(after.boost_ticks, 0);
    EXPECT_GE(after.max_altitude, c.altitude + 880.0);
    EXPECT_TRUE(after.alive);
  }
}

TEST(SkyBoost, RunnersTakingTheSameWingedCarrotShareOneLanding) {
  // Four runners side by side take one winged carrot, two of them a few
  // ticks late. Each is launched, but only the first opens a landing: a route
  // per runner would multiply routes (each with boosts of its own) with every
  // runner in the race.
  FernhopWorld w = bare_world(41);
  for (std::int64_t id = 1; id <= 4; ++id) w.add_player(id, "Runner", "player");
  for (FernhopRunner& r : w.setup_state().players) r.invulnerable_until_tick = 1 << 30;
  w.setup_state().world_distance = 12000.0;
  const double carrot_y = w.state().players[0].y - 10.0;
  WorldCarrot& boost = w._add_carrot("sky_boost_shared", 12010.0, carrot_y);
  boost.boost = true;
  boost.w = 30.0;
  boost.h = 38.0;
  // Runners 3 and 4 hop first, so they meet the carrot on the way down.
  w.setup_state().players[2].y -= 60.0;
  w.setup_state().players[3].y -= 60.0;
  w.setup_state().players[2].grounded = w.setup_state().players[3].grounded = false;
  int ticks = 0;
  while (ticks < 40) {
    w.step();
    ++ticks;
    bool all_launched = true;
    for (const FernhopRunner& r : w.state().players)
      all_launched = all_launched && r.boost_serial == 1;
    if (all_launched) break;
  }
  for (const FernhopRunner& r : w.state().players) EXPECT_EQ(r.boost_serial, 1) << r.account_id;
  int pads = 0;
  for (const WorldObstacle& o : w.state().obstacles)
    if (o.sky && o.w == 390.0) ++pads;
  EXPECT_EQ(pads, 1);
  // (An entry route from the ground may open too; only landings count here.)
  const auto landings = std::count_if(w.state().sky_routes.begin(), w.state().sky_routes.end(),
                                      [](const SkyRoute& r) { return r.altitude >= 800.0; });
  EXPECT_EQ(landings, 1);
  int arc_carrots = 0;
  for (const WorldCarrot& c : w.state().carrots)
    if (c.id.rfind("boost_arc_", 0) == 0) ++arc_carrots;
  EXPECT_EQ(arc_carrots, 5);
  // Everyone comes down on that one pad.
  for (int t = 0; t < 240; ++t) w.step();
  for (const FernhopRunner& r : w.state().players) {
    EXPECT_TRUE(r.alive) << r.account_id;
    EXPECT_GE(r.max_altitude, 880.0) << r.account_id;
  }
}

TEST(SkyBoost, WingedCarrotsOnDifferentRoutesEachOpenTheirOwnLanding) {
  FernhopWorld w = bare_world();
  w.add_player(1, "Low", "player");
  w.add_player(2, "High", "player");
  w.setup_state().world_distance = 12000.0;
  w.setup_state().speed = 420.0;
  place_runner_at_altitude(w.setup_state().players[0], 0.0);
  place_runner_at_altitude(w.setup_state().players[1], 3000.0);
  w._launch_sky_boost(w.setup_state().players[0]);
  w._launch_sky_boost(w.setup_state().players[1]);
  EXPECT_EQ(w.state().sky_routes.size(), 2u);
  // And a later boost on the same route, far past the first landing, opens anew.
  w.setup_state().world_distance = 20000.0;
  place_runner_at_altitude(w.setup_state().players[0], 880.0);
  w._launch_sky_boost(w.setup_state().players[0]);
  EXPECT_EQ(w.state().sky_routes.size(), 3u);
}

TEST(SkyDeterminism, SameSeedSameRoutes) {
  auto run = [](std::int64_t seed) {
    FernhopWorld w;
    w.configure(seed, "friend_zone", Dict{{"course_mode", "endless"}, {"shared_lives", 5}});
    for (std::int64_t id : {4, 9}) w.add_player(id, "Runner", "player");
    for (FernhopRunner& r : w.setup_state().players) r.invulnerable_until_tick = 1 << 30;
    std::string text;
    for (int t = 1; t <= 2400; ++t) {
      // One runner hops whenever it can, so it climbs onto routes.
      Dict press{{"jump_pressed", t % 40 == 0},
                 {"jump_held", t % 40 < 12},
                 {"jump_released", t % 40 == 12}};
      w.apply_input(9, t, t, press);
      w.step();
      if (t % 400 == 0) {
        for (const WorldObstacle& o : w.state().obstacles)
          if (o.sky) text += to_json(Value(obstacle_to_dict(o)));
        for (const SkyRoute& r : w.state().sky_routes)
          text += std::to_string(r.id) + ":" + std::to_string(r.step) + ";";
      }
    }
    return std::make_pair(text, w.state().sky_route_serial);
  };
  const auto a = run(8);
  EXPECT_EQ(a, run(8));
  EXPECT_GT(a.second, 1);  // entry routes opened beyond the first
  EXPECT_NE(a.first, run(9).first);
}

}  // namespace
}  // namespace fernhop
