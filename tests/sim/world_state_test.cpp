// Race world state and tick: configure, runners, inputs by sequence, speed
// and stages, checkpoints, trail completion, XP, team score and the finish
// rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/fernhop_world.h"
#include "world_fixture.h"

namespace fernhop {
namespace {

using world_test::clear_course;
using world_test::trail_settings;

// A look that changes `bonuses.jump` on a trail, so the tests below can tell whether a skin change
// was applied to the bonuses or just stored.
Dict beanie_skin() {
  Dict skin;
  skin.set("headwear", "cozy_beanie");  // a small jump bonus
  return skin;
}

// Seed 0 becomes 1. Mode names are matched exactly, so the capitals in "Friend_Zone" make it fall
// back to classic_race, which is also why `shared_lives` is 0 here. The empty settings choose the
// endless course, meadow map and standard difficulty.
TEST(WorldConfigure, FallbacksGiveTheEndlessMeadow) {
  FernhopWorld w;
  w.configure(0, "Friend_Zone", Dict());
  EXPECT_EQ(w.state().seed, 1);
  EXPECT_EQ(w.state().mode, "classic_race");
  EXPECT_EQ(w.state().course_mode, "endless");
  EXPECT_EQ(w.state().map_id, "meadow");
  EXPECT_EQ(w.state().difficulty_id, "standard");
  EXPECT_EQ(w.state().shared_lives, 0);
  EXPECT_EQ(w.state().segment_name, "First Hops");
  EXPECT_DOUBLE_EQ(w.state().speed, 300.0);
  EXPECT_DOUBLE_EQ(w.state().course_length, 0.0);
  EXPECT_TRUE(w.state().markers.empty());
  EXPECT_EQ(w.state().map_definition.get_string("name"), "Clover Meadow");
  EXPECT_EQ(w.state().difficulty_definition.get_string("name"), "Endless");
  // An assert, since the loop below indexes four carrots and would read past the end of a shorter
  // list.
  ASSERT_GE(w.state().carrots.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.state().carrots[i].id, "opening_" + std::to_string(i));
    // The opening carrots lie in a flat row, 82 apart: 330, 412, 494 and 576.
    EXPECT_DOUBLE_EQ(w.state().carrots[i].world_x, 330.0 + 82.0 * i);
    EXPECT_DOUBLE_EQ(w.state().carrots[i].y, 560.0);
  }
  EXPECT_FALSE(w.state().obstacles.empty());  // the first sections are built
  ASSERT_FALSE(w.state().sky_routes.empty());
  EXPECT_EQ(w.state().sky_routes[0].id, 1);
  EXPECT_DOUBLE_EQ(w.state().sky_routes[0].altitude, 0.0);
  EXPECT_EQ(w.state().sky_routes[0].expires, 900);
}

TEST(WorldConfigure, TrailMarkersAndOpening) {
  FernhopWorld w;
  w.configure(5, "classic_race", trail_settings("meadow", "expert"));
  EXPECT_EQ(w.state().course_mode, "trail");
  EXPECT_DOUBLE_EQ(w.state().course_length, 14400.0);
  EXPECT_DOUBLE_EQ(w.state().speed, 355.0);
  EXPECT_EQ(w.state().segment_name, "Cloverbank Warm-up");
  // The two checkpoints split the course into thirds (14400 / 3 = 4800, then 9600), and the finish
  // marker stands at the full course length, so the list holds three entries in running order.
  ASSERT_EQ(w.state().markers.size(), 3u);
  EXPECT_EQ(w.state().markers[0].id, "checkpoint_1");
  EXPECT_DOUBLE_EQ(w.state().markers[0].world_x, 4800.0);
  EXPECT_EQ(w.state().markers[1].name, "Checkpoint 2");
  EXPECT_DOUBLE_EQ(w.state().markers[1].world_x, 9600.0);
  EXPECT_EQ(w.state().markers[2].type, "finish");
  EXPECT_EQ(w.state().markers[2].name, "Trail complete");
  EXPECT_DOUBLE_EQ(w.state().markers[2].world_x, 14400.0);
  EXPECT_DOUBLE_EQ(w.state().carrots[0].world_x, 480.0);
  EXPECT_TRUE(w.state().sky_routes.empty());
  w.add_player(1, "A", "host");
  // Expert leaves a classic runner a single heart, and the maximum is 1 as well, so there is no
  // room to win one back.
  EXPECT_EQ(w.state().players[0].hearts, 1);
  EXPECT_EQ(w.state().players[0].max_hearts, 1);
}

TEST(WorldConfigure, CoopTeamLivesAreClamped) {
  struct Case {
    Value lives;
    int expected;
  };
  // Lives are held to 1..99 and default to 3. A missing value and a string, even "5", both give
  // the default. Fractions are cut off (12.7 gives 12), and 1e30 and -1e30 must land on the limits
  // although neither fits in an integer.
  const Case cases[] = {{Value(), 3},      {Value(0), 1},     {Value(7), 7},
                        {Value(500), 99},  {Value(-4), 1},    {Value(12.7), 12},
                        {Value(1e30), 99}, {Value(-1e30), 1}, {Value("5"), 3}};
  for (const Case& c : cases) {
    Dict s;
    // The null case leaves the key out altogether, so it checks a missing setting.
    if (!c.lives.is_null()) s.set("shared_lives", c.lives);
    FernhopWorld co;
    co.configure(1, "friend_zone", s);
    EXPECT_EQ(co.state().shared_lives, c.expected) << to_json(c.lives);
    // The same settings in classic_race give no team lives, whatever number was sent.
    FernhopWorld classic;
    classic.configure(1, "classic_race", s);
    EXPECT_EQ(classic.state().shared_lives, 0);
  }
}

// The 50 steps move the course and the random numbers on, so anything configure failed to reset
// would set this world apart from a fresh one with the same seed. The full snapshots are compared
// as JSON text, which covers more fields than the three checks before it.
TEST(WorldConfigure, ReconfiguringResetsEverything) {
  FernhopWorld w;
  w.configure(9, "friend_zone", trail_settings("desert", "relaxed"));
  w.add_player(1, "A", "host");
  for (int i = 0; i < 50; ++i) w.step();
  w.configure(9, "friend_zone", trail_settings("desert", "relaxed"));
  EXPECT_EQ(w.state().tick, 0);
  EXPECT_TRUE(w.state().players.empty());
  EXPECT_DOUBLE_EQ(w.state().world_distance, 0.0);
  FernhopWorld fresh;
  fresh.configure(9, "friend_zone", trail_settings("desert", "relaxed"));
  EXPECT_EQ(to_json(Value(w.snapshot_for(0, true))), to_json(Value(fresh.snapshot_for(0, true))));
}

TEST(WorldRunners, AddRejoinAndDisconnect) {
  FernhopWorld w;
  w.configure(1, "classic_race", Dict());
  // Ids must be positive and a spectator is not a runner, so none of these three calls adds an
  // entry.
  w.add_player(0, "Zero", "player");
  w.add_player(-5, "Negative", "player");
  w.add_player(3, "Watcher", "spectator");
  EXPECT_TRUE(w.state().players.empty());

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // é, two bytes each
  w.add_player(7, long_name, "host", beanie_skin());
  ASSERT_EQ(w.state().players.size(), 1u);
  // `r` is used to the end of the test. That works because adding id 7 again reuses its entry
  // instead of appending another, which the size check on the last line confirms.
  FernhopRunner& r = w.setup_state().players[0];
  EXPECT_EQ(r.display_name.size(), 160u);  // 80 characters, none cut in half
  EXPECT_EQ(r.role, "host");
  EXPECT_EQ(r.skin.get_string("headwear"), "cozy_beanie");
  EXPECT_DOUBLE_EQ(r.bonuses.jump, 0.0);  // endless runs take no bonuses
  EXPECT_EQ(r.hearts, 1);

  for (int i = 0; i < 30; ++i) w.step();
  const double score = r.score;
  ASSERT_GT(score, 0.0);
  w.set_connected(7, false);
  EXPECT_FALSE(r.connected);
  EXPECT_EQ(r.coyote_ticks, 0);
  for (int i = 0; i < 30; ++i) w.step();
  EXPECT_DOUBLE_EQ(r.score, score);  // frozen while away
  w.add_player(7, "Back", "player", Dict());
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.display_name, "Back");
  // A rejoin takes the new name but keeps the first role, the score and the look, although this
  // call passed "player" and an empty skin.
  EXPECT_EQ(r.role, "host");
  EXPECT_EQ(r.reconnects, 1);
  // The rejoin happens at tick 60 (30 steps before leaving and 30 while away), and the grace lasts
  // 87 ticks from there, so it ends at tick 147.
  EXPECT_EQ(r.invulnerable_until_tick, 60 + 87);
  EXPECT_DOUBLE_EQ(r.score, score);
  EXPECT_EQ(r.skin.get_string("headwear"), "cozy_beanie");

  // A connected runner re-added is only renamed.
  w.step();
  w.add_player(7, "Again", "player");
  // The reconnect count goes up for a runner who never left, too. The grace does not restart: the
  // step before this call made it tick 61, so a fresh one would end at 148, not 147.
  EXPECT_EQ(r.reconnects, 2);
  EXPECT_EQ(r.invulnerable_until_tick, 60 + 87);
  EXPECT_EQ(r.display_name, "Again");

  w.set_connected(99, false);  // unknown ids are ignored
  w.set_player_skin(99, beanie_skin());
  EXPECT_EQ(w.state().players.size(), 1u);
}

// Until the first step a new skin also recomputes the bonuses. From then on it changes the look
// alone, so a runner can't gain or lose a bonus in mid-race.
TEST(WorldRunners, TrailBonusesFollowTheLookOnlyBeforeTheStart) {
  FernhopWorld w;
  w.configure(1, "classic_race", trail_settings());
  w.add_player(1, "A", "host", beanie_skin());
  EXPECT_GT(w.state().players[0].bonuses.jump, 0.0);
  w.set_player_skin(1, Dict());
  EXPECT_DOUBLE_EQ(w.state().players[0].bonuses.jump, 0.0);
  w.set_player_skin(1, beanie_skin());
  const double bonus = w.state().players[0].bonuses.jump;
  EXPECT_GT(bonus, 0.0);
  w.step();
  w.set_player_skin(1, Dict());
  // The look did change: an empty skin is stored with its headwear filled in as "none".
  EXPECT_EQ(w.state().players[0].skin.get_string("headwear"), "none");
  EXPECT_DOUBLE_EQ(w.state().players[0].bonuses.jump, bonus);
}

TEST(WorldInputs, SequenceWindow) {
  struct Case {
    std::int64_t prior;  // -1: none yet
    std::int64_t sequence;
    bool accepted;
  };
  // A sequence must be above the last one and at most 600 ahead of it. After 10, 610 passes and
  // 611 does not; with none yet, counting from -1, 599 passes and 600 does not. Repeats and older
  // numbers are refused, and INT64_MAX checks that a huge jump is refused as well.
  const Case cases[] = {{-1, 0, true},  {-1, 600, false}, {-1, 599, true},  {10, 10, false},
                        {10, 9, false}, {10, 610, true},  {10, 611, false}, {10, INT64_MAX, false}};
  for (const Case& c : cases) {
    FernhopWorld w;
    w.configure(1, "classic_race", Dict());
    w.add_player(1, "A", "host");
    // The earlier input is idle and carries client tick 5, so a later buffered jump or client tick
    // 42 can have come only from the input under test.
    if (c.prior >= 0) {
      ASSERT_TRUE(w.apply_input(1, c.prior, 5, world_test::idle()));
    }
    const std::int64_t before = w.state().players[0].last_input_sequence;
    EXPECT_EQ(w.apply_input(1, c.sequence, 42, world_test::press_hold()), c.accepted)
        << c.prior << " then " << c.sequence;
    EXPECT_EQ(w.state().players[0].last_input_sequence, c.accepted ? c.sequence : before);
    // A refused input must leave no trace: no buffered jump, and the sequence and client tick as
    // they were. An accepted press fills the buffer with 8 ticks.
    EXPECT_EQ(w.state().players[0].jump_buffer_ticks, c.accepted ? 8 : 0);
    EXPECT_EQ(w.state().players[0].last_client_tick, c.accepted ? 42 : (c.prior >= 0 ? 5 : -1));
  }
  FernhopWorld w;
  w.configure(1, "classic_race", Dict());
  EXPECT_FALSE(w.apply_input(4, 0, 0, world_test::idle()));
}

TEST(WorldInputs, InputsTakeEffectAtOnceInArrivalOrder) {
  FernhopWorld w;
  w.configure(1, "classic_race", Dict());
  w.add_player(1, "A", "host");
  Dict press;
  press.set("jump_pressed", true);
  press.set("jump_held", true);
  Dict let_go;
  let_go.set("jump_released", true);
  EXPECT_TRUE(w.apply_input(1, 1, 100, press));
  EXPECT_TRUE(w.apply_input(1, 2, 101, let_go));
  EXPECT_EQ(w.state().players[0].last_client_tick, 101);
  w.step();
  // The press buffered, the release came before the step: a tap.
  EXPECT_DOUBLE_EQ(w.state().players[0].vy, FernhopWorld::TAP_LAUNCH_VELOCITY + 3024.0 / 60.0);
}

TEST(WorldInputs, MetricsAreClampedAndKeptWhenMissing) {
  FernhopWorld w;
  w.configure(1, "classic_race", Dict());
  w.add_player(1, "A", "host");
  Dict metrics;
  metrics.set("ping_ms", 70000);
  metrics.set("jitter_ms", -3);
  metrics.set("packet_loss_percent", 150.5);
  metrics.set("reconciliations", 12);
  metrics.set("max_prediction_error", 3.5);
  Dict input;
  input.set("metrics", metrics);
  ASSERT_TRUE(w.apply_input(1, 1, 1, input));
  // `r` refers to the runner in the world and is not a copy, so the checks after the second input
  // see the updated values.
  const FernhopRunner& r = w.state().players[0];
  EXPECT_EQ(r.average_ping_ms, 60000);
  EXPECT_EQ(r.jitter_ms, 0);
  EXPECT_DOUBLE_EQ(r.packet_loss_percent, 100.0);
  EXPECT_EQ(r.reconciliations, 12);
  EXPECT_DOUBLE_EQ(r.max_prediction_error, 3.5);
  // Only the ping is sent this time. The other figures must keep their clamped values from the
  // first input and not drop to zero.
  Dict partial;
  partial.set("ping_ms", 35);
  Dict input2;
  input2.set("metrics", partial);
  ASSERT_TRUE(w.apply_input(1, 2, 2, input2));
  EXPECT_EQ(r.average_ping_ms, 35);
  EXPECT_EQ(r.reconciliations, 12);
  EXPECT_DOUBLE_EQ(r.packet_loss_percent, 100.0);
}

// Figures far outside the integer range (a JSON number written with an
// exponent, or an unsigned MessagePack integer) still clamp to their limits.
TEST(WorldInputs, MetricsOutsideTheIntegerRangeClampToTheirLimits) {
  struct Case {
    const char* key;
    Value sent;
    // A pointer to member, so that each case names the field its key should end up in.
    std::int64_t FernhopRunner::*field;
    std::int64_t expected;
  };
  // 9.3e18 and 1.8e19 lie above the signed 64-bit maximum of about 9.22e18, where a plain cast
  // from double is undefined, so the limits have to be applied before converting. The last case is
  // within range and shows the fraction being cut: 2500.9 gives 2500.
  const Case cases[] = {
      {"ping_ms", Value(1e12), &FernhopRunner::average_ping_ms, 60000},
      {"ping_ms", Value(-1e30), &FernhopRunner::average_ping_ms, 0},
      {"jitter_ms", Value(9.3e18), &FernhopRunner::jitter_ms, 60000},
      {"reconciliations", Value(1.8e19), &FernhopRunner::reconciliations, 1000000},
      {"reconciliations", Value(2500.9), &FernhopRunner::reconciliations, 2500},
  };
  for (const Case& c : cases) {
    FernhopWorld w;
    w.configure(1, "classic_race", Dict());
    w.add_player(1, "A", "host");
    Dict metrics;
    metrics.set(c.key, c.sent);
    Dict input;
    input.set("metrics", metrics);
    ASSERT_TRUE(w.apply_input(1, 1, 1, input));
    EXPECT_EQ(w.state().players[0].*c.field, c.expected) << c.key << " " << to_json(c.sent);
  }
}

TEST(WorldInputs, FinishedRunnerRecordsTheSequenceOnly) {
  FernhopWorld w;
  w.configure(1, "classic_race", Dict());
  w.add_player(1, "A", "host");
  w.finish_due_to_timer();
  Dict input;
  input.set("jump_pressed", true);
  input.set("metrics", Dict({{"ping_ms", 50}}));
  // The input still counts as accepted, so its sequence is used up, but the jump and the ping it
  // carries are dropped.
  EXPECT_TRUE(w.apply_input(1, 3, 9, input));
  EXPECT_EQ(w.state().players[0].last_input_sequence, 3);
  EXPECT_EQ(w.state().players[0].jump_buffer_ticks, 0);
  EXPECT_EQ(w.state().players[0].average_ping_ms, 0);
}

TEST(WorldTick, SpeedStagesAndTheFinish) {
  FernhopWorld endless;
  endless.configure(1, "classic_race", Dict());
  endless.step();
  EXPECT_DOUBLE_EQ(endless.state().speed, 300.0);
  // A step is 1/60 of a second, so speed 300 covers 5.0.
  EXPECT_DOUBLE_EQ(endless.state().world_distance, 5.0);
  struct Stage {
    double distance;
    const char* name;
  };
  // Each distance is one short of a round figure, and the step's own advance of about five or more
  // carries the world past it, which saves running the whole way there.
  for (const Stage& s : {Stage{3199.0, "Finding a Rhythm"}, Stage{8999.0, "Meadow Rush"},
                         Stage{19999.0, "Full Stride"}}) {
    endless.setup_state().world_distance = s.distance;
    endless.step();
    EXPECT_EQ(endless.state().segment_name, s.name);
  }

  FernhopWorld trail;
  trail.configure(1, "classic_race", trail_settings("desert", "standard"));
  trail.setup_state().world_distance = 7800.0;  // half way
  trail.step();
  // Standard desert goes from 305 towards 340, by 35 times the share of the course done. Exactly
  // 0.5 is expected, so the share is taken before this step moves the world on; afterwards it
  // would be slightly more than half.
  EXPECT_DOUBLE_EQ(trail.state().speed, 305.0 + 35.0 * 0.5);
  EXPECT_EQ(trail.state().segment_name, "The Broken Crossing");

  // No runners: never finished. Finished: stepping does nothing.
  for (int i = 0; i < 5; ++i) trail.step();
  // With nobody in the race, "all runners are done" must not count as true, or an empty world
  // would end at once.
  EXPECT_FALSE(trail.state().race_finished);
  trail.add_player(1, "A", "host");
  trail.finish_due_to_timer();
  EXPECT_TRUE(trail.state().race_finished);
  // Running out of time leaves the runner not alive, unlike reaching the end of a trail, where
  // `alive` stays true.
  EXPECT_FALSE(trail.state().players[0].alive);
  const std::int64_t tick = trail.state().tick;
  trail.step();
  EXPECT_EQ(trail.state().tick, tick);
}

TEST(WorldTick, CheckpointsGiveBackAHeartAndPoints) {
  struct Case {
    const char* mode;
    double jump_to;
    int checkpoints;
    int hearts_after;
  };
  // The step crosses 4800 in the first and last cases, and both 4800 and 9600 in the second. In
  // friend_zone the checkpoint counts but the heart does not come back.
  const Case cases[] = {{"classic_race", 4799.0, 1, 2},
                        {"classic_race", 9599.0, 2, 2},  // both at once: one heart
                        {"friend_zone", 4799.0, 1, 1}};
  for (const Case& c : cases) {
    FernhopWorld w;
    w.configure(2, c.mode, trail_settings("meadow", "standard"));
    w.add_player(1, "A", "host");
    FernhopRunner& r = w.setup_state().players[0];
    r.hearts = 1;  // as if hit once
    w.setup_state().world_distance = c.jump_to;
    clear_course(w);
    w.step();
    EXPECT_EQ(r.checkpoints, c.checkpoints) << c.mode << " " << c.jump_to;
    EXPECT_EQ(w.state().checkpoint_index, c.checkpoints);
    EXPECT_EQ(r.hearts, c.hearts_after) << c.mode << " " << c.jump_to;
    // Two checkpoints crossed in one step pay 150 once, the same as a single one. The tolerance
    // leaves room for the points that the step's running adds.
    EXPECT_NEAR(r.score, 150.0, 1.0);
  }
}

TEST(WorldTick, TrailCompletionAndDisconnectedRunners) {
  FernhopWorld w;
  w.configure(3, "classic_race", trail_settings("meadow", "standard"));
  w.add_player(1, "Here", "host");
  w.add_player(2, "Away", "player");
  w.set_connected(2, false);
  clear_course(w);
  // Two short of the end, so a single step passes both checkpoints and the finish.
  w.setup_state().world_distance = 14400.0 - 2.0;
  w.step();
  ASSERT_TRUE(w.state().race_finished);
  const FernhopRunner& here = w.state().players[0];
  const FernhopRunner& away = w.state().players[1];
  EXPECT_TRUE(here.course_completed);
  EXPECT_EQ(here.finish_bonus, 120);
  EXPECT_EQ(here.checkpoints, 2);
  EXPECT_TRUE(here.finished);
  EXPECT_TRUE(here.alive);
  EXPECT_GE(here.score, 600.0 + 150.0);
  // XP: distance/140 + 30 per checkpoint + finish bonus + 40 for no hits.
  EXPECT_EQ(here.distance, 14403);
  // Integer division gives 102 for the distance, so the total is 102 + 60 + 120 + 40 = 322.
  EXPECT_EQ(here.xp_earned, 14403 / 140 + 60 + 120 + 40);
  // A runner who is away when the race ends is marked finished at that tick, but gets neither the
  // completion nor any XP.
  EXPECT_FALSE(away.course_completed);
  EXPECT_TRUE(away.finished);
  EXPECT_TRUE(away.alive);
  EXPECT_EQ(away.finished_tick, 1);
  EXPECT_EQ(away.xp_earned, 0);

  // The only runner away at the finish: finished, not completed.
  FernhopWorld solo;
  solo.configure(3, "classic_race", trail_settings("meadow", "standard"));
  solo.add_player(1, "Away", "host");
  solo.set_connected(1, false);
  solo.setup_state().world_distance = 14399.0;
  solo.step();
  EXPECT_TRUE(solo.state().race_finished);
  EXPECT_FALSE(solo.state().players[0].course_completed);
}

TEST(WorldTick, ExperienceFormula) {
  struct Case {
    const char* difficulty;
    std::int64_t distance, carrots;
    int checkpoints;
    bool completed;
    int hits;
    double xp_bonus;
    std::int64_t expected;
  };
  // Carrots are worth 2 each, so the first case makes 50. Expert multiplies by 1.3 (65), and a 0.1
  // bonus makes 71.5, cut to 71. The relaxed case is 70 * 0.8 * 1.15 = 64.4, cut to 64, since a
  // bonus of 0.5 counts as 0.15. The 40 for no hits needs a completed course, so the first case
  // goes without it.
  const Case cases[] = {
      {"standard", 1400, 5, 1, false, 0, 0.0, 10 + 10 + 30},
      {"expert", 1400, 5, 1, false, 0, 0.0, 65},
      {"expert", 1400, 5, 1, false, 0, 0.1, 71},    // 71.5
      {"relaxed", 2800, 10, 1, false, 0, 0.5, 64},  // 70 * 0.8 * 1.15: bonus capped
      {"standard", 14400, 0, 2, true, 0, 0.0, 102 + 60 + 120 + 40},
      {"standard", 14400, 0, 2, true, 1, 0.0, 102 + 60 + 120},
  };
  for (const Case& c : cases) {
    FernhopWorld w;
    w.configure(1, "classic_race", trail_settings("meadow", c.difficulty));
    // This runner is never added to the world, which supplies just the difficulty. The method
    // works from the fields set here, so the finish bonus has to be filled in by hand.
    FernhopRunner r;
    r.distance = c.distance;
    r.carrots = c.carrots;
    r.checkpoints = c.checkpoints;
    r.course_completed = c.completed;
    r.finish_bonus = c.completed ? 120 : 0;
    r.hits = c.hits;
    r.bonuses.xp = c.xp_bonus;
    w._update_player_xp(r);
    EXPECT_EQ(r.xp_earned, c.expected) << c.difficulty << " " << c.xp_bonus;
  }
}

TEST(WorldTick, TeamScoreAndSkyLandingGrace) {
  FernhopWorld co;
  co.configure(1, "friend_zone", Dict());
  co.add_player(1, "A", "host");
  co.add_player(2, "B", "player");
  co.setup_state().players[0].score = 120.9;
  co.setup_state().players[1].score = 10.2;
  co._update_team_score();
  // Each score is cut to a whole number before adding: 120 + 10 = 130. Adding first would give
  // 131.1 and so 131.
  EXPECT_EQ(co.state().team_score, 130);

  // Landing on the ground after standing high on a sky route: a second of
  // grace. Landing from a low support: none.
  for (double support : {100.0, 200.0}) {
    // A smaller y is higher up, so support 100 is the high route and 200 the low one. The runner
    // starts at ground height, 560, falling at 300, so the first step lands it.
    FernhopWorld w;
    w.configure(1, "classic_race", Dict());
    clear_course(w);
    w.add_player(1, "A", "host");
    FernhopRunner& r = w.setup_state().players[0];
    r.grounded = false;
    r.y = 560.0;
    r.vy = 300.0;
    r.support_y = support;
    w.step();
    ASSERT_TRUE(r.grounded);
    // The landing is at tick 1, so 60 ticks of grace end at 61. The 130 here merely tells the two
    // cases of the loop apart.
    EXPECT_EQ(r.invulnerable_until_tick, support < 130.0 ? 61 : 0) << support;
  }
}

}  // namespace
}  // namespace fernhop
