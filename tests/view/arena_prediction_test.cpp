// Prediction and reconciliation as the race view uses them: the solo loop,
// the reconciliation event, the figure during a fade, crashes, the rewind
// reset of the view's own state, spectators and wire numbers reaching the
// camera. The rules themselves are tested in tests/prediction.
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

// The solo test compares these keys with exact equality between the world's snapshot record and
// the arena's predicted record, so both sides have to round a field the same way for it to belong
// here.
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
  // The press is sent before the release, so a frame that holds both still reaches the arena as a
  // tap. A held jump is sent again only while the arena's touch is up, which keeps a long hold
  // from becoming repeated presses.
  if (want.jump_pressed || (want.jump_held && !arena.touch_jump())) arena.set_touch_jump(true);
  if (want.jump_released || !want.jump_held) arena.set_touch_jump(false);
}

TEST(ArenaPrediction, SoloLoopMatchesTheWorldEveryTickWithNothingPending) {
  SoloLoop loop;
  FernhopAutopilot pilot(1);
  int airborne_ticks = 0;
  for (int i = 0; i < 900 && !loop.world.state().race_finished; ++i) {
    // The pilot decides from the arena's latest snapshot, and its touch must be set before
    // loop.tick(), because the arena samples input inside that tick.
    play(loop.arena, pilot.decide(loop.arena.latest_state().to_dict()));
    loop.tick();
    // SoloLoop steps the world and hands the snapshot back within one tick, so the prediction has
    // to land on the world's own tick with no input left to replay.
    ASSERT_TRUE(loop.arena.pending_inputs().empty());
    ASSERT_EQ(loop.arena.predicted_tick(), static_cast<double>(loop.world.state().tick));
    const Dict record = loop.world.snapshot_for(1).get_dict("authoritative_player");
    const Dict predicted = loop.arena.predicted_record();
    for (const char* key : kMotionKeys)
      ASSERT_EQ(predicted[key], record[key]) << key << " at tick " << loop.world.state().tick;
    // The typed runner agrees too, up to the snapshot's rounding.
    const FernhopRunner* r = loop.world.find_player(1);
    ASSERT_NEAR(loop.arena.predicted().y, r->y, 0.006);
    if (!r->grounded) ++airborne_ticks;
  }
  // The loop counts a frame when the arena emitted input, so equality with the world's tick shows
  // one step per sampled frame.
  EXPECT_EQ(loop.frames, loop.world.state().tick);
  // Without enough airborne ticks the jump and fall keys would match trivially on a runner that
  // stayed on the ground.
  EXPECT_GT(airborne_ticks, 30) << "the run should have jumped";
}

// The rules themselves are the prediction's (tests/prediction); here the race
// view's wiring: the event carries the error, the preference reaches the
// rules, and the fade runs on the view's own tick.
TEST(ArenaPrediction, ReconciliationEventsCarryTheErrorAndFollowThePreference) {
  struct Case {
    bool reduced_motion;
    double offset;
  };
  // Both cases correct from y 566 to 536, an error of 30. With normal motion the offset starts at
  // 30, so the figure is still drawn at 566; with reduced motion it is 0 and the figure is at 536
  // at once.
  for (const Case c : {Case{false, 30.0}, Case{true, 0.0}}) {
    FernhopArena arena;
    arena.set_preferences(c.reduced_motion);
    std::vector<double> emitted;
    arena.reconciliation_applied.connect([&](double e) { emitted.push_back(e); });
    arena.set_authoritative(packet(10, runner(566, true), "countdown"));
    arena.set_authoritative(packet(11, runner(536, false), "countdown"));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_NEAR(emitted.front(), 30.0, 1e-9);
    EXPECT_NEAR(arena.correction_offset(), c.offset, 1e-9);
    EXPECT_NEAR(arena.local_figure_y(), 566.0 - 30.0 + c.offset, 1e-9);
    // Six ticks are 0.1 s. By then the offset must be exactly zero, not just small.
    for (int i = 0; i < 6; ++i) arena.tick(kDelta);
    EXPECT_EQ(arena.correction_offset(), 0.0);
  }
}

TEST(ArenaPrediction, GroundedFigureSitsOnItsSurfaceDuringAFade) {
  FernhopArena arena;
  arena.set_authoritative(packet(10, runner(566, true), "countdown"));
  // The correction is 566 - 520 = 46. A grounded figure ignores that offset and stays at 520;
  // adding it would draw the runner at 566, sunk below its ledge.
  Dict on_ledge = runner(520, true);
  on_ledge.set("support_y", 564.0);
  arena.set_authoritative(packet(11, on_ledge, "countdown"));
  ASSERT_NEAR(arena.correction_offset(), 46.0, 1e-9);
  EXPECT_DOUBLE_EQ(arena.local_figure_y(), 520.0);
  arena.tick(kDelta);
  EXPECT_GT(arena.correction_offset(), 0.0) << "the offset keeps fading behind the scenes";
  EXPECT_DOUBLE_EQ(arena.local_figure_y(), 520.0);
  // The foot line is 290 px down a 320 px cell, so 290/320 of the drawn height finds the feet.
  // They must meet support_y, 564, rather than the record's y.
  const Rect drawn = arena.local_figure().destination();
  EXPECT_NEAR(drawn.y + drawn.h * 290.0f / 320.0f, 564.0f, 1e-3) << "feet on the ledge";
}

TEST(ArenaPrediction, CrashCancelsTheCorrection) {
  FernhopArena arena;
  Dict before = runner(566, true);
  before.set("deaths", 0);
  arena.set_authoritative(packet(10, before));
  // The y change of 46 and the higher death count arrive in one packet. The event still reports
  // the error once, but no offset is left, so the figure shows at the crash position instead of
  // sliding there.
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
  // One more carrot and a 66 px move give the arena a pickup gain and a running correction, so the
  // rewind below has something to clear.
  r.set("carrots", 5);
  r.set("y", 500.0);
  r.set("grounded", false);
  arena.set_authoritative(packet(501, r));
  ASSERT_EQ(emitted.size(), 1u);
  ASSERT_GT(arena.correction_offset(), 0.0);
  ASSERT_GT(arena.pickup_gain(), 0);
  // Sent inputs wait in the pending list until a snapshot settles them. These five belong to the
  // old run and must not be replayed onto the new one.
  for (int seq = 1; seq <= 5; ++seq) arena.record_sent_input(seq, frame(false, false, false), seq);
  arena.spawn_cue_particles("jump", {10, 10});
  ASSERT_FALSE(arena.particles().empty());

  // A restarted run: lower tick, a record far from the old prediction and
  // with fewer carrots and more deaths than before.
  cues.clear();
  Dict fresh = runner(300, false);
  fresh.set("carrots", 0);
  fresh.set("deaths", 3);
  // Tick 2 after tick 501 marks the rewind. The record is then taken as it stands: y becomes 300,
  // and the distance from the old 500 does not count as an error.
  arena.set_authoritative(packet(2, fresh));
  EXPECT_EQ(emitted.size(), 1u) << "the first snapshot after a rewind never corrects";
  EXPECT_TRUE(cues.empty()) << "and fires no cue";
  EXPECT_TRUE(arena.pending_inputs().empty());
  // The one entry left is the packet at tick 2; ticks 500 and 501 are gone.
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
  // Carrots go from 0 to 1, which is one pickup. Measured against the old run's 5 it would be no
  // gain, and the cue would be missing.
  arena.set_authoritative(packet(3, fresh));
  EXPECT_EQ(cues, std::vector<std::string>{"pickup"});
}

TEST(ArenaPrediction, SpectatorPacketsFollowTheSnapshotWithoutPrediction) {
  FernhopArena arena;
  Dict p = packet(40, runner(566, true));
  // The runner is still in the players list; the empty authoritative_player is what makes this a
  // spectator's packet. The predicted tick then simply takes the snapshot's 40.
  p.set("authoritative_player", Dict{});
  arena.set_authoritative(p);
  EXPECT_DOUBLE_EQ(arena.predicted_tick(), 40.0);
  EXPECT_FALSE(arena.authoritative_initialized());
  int frames = 0;
  arena.input_frame.connect([&](const InputFrame&) { ++frames; });
  arena.tick(kDelta);
  EXPECT_EQ(frames, 1) << "a racing phase still samples input";
}

TEST(ArenaPrediction, DeadOrFinishedRunnerFreezesThePrediction) {
  FernhopArena arena;
  Dict dead = runner(566, true);
  dead.set("alive", false);
  arena.set_authoritative(packet(80, dead));
  arena.set_authoritative(packet(81, dead));
  // Five racing ticks would carry a live prediction from 81 to 86. For a dead runner both the
  // predicted and the displayed tick stay at 81.
  for (int i = 0; i < 5; ++i) arena.tick(kDelta);
  EXPECT_DOUBLE_EQ(arena.predicted_tick(), 81.0);
  EXPECT_DOUBLE_EQ(arena.display_tick(), 81.0);
}

TEST(ArenaPrediction, NonFiniteNumbersFromTheWireReadAsDefaults) {
  FernhopArena arena;
  const double nan = std::nan("");
  // y is NaN and vy is infinite here, and they must read as 566 and 0. A NaN let through would
  // spread into later sums, the camera's among them.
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
  // The countdown ticks left the distance at 0, so one racing tick adds 243 / 60 = 4.05. That also
  // shows the NaN speed was read as 243.
  arena.set_phase("racing");
  arena.tick(kDelta);
  EXPECT_NEAR(arena.predicted_world_distance(), 243.0 / 60.0, 1e-9);
}

}  // namespace
}  // namespace fernhop
