// Gameplay cues and feedback: nothing on the first snapshot, carrot and
// golden carrot gains with the floating count, crashes, checkpoints and
// scenes, jump cues never doubled, the landing cooldown, particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arena_solo_fixture.h"

namespace fernhop {
namespace {

using arena_test::kDelta;
using arena_test::packet;
using arena_test::runner;
using arena_test::SoloLoop;
using Cues = std::vector<std::string>;

// Feeds hand-made snapshots to an arena and checks which cues it fires, in what order, and what
// timers, texts and particles they leave. The arena compares each snapshot with what it knew
// before, so a test first sends a baseline, then a record whose totals or serials have risen. The
// helper records every cue from construction on and gives each packet sent a higher tick. Between
// snapshots a test may run the clocks, usually in the countdown phase so that no predicted
// movement adds cues of its own.
struct CueArena {
  CueArena() {
    arena.gameplay_cue.connect([this](const std::string& k) { cues.push_back(k); });
  }
  // Ticks in a non-racing phase: clocks run, nothing is predicted.
  void wait(double seconds) {
    // Adding a half rounds to the nearest tick. Without it a product such as 65.0 / 60.0 * 60.0
    // that came out a hair under 65 would lose a tick.
    for (int i = 0; i < static_cast<int>(seconds * 60.0 + 0.5); ++i) arena.tick(kDelta);
  }
  void send(const Dict& record, std::string phase = "racing", std::string mode = "endless") {
    // The tick goes up before use, so each packet is newer than the last and the arena doesn't see
    // a repeat.
    Dict p = packet(++tick, record, phase);
    p.set("course_mode", mode);
    // The checkpoint banner takes its place name from here.
    p.set("segment_name", "Mossy Hollow");
    arena.set_authoritative(p);
  }
  FernhopArena arena;
  Cues cues;
  // Tick of the last packet sent. The first packet gets 11 and the second 12, which is why crash
  // records in second snapshots name tick 12.
  std::int64_t tick = 10;
};

// The numbers are running totals, not gains: sending 1 and then 4 means three more carrots. Every
// counter is set, zeros included, so each snapshot states its full total.
Dict counted(int carrots, int golden = 0, int deaths = 0) {
  Dict r = runner(566, true);
  r.set("carrots", carrots);
  r.set("golden_carrots", golden);
  r.set("deaths", deaths);
  r.set("checkpoints", 0);
  r.set("lives_collected", 0);
  return r;
}

// A player who joins or reconnects mid-run arrives with totals already high. The first snapshot is
// taken as the starting point, so 40 carrots, 3 deaths and jump serial 9 count as known and not as
// gains.
TEST(ArenaCues, FirstSnapshotFiresNothingHoweverMuchItReports) {
  CueArena c;
  Dict r = counted(40, 5, 3);
  r.set("checkpoints", 2);
  r.set("last_crash_tick", 300);
  r.set("jump_serial", 9);
  r.set("boost_serial", 2);
  r.set("grounded", false);
  c.send(r);
  EXPECT_TRUE(c.cues.empty());
  EXPECT_EQ(c.arena.impact_flash(), 0.0);
  EXPECT_EQ(c.arena.pickup_text_timer(), 0.0);
  // The jump and boost it reported are not news on the next tick either.
  c.arena.tick(kDelta);
  // Only the jump and the boost are ruled out for this tick; it may fire other cues.
  for (const std::string& k : c.cues) EXPECT_NE(k, "jump");
  for (const std::string& k : c.cues) EXPECT_NE(k, "bonus");
}

TEST(ArenaCues, CarrotGainsPickGoldenOrPlainAndAccumulate) {
  CueArena c;
  c.send(counted(0));
  c.send(counted(1));
  EXPECT_EQ(c.cues, (Cues{"pickup"}));
  // Carrots rise by three and golden ones by one, and the golden cue replaces the plain one.
  c.send(counted(4, 1));
  EXPECT_EQ(c.cues.back(), "bonus") << "a gain that includes a golden carrot";
  EXPECT_EQ(c.arena.pickup_gain(), 4) << "three more within the readout";
  // The second gain starts the readout again at its full 1.45 s.
  EXPECT_DOUBLE_EQ(c.arena.pickup_text_timer(), 1.45);
  // A pickup cue gives six particles, so the golden one adds the other six. No tick runs between
  // the snapshots, so none has aged out.
  EXPECT_EQ(c.arena.particles().size(), 12u);
}

// The readout lasts 1.45 s and a gain is added to it only while more than 0.35 s are left, so the
// turning point is a gap of 1.1 s. After 65 ticks about 0.367 s remain and the three carrots add
// up to 3; after 66 ticks the count starts again and each shows as 1.
TEST(ArenaCues, FloatingGainRestartsOnlyNearTheEndOfTheReadout) {
  struct Case {
    const char* name;
    double gap_seconds;  // between one carrot and the next
    int shown;
  };
  const Case cases[] = {
      {"three quick carrots", 0.1, 3},
      {"half a second later", 0.5, 3},
      {"with a tick more than 0.35 s left", 65.0 / 60.0, 3},
      {"with exactly 0.35 s left", 1.1, 1},
      {"with 0.35 s or less left", 1.15, 1},
      {"after the readout ended", 2.0, 1},
  };
  for (const Case& k : cases) {
    CueArena c;
    // Countdown is set before the first packet, so the waits run the clocks without moving the
    // runner.
    c.arena.set_phase("countdown");
    c.send(counted(0), "countdown");
    for (int n = 1; n <= 3; ++n) {
      c.send(counted(n), "countdown");
      // No wait after the third carrot: the gain is read while its readout is fresh.
      if (n < 3) c.wait(k.gap_seconds);
    }
    EXPECT_EQ(c.arena.pickup_gain(), k.shown) << k.name;
  }
}

// The table covers the wording alone: dashes and underscores turn into spaces, surrounding spaces
// are ignored, and an empty or general reason gives just "OUCH!". The rest sends a real crash
// through the arena.
TEST(ArenaCues, CrashShowsFlashTextAndOutlineTarget) {
  struct Case {
    const char* reason;
    const char* text;
  };
  const Case cases[] = {{"traffic-cone", "OUCH! TRAFFIC CONE"},
                        {"gap", "MISSED THE LANDING!"},
                        {"", "OUCH!"},
                        {"hazard", "OUCH!"},
                        {"platform_side", "WATCH THE PLATFORM!"},
                        {" platform ", "WATCH THE PLATFORM!"},
                        {"hay_bale", "OUCH! HAY BALE"}};
  for (const Case& k : cases)
    EXPECT_EQ(FernhopArena::friendly_crash_reason(k.reason), k.text) << k.reason;

  CueArena c;
  // The baseline with no deaths; without it the crash would be part of the first snapshot and fire
  // nothing.
  c.send(counted(0, 0, 0));
  Dict crashed = counted(0, 0, 1);
  crashed.set("last_crash_tick", 12);
  crashed.set("last_crash_reason", "traffic-cone");
  c.send(crashed);
  EXPECT_EQ(c.cues, (Cues{"impact"}));
  EXPECT_EQ(c.arena.impact_flash(), 1.0);
  EXPECT_EQ(c.arena.impact_text(), "OUCH! TRAFFIC CONE");
  c.wait(0.25);
  // The flash fades by 3.2 a second, so after 15 ticks it is 1 - 0.8 = 0.2. A further second would
  // take it below zero, but it stops at 0.
  EXPECT_NEAR(c.arena.impact_flash(), 1.0 - 3.2 * 0.25, 1e-9);
  c.wait(1.0);
  EXPECT_EQ(c.arena.impact_flash(), 0.0);
  EXPECT_EQ(c.arena.impact_text_timer(), 0.0);
}

// Three arenas, each with its own baseline, so that no banner or timer carries over from one kind
// of course to the next.
TEST(ArenaCues, CheckpointsBannerOnlyOnTrailsAndScenesAlwaysCue) {
  CueArena trail;
  trail.send(counted(0), "racing", "trail");
  Dict r = counted(0);
  r.set("checkpoints", 1);
  trail.send(r, "racing", "trail");
  EXPECT_EQ(trail.cues, (Cues{"scene"}));
  EXPECT_EQ(trail.arena.checkpoint_banner(), "Checkpoint 1  \xC2\xB7  Mossy Hollow");
  bool drawn = false;
  // Looks for the text in the list that is drawn, because a stored banner text does not prove that
  // it is shown.
  for (const ArenaHudText& l : trail.arena.hud_texts())
    if (l.id == "banner") drawn = l.text == trail.arena.checkpoint_banner();
  EXPECT_TRUE(drawn);

  // Endless: a scene change still cues and starts its timer, but no banner is drawn.
  CueArena endless;
  endless.send(counted(0));
  // Built by hand because send() has no scene argument; the tick is still raised so the packet
  // counts as newer.
  Dict p = packet(++endless.tick, counted(0));
  p.set("scene", "desert");
  endless.arena.set_authoritative(p);
  EXPECT_EQ(endless.cues, (Cues{"scene"}));
  EXPECT_GT(endless.arena.scene_banner_timer(), 0.0);
  for (const ArenaHudText& l : endless.arena.hud_texts()) EXPECT_NE(l.id, "banner");

  // A completed course's last checkpoint gives no banner.
  CueArena done;
  done.send(counted(0), "racing", "trail");
  // The record from the trail part is used again, now three checkpoints up from this arena's
  // baseline and marked as completed.
  r.set("checkpoints", 3);
  r.set("course_completed", true);
  done.send(r, "racing", "trail");
  EXPECT_TRUE(done.cues.empty());
}

// One snapshot brings a carrot and a life. The order of the two cues is part of the check, and the
// timer ends at the 1.6 s of the life and not the 1.45 s of a carrot, while the gain still counts
// the one carrot.
TEST(ArenaCues, LifeGainsCueAndHoldTheReadout) {
  CueArena c;
  c.send(counted(2));
  Dict r = counted(3);
  r.set("lives_collected", 1);
  c.send(r);
  EXPECT_EQ(c.cues, (Cues{"pickup", "life"})) << "both can fire for one snapshot";
  EXPECT_DOUBLE_EQ(c.arena.pickup_text_timer(), 1.6);
  EXPECT_EQ(c.arena.pickup_gain(), 1);
}

TEST(ArenaCues, JumpCueFiresOnceWhetherPredictedOrOnlySeenByTheServer) {
  // Predicted in a solo loop: the confirming snapshot does not fire again.
  SoloLoop loop;
  Cues cues;
  loop.arena.gameplay_cue.connect([&](const std::string& k) { cues.push_back(k); });
  loop.arena.set_touch_jump(true);
  // The touch stays down for all four ticks, so a held jump must not cue again either.
  for (int i = 0; i < 4; ++i) loop.tick();
  EXPECT_EQ(std::count(cues.begin(), cues.end(), "jump"), 1);

  // Only the server saw it: fires when the snapshot arrives.
  CueArena c;
  c.send(runner(566, true));
  Dict r = runner(540, false, -600);
  r.set("jump_serial", 1);
  c.send(r);
  EXPECT_EQ(c.cues, (Cues{"jump"}));
  // The same record under a newer tick: serial 1 has been announced already, so nothing is added.
  c.send(r);
  EXPECT_EQ(c.cues, (Cues{"jump"}));
}

TEST(ArenaCues, AJumpOnlyPredictedAtACrashLeavesTheNextJumpItsCue) {
  // The prediction jumps (and cues) while the server crashes the runner and
  // never makes that jump: the crash snapshot's serial becomes the announced
  // one, so the server's next real jump still sounds.
  CueArena c;
  // Serial 3 is the baseline. The prediction raises it to 4 and cues, then the crash snapshot says
  // 3 again. If the arena still held 4 as announced, the server's own jump number 4 would look old
  // and stay silent.
  Dict r = counted(0);
  r.set("jump_serial", 3);
  c.send(r);
  c.arena.set_touch_jump(true);
  c.arena.tick(kDelta);
  // Released at once, so no further predicted jump can mix into the cues.
  c.arena.set_touch_jump(false);
  ASSERT_EQ(c.cues, (Cues{"jump"}));
  ASSERT_EQ(c.arena.predicted().jump_serial, 4);

  Dict crashed = counted(0, 0, 1);
  crashed.set("jump_serial", 3);
  crashed.set("last_crash_tick", 12);
  c.send(crashed);
  EXPECT_EQ(c.cues, (Cues{"jump", "impact"}));

  Dict jumped = counted(0, 0, 1);
  // The death count and crash tick stay as in the crash snapshot, so only the jump is new here.
  jumped.set("last_crash_tick", 12);
  jumped.set("jump_serial", 4);
  jumped.set("grounded", false);
  jumped.set("y", 540.0);
  jumped.set("vy", -600.0);
  c.send(jumped);
  EXPECT_EQ(c.cues, (Cues{"jump", "impact", "jump"}));
}

// A landing is an airborne snapshot followed by a grounded one. The second comes 0.1 s after the
// first cue and is silent. The third comes 0.3 s after that cue but only 0.2 s after the silent
// one, and it sounds, so a silent landing does not start the cooldown again.
TEST(ArenaCues, TwoLandingsATenthApartGiveOneLandCue) {
  CueArena c;
  c.send(runner(566, true));
  c.send(runner(540, false, 200));
  c.send(runner(566, true));
  EXPECT_EQ(c.cues, (Cues{"land"}));
  EXPECT_DOUBLE_EQ(c.arena.landing_timer(), 0.1);
  // The waits run in countdown so that the ticks age the cooldown without moving the runner, which
  // could land by itself while racing.
  c.arena.set_phase("countdown");
  c.wait(0.1);
  c.arena.set_phase("racing");
  c.send(runner(550, false, 200));
  c.send(runner(566, true));
  EXPECT_EQ(c.cues, (Cues{"land"})) << "inside the 0.22 s cooldown";
  c.arena.set_phase("countdown");
  c.wait(0.2);
  c.arena.set_phase("racing");
  c.send(runner(550, false, 200));
  c.send(runner(566, true));
  EXPECT_EQ(c.cues, (Cues{"land", "land"}));
}

TEST(ArenaCues, BoostCueAndTrailFollowThePredictedRunner) {
  CueArena c;
  c.send(runner(566, true));
  Dict r = runner(400, false, -1800);
  r.set("boost_serial", 1);
  r.set("boost_ticks", 50);
  c.send(r);
  EXPECT_EQ(c.cues, (Cues{"bonus"}));
  EXPECT_DOUBLE_EQ(c.arena.boost_cue_timer(), 1.3);
  EXPECT_TRUE(c.arena.boost_trail_visible());
  // True turns reduced motion on, which hides the trail at once though the boost is still running.
  c.arena.set_preferences(true);
  EXPECT_FALSE(c.arena.boost_trail_visible());
}

TEST(ArenaCues, ParticlesFanOutAreCappedAndReducedMotionHasNone) {
  const auto fan = FernhopArena::cue_particles("pickup", {100, 100});
  ASSERT_EQ(fan.size(), 6u);
  EXPECT_LT(fan.front().velocity.y, 0.0f);
  // Adding 22 takes out a leftward drift of 22 from the particle, which leaves the direction of
  // the fan itself.
  EXPECT_GT(fan.front().velocity.x + 22.0f, 0.0f) << "the fan starts up-right";
  EXPECT_LT(fan.back().velocity.x + 22.0f, 0.0f) << "and ends up-left";
  EXPECT_EQ(FernhopArena::cue_particles("jump", {0, 0}).size(), 4u);

  FernhopArena arena;
  // Ten bursts with no tick between them would go over the cap, so the list must stop at exactly
  // the maximum.
  for (int i = 0; i < 10; ++i) arena.spawn_cue_particles("life", {10, 10});
  EXPECT_EQ(arena.particles().size(), FernhopArena::MAX_PARTICLES);
  // 32 ticks are about 0.533 s, just over the longest life of 0.52 s; 31 would be about 0.517 s
  // and fall short.
  for (int i = 0; i < 32; ++i) arena.tick(kDelta);
  EXPECT_TRUE(arena.particles().empty()) << "none lives past 0.52 s";
  arena.set_preferences(true);
  arena.spawn_cue_particles("life", {10, 10});
  EXPECT_TRUE(arena.particles().empty());
}

}  // namespace
}  // namespace fernhop
