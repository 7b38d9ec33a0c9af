// The pure rules of a solo run's end: titles, result lines, crash lines, and
// the journal's level arithmetic.
#include <gtest/gtest.h>

#include "shell/fernhop_solo_session.h"
#include "shell/fernhop_trail_journal.h"

namespace fernhop {
namespace {

// The comparison is strict and uses the best from before the run. 500 against 499 is a new best,
// while 500 against 500 is a tie and keeps the plain title. A first run that scores 0 against 0 is
// no record either.
TEST(SoloResults, NewBestOnlyAboveTheBestTheRunStartedWith) {
  const struct {
    std::int64_t score, start_best;
    const char* title;
  } table[] = {{500, 499, "NEW BEST!"},
               {500, 500, "NICE RUN!"},
               {0, 0, "NICE RUN!"},
               {10, 800, "NICE RUN!"}};
  for (const auto& row : table)
    EXPECT_EQ(FernhopSoloSession::results_title(row.score, row.start_best), row.title) << row.score;
}

// "gap" has its own sentence. Other reasons have dashes and underscores turned into spaces and the
// ends trimmed, so " -fox_den- " reads "fox den". A reason with nothing left after that, such as
// "-_-", gives no line at all.
TEST(SoloResults, CrashLinesNameWhatWasClipped) {
  const std::pair<const char*, const char*> table[] = {
      {"gap", "Missed the landing."},
      {"hay-bale", "Clipped a hay bale."},
      {"low_branch", "Clipped a low branch."},
      {" -fox_den- ", "Clipped a fox den."},
      {"", ""},
      {"-_-", ""},
  };
  for (const auto& [reason, line] : table)
    EXPECT_EQ(FernhopSoloSession::crash_line(reason), line) << reason;
}

TEST(SoloResults, TheResultTextHasThreeLinesAndTheCrashAfterABlankLine) {
  // Distance is in tenths of a metre and is cut, not rounded: 1234 shows as 123 m, and the 9
  // further down as 0 m. The empty reason adds neither a sentence nor the blank line before it.
  Dict runner{{"score", 2150}, {"distance", 1234}, {"carrots", 17}, {"last_crash_reason", ""}};
  EXPECT_EQ(FernhopSoloSession::results_text(runner, 2400),
            "SCORE  2150\n123 m   \xE2\x80\xA2   17 CARROTS\nBEST  2400");
  runner.set("last_crash_reason", Value("gap"));
  EXPECT_EQ(FernhopSoloSession::results_text(runner, 2400),
            "SCORE  2150\n123 m   \xE2\x80\xA2   17 CARROTS\nBEST  2400\n\nMissed the landing.");
  runner.set("last_crash_reason", Value("hay-bale"));
  runner.set("distance", Value(9));
  // The best is printed as passed in: 0 stays 0 even beside a score of 2150.
  EXPECT_EQ(FernhopSoloSession::results_text(runner, 0),
            "SCORE  2150\n0 m   \xE2\x80\xA2   17 CARROTS\nBEST  0\n\nClipped a hay bale.");
}

TEST(SoloResults, WorldSettingsAreCleanedAndDefaultToTheEndlessMeadow) {
  Dict plain = FernhopSoloSession::world_settings(Dict());
  EXPECT_EQ(plain.get_string("course_mode"), "endless");
  EXPECT_EQ(plain.get_string("map_id"), "meadow");
  EXPECT_EQ(plain.get_string("difficulty_id"), "standard");
  // The -1 fallback tells a missing key from a stored 0.
  EXPECT_EQ(plain.get_int("shared_lives", -1), 0);
  EXPECT_EQ(plain.get_int("simulation_tick_rate"), 60);
  EXPECT_EQ(plain.get_int("snapshot_rate"), 20);
  Dict junk = FernhopSoloSession::world_settings(
      Dict{{"course_mode", "trail"}, {"map_id", "../etc"}, {"difficulty_id", "nightmare"}});
  EXPECT_EQ(junk.get_string("course_mode"), "trail");
  // Only the rejection of unknown ids is pinned here, not which ids replace them. The valid mode
  // beside them is kept.
  EXPECT_NE(junk.get_string("map_id"), "../etc");
  EXPECT_NE(junk.get_string("difficulty_id"), "nightmare");
}

TEST(SoloResults, SeedsAndStepsFollowTheInputFrames) {
  EXPECT_EQ(FernhopSoloSession::make_seed(1767225600, 1234), 1767225600 ^ 1234);
  FernhopSoloSessionSetup setup;
  setup.account_id = 0;  // unlinked: runner 1
  setup.seed = 77;
  setup.run_key = "solo_1_2";
  FernhopSoloSession run(setup);
  // The runner in the world carries this same id, which is why the snapshots and the player lookup
  // below ask for 1.
  EXPECT_EQ(run.account_id(), 1);
  EXPECT_TRUE(run.is_local());
  FernhopStatePacket packet;
  // The packet handed on is typed, and its dictionary form is the world's
  // snapshot with the packet's phase and sequence after it, key for key.
  auto as_sent = [&](bool full, const char* phase, std::int64_t sequence) {
    // This reads the world as it stands at the call, so a packet must be compared before the next
    // input steps the world on.
    Dict d = run.world().snapshot_for(1, full);
    d.set("phase", phase);
    d.set("state_sequence", sequence);
    return to_json(Value(d));
  };
  // The opening packet waits first: full, racing, sequence 0.
  ASSERT_TRUE(run.take_state(packet));
  EXPECT_EQ(packet.state_sequence, 0);
  EXPECT_EQ(packet.phase, "racing");
  EXPECT_TRUE(packet.snapshot.full_snapshot);
  EXPECT_EQ(to_json(Value(packet.to_dict())), as_sent(true, "racing", 0));
  EXPECT_FALSE(run.take_state(packet)) << "each state is handed on once";
  run.submit_input(InputFrame{true, true, false, false, {}});
  ASSERT_TRUE(run.take_state(packet));
  // One submitted frame is one tick, one acknowledged input and one sequence number; no clock is
  // involved.
  EXPECT_EQ(run.world().state().tick, 1);
  EXPECT_EQ(packet.snapshot.ack_input_sequence, 1);
  EXPECT_EQ(packet.state_sequence, 1);
  EXPECT_EQ(to_json(Value(packet.to_dict())), as_sent(false, "racing", 1));
  EXPECT_FALSE(run.world().find_player(1)->grounded);
  // Every 12th packet is full.
  for (int i = 2; i <= 12; ++i) run.submit_input(InputFrame{});
  // Eleven frames went in since the last take, yet one take returns sequence 12: unread states are
  // replaced by the newest, not queued.
  ASSERT_TRUE(run.take_state(packet));
  EXPECT_EQ(packet.state_sequence, 12);
  EXPECT_TRUE(packet.snapshot.full_snapshot);
  EXPECT_EQ(to_json(Value(packet.to_dict())), as_sent(true, "racing", 12));
  // The last packet of a finished run says "results".
  for (int i = 0; i < 60 * 600 && !run.finished(); ++i) run.submit_input(InputFrame{});
  // The loop is capped at 36000 frames, ten minutes at 60 ticks a second, so a run that never ends
  // fails here instead of hanging.
  ASSERT_TRUE(run.finished());
  ASSERT_TRUE(run.take_state(packet));
  EXPECT_EQ(packet.phase, "results");
  // The run may end on any sequence number, so the expected form borrows the packet's own full
  // flag.
  EXPECT_EQ(to_json(Value(packet.to_dict())),
            as_sent(packet.snapshot.full_snapshot, "results", run.sequence()));
}

TEST(TrailJournalLevels, LevelsStartAtTheirXpFloors) {
  // The floors fit 75 * n * (n - 1) for level n: 150, 450, 900, and 28500 for level 20. Pairs such
  // as 149 and 150 sit on both sides of a floor, and negative XP counts as level 1.
  const std::pair<std::int64_t, int> table[] = {{0, 1},   {149, 1}, {150, 2},    {449, 2}, {450, 3},
                                                {899, 3}, {900, 4}, {28500, 20}, {-5, 1}};
  for (const auto& [xp, level] : table) EXPECT_EQ(TrailJournal::level_for_xp(xp), level) << xp;
  EXPECT_EQ(TrailJournal::rank_for_level(2), "Little Hopper");
  EXPECT_EQ(TrailJournal::rank_for_level(3), "Pathfinder");
  EXPECT_EQ(TrailJournal::rank_for_level(7), "Trailblazer");
  EXPECT_EQ(TrailJournal::rank_for_level(12), "Summit Runner");
  EXPECT_EQ(TrailJournal::rank_for_level(20), "Trail Legend");
  // 200 XP is level 2, whose floor is 150, so 50 are earned of the 300 between 150 and 450.
  EXPECT_EQ(TrailJournal::progress_text(200), "Little Hopper \xC2\xB7 50 / 300 XP to level 3");
}

}  // namespace
}  // namespace fernhop
