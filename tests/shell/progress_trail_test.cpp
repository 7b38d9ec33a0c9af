// Banking carrots packet by packet, recording finished runs, course records,
// medals and XP, for solo and online packets.
#include <gtest/gtest.h>

#include "progress_test_support.h"

namespace fernhop {
namespace {

// Feeds the store runner packets and checks what it banks, records and awards. A test normally
// sets a run context, which together with the packet decides the run's key, and then calls
// track_trail. Racing packets pay new carrots into the wallet through a ledger of amounts per run;
// results packets also record the run once, update totals and course records, and save at once.
// The medal and XP tables call record_course_result directly, with no run key involved. Restarts
// are played by opening a second store over the same directory after a flush.
class ProgressTrailTest : public ProgressStoreTest {
 protected:
  // The base set-up goes first because it makes the directory this file is written into.
  void SetUp() override {
    ProgressStoreTest::SetUp();
    write_progress("[shop]\nwallet_migrated=true\ncarrot_wallet=0\n");
    store = open_store();
  }

  // A finished trail run on `map` at "standard".
  Dict trail_results(std::string_view map, Dict runner) {
    // The course fields go in at the top level of the packet, while the runner is nested under its
    // own key.
    return runner_packet(
        "results", std::move(runner),
        Dict{{"course_mode", "trail"}, {"map_id", map}, {"difficulty_id", "standard"}});
  }

  std::unique_ptr<FernhopProgressStore> store;
};

TEST_F(ProgressTrailTest, BanksOnlyNewCarrotsOfARun) {
  store->set_run_context(solo_context("solo_100_1"));
  std::vector<std::int64_t> banked;
  store->carrots_banked.connect([&](std::int64_t n) { banked.push_back(n); });
  // The ledger remembers the highest count paid for the run, and only a rise above it is banked.
  // 10 pays 10, 14 pays 4, the falls to 10 and 3 and the repeat of 14 pay nothing, and 20 pays 6.
  const struct {
    std::int64_t carrots;
    std::int64_t wallet;
  } steps[] = {{10, 10}, {14, 14}, {10, 14}, {14, 14}, {3, 14}, {20, 20}};
  for (const auto& step : steps) {
    store->track_trail(runner_packet("racing", Dict{{"carrots", step.carrots}}));
    EXPECT_EQ(store->data().carrot_wallet, step.wallet) << step.carrots;
  }
  EXPECT_EQ(banked, (std::vector<std::int64_t>{10, 4, 6}));
  EXPECT_EQ(store->banked_for("solo_100_1"), 20);
  EXPECT_TRUE(store->dirty());

  // The ledger survives a restart: the same run is not paid again.
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  // This store knows only what reached the file, so the flush has to come before it.
  auto again = open_store();
  again->set_run_context(solo_context("solo_100_1"));
  again->track_trail(runner_packet("racing", Dict{{"carrots", 20}}));
  EXPECT_EQ(again->data().carrot_wallet, 20);
  // 20 equals the amount already banked, so nothing changes and there is nothing to save; 21 then
  // pays a single carrot.
  EXPECT_FALSE(again->dirty());
  again->track_trail(runner_packet("racing", Dict{{"carrots", 21}}));
  EXPECT_EQ(again->data().carrot_wallet, 21);
}

TEST_F(ProgressTrailTest, PacketsThatDoNotCountBankNothing) {
  // Each row lacks one thing that banking needs: a phase that counts, a runner with content, a key
  // for the run, or the player role. Online runs take part of their key from the packet's
  // match_id, so both a missing and an empty one are tried.
  const struct {
    const char* what;
    FernhopRunContext context;
    Dict packet;
  } cases[] = {
      {"lobby phase", solo_context("solo_1_1"), runner_packet("lobby", Dict{{"carrots", 5}})},
      {"countdown", solo_context("solo_1_1"), runner_packet("countdown", Dict{{"carrots", 5}})},
      {"empty runner", solo_context("solo_1_1"), runner_packet("racing", Dict{})},
      {"no runner", solo_context("solo_1_1"), Dict{{"phase", "racing"}}},
      {"empty solo key", solo_context(""), runner_packet("racing", Dict{{"carrots", 5}})},
      {"online without match", online_context(42), runner_packet("racing", Dict{{"carrots", 5}})},
      {"online empty match", online_context(42),
       runner_packet("racing", Dict{{"carrots", 5}}, Dict{{"match_id", ""}})},
      {"spectator", online_context(42, "spectator"),
       runner_packet("racing", Dict{{"carrots", 5}}, Dict{{"match_id", "m1"}})},
  };
  for (const auto& c : cases) {
    store->set_run_context(c.context);
    store->track_trail(c.packet);
    EXPECT_EQ(store->data().carrot_wallet, 0) << c.what;
    // A wallet of 0 would not reveal a ledger entry made without a payment, so the ledger is
    // checked too.
    EXPECT_TRUE(store->data().banked_runs.empty()) << c.what;
  }
}

TEST_F(ProgressTrailTest, OnlineRunsAreKeyedByEnvironmentAccountAndMatch) {
  store->set_run_context(online_context(42));
  store->track_trail(runner_packet("racing", Dict{{"carrots", 8}}, Dict{{"match_id", "m-1"}}));
  // The key joins environment, account and match with colons.
  EXPECT_EQ(store->banked_for("live:42:m-1"), 8);
  // A different match is a different run.
  store->track_trail(runner_packet("racing", Dict{{"carrots", 3}}, Dict{{"match_id", "m-2"}}));
  EXPECT_EQ(store->data().carrot_wallet, 11);

  // Results of one match count once, however often they arrive.
  const Dict results =
      runner_packet("results", Dict{{"carrots", 9}, {"score", 70}}, Dict{{"match_id", "m-1"}});
  store->track_trail(results);
  store->track_trail(results);
  EXPECT_EQ(store->data().trail_runs, 1);
  // The trail total takes the full 9 carrots of the finished run, not just the one newly banked.
  // Match m-2 adds nothing because it sent no results.
  EXPECT_EQ(store->data().trail_carrots, 9);
  // 8 carrots of m-1 were banked earlier, so its results pay 1 more: 8 + 3 + 1 = 12. The second
  // delivery pays nothing.
  EXPECT_EQ(store->data().carrot_wallet, 12);
  EXPECT_TRUE(store->is_round_recorded("live:42:m-1"));
  EXPECT_FALSE(store->dirty());  // recording a run flushes at once
  EXPECT_EQ(read_config().get("trail", "recorded_rounds"), Value(Array{"live:42:m-1"}));
}

TEST_F(ProgressTrailTest, TheHundredAndFirstRunEvictsTheOldest) {
  // Runs 0 to 100 overfill the ledger of 100 entries by one, so run 0, the first in, is dropped.
  for (int i = 0; i < 101; ++i) {
    store->set_run_context(solo_context("solo_run_" + std::to_string(i)));
    store->track_trail(runner_packet("racing", Dict{{"carrots", 1}}));
  }
  const auto& ledger = store->data().banked_runs;
  ASSERT_EQ(ledger.size(), 100u);
  EXPECT_EQ(ledger.front().first, "solo_run_1");
  EXPECT_EQ(ledger.back().first, "solo_run_100");
  // -1 means the ledger has no entry for this key.
  EXPECT_EQ(store->banked_for("solo_run_0"), -1);
  // Dropping an entry does not take its carrot back: 101 runs paid one each.
  EXPECT_EQ(store->data().carrot_wallet, 101);
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  const ConfigText c = read_config();
  // The order and the amounts are saved as two separate values, and the dropped run has to be gone
  // from both.
  EXPECT_EQ(c.get("shop", "banked_run_order").size(), 100u);
  EXPECT_EQ(c.get("shop", "banked_run_order")[0], Value("solo_run_1"));
  EXPECT_FALSE(c.get("shop", "banked_runs").as_dict().has("solo_run_0"));
}

TEST_F(ProgressTrailTest, ARecordedRunWhoseLedgerEntryWasEvictedIsNotPaidAgain) {
  store->set_run_context(solo_context("solo_first"));
  // A results packet puts the run among the recorded rounds as well as in the ledger.
  store->track_trail(runner_packet("results", Dict{{"carrots", 5}}));
  EXPECT_EQ(store->data().carrot_wallet, 5);
  // Racing packets fill the ledger without recording rounds, so solo_first loses its ledger entry
  // but stays recorded.
  for (int i = 0; i < 100; ++i) {
    store->set_run_context(solo_context("solo_other_" + std::to_string(i)));
    store->track_trail(runner_packet("racing", Dict{{"carrots", 1}}));
  }
  EXPECT_EQ(store->banked_for("solo_first"), -1);
  store->set_run_context(solo_context("solo_first"));
  store->track_trail(runner_packet("results", Dict{{"carrots", 9}}));
  // 5 + 100 = 105. The late 9 pays nothing because the round is recorded; going by the missing
  // ledger entry alone would pay the run again.
  EXPECT_EQ(store->data().carrot_wallet, 105);
  EXPECT_EQ(store->banked_for("solo_first"), -1);
}

TEST_F(ProgressTrailTest, ALedgerFromAFileIsWalkedAndCleaned) {
  // Loading follows the order list, not the map. The empty key and the second "a" are skipped, -4
  // is raised to 0, 9000000000 is capped at 2000000000, and "d", which has no amount, gets 0. The
  // key of 200 letters is cut to 180 and so finds its amount of 7.
  write_progress(
      "[shop]\nwallet_migrated=true\nbanked_runs={\"a\": 5, \"b\": -4, \"c\": 9000000000, \"" +
      std::string(180, 'k') +
      "\": 7}\nbanked_run_order=[\"a\", \"\", \"b\", \"a\", \"c\", \"d\", \"" +
      std::string(200, 'k') + "\"]\n");
  auto loaded = open_store();
  EXPECT_EQ(loaded->data().banked_runs,
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"a", 5}, {"b", 0}, {"c", 2000000000}, {"d", 0}, {std::string(180, 'k'), 7}}));
  // Without an order there is no ledger at all.
  write_progress("[shop]\nwallet_migrated=true\nbanked_runs={\"a\": 5}\n");
  EXPECT_TRUE(open_store()->data().banked_runs.empty());
}

TEST_F(ProgressTrailTest, LongRunKeysMatchTheirLedgerEntryAfterARestart) {
  // With 300 letters in the match id the key is longer than the 180 characters kept on loading.
  // The live key must be cut the same way, or the run would not be found after the restart and the
  // wallet would reach 20.
  const std::string match(300, 'm');
  store->set_run_context(online_context(7));
  store->track_trail(runner_packet("racing", Dict{{"carrots", 10}}, Dict{{"match_id", match}}));
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  auto again = open_store();
  again->set_run_context(online_context(7));
  again->track_trail(runner_packet("racing", Dict{{"carrots", 10}}, Dict{{"match_id", match}}));
  EXPECT_EQ(again->data().carrot_wallet, 10);
}

TEST_F(ProgressTrailTest, RecordingAFinishedRunUpdatesTheTrailTotals) {
  store->set_run_context(solo_context("solo_9_9"));
  std::vector<std::string> recorded;
  store->run_recorded.connect([&](const std::string& k) { recorded.push_back(k); });
  store->track_trail(runner_packet("racing", Dict{{"carrots", 3}, {"scene", "desert"}}));
  EXPECT_EQ(store->data().trail_runs, 0);
  store->track_trail(runner_packet(
      "results", Dict{{"carrots", 12}, {"distance", 3400}, {"score", 510}, {"scene", "clouds"}}));
  // This refers to the store's own data, so the checks after the second run see its new values.
  const FernhopProgressData& d = store->data();
  EXPECT_EQ(recorded, (std::vector<std::string>{"solo_9_9"}));
  EXPECT_EQ(d.trail_runs, 1);
  // Only the results count towards the total: 12, not 3 + 12. The wallet also ends at 12, from 3
  // while racing and 9 more at the end.
  EXPECT_EQ(d.trail_carrots, 12);
  EXPECT_EQ(d.trail_distance, 3400);
  EXPECT_EQ(d.trail_best_score, 510);
  EXPECT_EQ(d.carrot_wallet, 12);
  // Only scenes of the trail maps are noted.
  EXPECT_EQ(d.trail_worlds, (std::vector<std::string>{"desert"}));
  // The packet names no course, so the run is filed under endless, meadow and standard.
  const Dict record = store->course_record("endless", "meadow", "standard");
  EXPECT_EQ(
      record,
      (Dict{{"score", 510}, {"distance", 3400}, {"carrots", 12}, {"attempts", 1}, {"medal", 0}}));
  // Written at once.
  EXPECT_EQ(read_config().get("trail", "runs"), Value(1));

  // A shorter later run keeps the bests, and a negative count adds nothing.
  store->set_run_context(solo_context("solo_9_10"));
  store->track_trail(
      runner_packet("results", Dict{{"carrots", -4}, {"distance", 100}, {"score", 20}}));
  EXPECT_EQ(d.trail_runs, 2);
  EXPECT_EQ(d.trail_carrots, 12);
  EXPECT_EQ(d.trail_distance, 3400);
  // The attempt count rises with every recorded run, even one that beats nothing.
  EXPECT_EQ(store->course_record("endless", "meadow", "standard").get_int("attempts"), 2);
  EXPECT_EQ(store->course_record("endless", "meadow", "standard").get_int("score"), 510);
}

TEST_F(ProgressTrailTest, OnlyTheLastThirtyRoundsAreKept) {
  for (int i = 0; i < 35; ++i) {
    store->set_run_context(solo_context("solo_r" + std::to_string(i)));
    store->track_trail(runner_packet("results", Dict{{"carrots", 0}}));
  }
  const auto& rounds = store->data().recorded_rounds;
  ASSERT_EQ(rounds.size(), 30u);
  // 35 rounds into 30 places drops r0 to r4. The run total below still counts all 35.
  EXPECT_EQ(rounds.front(), "solo_r5");
  EXPECT_EQ(rounds.back(), "solo_r34");
  EXPECT_EQ(store->data().trail_runs, 35);
}

TEST_F(ProgressTrailTest, MedalsAtAndAroundTheCarrotTarget) {
  // Medal 3 takes a completed course, the carrot target and no hits. Reaching the target with hits
  // gives 2, completing below the target gives 1, and an unfinished course gives 0 however many
  // carrots were found.
  struct Case {
    const char* map;  // meadow's target is 45, desert's 50
    Dict runner;
    int medal;
  };
  const Case cases[] = {
      {"meadow", Dict{{"course_completed", true}, {"carrots", 45}, {"hits", 0}}, 3},
      {"meadow", Dict{{"course_completed", true}, {"carrots", 45}, {"hits", 1}}, 2},
      {"meadow", Dict{{"course_completed", true}, {"carrots", 44}, {"hits", 0}}, 1},
      {"meadow", Dict{{"course_completed", true}, {"carrots", 46}, {"deaths", 0}}, 3},
      {"meadow", Dict{{"course_completed", true}, {"carrots", 46}, {"deaths", 2}}, 2},
      // "hits" wins over "deaths" when both are there.
      {"meadow", Dict{{"course_completed", true}, {"carrots", 46}, {"hits", 0}, {"deaths", 2}}, 3},
      {"meadow", Dict{{"course_completed", false}, {"carrots", 80}, {"hits", 0}}, 0},
      {"desert", Dict{{"course_completed", true}, {"carrots", 49}, {"hits", 0}}, 1},
      {"desert", Dict{{"course_completed", true}, {"carrots", 50}, {"hits", 0}}, 3},
  };
  for (const Case& c : cases) {
    // Best medals are kept, so with a shared store the first row's 3 would hide the second row's
    // 2. This relies on record_course_result not writing the file that the next store loads.
    auto fresh = open_store();
    fresh->record_course_result(trail_results(c.map, c.runner), c.runner);
    const Dict record = fresh->course_record("trail", c.map, "standard");
    // The default of -1 tells a missing medal apart from a stored 0.
    EXPECT_EQ(record.get_int("medal", -1), c.medal) << to_json(Value(c.runner));
    // The clears field exists only once the course has been completed; an unfinished run leaves it
    // out and does not store 0.
    EXPECT_EQ(record.has("clears"), c.runner.get_bool("course_completed"));
  }
}

TEST_F(ProgressTrailTest, TheBestMedalIsKeptAndEndlessNeverEarnsOne) {
  store->set_run_context(solo_context("solo_gold"));
  store->track_trail(
      trail_results("meadow", Dict{{"course_completed", true}, {"carrots", 45}, {"hits", 0}}));
  store->set_run_context(solo_context("solo_bronze"));
  store->track_trail(
      trail_results("meadow", Dict{{"course_completed", true}, {"carrots", 1}, {"hits", 3}}));
  const Dict record = store->course_record("trail", "meadow", "standard");
  // The second run earns only 1, with one carrot against a target of 45, and must not replace the
  // 3. It still counts as a clear and as an attempt.
  EXPECT_EQ(record.get_int("medal"), 3);
  EXPECT_EQ(record.get_int("clears"), 2);
  EXPECT_EQ(record.get_int("attempts"), 2);

  store->set_run_context(solo_context("solo_endless"));
  // On the trail course this runner would earn medal 3; in endless mode completion brings neither
  // a medal nor a clear.
  store->track_trail(runner_packet("results",
                                   Dict{{"course_completed", true}, {"carrots", 99}, {"hits", 0}},
                                   Dict{{"course_mode", "endless"}}));
  const Dict endless = store->course_record("endless", "meadow", "standard");
  EXPECT_EQ(endless.get_int("medal", -1), 0);
  EXPECT_FALSE(endless.has("clears"));
}

TEST_F(ProgressTrailTest, XpNeedsTwelveHundredDistanceOrACompletedRun) {
  // XP is paid from a distance of 1200 or for a completed course. 1199.5 is not rounded up, -20 is
  // raised to 0, and 5000000 is capped at 1000000. The desert run covers only 10 but is completed,
  // so it gets its 77.
  struct Case {
    Dict packet_course;
    Dict runner;
    std::int64_t xp;
  };
  const Case cases[] = {
      {Dict{}, Dict{{"distance", 1199}, {"xp_earned", 50}}, 0},
      {Dict{}, Dict{{"distance", 1199.5}, {"xp_earned", 50}}, 0},
      {Dict{}, Dict{{"distance", 1200}, {"xp_earned", 50}}, 50},
      {Dict{}, Dict{{"distance", 5000}, {"xp_earned", -20}}, 0},
      {Dict{}, Dict{{"distance", 5000}, {"xp_earned", 5000000}}, 1000000},
      {Dict{{"course_mode", "trail"}, {"map_id", "desert"}},
       Dict{{"distance", 10}, {"xp_earned", 77}, {"course_completed", true}}, 77},
      {Dict{{"course_mode", "trail"}}, Dict{{"distance", 10}, {"xp_earned", 77}}, 0},
  };
  for (const Case& c : cases) {
    auto fresh = open_store();
    fresh->record_course_result(runner_packet("results", c.runner, c.packet_course), c.runner);
    EXPECT_EQ(fresh->data().trail_xp, c.xp) << to_json(Value(c.runner));
  }
}

TEST_F(ProgressTrailTest, SoloRunKeysComeFromTheClock) {
  clock_.advance_us(1234567);
  // The key holds the clock's seconds and then its microseconds, here 1234567.
  const std::string key = store->make_solo_run_key();
  EXPECT_EQ(key, "solo_" + std::to_string(clock_.unix_seconds()) + "_1234567");
  clock_.advance_us(1);
  // One microsecond is enough for a different key, so two runs begun within the same second stay
  // apart.
  EXPECT_NE(store->make_solo_run_key(), key);
}

}  // namespace
}  // namespace fernhop
