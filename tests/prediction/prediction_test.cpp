// The prediction on its own, as a headless client drives it: acknowledgement
// and replay, the pending bound, the correction rules, the dead runner's
// freeze, wire numbers that are not finite, prediction under latency against
// a real world, and the remote runners' interpolation by receipt time.
#include "prediction/fernhop_prediction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

namespace fernhop {
namespace {

// One step of the 60 per second simulation, passed to fade_correction as the time gone by. Six of
// them make up the 0.1 s that a correction slide lasts.
constexpr double TICK_SECONDS = 1.0 / 60.0;

// A runner record with the motion fields the prediction reads.
Dict runner(double y, bool grounded, double vy = 0.0) {
  Dict r;
  r.set("account_id", 1);
  r.set("display_name", "Tester");
  r.set("y", y);
  r.set("vy", vy);
  r.set("grounded", grounded);
  r.set("jump_held", false);
  r.set("alive", true);
  r.set("finished", false);
  // A standing runner's y lies 44 above the surface that carries it, so 610 belongs to the
  // grounded y of 566 used throughout. A test that stands the runner elsewhere has to set
  // support_y as well, as the ledge case does with 520 and 564.
  r.set("support_y", 610.0);
  return r;
}

// The scroll is derived from the tick at 243 / 60 = 4.05 px a tick, so tick 120 gives 486 and
// packets of successive ticks agree with a prediction running at the same speed. No
// ack_input_sequence is set: a test that wants inputs dropped adds it, and without it the pending
// inputs stay and are replayed.
Dict packet(std::int64_t tick, const Dict& player) {
  Dict p;
  p.set("tick", tick);
  p.set("world_distance", 243.0 / 60.0 * static_cast<double>(tick));
  p.set("speed", 243.0);
  p.set("difficulty", 0.0);
  p.set("players", Array{Value(player)});
  p.set("obstacles", Array{});
  p.set("authoritative_player", player);
  return p;
}

// The dictionary form of an input, so that calls given a frame go through the dictionary
// overloads; tests that pass an InputFrame directly cover the typed ones.
Dict frame(bool pressed, bool held, bool released) {
  return InputFrame{pressed, held, released, false, {}}.to_dict();
}

// One prediction goes through all the cases, so the acknowledgements must rise: each case starts
// from the inputs the one before it left pending.
TEST(Prediction, AcknowledgementDropsAndReplayCountsFollowTheSequence) {
  FernhopPrediction prediction;
  prediction.apply_snapshot(packet(100, runner(566, true)), 0);
  for (int seq = 8; seq <= 14; ++seq)
    prediction.record_sent_input(seq, frame(false, false, false), seq);

  struct Case {
    std::int64_t ack;
    std::size_t left;
    std::int64_t first;
  };
  // -1 drops nothing; 10 leaves 11..14; anything past the last empties the list.
  for (const Case c : {Case{-1, 7, 8}, Case{10, 4, 11}, Case{20, 0, 0}}) {
    // Tick 120 arrives three times. An equal tick does not count as a rewind, so the pending
    // inputs survive from case to case and only the acknowledgement removes any.
    Dict p = packet(120, runner(566, true));
    p.set("ack_input_sequence", c.ack);
    const ReconcileOutcome outcome = prediction.apply_snapshot(p, 0);
    ASSERT_EQ(prediction.pending_inputs().size(), c.left) << "ack " << c.ack;
    EXPECT_EQ(prediction.last_replay_count(), static_cast<int>(c.left));
    EXPECT_EQ(outcome.replayed, static_cast<int>(c.left));
    // Each input still pending is replayed as one tick on top of the snapshot. With 10
    // acknowledged, 11 to 14 remain, which gives tick 124 and a scroll of 486 + 4 x 4.05 = 502.2.
    EXPECT_DOUBLE_EQ(prediction.predicted_tick(), 120.0 + static_cast<double>(c.left));
    EXPECT_NEAR(prediction.predicted_world_distance(),
                p.get_double("world_distance", 0) + 243.0 / 60.0 * static_cast<double>(c.left),
                1e-9);
    // The last case empties the list, and front() on an empty container is undefined.
    if (c.left > 0) {
      EXPECT_EQ(prediction.pending_inputs().front().sequence, c.first);
    }
  }
}

TEST(Prediction, PendingInputsAreBoundedAndUnsentOnesNeverRecorded) {
  FernhopPrediction prediction;
  // A negative sequence marks a frame that was not sent. Both overloads must refuse it, since no
  // acknowledgement would match it to anything the server had applied.
  prediction.record_sent_input(-1, frame(true, true, false), 0);
  prediction.record_sent_input(-1, InputFrame{true, true, false, false, {}}, 0);
  EXPECT_TRUE(prediction.pending_inputs().empty());
  for (int seq = 1; seq <= 365; ++seq)
    prediction.record_sent_input(seq, frame(false, true, false), seq);
  // Of 365 inputs the newest 360 are kept, so the oldest five are gone and 6 is at the front. This
  // is an ASSERT because the lines below read front() and back().
  ASSERT_EQ(prediction.pending_inputs().size(), 360u);
  EXPECT_EQ(prediction.pending_inputs().front().sequence, 6);
  EXPECT_EQ(prediction.pending_inputs().back().sequence, 365);
  EXPECT_TRUE(prediction.pending_inputs().back().input.jump_held);
  EXPECT_EQ(prediction.pending_inputs().back().input_record, frame(false, true, false))
      << "the frame as it was sent";
}

TEST(Prediction, ReplayRunsTheMotionRulesOnTheAuthoritativeRunner) {
  FernhopPrediction prediction;
  prediction.apply_snapshot(packet(10, runner(566, true)), 0);
  // A held press sent but not yet seen by the server: the replay launches it.
  prediction.record_sent_input(1, frame(true, true, false), 11);
  // Held but not pressed again, so the two replayed frames make one launch and jump_serial ends at
  // 1.
  prediction.record_sent_input(2, frame(false, true, false), 12);
  prediction.apply_snapshot(packet(11, runner(566, true)), 0);

  FernhopRunner expected;
  expected.y = 566;
  expected.grounded = true;
  expected.coyote_ticks = 0;
  for (const Dict& f : {frame(true, true, false), frame(false, true, false)}) {
    FernhopWorld::apply_player_input(expected, f);
    // On flat ground there is no surface to place, so an empty terrain and a scroll of 0 give the
    // same motion as the prediction's real scroll.
    FernhopWorld::advance_player_motion(expected, 0.0, {}, 0.0);
  }
  EXPECT_EQ(prediction.predicted().jump_serial, 1);
  EXPECT_DOUBLE_EQ(prediction.predicted().y, expected.y);
  EXPECT_DOUBLE_EQ(prediction.predicted().vy, expected.vy);
  // y grows downwards, so a smaller y means the runner did leave the ground. Without this check
  // the test would also pass if both sides had failed to jump.
  EXPECT_LT(prediction.predicted().y, 566.0);
}

// A moving platform placed at every replayed tick: the replay must find it
// where it is at that tick, exactly as the world's own placement puts it.
TEST(Prediction, ReplayPlacesMovingSurfacesAtEachReplayedTick) {
  WorldObstacle platform;
  platform.id = "moving";
  platform.kind = ItemKind::platform;
  platform.type = "moving-platform";
  platform.moving = true;
  platform.world_x = platform.motion_base_x = 40.0;
  platform.w = 400.0;
  platform.h = 24.0;
  platform.y = platform.base_y = platform.previous_y = 540.0;
  // The runner starts in the air above the platform's 540 and is already falling, so it comes down
  // within the 40 replayed ticks.
  Dict p = packet(30, runner(440, false, 300.0));
  p.set("obstacles", Array{Value(obstacle_to_dict(platform))});
  FernhopPrediction prediction;
  prediction.apply_snapshot(p, 0);
  for (int seq = 1; seq <= 40; ++seq)
    prediction.record_sent_input(seq, frame(false, false, false), 30 + seq);
  // Only the tick moves on. world_distance keeps tick 30's 121.5, which is why the run by hand
  // reads its starting scroll from the packet and does not work it out from the tick.
  p.set("tick", 31);
  prediction.apply_snapshot(p, 0);

  // The same ticks by hand, with a fresh copy of the course at every tick.
  PredictionOptionalKeys keys;
  // Built from the same record by the prediction's own reader, so both sides start from the same
  // runner and a difference can only come from the placing and the motion.
  FernhopRunner expected = FernhopPrediction::runner_for_replay(runner(440, false, 300.0), keys);
  const std::vector<WorldObstacle> course = obstacles_from_snapshot(p.get_array("obstacles"));
  double distance = p.get_double("world_distance", 0);
  bool landed = false;
  for (int i = 1; i <= 40; ++i) {
    FernhopWorld::apply_player_input(expected, InputFrame{});
    // The scroll advances before the motion, and the terrain is placed for the tick being entered:
    // the first pass handles tick 32, the last tick 71. Using the old scroll or tick would put
    // every surface one step behind.
    distance += 243.0 / 60.0;
    FernhopWorld::advance_player_motion(
        expected, 0.0, FernhopWorld::terrain_at_tick(course, 31 + i, 0.0), distance);
    // Gathered over all the ticks, because the runner need not still be grounded on the last one.
    landed = landed || expected.grounded;
  }
  EXPECT_TRUE(landed) << "the runner should have come down on the platform";
  EXPECT_DOUBLE_EQ(prediction.predicted().y, expected.y);
  EXPECT_DOUBLE_EQ(prediction.predicted().support_y, expected.support_y);
  EXPECT_EQ(prediction.predicted().grounded, expected.grounded);
}

// Each case adopts a runner at 566 and then receives one that is higher by the error. An error of
// exactly 2 is still absorbed; 30 and 119 slide, 150 snaps, and reduced motion turns a slide into
// a snap.
TEST(Prediction, CorrectionThresholdsSlideSnapAndStaySilent) {
  struct Case {
    const char* name;
    double error;
    bool reduced_motion;
    bool corrects;
    bool slides;
  };
  const Case cases[] = {
      {"absorbed", 1.5, false, false, false}, {"exactly two", 2.0, false, false, false},
      {"slide", 30.0, false, true, true},     {"just under snap", 119.0, false, true, true},
      {"snap", 150.0, false, true, false},    {"reduced motion snaps", 30.0, true, true, false},
  };
  for (const Case& c : cases) {
    FernhopPrediction prediction;
    prediction.set_reduced_motion(c.reduced_motion);
    const ReconcileOutcome first = prediction.apply_snapshot(packet(10, runner(566, true)), 0);
    EXPECT_FALSE(first.corrected) << c.name << ": the first snapshot is adopted as it is";
    // The second runner is airborne because a grounded figure ignores the correction offset, and
    // figure_y could not show the slide.
    const ReconcileOutcome outcome =
        prediction.apply_snapshot(packet(11, runner(566 - c.error, false)), 0);
    EXPECT_EQ(outcome.corrected, c.corrects) << c.name;
    EXPECT_NEAR(outcome.error, c.error, 1e-9) << c.name;
    // The server's height is taken in every case, also when the error is too small to count as a
    // correction. The thresholds decide only what is reported and how the figure gets there.
    EXPECT_DOUBLE_EQ(prediction.predicted().y, 566 - c.error) << c.name;
    if (c.slides) {
      EXPECT_NEAR(prediction.correction_offset(), c.error, 1e-9) << c.name;
      EXPECT_DOUBLE_EQ(prediction.correction_remaining(), 0.1) << c.name;
      // The figure is the corrected y plus the offset, 536 + 30 = 566 in the slide case, so
      // nothing jumps on screen at the moment of the correction.
      EXPECT_NEAR(prediction.figure_y(), 566.0, 1e-9) << c.name << ": starts where it was";
    } else {
      EXPECT_EQ(prediction.correction_offset(), 0.0) << c.name;
      EXPECT_EQ(prediction.correction_remaining(), 0.0) << c.name;
    }
  }
}

TEST(Prediction, CorrectionFadesLinearlyOverSixTicksAndGroundedFiguresIgnoreIt) {
  FernhopPrediction prediction;
  prediction.apply_snapshot(packet(10, runner(566, true)), 0);
  prediction.apply_snapshot(packet(11, runner(536, false)), 0);
  ASSERT_NEAR(prediction.correction_offset(), 30.0, 1e-9);
  // 30 px over six ticks is 5 px a tick, the same step each time, not a share of what is left.
  const double expected[] = {25, 20, 15, 10, 5, 0};
  for (double e : expected) {
    prediction.fade_correction(TICK_SECONDS);
    EXPECT_NEAR(prediction.correction_offset(), e, 1e-6);
  }
  // Exact zeros, unlike the tolerance in the loop: six additions of 1/60 need not make exactly 0.1
  // in floating point, and a leftover would keep the figure slightly off.
  EXPECT_EQ(prediction.correction_remaining(), 0.0);
  EXPECT_EQ(prediction.correction_offset(), 0.0);

  // On a ledge: the offset fades behind the scenes, the figure stays put.
  Dict on_ledge = runner(520, true);
  on_ledge.set("support_y", 564.0);
  // Puts the runner back at 566 first, so the step up to the ledge is 566 - 520 = 46. The slide
  // that this packet itself starts must not be added to that.
  prediction.apply_snapshot(packet(12, runner(566, true)), 0);
  prediction.apply_snapshot(packet(13, on_ledge), 0);
  ASSERT_NEAR(prediction.correction_offset(), 46.0, 1e-9);
  EXPECT_DOUBLE_EQ(prediction.figure_y(), 520.0);
  prediction.fade_correction(TICK_SECONDS);
  EXPECT_GT(prediction.correction_offset(), 0.0);
  EXPECT_DOUBLE_EQ(prediction.figure_y(), 520.0);
}

TEST(Prediction, RewindForgetsEverythingAndTheFirstSnapshotAfterItNeverCorrects) {
  FernhopPrediction prediction;
  prediction.apply_snapshot(packet(500, runner(566, true)), 0);
  prediction.apply_snapshot(packet(501, runner(500, false)), 16);
  ASSERT_GT(prediction.correction_offset(), 0.0);
  for (int seq = 1; seq <= 5; ++seq)
    prediction.record_sent_input(seq, frame(false, false, false), seq);
  // The tick last received is not a rewind, only an earlier one is; otherwise a repeated packet
  // would throw away the pending inputs.
  ASSERT_FALSE(prediction.is_rewind(501));
  ASSERT_TRUE(prediction.is_rewind(2));

  // Compared with the old prediction at 500 this would be an error of 200 px. The reset comes
  // before the comparison, so there is nothing to compare with and was_initialized reads false.
  const ReconcileOutcome outcome = prediction.apply_snapshot(packet(2, runner(300, false)), 32);
  EXPECT_FALSE(outcome.corrected);
  EXPECT_FALSE(outcome.was_initialized);
  // Inputs from before the rewind would otherwise be replayed on the new state and move the runner
  // away from the 300 checked below.
  EXPECT_TRUE(prediction.pending_inputs().empty());
  EXPECT_EQ(prediction.history_size(), 1u);
  EXPECT_EQ(prediction.correction_offset(), 0.0);
  EXPECT_TRUE(prediction.authoritative_initialized());
  EXPECT_DOUBLE_EQ(prediction.predicted().y, 300.0);
}

TEST(Prediction, DeadOrFinishedRunnerFreezesThePrediction) {
  struct Case {
    const char* key;
    bool value;
  };
  for (const Case c : {Case{"alive", false}, Case{"finished", true}}) {
    FernhopPrediction prediction;
    Dict r = runner(566, true);
    r.set(c.key, c.value);
    prediction.apply_snapshot(packet(80, r), 0);
    prediction.apply_snapshot(packet(81, r), 0);
    // Every frame presses jump, so an unchanged tick, y and jump_serial show that the input is
    // ignored as well as the motion.
    for (int i = 0; i < 5; ++i) prediction.predict_tick(InputFrame{true, true, false, false, {}});
    EXPECT_DOUBLE_EQ(prediction.predicted_tick(), 81.0) << c.key;
    EXPECT_DOUBLE_EQ(prediction.predicted().y, 566.0) << c.key;
    EXPECT_EQ(prediction.predicted().jump_serial, 0) << c.key;
  }
}

TEST(Prediction, SpectatorSnapshotsFollowTheDisplayWithoutPredicting) {
  FernhopPrediction prediction;
  Dict p = packet(40, runner(566, true));
  // An empty record is how a snapshot says that the receiver has no runner of its own. Tick and
  // scroll still follow the packet, but nothing is set up to predict from.
  p.set("authoritative_player", Dict{});
  const ReconcileOutcome outcome = prediction.apply_snapshot(p, 0);
  EXPECT_FALSE(outcome.predicted);
  EXPECT_DOUBLE_EQ(prediction.predicted_tick(), 40.0);
  EXPECT_NEAR(prediction.predicted_world_distance(), 243.0 / 60.0 * 40.0, 1e-9);
  EXPECT_FALSE(prediction.authoritative_initialized());
  EXPECT_EQ(prediction.history_size(), 1u) << "the other runners are still interpolated";
}

TEST(Prediction, NonFiniteNumbersFromTheWireReadAsDefaults) {
  FernhopPrediction prediction;
  const double nan = std::nan("");
  Dict r = runner(nan, false, std::numeric_limits<double>::infinity());
  r.set("support_y", nan);
  Dict p = packet(10, r);
  p.set("world_distance", nan);
  p.set("speed", nan);
  p.set("difficulty", std::numeric_limits<double>::infinity());
  prediction.apply_snapshot(p, 0);
  EXPECT_DOUBLE_EQ(prediction.predicted().y, 566.0);
  EXPECT_DOUBLE_EQ(prediction.predicted().vy, 0.0);
  EXPECT_DOUBLE_EQ(prediction.predicted().support_y, 610.0);
  EXPECT_DOUBLE_EQ(prediction.predicted_world_distance(), 0.0);
  EXPECT_DOUBLE_EQ(prediction.difficulty(), 0.0);
  // The default speed shows only through a step: starting from scroll 0, one tick must add 243 /
  // 60 = 4.05. A NaN let through would have spread into the scroll here and stayed there.
  prediction.predict_tick(InputFrame{});
  EXPECT_NEAR(prediction.predicted_world_distance(), 243.0 / 60.0, 1e-9);
  EXPECT_TRUE(std::isfinite(prediction.predicted().y));
}

// The course of the latency runs: nothing, or hills and moving platforms
// (surfaces that the prediction must place for each predicted tick), laid
// ahead of the runner and never a hazard or gap, so the race lasts.
enum class Course { flat, surfaces };

void lay_course(FernhopWorld& world, Course course, double& next_x) {
  // Whatever the world has put on the course is removed again, and only ids starting with "test_"
  // stay. This has to run after each step and before the snapshot is taken, so that server and
  // client see the same course.
  world.setup_state().obstacles.erase(
      std::remove_if(world.setup_state().obstacles.begin(), world.setup_state().obstacles.end(),
                     [](const WorldObstacle& o) { return o.id.rfind("test_", 0) != 0; }),
      world.setup_state().obstacles.end());
  world.setup_state().carrots.clear();
  world.setup_state().sky_routes.clear();
  if (course == Course::flat) return;
  // next_x belongs to the caller and carries over between calls, so each stretch is laid once. The
  // first hill covers 600 to 860 and its platform 1020 to 1190; the next pair starts at 1500, as
  // soon as that is less than 1500 px ahead of the scroll.
  while (next_x < world.state().world_distance + 1500.0) {
    WorldObstacle hill;
    hill.id = "test_hill_" + std::to_string(static_cast<int>(next_x));
    hill.kind = ItemKind::hill;
    hill.type = "hill-gradient";
    hill.world_x = hill.motion_base_x = next_x;
    hill.w = 260.0;
    hill.h = 46.0;
    hill.y = hill.base_y = hill.previous_y = FernhopWorld::GROUND_Y - 46.0;
    world.setup_state().obstacles.push_back(hill);
    WorldObstacle platform;
    platform.id = "test_platform_" + std::to_string(static_cast<int>(next_x));
    platform.kind = ItemKind::platform;
    platform.type = "moving-platform";
    platform.moving = true;
    platform.world_x = platform.motion_base_x = next_x + 420.0;
    platform.w = 170.0;
    platform.h = 24.0;
    platform.y = platform.base_y = platform.previous_y = 520.0;
    // Platforms laid at different ticks get different origins, so the prediction has to place each
    // one by its own.
    platform.motion_origin_tick = world.state().tick;
    world.setup_state().obstacles.push_back(platform);
    next_x += 900.0;
  }
}

// The frames a player makes: a tap, a long hold, a short hold, now and then.
InputFrame player_frame(std::int64_t now, bool& held) {
  // The pattern repeats every 90 ticks, with the long and the short hold taking turns: a press at
  // tick 40 is released at 60, the press at 130 already at 136. held lives with the caller because
  // a hold spans many calls.
  const int phase = static_cast<int>(now % 90);
  InputFrame f;
  if (phase == 5) {
    f.jump_pressed = true;
    f.jump_released = true;
  }
  if (phase == 40) {
    f.jump_pressed = true;
    held = true;
  }
  if (held && phase == 40 + (now % 180 < 90 ? 20 : 6)) {
    f.jump_released = true;
    held = false;
  }
  // Set last, so the frame of the press already counts as held and the frame of the release no
  // longer does. The tap at phase 5 is pressed and released without ever being held.
  f.jump_held = held;
  return f;
}

// An online race in miniature: the "server" world hears each input 4 ticks
// late and its snapshots arrive 4 ticks after that. Once an acknowledgement
// has re-based it, the prediction runs each input at the tick the server
// will apply it, so at every tick both reached the runner has the same y.
class PredictionLatency : public ::testing::TestWithParam<Course> {};

TEST_P(PredictionLatency, PredictionMatchesTheAuthoritativeWorld) {
  FernhopPrediction prediction;
  FernhopWorld server;
  Dict settings;
  settings.set("course_mode", "endless");
  server.configure(3, "classic_race", settings);
  server.add_player(1, "Tester", "player");
  double next_x = 600.0;
  // Laid before the first snapshot, so the client starts out with the same course as the server.
  lay_course(server, GetParam(), next_x);
  prediction.apply_snapshot(server.snapshot_for(1, true), 0);

  std::deque<std::pair<std::int64_t, Dict>> to_server;  // (due tick, input)
  std::deque<std::pair<std::int64_t, Dict>> to_client;  // (due tick, snapshot)
  std::int64_t seq = 0;
  std::map<std::int64_t, double> predicted_y, server_y;
  std::vector<double> errors;
  int airborne = 0, raised = 0;
  bool held = false;
  for (std::int64_t now = 1; now <= 600; ++now) {
    const InputFrame input = player_frame(now, held);
    prediction.fade_correction(TICK_SECONDS);
    prediction.predict_tick(input);
    ++seq;
    Dict sent = input.to_dict();
    prediction.record_sent_input(seq, sent, now);
    // The sequence goes into the copy on the wire after the frame has been recorded, so the
    // pending record holds the input alone.
    sent.set("seq", seq);
    to_server.emplace_back(now + 4, sent);
    // Stored under the tick it was predicted for, not under now. The snapshot of tick 6
    // acknowledges input 2 and arrives at now 10, when 3 to 10 are pending: eight replays lead to
    // tick 14, the tick at which the server applies input 10.
    predicted_y[static_cast<std::int64_t>(prediction.predicted_tick())] = prediction.predicted().y;

    while (!to_server.empty() && to_server.front().first <= now) {
      const Dict& in = to_server.front().second;
      server.apply_input(1, in.get_int("seq", 0), now, in);
      to_server.pop_front();
    }
    // Inputs that are due are applied before the step, so input 1, sent at now 1, takes effect in
    // tick 5.
    server.step();
    lay_course(server, GetParam(), next_x);
    const FernhopRunner& r = *server.find_player(1);
    // A dead runner freezes the prediction, and the comparison would no longer test anything.
    ASSERT_TRUE(r.alive);
    server_y[server.state().tick] = r.y;
    if (!r.grounded) ++airborne;
    if (r.grounded && r.y < FernhopWorld::GROUND_Y - FernhopWorld::RABBIT_HEIGHT - 1.0) ++raised;
    if (now % 3 == 0) to_client.emplace_back(now + 4, server.snapshot_for(1, now % 12 == 0));
    while (!to_client.empty() && to_client.front().first <= now) {
      const ReconcileOutcome outcome = prediction.apply_snapshot(to_client.front().second, now);
      // Corrections up to tick 20 are left out, because the prediction is then still being moved
      // to the ticks at which the server really applies its inputs.
      if (outcome.corrected && now > 20) errors.push_back(outcome.error);
      to_client.pop_front();
    }
  }
  // The last snapshot to arrive was taken at tick 594 and had heard input 590, so 591 to 600 are
  // pending. An empty list would mean that inputs were dropped before the server could have
  // acknowledged them.
  EXPECT_LE(prediction.pending_inputs().size(), 12u);
  EXPECT_FALSE(prediction.pending_inputs().empty());
  EXPECT_GT(airborne, 100);
  if (GetParam() == Course::surfaces) {
    EXPECT_GT(raised, 30) << "the runner should have stood on hills and platforms";
  }
  // The prediction scrolls as the world does and replays from its own exact
  // heights where the snapshot's rounded ones agree, so it has the world's y
  // exactly, on flat ground and on hill slopes alike.
  int compared = 0;
  for (const auto& [tick, y] : server_y) {
    // Until the first acknowledgement the client cannot know that the server
    // idled through ticks 1 to 4 before it heard anything.
    if (tick < 20) continue;
    auto it = predicted_y.find(tick);
    if (it == predicted_y.end()) continue;
    ASSERT_EQ(it->second, y) << "tick " << tick;
    ++compared;
  }
  // Ticks without a prediction are skipped above, so this count keeps the loop from passing on
  // next to nothing. Ticks 20 to 600 offer 581 comparisons.
  EXPECT_GT(compared, 500);
  EXPECT_TRUE(errors.empty()) << "largest error " << (errors.empty() ? 0.0 : errors.front());
}

INSTANTIATE_TEST_SUITE_P(Courses, PredictionLatency,
                         ::testing::Values(Course::flat, Course::surfaces), [](const auto& info) {
                           // GoogleTest puts this into the test's name, so it must differ for each
                           // course and hold only letters, digits and underscores.
                           return info.param == Course::flat ? "Flat" : "HillsAndMovingPlatforms";
                         });

// ---- Remote runners ----

Dict remote(std::int64_t id, double y, bool alive = true) {
  Dict r;
  r.set("account_id", id);
  r.set("display_name", "Runner " + std::to_string(id));
  r.set("y", y);
  r.set("alive", alive);
  return r;
}

// Returns null when the runner is not in the rows. The pointer leads into the caller's vector and
// is good only while that vector lives unchanged.
const FernhopRunner* row_of(const std::vector<FernhopRunner>& rows, std::int64_t id) {
  for (const FernhopRunner& row : rows)
    if (row.account_id == id) return &row;
  return nullptr;
}

TEST(PredictionInterpolation, BlendsByReceiptTimeAHundredMillisecondsBack) {
  FernhopPrediction prediction;
  EXPECT_TRUE(prediction.interpolated_remote_players(0).empty()) << "nothing remembered yet";
  // Received at 0, 50 and 100 ms.
  prediction.remember_players({remote(2, 500), remote(3, 400, true)}, 0);
  prediction.remember_players({remote(2, 520), remote(3, 410, true)}, 50);
  prediction.remember_players({remote(2, 560), remote(3, 450, false)}, 100);

  struct Case {
    std::int64_t now_ms;
    double y2;
    double y3;
  };
  // The moment shown is now_ms less 100. At 175 that is 75, halfway between the entries at 50 and
  // 100, so runner 2 is at 520 + 0.5 x 40 = 540.
  const Case cases[] = {
      {50, 500, 400},   // target before the oldest: the oldest's neighbour, alpha 0
      {125, 510, 405},  // halfway between 0 and 50
      {175, 540, 430},  // halfway between 50 and 100
      {200, 560, 450},  // exactly at the newest
      {300, 560, 450},  // past the newest: the newest unchanged
  };
  for (const Case& c : cases) {
    const std::vector<FernhopRunner> rows = prediction.interpolated_remote_players(c.now_ms);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(row_of(rows, 2)->y, c.y2, 1e-9) << c.now_ms;
    EXPECT_NEAR(row_of(rows, 3)->y, c.y3, 1e-9) << c.now_ms;
    // Everything but y comes from the newer entry.
    if (c.now_ms >= 175) {
      // From 175 on the newer entry is the one received at 100, in which runner 3 is dead. At 125
      // the newer one is still that of 50, where it lives.
      EXPECT_FALSE(row_of(rows, 3)->alive) << c.now_ms;
    }
  }
}

TEST(PredictionInterpolation, JoinersShowAtOnceAndLeaversVanishAtOnce) {
  FernhopPrediction prediction;
  prediction.remember_players({remote(2, 500), remote(4, 300)}, 0);
  prediction.remember_players({remote(2, 520), remote(5, 333)}, 50);
  // The target is 25, between both entries. The newer one decides who is shown: 4 is missing from
  // it, and 5 has no older y to blend with.
  const std::vector<FernhopRunner> rows =
      prediction.interpolated_remote_players(125);  // target between the two
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(row_of(rows, 4), nullptr) << "left: gone at once";
  ASSERT_NE(row_of(rows, 5), nullptr);
  EXPECT_DOUBLE_EQ(row_of(rows, 5)->y, 333.0) << "joined: its own y";
  EXPECT_NEAR(row_of(rows, 2)->y, 510.0, 1e-9);
}

TEST(PredictionInterpolation, HistoryKeepsTheLastSixtyFourSnapshots) {
  FernhopPrediction prediction;
  for (int i = 1; i <= 70; ++i)
    prediction.apply_snapshot(
        [&] {
          Dict p = packet(i, runner(566, true));
          // Replaces the list that packet() filled with the player itself, so runner 2 is the one
          // row expected below. Its y of 400 + i tells which entries were blended.
          p.set("players", Array{Value(remote(2, 400 + i))});
          return p;
        }(),
        16 * (i - 1));
  // Entries 7 to 70 remain, the oldest received at 96 ms, so the target of 1020 lies well inside
  // what is kept.
  EXPECT_EQ(prediction.history_size(), 64u);
  const std::vector<FernhopRunner> rows = prediction.interpolated_remote_players(70 * 16);
  ASSERT_EQ(rows.size(), 1u);
  // now = 70 x 16 = 1120, target 1020: between the entries at 1008 (i 64) and 1024 (i 65).
  EXPECT_NEAR(row_of(rows, 2)->y, 464.0 + 12.0 / 16.0, 1e-9);
}

}  // namespace
}  // namespace fernhop
