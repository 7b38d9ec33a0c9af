// Player motion and terrain: jumps, buffer and coyote windows, the jump cut,
// surfaces, gaps, moving and rolling terrain, and the prediction running the
// same static functions on a runner copy and on terrain from a snapshot.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/fernhop_world.h"
#include "world_fixture.h"

namespace fernhop {
namespace {

using world_test::MotionRig;
using world_test::terrain_item;
using W = FernhopWorld;

// Both are the speed gained in one tick of 1/60 s, in units per second. The tests tell the two
// gravities apart by the change of vy over a tick, 50.4 against 21.6.
constexpr double kNormalStep = W::NORMAL_GRAVITY / 60.0;  // 50.4
constexpr double kHoldStep = W::HOLD_GRAVITY / 60.0;      // 21.6

// A default runner stands on the ground at y 566, so its feet, 44 lower, are at 610. Clearing
// `grounded` alone would not be enough here: leftover coyote ticks would let a press launch in
// mid-air instead of waiting in the buffer.
FernhopRunner airborne(double y, double vy) {
  FernhopRunner r;
  r.y = y;
  r.vy = vy;
  r.grounded = false;
  r.coyote_ticks = 0;
  return r;
}

// A press on the ground launches and falls under gravity within the same step, so the expected
// speeds are the launch speed plus one gravity step. A tap already counts as released and takes
// the normal step with no hold tick, while a held press takes the low step and uses up its first
// hold tick.
TEST(WorldMotionJump, TapHoldAndCutLaunchSpeeds) {
  struct Case {
    const char* name;
    InputFrame input;
    double vy_after_step;
    int hold_ticks;
  };
  const Case cases[] = {
      {"tap", world_test::tap(), W::TAP_LAUNCH_VELOCITY + kNormalStep, 0},
      {"press_and_hold", world_test::press_hold(), W::JUMP_LAUNCH_VELOCITY + kHoldStep, 1},
  };
  for (const Case& c : cases) {
    MotionRig rig;
    rig.step(c.input);
    EXPECT_DOUBLE_EQ(rig.runner.vy, c.vy_after_step) << c.name;
    EXPECT_EQ(rig.runner.jump_serial, 1) << c.name;
    EXPECT_EQ(rig.runner.jump_hold_ticks, c.hold_ticks) << c.name;
    EXPECT_FALSE(rig.runner.grounded) << c.name;
    EXPECT_LT(rig.runner.y, 566.0) << c.name;
  }

  // Releasing during the rise cuts the speed; a boost is never cut.
  MotionRig rig;
  rig.step(world_test::press_hold());
  // Copied before the release, so both runners start from the same held jump and differ just in
  // the boost and speed set below.
  FernhopRunner boosted = rig.runner;
  FernhopWorld::apply_player_input(rig.runner, world_test::release());
  EXPECT_DOUBLE_EQ(rig.runner.vy, W::JUMP_CUT_VELOCITY);
  EXPECT_FALSE(rig.runner.jump_held);
  boosted.boost_ticks = 10;
  boosted.vy = -1500.0;
  FernhopWorld::apply_player_input(boosted, world_test::release());
  EXPECT_DOUBLE_EQ(boosted.vy, -1500.0);
  // Slower than the cut speed: nothing to cut.
  FernhopRunner slow = airborne(400.0, -300.0);
  FernhopWorld::apply_player_input(slow, world_test::release());
  EXPECT_DOUBLE_EQ(slow.vy, -300.0);
}

// Counts the ticks whose speed change equals the low gravity step. From a launch near -972, 14 low
// ticks leave about -670, and normal gravity needs 14 more ticks to end the rise. That fits in the
// loop's 30, so the switch back to normal gravity is seen as well.
TEST(WorldMotionJump, HeldJumpGetsFourteenTicksOfLowGravity) {
  MotionRig rig;
  rig.step(world_test::press_hold());
  double previous_vy = rig.runner.vy;
  // Starts at 1 because the launching step above has already spent one low gravity tick.
  int low_gravity_ticks = 1;
  for (int i = 0; i < 30 && rig.runner.vy < 0.0; ++i) {
    rig.step(world_test::hold());
    double change = rig.runner.vy - previous_vy;
    previous_vy = rig.runner.vy;
    if (std::fabs(change - kHoldStep) < 1e-9) ++low_gravity_ticks;
  }
  EXPECT_EQ(low_gravity_ticks, W::JUMP_HOLD_TICKS);
  EXPECT_EQ(rig.runner.jump_hold_ticks, W::JUMP_HOLD_TICKS);
}

// The press waits in the buffer and the release before landing makes it a tap. The later steps
// pass no input, so the launch can come from the buffered press alone.
TEST(WorldMotionJump, AirPressReleasedBeforeLandingLaunchesAsTap) {
  MotionRig rig;
  rig.runner = airborne(540.0, 100.0);  // a few ticks above the ground, falling
  rig.step(world_test::tap());          // press and release in the air
  ASSERT_FALSE(rig.runner.grounded);
  ASSERT_EQ(rig.runner.jump_serial, 0);
  for (int i = 0; i < 8 && rig.runner.jump_serial == 0; ++i) rig.step();
  ASSERT_EQ(rig.runner.jump_serial, 1);
  // Launched on the landing tick from the ground at the tap speed.
  EXPECT_DOUBLE_EQ(rig.runner.vy, W::TAP_LAUNCH_VELOCITY);
  EXPECT_DOUBLE_EQ(rig.runner.y, 566.0);
}

// A press applied before the step of tick k launches when the runner lands in
// any of the ticks k to k + 7.
TEST(WorldMotionJump, BufferedPressWindowBeforeLanding) {
  // Both the probe and the timed rigs start from this same fall, so the landing step found by the
  // probe holds for each of them until a press launches.
  const FernhopRunner start = airborne(300.0, 0.0);
  MotionRig probe;
  probe.runner = start;
  int landing_step = 0;
  while (!probe.runner.grounded) {
    probe.step();
    ++landing_step;
  }
  // The earliest press comes 10 steps before landing, so more than 12 steps keep it after the
  // start and well inside the fall.
  ASSERT_GT(landing_step, 12);
  for (int ahead = 0; ahead <= 10; ++ahead) {
    MotionRig rig;
    rig.runner = start;
    // With a landing on step 20, `ahead` 7 presses on step 13 and still launches, while `ahead` 8
    // presses on step 12 and has run out. `ahead` 0 presses just before the landing step itself.
    const int press_step = landing_step - ahead;
    for (int s = 1; s <= landing_step; ++s)
      rig.step(s == press_step ? world_test::tap() : world_test::idle());
    const bool launched = rig.runner.jump_serial == 1;
    EXPECT_EQ(launched, ahead <= 7) << "press " << ahead << " ticks before landing";
    if (!launched) {
      EXPECT_TRUE(rig.runner.grounded);
    }
  }
}

// After the tick in which the runner leaves a surface (a platform's edge or the
// ground at a gap), a press still launches during the next 5 ticks.
TEST(WorldMotionJump, CoyoteWindowAfterLeavingASurface) {
  struct Case {
    const char* name;
    WorldObstacle item;
    double start_y;
  };
  const Case cases[] = {
      {"platform_edge", terrain_item(ItemKind::platform, "ledge", -200.0, 300.0, 500.0, 18.0),
       500.0 - 44.0},
      {"gap", terrain_item(ItemKind::gap, "pit", 100.0, 200.0, 610.0, 86.0), 566.0},
  };
  for (const Case& c : cases) {
    MotionRig probe;
    probe.terrain = {c.item};
    probe.runner.y = c.start_y;
    probe.runner.support_y = c.start_y + 44.0;
    // Ends as the number of the step that first leaves the runner without support. The presses
    // below are counted from it, so `after` 1 is the very next step.
    int leave_step = 0;
    while (probe.runner.grounded) {
      probe.step();
      ++leave_step;
      ASSERT_LT(leave_step, 200) << c.name;
    }
    if (c.item.kind == ItemKind::gap) {
      EXPECT_EQ(probe.runner.fall_gap_id, "pit");
    }
    for (int after = 1; after <= 7; ++after) {
      // Each delay needs a fresh run, since a press changes the motion that follows. The press
      // falls on the last step, so `jump_serial` shows whether it launched at once.
      MotionRig rig;
      rig.terrain = {c.item};
      rig.runner.y = c.start_y;
      rig.runner.support_y = c.start_y + 44.0;
      for (int s = 1; s <= leave_step + after; ++s)
        rig.step(s == leave_step + after ? world_test::press_hold() : world_test::idle());
      EXPECT_EQ(rig.runner.jump_serial == 1, after <= 5) << c.name << " press " << after;
      if (after > 5) {
        // The press's own step uses one buffer tick and leaves 7, matching the landing window of
        // the press tick plus seven more. Even eight ticks of falling from the ledge cover about
        // 30 units, far short of the ground, so no landing can use up the press.
        EXPECT_EQ(rig.runner.jump_buffer_ticks, 7) << c.name << " stays buffered";
      }
    }
  }
}

// The bonus is held between 0 and 0.08 and scales the launch speed by the square root of one plus
// the bonus. Under a constant gravity height grows with the square of speed, so 0.05 means a jump
// 5 percent higher. A bonus of 0.2 acts as 0.08, and -0.3 acts as none.
TEST(WorldMotionJump, JumpBonusScalesLaunchWithinItsCap) {
  struct Case {
    double bonus;
    double multiplier;
  };
  const Case cases[] = {{0.0, 1.0},
                        {0.05, std::sqrt(1.05)},
                        {0.08, std::sqrt(1.08)},
                        {0.2, std::sqrt(1.08)},
                        {-0.3, 1.0}};
  for (const Case& c : cases) {
    for (bool held : {true, false}) {
      FernhopRunner r;
      r.bonuses.jump = c.bonus;
      // One remaining tick is still a valid press. Calling the function directly leaves gravity
      // out, so vy is the bare launch speed.
      r.jump_buffer_ticks = 1;
      r.jump_held = held;
      ASSERT_TRUE(FernhopWorld::_consume_buffered_jump(r));
      const double base = held ? W::JUMP_LAUNCH_VELOCITY : W::TAP_LAUNCH_VELOCITY;
      EXPECT_DOUBLE_EQ(r.vy, base * c.multiplier) << c.bonus;
    }
  }
  FernhopRunner r;
  r.bonuses.jump = 0.05;
  r.jump_buffer_ticks = 1;
  r.jump_held = true;
  FernhopWorld::_consume_buffered_jump(r);
  // Pins the speed as a number instead of through the constants: about -972 times 1.0247.
  EXPECT_NEAR(r.vy, -996.0, 0.05);
  // Nothing buffered, or in the air with no coyote time left: no jump.
  FernhopRunner idle;
  EXPECT_FALSE(FernhopWorld::_consume_buffered_jump(idle));
  FernhopRunner late = airborne(300.0, 0.0);
  late.jump_buffer_ticks = 4;
  EXPECT_FALSE(FernhopWorld::_consume_buffered_jump(late));
}

// Hitting the ceiling clamps y, stops the rise and ends the boost at once, so the runner can start
// to fall. The altitude is measured from the standing height: 566 minus -47434 is 48000.
TEST(WorldMotionLimits, CeilingAndFallSpeed) {
  MotionRig rig;
  rig.runner = airborne(W::CEILING_Y + 5.0, -1800.0);
  rig.runner.boost_ticks = 40;
  rig.step();
  EXPECT_DOUBLE_EQ(rig.runner.y, -47434.0);
  EXPECT_DOUBLE_EQ(rig.runner.vy, 0.0);
  EXPECT_EQ(rig.runner.boost_ticks, 0);
  EXPECT_DOUBLE_EQ(rig.runner.max_altitude, 48000.0);

  MotionRig fall;
  // One normal gravity step would take 1490 to 1540.4, which the limit cuts back. The start is far
  // above the ground, so no landing can reset the speed first.
  fall.runner = airborne(-2000.0, 1490.0);
  fall.step();
  EXPECT_DOUBLE_EQ(fall.runner.vy, W::FALL_SPEED_LIMIT);
}

TEST(WorldMotionSurfaces, GapUnderTheFeetAndAboveIt) {
  // Standing: the gap takes the ground away and is named.
  MotionRig rig;
  rig.terrain = {terrain_item(ItemKind::gap, "course_7", 100.0, 600.0, 610.0, 86.0)};
  int steps = 0;
  while (rig.runner.grounded && steps < 100) {
    rig.step();
    ++steps;
  }
  EXPECT_EQ(rig.runner.fall_gap_id, "course_7");
  // Twenty ticks of falling carry the feet from 610 to beyond 780, while the course moves 100
  // units and the 600 wide gap stays underneath.
  for (int i = 0; i < 20; ++i) rig.step();
  EXPECT_GT(rig.runner.y + 44.0, 700.0);  // the world crashes it from here
  EXPECT_EQ(rig.runner.fall_gap_id, "course_7");

  // In the air over the gap: no gap named until the bottom reaches 608 there.
  MotionRig air;
  air.terrain = {terrain_item(ItemKind::gap, "course_8", 40.0, 900.0, 610.0, 86.0)};
  air.step(world_test::tap());
  bool named_while_high = false;
  bool named = false;
  for (int i = 0; i < 60; ++i) {
    // The height is taken before the step, so a gap named on a tick that began with the feet above
    // 608 counts as too early. y grows downwards, so a smaller value is higher.
    double bottom_before = air.runner.y + 44.0;
    air.step();
    if (!air.runner.fall_gap_id.empty()) {
      named = true;
      if (bottom_before < 608.0) named_while_high = true;
    }
  }
  EXPECT_TRUE(named);
  EXPECT_FALSE(named_while_high);
}

// The feet start at 424 and fall almost 11 units in the tick that reaches the platforms. That one
// step crosses both tops, 480 and 482, and the higher one must win even though the lower comes
// first in the list. The hazard's top at 450 is passed without support.
TEST(WorldMotionSurfaces, HighestPlatformWinsAndHazardsNeverSupport) {
  MotionRig rig;
  rig.runner = airborne(380.0, 300.0);
  rig.scroll_per_tick = 0.0;
  rig.terrain = {
      terrain_item(ItemKind::platform, "low", -100.0, 400.0, 482.0, 18.0),
      terrain_item(ItemKind::platform, "high", -100.0, 400.0, 480.0, 18.0),
      terrain_item(ItemKind::hazard, "rock", -100.0, 400.0, 450.0, 160.0),
  };
  for (int i = 0; i < 30 && !rig.runner.grounded; ++i) rig.step();
  ASSERT_TRUE(rig.runner.grounded);
  EXPECT_DOUBLE_EQ(rig.runner.y, 480.0 - 44.0);
  EXPECT_DOUBLE_EQ(rig.runner.support_y, 480.0);

  // A hazard alone under the runner: it falls through to the ground.
  MotionRig hazard_only;
  hazard_only.runner = airborne(380.0, 300.0);
  hazard_only.scroll_per_tick = 0.0;
  hazard_only.terrain = {terrain_item(ItemKind::hazard, "rock", -100.0, 400.0, 450.0, 160.0)};
  for (int i = 0; i < 60 && !hazard_only.runner.grounded; ++i) hazard_only.step();
  EXPECT_DOUBLE_EQ(hazard_only.runner.support_y, 610.0);
  EXPECT_DOUBLE_EQ(hazard_only.runner.y, 566.0);
}

// The surface is half a sine wave over the hill's width, measured under the feet at screen x 214.
// The runner must stay grounded down the far side too, not just on the climb.
TEST(WorldMotionSurfaces, HillSlopeIsFollowed) {
  MotionRig rig;
  rig.terrain = {terrain_item(ItemKind::hill, "bank", 60.0, 290.0, 555.0, 55.0)};
  // Smallest y seen, which is the highest point on screen. The crest lies at scroll 181 and the 5
  // unit steps sample it at 180, hence the tolerance of 0.5 below.
  double lowest_y = 566.0;
  for (int i = 0; i < 80; ++i) {
    rig.step();
    ASSERT_TRUE(rig.runner.grounded) << "tick " << i;
    lowest_y = std::min(lowest_y, rig.runner.y);
    const double x = 190.0 + 60.0 - rig.scroll;
    if (214.0 >= x && 214.0 <= x + 290.0) {
      const double progress = (214.0 - x) / 290.0;
      EXPECT_NEAR(rig.runner.y, 610.0 - std::sin(progress * 3.141592653589793) * 55.0 - 44.0, 1e-9);
    }
  }
  EXPECT_NEAR(lowest_y, 566.0 - 55.0, 0.5);  // crossed the crest
  EXPECT_DOUBLE_EQ(rig.runner.y, 566.0);     // and back on the ground
}

// Positions are computed from the tick alone, so a world and a prediction can ask for any tick in
// any order. After 60 ticks at -45 units per second the roller is 45 units on, at 1215. After 600
// ticks it would be 450 on, but the travel limit stops it at 260, at 1000.
TEST(WorldMotionTerrain, MovingAndRollingItemsAtATick) {
  WorldObstacle roller = terrain_item(ItemKind::hazard, "acorn", 1260.0, 53.0, 570.0, 40.0);
  roller.motion_base_x = 1260.0;
  roller.rolling = true;
  roller.motion_x_speed = -45.0;
  roller.motion_start_tick = 100;
  roller.motion_travel_limit = 260.0;
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 40), 1260.0);
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 100), 1260.0);
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 160), 1215.0);
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 100 + 600), 1000.0);
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 5000), 1000.0);
  roller.has_motion_start_tick = false;  // no start tick: it has not started
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(roller, 5000), 1260.0);
  // A received item with a travel limit below zero never rolls away from the
  // runners: it rests where it is.
  Dict odd;
  odd.set("world_x", 900.0);
  odd.set("motion_x_speed", -45.0);
  odd.set("motion_start_tick", 0);
  odd.set("motion_travel_limit", -30.0);
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_world_x(obstacle_from_dict(odd), 600), 900.0);

  WorldObstacle lift = terrain_item(ItemKind::platform, "lift", 500.0, 200.0, 522.0, 18.0);
  lift.moving = true;
  lift.wave = true;
  lift.motion_origin_tick = 10;
  lift.motion_phase = 0.5;
  lift.motion_rate = 0.05;
  // Twenty ticks after the origin the phase is 0.5 + 1.0 = 1.5. The sine of 1.875 is about 0.954,
  // which times 28 puts the lift near 548.7.
  const double expected = 522.0 + std::sin(1.25 * (0.5 + 20 * 0.05)) * 28.0;
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_y(lift, 30), expected);
  std::vector<WorldObstacle> placed = FernhopWorld::terrain_at_tick({lift, roller}, 30);
  EXPECT_DOUBLE_EQ(placed[0].y, expected);
  // The earlier position is that of the tick before, not the height stored in the item, and the
  // rest line `base_y` is left unmoved.
  EXPECT_DOUBLE_EQ(placed[0].previous_y, FernhopWorld::terrain_y(lift, 29));
  EXPECT_DOUBLE_EQ(placed[0].base_y, 522.0);

  // Bounce hops up from the rest line; a level flyer stays at its base.
  WorldObstacle berry = terrain_item(ItemKind::hazard, "berry", 0.0, 54.0, 572.0, 38.0);
  berry.bounce = true;
  berry.motion_amplitude = 32.0;
  for (int t = 0; t < 200; t += 7) EXPECT_LE(FernhopWorld::terrain_y(berry, t), 572.0);
  WorldObstacle owl = terrain_item(ItemKind::hazard, "owl", 0.0, 72.0, 446.0, 43.0);
  // `straight` overrides `wave`, so the amplitude has no effect until the flag is cleared below.
  owl.fly = owl.wave = owl.straight = true;
  owl.motion_amplitude = 28.0;
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_y(owl, 77), 446.0);
  owl.straight = false;
  EXPECT_NE(FernhopWorld::terrain_y(owl, 77), 446.0);
}

// In the world, a rolling obstacle and the carrots laid with it move together
// each tick; its snapshot form keeps the rolling fields.
TEST(WorldMotionTerrain, RollingItemsMoveWithTheWorld) {
  FernhopWorld w;
  w.configure(4, "classic_race", Dict());
  world_test::clear_course(w);
  WorldObstacle acorn = terrain_item(ItemKind::hazard, "course_1", 8260.0, 53.0, 570.0, 40.0);
  acorn.type = "acorn";
  acorn.spin = true;
  acorn.rolling = true;
  acorn.motion_x_speed = -45.0;
  acorn.motion_start_tick = 30;
  acorn.motion_travel_limit = 260.0;
  // The course was just cleared, so this item and the carrot below are first in their lists, and
  // the checks read them at index 0.
  w.setup_state().obstacles.push_back(acorn);
  WorldCarrot& c = w._add_carrot("meadow_arc_4_8000_1", 8286.0, 495.0);
  c.rolling = true;
  c.motion_base_x = 8286.0;
  c.motion_x_speed = -45.0;
  c.motion_start_tick = 30;
  // Tick 30 is the start tick, so nothing has moved yet. The next 120 ticks are two seconds, or 90
  // units, and 600 more run past the 260 limit for both items, which keeps them 26 units apart.
  for (int i = 0; i < 30; ++i) w.step();
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].world_x, 8260.0);
  EXPECT_DOUBLE_EQ(w.state().carrots[0].world_x, 8286.0);
  for (int i = 0; i < 120; ++i) w.step();
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].world_x, 8260.0 - 90.0);
  EXPECT_DOUBLE_EQ(w.state().carrots[0].world_x, 8286.0 - 90.0);
  for (int i = 0; i < 600; ++i) w.step();
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].world_x, 8000.0);
  EXPECT_DOUBLE_EQ(w.state().carrots[0].world_x, 8026.0);
  Dict item = obstacle_to_dict(w.state().obstacles[0]);
  EXPECT_DOUBLE_EQ(item.get_double("motion_x_speed"), -45.0);
  EXPECT_EQ(item.get_int("motion_start_tick"), 30);
  EXPECT_DOUBLE_EQ(item.get_double("motion_base_x"), 8260.0);
  Dict carrot = carrot_to_dict(w.state().carrots[0]);
  EXPECT_DOUBLE_EQ(carrot.get_double("motion_base_x"), 8286.0);
  // The test never set this limit on the carrot: it is the carrot's own default, and it matches
  // the one given to the acorn.
  EXPECT_DOUBLE_EQ(carrot.get_double("motion_travel_limit"), 260.0);
}

// The prediction rebuilds terrain from a snapshot's item dictionaries and
// steps its own runner copy; it must land exactly where the world does.
TEST(WorldMotionPrediction, SnapshotTerrainReproducesTheWorldsMotion) {
  FernhopWorld world;
  world.configure(3, "classic_race", world_test::trail_settings("mountains", "standard"));
  world_test::clear_course(world);
  world.add_player(7, "Pip", "player");
  auto place = [&](WorldObstacle o) {
    // Wave motion is counted from this tick, so the lift's phase runs from the start of the race.
    o.motion_origin_tick = 0;
    world.setup_state().obstacles.push_back(o);
  };
  WorldObstacle lift = terrain_item(ItemKind::platform, "lift", 300.0, 215.0, 522.0, 18.0);
  lift.type = "moving-platform";
  lift.moving = lift.wave = true;
  lift.motion_phase = 1.0;
  place(lift);
  place(terrain_item(ItemKind::hill, "bank", 700.0, 290.0, 555.0, 55.0));
  place(terrain_item(ItemKind::gap, "pit", 1150.0, 130.0, 610.0, 110.0));
  place(terrain_item(ItemKind::platform, "ledge", 1500.0, 190.0, 500.0, 18.0));

  std::int64_t sequence = 0;
  int checked = 0;
  for (int t = 0; t < 420 && world.state().players[0].alive; ++t) {
    Dict snap = world.snapshot_for(7, true);
    // Copied from the live state, because the public record rounds y and vy to two decimals and
    // could not match exactly. A new copy each tick makes every pass a check of a single step.
    FernhopRunner predicted = world.state().players[0];
    // The snapshot is taken before the step, but the world moves the runner over the terrain of
    // the tick it steps into, hence tick + 1. The scroll passed to the prediction below is
    // likewise the one after the step.
    std::vector<WorldObstacle> terrain = FernhopWorld::terrain_at_tick(
        obstacles_from_snapshot(snap.get_array("obstacles")), world.state().tick + 1);
    InputFrame input = (t % 40 == 0)    ? world_test::press_hold()
                       : (t % 40 == 12) ? world_test::release()
                                        : world_test::idle();
    world.apply_input(7, ++sequence, t, input);
    FernhopWorld::apply_player_input(predicted, input);
    world.step();
    if (world.state().players[0].hits > 0) break;  // crashes are the world's alone
    FernhopWorld::advance_player_motion(predicted, 0.0, terrain, world.state().world_distance);
    const FernhopRunner& actual = world.state().players[0];
    ASSERT_EQ(predicted.y, actual.y) << "tick " << world.state().tick;
    ASSERT_EQ(predicted.vy, actual.vy) << "tick " << world.state().tick;
    ASSERT_EQ(predicted.grounded, actual.grounded) << "tick " << world.state().tick;
    ASSERT_EQ(predicted.support_y, actual.support_y) << "tick " << world.state().tick;
    ASSERT_EQ(predicted.jump_serial, actual.jump_serial) << "tick " << world.state().tick;
    ++checked;
  }
  // Guards against a loop that ends early on a crash and so compares next to nothing.
  EXPECT_GT(checked, 200);
  EXPECT_GT(world.state().players[0].jump_serial, 3);
}

// The record keeps y and vy to two decimals, so 401.256 comes back as 401.26. The jump, buffer,
// coyote and boost counters must survive whole, since the next predicted step depends on them.
TEST(WorldMotionPrediction, RunnerRebuiltFromItsPublicRecord) {
  FernhopRunner r;
  r.account_id = 9;
  r.y = 401.256;
  r.vy = -333.333;
  r.grounded = false;
  r.jump_held = true;
  r.jump_hold_ticks = 4;
  r.jump_buffer_ticks = 3;
  r.coyote_ticks = 2;
  r.jump_serial = 12;
  r.boost_ticks = 7;
  r.boost_serial = 2;
  r.fall_gap_id = "course_3";
  r.bonuses.jump = 0.07;
  FernhopRunner back = runner_from_dict(FernhopWorld::_public_player(r));
  EXPECT_DOUBLE_EQ(back.y, 401.26);
  EXPECT_DOUBLE_EQ(back.vy, -333.33);
  EXPECT_FALSE(back.grounded);
  EXPECT_TRUE(back.jump_held);
  EXPECT_EQ(back.jump_hold_ticks, 4);
  EXPECT_EQ(back.jump_buffer_ticks, 3);
  EXPECT_EQ(back.coyote_ticks, 2);
  EXPECT_EQ(back.jump_serial, 12);
  EXPECT_EQ(back.boost_ticks, 7);
  EXPECT_EQ(back.fall_gap_id, "course_3");
  EXPECT_DOUBLE_EQ(back.bonuses.jump, 0.07);

  // Missing motion fields read as the motion rules say.
  FernhopRunner bare = runner_from_dict(Dict());
  EXPECT_DOUBLE_EQ(bare.y, 566.0);
  EXPECT_FALSE(bare.grounded);
  EXPECT_EQ(bare.coyote_ticks, 0);
  EXPECT_TRUE(bare.fall_gap_id.empty());

  // An item given only by screen x is placed there whatever the scroll.
  Dict screen_only;
  screen_only.set("x", 250.0);
  screen_only.set("w", 100.0);
  screen_only.set("kind", "gap");
  std::vector<WorldObstacle> items = obstacles_from_snapshot(Array{Value(screen_only)});
  // The gap covers screen x 250 to 350, to the right of the feet near 214. Moved to 150 it covers
  // them, and neither scroll value shifts it.
  EXPECT_TRUE(FernhopWorld::ground_blocked_by_gap(items, 12345.0) == false);
  items[0].x = 150.0;
  EXPECT_TRUE(FernhopWorld::ground_blocked_by_gap(items, 999.0));
}

// The prediction's replay reads the snapshot's terrain in place for each
// tick: the runner must move exactly, bit for bit, as over the copies placed
// for that tick, over moving platforms, hills and gaps alike.
TEST(WorldMotionTerrain, InPlaceTerrainMovesTheRunnerAsThePlacedCopiesDo) {
  struct Course {
    const char* name;
    std::int64_t seed;
    Dict settings;
    int ticks;
  };
  const Course courses[] = {
      {"endless", 4242, Dict(), 1500},
      {"desert expert", 9001, world_test::trail_settings("desert", "expert"), 900},
      {"mountains relaxed", 31337, world_test::trail_settings("mountains", "relaxed"), 1200},
  };
  int landings_on_terrain = 0;
  for (const Course& c : courses) {
    FernhopWorld w;
    w.configure(c.seed, "classic_race", c.settings);
    w.add_player(1, "Replay", "player");
    // Replays of 120 inputs from a snapshot every 40 ticks of the race.
    for (int i = 1; i <= c.ticks; ++i) {
      // Refilled before each step so that crashes cannot end the race before the course's full
      // number of ticks.
      w.setup_state().players[0].hearts = 9;
      w.step();
      if (i % 40 != 0) continue;
      const Dict snap = w.snapshot_for(1, true);
      const std::vector<WorldObstacle> terrain =
          obstacles_from_snapshot(snap.get_array("obstacles"));
      // Every item stands where the copies put it.
      for (std::int64_t tick : {w.state().tick, w.state().tick + 1, w.state().tick + 90}) {
        // The copies keep the order and number of the source items, which lets the loop below
        // compare them by index.
        const std::vector<WorldObstacle> placed = FernhopWorld::terrain_at_tick(terrain, tick, 1.5);
        const TerrainAtTick view(terrain, tick, 1.5);
        for (std::size_t k = 0; k < terrain.size(); ++k) {
          ASSERT_EQ(view.screen_x(terrain[k], 500.0),
                    FernhopWorld::terrain_screen_x(placed[k], 500.0));
          ASSERT_EQ(view.top(terrain[k]), placed[k].y);
          ASSERT_EQ(view.previous_top(terrain[k]), placed[k].previous_y);
        }
      }
      // With period 7 the jump is pressed when t % 7 is 0, held through 2 and released at 3.
      // Period 31 holds for 15 ticks, longer than the low gravity lasts. Period 0 gives no input,
      // and the `period > 0` checks come first to keep the remainder from dividing by zero.
      for (int period : {7, 19, 31, 0}) {
        FernhopRunner copied = runner_from_dict(snap.get_dict("authoritative_player"));
        FernhopRunner in_place = copied;
        double scroll = snap.get_double("world_distance");
        for (int t = 1; t <= 120; ++t) {
          InputFrame input;
          input.jump_pressed = period > 0 && t % period == 0;
          input.jump_held = period > 0 && t % period < period / 2;
          input.jump_released = period > 0 && t % period == period / 2;
          const std::int64_t tick = w.state().tick + t;
          // The world stands still during the replay, so its current speed is used for all 120
          // ticks. Both runners get the same scroll, so this need not match the later race.
          scroll += w.state().speed / 60.0;
          FernhopWorld::apply_player_input(copied, input);
          FernhopWorld::apply_player_input(in_place, input);
          FernhopWorld::advance_player_motion(copied, 0.0,
                                              FernhopWorld::terrain_at_tick(terrain, tick), scroll);
          FernhopWorld::advance_player_motion(in_place, 0.0, TerrainAtTick(terrain, tick), scroll);
          ASSERT_EQ(in_place, copied) << c.name << " period " << period << " tick " << tick;
          ASSERT_EQ(FernhopWorld::ground_blocked_by_gap(TerrainAtTick(terrain, tick), scroll),
                    FernhopWorld::ground_blocked_by_gap(
                        FernhopWorld::terrain_at_tick(terrain, tick), scroll));
          // Counts ticks spent standing more than one unit above the ground line, not separate
          // landings. The runners were just found equal, so checking one is enough.
          if (copied.grounded && copied.support_y < FernhopWorld::GROUND_Y - 1.0)
            ++landings_on_terrain;
        }
      }
    }
  }
  // The replays stood on platforms and hills, not only on the ground.
  EXPECT_GT(landings_on_terrain, 100);
}

}  // namespace
}  // namespace fernhop
