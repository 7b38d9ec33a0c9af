// Prediction and reconciliation: the solo loop, acknowledgement and replay,
// the correction rules, the rewind reset, and prediction under latency
// against a real world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

#include "arena_solo_fixture.h"
#include "sim/fernhop_autopilot.h"

namespace fernhop {
namespace {

using arena_test::frame;
using arena_test::kDelta;
using arena_test::packet;
using arena_test::runner;
using arena_test::SoloLoop;

constexpr const char* kMotionKeys[] = {"y",
                                       "vy",
                                       "grounded",
                                       "jump_held",
                                       "jump_hold_ticks",
                                       "jump_buffer_ticks",
                                       "coyote_ticks",
                                       "jump_serial",
                                       "alive",
                                       "finished",
                                       "bonuses",
                                       "fall_gap_id",
                                       "boost_ticks",
                                       "boost_serial",
                                       "max_altitude",
                                       "support_y",
                                       "fall_start_y"};

// Presses the way a player does, through the arena's own pointer path.
void play(FernhopArena& arena, const InputFrame& want) {
  if (want.jump_pressed || (want.jump_held && !arena.touch_jump())) arena.set_touch_jump(true);
  if (want.jump_released || !want.jump_held) arena.set_touch_jump(false);
}

TEST(ArenaPrediction, SoloLoopMatchesTheWorldEveryTickWithNothingPending) {
  SoloLoop loop;
  FernhopAutopilot pilot(1);
  int airborne_ticks = 0;
  for (int i = 0; i < 900 && !loop.world.race_finished; ++i) {
    play(loop.arena, pilot.decide(loop.arena.latest_state()));
    loop.tick();
    ASSERT_TRUE(loop.arena.pending_inputs().empty());
    ASSERT_EQ(loop.arena.predicted_tick(), static_cast<double>(loop.world.tick));
    const Dict record = loop.world.snapshot_for(1).get_dict("authoritative_player");
    const Dict predicted = loop.arena.predicted_record();
    for (const char* key : kMotionKeys)
      ASSERT_EQ(predicted[key], record[key]) << key << " at tick " << loop.world.tick;
    // The typed runner agrees too, up to the snapshot's rounding.
    const FernhopRunner* r = loop.world.find_player(1);
    ASSERT_NEAR(loop.arena.predicted().y, r->y, 0.006);
    if (!r->grounded) ++airborne_ticks;
  }
  EXPECT_EQ(loop.frames, loop.world.tick);
  EXPECT_GT(airborne_ticks, 30) << "the run should have jumped";
}

TEST(ArenaPrediction, AcknowledgementDropsAndReplayCountsFollowTheSequence) {
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_authoritative(packet(100, runner(566, true)));
  for (int seq = 8; seq <= 14; ++seq) arena.record_sent_input(seq, frame(false, false, false), seq);

  struct Case {
    std::int64_t ack;
    std::size_t left;
    std::int64_t first;
  };
  // -1 drops nothing; 10 leaves 11..14; anything past the last empties the list.
  for (const Case c : {Case{-1, 7, 8}, Case{10, 4, 11}, Case{20, 0, 0}}) {
    Dict p = packet(120, runner(566, true));
    p.set("ack_input_sequence", c.ack);
    arena.set_authoritative(p);
    ASSERT_EQ(arena.pending_inputs().size(), c.left) << "ack " << c.ack;
    EXPECT_EQ(arena.last_replay_count(), static_cast<int>(c.left));
    EXPECT_DOUBLE_EQ(arena.predicted_tick(), 120.0 + static_cast<double>(c.left));
    EXPECT_NEAR(arena.predicted_world_distance(),
                p.get_double("world_distance", 0) + 243.0 / 60.0 * static_cast<double>(c.left),
                1e-9);
    if (c.left > 0) {
      EXPECT_EQ(arena.pending_inputs().front().sequence, c.first);
    }
  }
}

TEST(ArenaPrediction, PendingInputsAreBoundedAndUnsentOnesNeverRecorded) {
  FernhopArena arena;
  arena.record_sent_input(-1, frame(true, true, false), 0);
  EXPECT_TRUE(arena.pending_inputs().empty());
  for (int seq = 1; seq <= 365; ++seq) arena.record_sent_input(seq, frame(false, true, false), seq);
  ASSERT_EQ(arena.pending_inputs().size(), 360u);
  EXPECT_EQ(arena.pending_inputs().front().sequence, 6);
  EXPECT_EQ(arena.pending_inputs().back().sequence, 365);
  EXPECT_TRUE(arena.pending_inputs().back().input.jump_held);
}

TEST(ArenaPrediction, ReplayRunsTheMotionRulesOnTheAuthoritativeRunner) {
  FernhopArena arena;
  arena.set_authoritative(packet(10, runner(566, true)));
  // A held press sent but not yet seen by the server: the replay launches it.
  arena.record_sent_input(1, frame(true, true, false), 11);
  arena.record_sent_input(2, frame(false, true, false), 12);
  Dict p = packet(10, runner(566, true));
  p.set("tick", 11);  // same state a tick later, nothing acknowledged
  arena.set_authoritative(p);

  FernhopRunner expected;
  expected.y = 566;
  expected.grounded = true;
  expected.coyote_ticks = 0;
  for (const Dict& f : {frame(true, true, false), frame(false, true, false)}) {
    FernhopWorld::apply_player_input(expected, f);
    FernhopWorld::advance_player_motion(expected, 0.0, {}, 0.0);
  }
  EXPECT_EQ(arena.predicted().jump_serial, 1);
  EXPECT_DOUBLE_EQ(arena.predicted().y, expected.y);
  EXPECT_DOUBLE_EQ(arena.predicted().vy, expected.vy);
  EXPECT_LT(arena.predicted().y, 566.0);
}

struct CorrectionCase {
  const char* name;
  double error;
  bool reduced_motion;
  bool emits;
  bool slides;
};

TEST(ArenaPrediction, CorrectionThresholdsSlideSnapAndStaySilent) {
  const CorrectionCase cases[] = {
      {"absorbed", 1.5, false, false, false}, {"exactly two", 2.0, false, false, false},
      {"slide", 30.0, false, true, true},     {"just under snap", 119.0, false, true, true},
      {"snap", 150.0, false, true, false},    {"reduced motion snaps", 30.0, true, true, false},
  };
  for (const CorrectionCase& c : cases) {
    FernhopArena arena;
    arena.set_preferences(c.reduced_motion);
    std::vector<double> emitted;
    arena.reconciliation_applied.connect([&](double e) { emitted.push_back(e); });
    arena.set_authoritative(packet(10, runner(566, true)));
    arena.set_authoritative(packet(11, runner(566 - c.error, false)));
    EXPECT_EQ(!emitted.empty(), c.emits) << c.name;
    if (c.emits) {
      EXPECT_NEAR(emitted.front(), c.error, 1e-9) << c.name;
    }
    EXPECT_DOUBLE_EQ(arena.predicted().y, 566 - c.error) << c.name;
    if (c.slides) {
      EXPECT_NEAR(arena.correction_offset(), c.error, 1e-9) << c.name;
      EXPECT_DOUBLE_EQ(arena.correction_remaining(), 0.1) << c.name;
      EXPECT_NEAR(arena.local_figure_y(), 566.0, 1e-9) << c.name << ": starts where it was";
    } else {
      EXPECT_EQ(arena.correction_offset(), 0.0) << c.name;
      EXPECT_EQ(arena.correction_remaining(), 0.0) << c.name;
    }
  }
}

TEST(ArenaPrediction, CorrectionFadesLinearlyOverSixTicks) {
  FernhopArena arena;
  arena.set_authoritative(packet(10, runner(566, true, 0), "countdown"));
  arena.set_authoritative(packet(11, runner(536, false, 0), "countdown"));
  ASSERT_NEAR(arena.correction_offset(), 30.0, 1e-9);
  const double expected[] = {25, 20, 15, 10, 5, 0};
  for (double e : expected) {
    arena.tick(kDelta);
    EXPECT_NEAR(arena.correction_offset(), e, 1e-6);
  }
  EXPECT_EQ(arena.correction_remaining(), 0.0);
  EXPECT_EQ(arena.correction_offset(), 0.0);
}

TEST(ArenaPrediction, GroundedFigureSitsOnItsSurfaceDuringAFade) {
  FernhopArena arena;
  arena.set_authoritative(packet(10, runner(566, true), "countdown"));
  Dict on_ledge = runner(520, true);
  on_ledge.set("support_y", 564.0);
  arena.set_authoritative(packet(11, on_ledge, "countdown"));
  ASSERT_NEAR(arena.correction_offset(), 46.0, 1e-9);
  EXPECT_DOUBLE_EQ(arena.local_figure_y(), 520.0);
  arena.tick(kDelta);
  EXPECT_GT(arena.correction_offset(), 0.0) << "the offset keeps fading behind the scenes";
  EXPECT_DOUBLE_EQ(arena.local_figure_y(), 520.0);
  const Rect drawn = arena.local_figure().destination();
  EXPECT_NEAR(drawn.y + drawn.h * 290.0f / 320.0f, 564.0f, 1e-3) << "feet on the ledge";
}

TEST(ArenaPrediction, CrashCancelsTheCorrection) {
  FernhopArena arena;
  Dict before = runner(566, true);
  before.set("deaths", 0);
  arena.set_authoritative(packet(10, before));
  Dict crashed = runner(520, false);
  crashed.set("deaths", 1);
  crashed.set("last_crash_tick", 11);
  std::vector<double> emitted;
  arena.reconciliation_applied.connect([&](double e) { emitted.push_back(e); });
  arena.set_authoritative(packet(11, crashed));
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(arena.correction_offset(), 0.0);
  EXPECT_EQ(arena.correction_remaining(), 0.0);
}

TEST(ArenaPrediction, RewindResetsEverythingAndTheFirstSnapshotNeverCorrects) {
  ManualClock clock;
  FernhopArena arena(&clock);
  std::vector<double> emitted;
  std::vector<std::string> cues;
  arena.reconciliation_applied.connect([&](double e) { emitted.push_back(e); });
  arena.gameplay_cue.connect([&](const std::string& k) { cues.push_back(k); });
  Dict r = runner(566, true);
  r.set("carrots", 4);
  r.set("deaths", 0);
  arena.set_authoritative(packet(500, r));
  r.set("carrots", 5);
  r.set("y", 500.0);
  r.set("grounded", false);
  arena.set_authoritative(packet(501, r));
  ASSERT_EQ(emitted.size(), 1u);
  ASSERT_GT(arena.correction_offset(), 0.0);
  ASSERT_GT(arena.pickup_gain(), 0);
  for (int seq = 1; seq <= 5; ++seq) arena.record_sent_input(seq, frame(false, false, false), seq);
  arena._spawn_cue_particles("jump", {10, 10});
  ASSERT_FALSE(arena.particles().empty());

  // A restarted run: lower tick, a record far from the old prediction and
  // with fewer carrots and more deaths than before.
  cues.clear();
  Dict fresh = runner(300, false);
  fresh.set("carrots", 0);
  fresh.set("deaths", 3);
  arena.set_authoritative(packet(2, fresh));
  EXPECT_EQ(emitted.size(), 1u) << "the first snapshot after a rewind never corrects";
  EXPECT_TRUE(cues.empty()) << "and fires no cue";
  EXPECT_TRUE(arena.pending_inputs().empty());
  EXPECT_EQ(arena.snapshot_history_size(), 1u);
  EXPECT_EQ(arena.correction_offset(), 0.0);
  EXPECT_EQ(arena.camera_y(), 0.0);
  EXPECT_TRUE(arena.particles().empty());
  EXPECT_EQ(arena.pickup_gain(), 0);
  EXPECT_TRUE(arena.authoritative_initialized());
  EXPECT_DOUBLE_EQ(arena.predicted().y, 300.0);
  // The readout timer is left to run out by itself.
  EXPECT_GT(arena.pickup_text_timer(), 0.0);
  // The next carrot of the new run counts from the new run's values.
  fresh.set("carrots", 1);
  arena.set_authoritative(packet(3, fresh));
  EXPECT_EQ(cues, std::vector<std::string>{"pickup"});
}

TEST(ArenaPrediction, SpectatorPacketsFollowTheSnapshotWithoutPrediction) {
  FernhopArena arena;
  Dict p = packet(40, runner(566, true));
  p.set("authoritative_player", Dict{});
  arena.set_authoritative(p);
  EXPECT_DOUBLE_EQ(arena.predicted_tick(), 40.0);
  EXPECT_FALSE(arena.authoritative_initialized());
  int frames = 0;
  arena.input_frame.connect([&](const Dict&) { ++frames; });
  arena.tick(kDelta);
  EXPECT_EQ(frames, 1) << "a racing phase still samples input";
}

TEST(ArenaPrediction, DeadOrFinishedRunnerFreezesThePrediction) {
  FernhopArena arena;
  Dict dead = runner(566, true);
  dead.set("alive", false);
  arena.set_authoritative(packet(80, dead));
  arena.set_authoritative(packet(81, dead));
  for (int i = 0; i < 5; ++i) arena.tick(kDelta);
  EXPECT_DOUBLE_EQ(arena.predicted_tick(), 81.0);
  EXPECT_DOUBLE_EQ(arena._display_tick(), 81.0);
}

TEST(ArenaPrediction, NonFiniteNumbersFromTheWireReadAsDefaults) {
  FernhopArena arena;
  const double nan = std::nan("");
  Dict r = runner(nan, false, std::numeric_limits<double>::infinity());
  Dict p = packet(10, r, "countdown");
  p.set("world_distance", nan);
  p.set("speed", nan);
  arena.set_authoritative(p);
  EXPECT_DOUBLE_EQ(arena.predicted().y, 566.0);
  EXPECT_DOUBLE_EQ(arena.predicted().vy, 0.0);
  EXPECT_DOUBLE_EQ(arena.predicted_world_distance(), 0.0);
  for (int i = 0; i < 10; ++i) arena.tick(kDelta);
  EXPECT_TRUE(std::isfinite(arena.camera_y()));
  arena.set_phase("racing");
  arena.tick(kDelta);
  EXPECT_NEAR(arena.predicted_world_distance(), 243.0 / 60.0, 1e-9);
}

// The course of the latency runs: nothing, or hills and moving platforms
// (surfaces that the prediction must place for each predicted tick), laid
// ahead of the runner and never a hazard or gap, so the race lasts.
enum class Course { flat, surfaces };

void lay_course(FernhopWorld& world, Course course, double& next_x) {
  world.obstacles.erase(
      std::remove_if(world.obstacles.begin(), world.obstacles.end(),
                     [](const WorldObstacle& o) { return o.id.rfind("test_", 0) != 0; }),
      world.obstacles.end());
  world.carrots.clear();
  world.sky_routes.clear();
  if (course == Course::flat) return;
  while (next_x < world.world_distance + 1500.0) {
    WorldObstacle hill;
    hill.id = "test_hill_" + std::to_string(static_cast<int>(next_x));
    hill.kind = ItemKind::hill;
    hill.type = "hill-gradient";
    hill.world_x = hill.motion_base_x = next_x;
    hill.w = 260.0;
    hill.h = 46.0;
    hill.y = hill.base_y = hill.previous_y = FernhopWorld::GROUND_Y - 46.0;
    world.obstacles.push_back(hill);
    WorldObstacle platform;
    platform.id = "test_platform_" + std::to_string(static_cast<int>(next_x));
    platform.kind = ItemKind::platform;
    platform.type = "moving-platform";
    platform.moving = true;
    platform.world_x = platform.motion_base_x = next_x + 420.0;
    platform.w = 170.0;
    platform.h = 24.0;
    platform.y = platform.base_y = platform.previous_y = 520.0;
    platform.motion_origin_tick = world.tick;
    world.obstacles.push_back(platform);
    next_x += 900.0;
  }
}

// An online race in miniature: the "server" world hears each input 4 ticks
// late and its snapshots arrive 4 ticks after that. Once an acknowledgement
// has re-based it, the prediction runs each input at the tick the server
// will apply it, so at every tick both reached the runner has the same y.
class ArenaLatency : public ::testing::TestWithParam<Course> {};

TEST_P(ArenaLatency, PredictionMatchesTheAuthoritativeWorld) {
  ManualClock clock;
  FernhopArena arena(&clock);
  FernhopWorld server;
  Dict settings;
  settings.set("course_mode", "endless");
  server.configure(3, "classic_race", settings);
  server.add_player(1, "Tester", "player");
  double next_x = 600.0;
  lay_course(server, GetParam(), next_x);
  arena.set_account(1);
  Dict first = server.snapshot_for(1, true);
  first.set("phase", "racing");
  arena.set_authoritative(first);

  std::deque<std::pair<std::int64_t, Dict>> to_server;  // (due tick, input)
  std::deque<std::pair<std::int64_t, Dict>> to_client;  // (due tick, snapshot)
  std::int64_t seq = 0, now = 0;
  std::map<std::int64_t, double> predicted_y, server_y;
  std::vector<double> errors;
  int airborne = 0, raised = 0;
  arena.reconciliation_applied.connect([&](double e) {
    if (now > 20) errors.push_back(e);
  });
  arena.input_frame.connect([&](const Dict& input) {
    ++seq;
    to_server.emplace_back(now + 4, input);
    to_server.back().second.set("seq", seq);
    arena.record_sent_input(seq, input, now);
  });
  for (now = 1; now <= 600; ++now) {
    // Jump now and then: a tap, a long hold, a short hold.
    const int phase = static_cast<int>(now % 90);
    if (phase == 5) {
      arena.set_touch_jump(true);
      arena.set_touch_jump(false);
    }
    if (phase == 40) arena.set_touch_jump(true);
    if (phase == 40 + (now % 180 < 90 ? 20 : 6)) arena.set_touch_jump(false);
    clock.advance_ms(16);
    arena.tick(kDelta);
    predicted_y[static_cast<std::int64_t>(arena.predicted_tick())] = arena.predicted().y;

    while (!to_server.empty() && to_server.front().first <= now) {
      Dict in = to_server.front().second;
      server.apply_input(1, in.get_int("seq", 0), now, in);
      to_server.pop_front();
    }
    server.step();
    lay_course(server, GetParam(), next_x);
    const FernhopRunner& r = *server.find_player(1);
    ASSERT_TRUE(r.alive);
    server_y[server.tick] = r.y;
    if (!r.grounded) ++airborne;
    if (r.grounded && r.y < FernhopWorld::GROUND_Y - FernhopWorld::RABBIT_HEIGHT - 1.0) ++raised;
    if (now % 3 == 0) {
      Dict snap = server.snapshot_for(1, now % 12 == 0);
      snap.set("phase", "racing");
      to_client.emplace_back(now + 4, std::move(snap));
    }
    while (!to_client.empty() && to_client.front().first <= now) {
      arena.set_authoritative(to_client.front().second);
      to_client.pop_front();
    }
  }
  EXPECT_LE(arena.pending_inputs().size(), 12u);
  EXPECT_FALSE(arena.pending_inputs().empty());
  EXPECT_GT(airborne, 100);
  if (GetParam() == Course::surfaces) {
    EXPECT_GT(raised, 30) << "the runner should have stood on hills and platforms";
  }
  // On flat ground the motion alone decides y. On a hill slope y follows the
  // scroll, which the prediction advances at the last snapshot's speed while
  // the endless course speeds up a little every tick: a fraction of a pixel,
  // far inside the 2 px the reconciliation absorbs.
  const double tolerance = GetParam() == Course::flat ? 0.02 : 0.5;
  int compared = 0;
  for (const auto& [tick, y] : server_y) {
    // Until the first acknowledgement the client cannot know that the server
    // idled through ticks 1 to 4 before it heard anything.
    if (tick < 20) continue;
    auto it = predicted_y.find(tick);
    if (it == predicted_y.end()) continue;
    ASSERT_NEAR(it->second, y, tolerance) << "tick " << tick;
    ++compared;
  }
  EXPECT_GT(compared, 500);
  EXPECT_TRUE(errors.empty()) << "largest error " << (errors.empty() ? 0.0 : errors.front());
}

INSTANTIATE_TEST_SUITE_P(Courses, ArenaLatency, ::testing::Values(Course::flat, Course::surfaces),
                         [](const auto& info) {
                           return info.param == Course::flat ? "Flat" : "HillsAndMovingPlatforms";
                         });

}  // namespace
}  // namespace fernhop
