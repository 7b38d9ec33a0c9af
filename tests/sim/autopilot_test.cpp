/*
 * Tests an autopilot on three levels: single decisions on handcrafted snapshots, the expansion of
 * a jump plan into button frames, and whole races. For the first level, ground_snapshot and
 * obstacle build the dictionaries, and play_decisions closes the loop by stepping a runner with
 * FernhopWorld's own functions and writing it back before the next decide call. The whole-race
 * tests only set options for run_autopilot_race and judge the summary it returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/value.h"
#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_course_catalog.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

using Plan = FernhopAutopilot::Plan;

// A snapshot as a client receives it, with one runner standing on the ground
// and the given obstacles ahead.
Dict ground_snapshot(Array obstacles, double speed = 300.0) {
  // The runner's y is its top edge and grows downwards: 566 plus the 44 used in play_decisions
  // puts the feet at 610, level with the bottom of the log cases (572 + 38) and the top of the gap
  // case.
  Dict runner{
      {"account_id", 1},    {"y", 566.0},
      {"vy", 0.0},          {"grounded", true},
      {"jump_held", false}, {"coyote_ticks", 6},
      {"alive", true},      {"finished", false},
      {"connected", true},  {"bonuses", Dict{{"jump", 0.0}, {"collection", 0.0}, {"xp", 0.0}}}};
  return Dict{{"tick", 100},
              {"world_distance", 1000.0},
              {"speed", speed},
              {"difficulty", 0.0},
              {"obstacles", std::move(obstacles)},
              {"carrots", Array{}},
              {"ack_input_sequence", 10},
              {"authoritative_player", std::move(runner)}};
}

// previous_y, base_y and motion_base_x repeat the given position, so the obstacle starts with no
// offset from its base. Every kind other than "gap" gets the type "log", including the flyer,
// which differs from a log only by its box.
Dict obstacle(std::string id, std::string kind, double world_x, double y, double w, double h) {
  return Dict{{"id", id},
              {"world_x", world_x},
              {"y", y},
              {"previous_y", y},
              {"base_y", y},
              {"motion_base_x", world_x},
              {"w", w},
              {"h", h},
              {"type", kind == "gap" ? "gap" : "log"},
              {"kind", kind},
              {"motion_origin_tick", 0}};
}

// Plays a handcrafted snapshot forward with the autopilot's own decisions,
// the way the world would step the runner, and reports what happened.
struct Played {
  // Both flags latch: once set by any tick they stay set, and the run goes on to its last tick
  // even after a crash.
  bool pressed = false;
  bool crashed = false;
};

// One turn is decide, apply the input, move the runner, check for a crash, then write the runner
// back. The pilot must see the result of its own last input, or it would plan from a stale
// position.
Played play_decisions(const Dict& snapshot, int ticks) {
  FernhopAutopilot pilot(1);
  // The loop below reads distance[1] up to distance[ticks], so the forecast is asked to reach one
  // tick further than the count of decisions.
  FernhopAutopilot::Forecast fc = pilot.forecast(snapshot, ticks + 1);
  // snap is rewritten on each turn, while snapshot keeps the starting state from which ticks and
  // terrain are counted.
  Dict snap = snapshot;
  FernhopRunner runner = runner_from_dict(snapshot.get_dict("authoritative_player"));
  Played out;
  for (int k = 0; k < ticks; ++k) {
    const InputFrame in = pilot.decide(snap);
    out.pressed = out.pressed || in.jump_pressed;
    // Advance the snapshot by one tick with the world's motion functions.
    FernhopWorld::apply_player_input(runner, in);
    // A decision made on turn k shows its effect one tick later: with a start at tick 100, turn 0
    // moves the runner to tick 101 and uses distance[1].
    const auto ki = static_cast<std::size_t>(k + 1);
    // Terrain is worked out afresh from the starting obstacles and an absolute tick, so no error
    // builds up from turn to turn.
    std::vector<WorldObstacle> terrain = FernhopWorld::terrain_at_tick(
        obstacles_from_snapshot(snapshot.get_array("obstacles")), snapshot.get_int("tick") + k + 1);
    FernhopWorld::advance_player_motion(runner, 0.0, terrain, fc.distance[ki]);
    // Feet below 700 count as a fall, which means y above 656, or 90 units under the standing
    // height. This is how a missed gap is caught, since the loop below skips everything but
    // hazards.
    if (runner.y + 44.0 > 700.0) out.crashed = true;
    for (const WorldObstacle& o : terrain) {
      if (o.kind != ItemKind::hazard) continue;
      const WorldRect r = FernhopWorld::hazard_collision_rect(o, fc.distance[ki]);
      // The runner's box stays between x 197 and 231 and the course moves past it. An obstacle
      // rect starting at 220 with width 88 overlaps by 231 - 220 = 11; a negative result means the
      // boxes are apart.
      const double ow = std::min(231.0, r.x + r.w) - std::max(197.0, r.x);
      const double oh = std::min(runner.y + 39.0, r.y + r.h) - std::max(runner.y + 7.0, r.y);
      if (ow >= 8.0 && oh >= 8.0) out.crashed = true;  // stricter than three ticks
    }
    // The record starts as a copy of the last one, so fields that motion does not touch, such as
    // alive and bonuses, carry over.
    Dict record = snap.get_dict("authoritative_player");
    record.set("y", runner.y);
    record.set("vy", runner.vy);
    record.set("grounded", runner.grounded);
    record.set("jump_held", runner.jump_held);
    record.set("jump_hold_ticks", runner.jump_hold_ticks);
    record.set("jump_buffer_ticks", runner.jump_buffer_ticks);
    record.set("coyote_ticks", runner.coyote_ticks);
    record.set("jump_serial", runner.jump_serial);
    record.set("fall_gap_id", runner.fall_gap_id);
    record.set("support_y", runner.support_y);
    snap.set("authoritative_player", record);
    snap.set("tick", snapshot.get_int("tick") + k + 1);
    snap.set("world_distance", fc.distance[ki]);
  }
  return out;
}

TEST(AutopilotDecisions, JumpsOnlyWhenSomethingIsInTheWay) {
  struct Case {
    const char* label;
    Array obstacles;
    // Compared for equality, so false also fails a pilot that jumps without need.
    bool must_press;
  };
  const Case cases[] = {
      {"open ground", Array{}, false},
      {"log ahead", Array{obstacle("course_1", "hazard", 1300.0, 572.0, 88.0, 38.0)}, true},
      {"gap ahead", Array{obstacle("course_2", "gap", 1250.0, 610.0, 120.0, 110.0)}, true},
      // A flyer high above the runner's head is passed underneath.
      {"owl overhead", Array{obstacle("course_3", "hazard", 1300.0, 446.0, 72.0, 43.0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Played p = play_decisions(ground_snapshot(c.obstacles), 150);
    EXPECT_EQ(p.pressed, c.must_press);
    EXPECT_FALSE(p.crashed);
  }
}

TEST(AutopilotDecisions, SeesOnlyTheSnapshotAndNothingBehindIt) {
  // The same race seen through a JSON round trip of every snapshot (what a
  // client would decode) gives exactly the same inputs.
  FernhopWorld world;
  world.configure(5, "classic_race", Dict{});
  world.add_player(1, "Direct", "host");
  world.add_player(2, "Decoded", "player");
  FernhopAutopilot direct(1), decoded(2);
  // Both snapshots are taken before the step, so the two pilots decide on the same tick. Each
  // player has its own pilot, because a pilot keeps its plans between calls.
  for (std::int64_t seq = 0; seq < 600 && !world.state().race_finished; ++seq) {
    const Dict a = world.snapshot_for(1, false);
    const JsonParseResult b = parse_json(to_json(Value(world.snapshot_for(2, false))));
    ASSERT_TRUE(b.ok);
    const InputFrame ia = direct.decide(a);
    const InputFrame ib = decoded.decide(b.value.as_dict());
    // Asserts stop the test at the first difference. After one differing input the runners would
    // part and every later comparison would be noise.
    ASSERT_EQ(ia.jump_pressed, ib.jump_pressed) << "tick " << world.state().tick;
    ASSERT_EQ(ia.jump_held, ib.jump_held) << "tick " << world.state().tick;
    ASSERT_EQ(ia.jump_released, ib.jump_released) << "tick " << world.state().tick;
    world.apply_input(1, seq, world.state().tick, ia);
    world.apply_input(2, seq, world.state().tick, ib);
    world.step();
  }
  // Guards against an empty success: two pilots that never planned anything would also agree on
  // every tick.
  EXPECT_GT(direct.plans_made(), 10);
  EXPECT_EQ(world.state().players[0].y, world.state().players[1].y);
  EXPECT_TRUE(world.state().players[0].alive);
}

TEST(AutopilotDecisions, LetsGoWhenItsRunnerIsOut) {
  FernhopAutopilot pilot(1);
  Dict snap = ground_snapshot(Array{obstacle("course_1", "hazard", 1300.0, 572.0, 88.0, 38.0)});
  // Hold the button down through a decision, then report the runner out.
  Dict holding = snap;
  // Puts the runner in mid-jump: negative vy is upwards, and y 540 is 26 above the standing height
  // of 566.
  holding["authoritative_player"].dict().set("jump_held", true);
  holding["authoritative_player"].dict().set("grounded", false);
  holding["authoritative_player"].dict().set("vy", -900.0);
  holding["authoritative_player"].dict().set("y", 540.0);
  const InputFrame first = pilot.decide(holding);
  Dict out = holding;
  out.set("tick", 101);
  out["authoritative_player"].dict().set("alive", false);
  const InputFrame after = pilot.decide(out);
  EXPECT_FALSE(after.jump_pressed);
  EXPECT_FALSE(after.jump_held);
  // A release is due only if the previous frame held the button. If the first decision had already
  // let go, a second release would be wrong.
  EXPECT_EQ(after.jump_released, first.jump_held);
  // A spectator's snapshot has no runner: nothing is pressed.
  Dict spectator = snap;
  spectator.set("tick", 102);
  spectator.set("authoritative_player", Dict{});
  const InputFrame none = pilot.decide(spectator);
  EXPECT_FALSE(none.jump_pressed || none.jump_held);
}

TEST(AutopilotPlans, FramesPressHoldAndRelease) {
  struct Case {
    Plan plan;
    // A further letter, T, stands for a press and release within one frame, which is what a hold
    // of 0 gives.
    const char* frames;  // per offset: P press, H held, R release, p press+hold, . nothing
  };
  // A jump is a start offset and a hold length. {1, 3} presses at 1, holds through 3 and releases
  // at 4. A start of -1 means the button is already down, and the hold counts from offset 0: {-1,
  // 2} holds at 0 and 1 and releases at 2.
  Plan tap;
  tap.jumps[tap.count++] = {2, 0};
  Plan held;
  held.jumps[held.count++] = {1, 3};
  Plan already;
  already.jumps[already.count++] = {-1, 2};
  Plan twice = held;
  twice.jumps[twice.count++] = {6, 0};
  const Case cases[] = {{Plan{}, "......"},
                        {tap, "..T..."},
                        {held, ".pHHR..."},
                        {already, "HHR..."},
                        {twice, ".pHHR.T."}};
  for (const Case& c : cases) {
    std::string got;
    for (std::size_t i = 0; i < std::string(c.frames).size(); ++i) {
      const auto f = FernhopAutopilot::frame_at(c.plan, static_cast<int>(i));
      // Combined flags are tested before single ones, or a press with hold would read as plain H.
      // No row expects P, so a press that neither holds nor releases fails.
      char ch = '.';
      if (f.pressed && f.held)
        ch = 'p';
      else if (f.pressed && f.released)
        ch = 'T';
      else if (f.held)
        ch = 'H';
      else if (f.released)
        ch = 'R';
      else if (f.pressed)
        ch = 'P';
      got.push_back(ch);
    }
    EXPECT_EQ(got, c.frames);
  }
}

// The autopilot clears every trail map at every difficulty without a crash.
// One test per map, so the maps run side by side.
class AutopilotTrail : public ::testing::TestWithParam<std::string> {};

TEST_P(AutopilotTrail, ClearedAtEveryDifficulty) {
  for (const CourseDifficultyRow& diff : FernhopCourseCatalog::difficulty_rows()) {
    AutopilotRaceOptions race;
    race.seed = 1;
    race.settings =
        Dict{{"course_mode", "trail"}, {"map_id", GetParam()}, {"difficulty_id", diff.id}};
    // The limit of 10800 ticks ends a race that never finishes, which then fails the race_finished
    // check instead of hanging.
    race.max_ticks = 60 * 180;
    const AutopilotRaceSummary s = run_autopilot_race(race);
    SCOPED_TRACE(FernhopCourseCatalog::course_key(race.settings));
    EXPECT_TRUE(s.race_finished);
    EXPECT_EQ(s.runners_completed, 1);
    EXPECT_EQ(s.hits, 0);
    for (const AutopilotCrash& c : s.crashes)
      ADD_FAILURE() << "crash at tick " << c.tick << " on " << c.reason << " " << c.obstacle_id;
    EXPECT_GT(s.carrots, 0);
  }
}

std::vector<std::string> trail_map_ids() {
  std::vector<std::string> ids;
  for (const CourseMapRow& map : FernhopCourseCatalog::map_rows()) ids.emplace_back(map.id);
  return ids;
}

// The map id becomes part of the test name, and GoogleTest accepts only letters, digits and
// underscores there, with no duplicates.
INSTANTIATE_TEST_SUITE_P(Maps, AutopilotTrail, ::testing::ValuesIn(trail_map_ids()),
                         [](const auto& info) { return info.param; });

// Endless runs go far past the point where the speed curve has flattened
// (within 2% of its top speed from about 26000 on).
class AutopilotEndless : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(AutopilotEndless, SurvivesPastTheSpeedPlateau) {
  AutopilotRaceOptions race;
  race.seed = GetParam();
  race.stop_distance = 30000.0;
  race.max_ticks = 60 * 60 * 10;
  const AutopilotRaceSummary s = run_autopilot_race(race);
  EXPECT_EQ(s.runners_alive, 1);
  EXPECT_GE(s.world_distance, 30000.0);
  // The floor is 0.98 * 470 = 460.6, so the run must really have reached the flat part of the
  // curve.
  EXPECT_GT(s.speed, 0.98 * 470.0);
  for (const AutopilotCrash& c : s.crashes)
    ADD_FAILURE() << "crash at distance " << c.distance << " on " << c.reason << " "
                  << c.obstacle_id;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AutopilotEndless, ::testing::Values(11, 12));

TEST(AutopilotCourses, CoopTeamKeepsItsLives) {
  AutopilotRaceOptions race;
  race.seed = 4;
  race.mode = "friend_zone";
  race.runners = 2;
  race.settings = Dict{{"course_mode", "trail"},
                       {"map_id", "desert"},
                       {"difficulty_id", "expert"},
                       {"shared_lives", 2}};
  race.max_ticks = 60 * 180;
  const AutopilotRaceSummary s = run_autopilot_race(race);
  EXPECT_TRUE(s.race_finished);
  EXPECT_EQ(s.runners_completed, 2);
  // The team has two lives, yet no hit is allowed, so a race finished after losing one still
  // fails.
  EXPECT_EQ(s.hits, 0);
}

}  // namespace
}  // namespace fernhop
