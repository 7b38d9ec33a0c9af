// The progress file on real files: loading rules, saving, the blocked and
// restoring states.
#include <gtest/gtest.h>

#include <filesystem>

#include "progress_test_support.h"

namespace fernhop {
namespace {

// Every key with a value other than its default, laid out the way an older
// version or a hand edit might leave it.
constexpr const char* kFullFile = R"([progress]
best_score = 1234

[settings]
music=0.8
effects = 0.25
reduced_motion=true
hints=false

[trail]
runs=7
carrots=300
distance=5120
best_score=2222
worlds={
"meadow": true,
"desert": true,
"moon": true
}
recorded_rounds=["solo_1_2", "live:42:m1"]
xp=640
course_records={"trail/desert/expert": {"score": 900, "distance": 15600, "carrots": 51, "attempts": 3, "clears": 2, "medal": 3},
  "endless/meadow/standard": {"score": 50, "distance": 800, "carrots": 4, "attempts": 1, "clears": 0, "medal": 0}}

[course]
map_id="mountains"
difficulty_id="relaxed"
course_mode="trail"

[cosmetics]
palette=4
headwear="cozy_beanie"
eyewear="round_specs"
facial_hair="trimmed_beard"
back_attachment="trail_backpack"
outfit="sunday_suit"
footwear="runner_sneakers"
hat="cozy_beanie"
gear="trail_backpack"

[shop]
wallet_migrated=true
carrot_wallet=75
owned_breeds={"cream": true, "midnight": true}
owned_outfits={"none": true, "meadow_scarf": true}
owned_dyes={"bunny_dye": true}
banked_runs={"solo_1_2": 30, "live:42:m1": 12}
banked_run_order=["solo_1_2", "live:42:m1"]

[wardrobe]
breed="midnight"
outfit="meadow_scarf"
dye_color="#3366aa"
dye_enabled=true
)";

// With no file the store starts from defaults, yet it is dirty at once: the wallet migration
// counts as a change even when it moves 0 carrots. Opening leaves the disk alone, so the file
// first appears with the flush.
TEST_F(ProgressStoreTest, NoFileGivesDefaultsAndTheFirstFlushWritesTheMigratedWallet) {
  auto store = open_store();
  const FernhopProgressData& d = store->data();
  EXPECT_FALSE(store->save_blocked());
  EXPECT_EQ(store->last_save_error(), Error::ok);
  EXPECT_EQ(d.carrot_wallet, 0);
  EXPECT_EQ(d.music, 0.35);
  EXPECT_TRUE(d.hints);
  // A missing file selects endless. A file that exists but lacks the course keys selects trail
  // instead, which the legacy cosmetics test checks.
  EXPECT_EQ(d.course_mode, "endless");
  EXPECT_EQ(d.course_map_id, "meadow");
  EXPECT_EQ(d.course_difficulty_id, "standard");
  EXPECT_EQ(d.owned_breeds, (Dict{{"cream", true}}));
  EXPECT_EQ(d.owned_outfits, (Dict{{"none", true}}));
  EXPECT_TRUE(store->dirty());
  EXPECT_FALSE(file_exists(progress_path()));

  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_FALSE(store->dirty());
  const ConfigText c = read_config();
  EXPECT_EQ(c.get("shop", "wallet_migrated"), Value(true));
  EXPECT_EQ(c.get("shop", "carrot_wallet"), Value(0));
  // A finished save must not leave its pending file behind. The durability test counts this same
  // path as the sign of a kill in mid-write.
  EXPECT_FALSE(file_exists(progress_path() + ".pending"));
  // Written in the table's order of sections and keys.
  EXPECT_EQ(c.section_names(), (std::vector<std::string>{"progress", "settings", "trail", "course",
                                                         "cosmetics", "shop", "wardrobe"}));
  // The keys are gathered in the order the section yields them, so the comparison checks order as
  // well as presence. The older hat and gear keys are still written after the newer ones.
  std::vector<std::string> cosmetics;
  for (const auto& [k, _] : c.section("cosmetics")) cosmetics.push_back(k);
  EXPECT_EQ(cosmetics,
            (std::vector<std::string>{"palette", "headwear", "eyewear", "facial_hair",
                                      "back_attachment", "outfit", "footwear", "hat", "gear"}));
  // Nothing changed since: the next flush writes nothing.
  std::filesystem::remove(progress_path());
  // Deleting the file first is what makes the skipped write visible: a flush that wrote anything
  // would have brought the file back.
  EXPECT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_FALSE(file_exists(progress_path()));
}

// Loads a file in which each key differs from its default, so a field that was skipped on load
// would show up as its default here.
TEST_F(ProgressStoreTest, EveryFieldLoadsAndRoundTrips) {
  write_progress(kFullFile);
  auto store = open_store();
  const FernhopProgressData& d = store->data();
  // The file already says wallet_migrated=true, so there is nothing to migrate. Uneven spacing and
  // dictionaries spread over several lines do not count as changes either.
  EXPECT_FALSE(store->dirty());
  EXPECT_EQ(d.local_best_score, 1234);
  EXPECT_EQ(d.music, 0.8);
  EXPECT_EQ(d.effects, 0.25);
  EXPECT_TRUE(d.reduced_motion);
  EXPECT_FALSE(d.hints);
  EXPECT_EQ(d.trail_runs, 7);
  EXPECT_EQ(d.trail_carrots, 300);
  EXPECT_EQ(d.trail_distance, 5120);
  EXPECT_EQ(d.trail_best_score, 2222);
  // The file holds worlds as a dictionary of flags; in memory it becomes a list of names in file
  // order.
  EXPECT_EQ(d.trail_worlds, (std::vector<std::string>{"meadow", "desert", "moon"}));
  EXPECT_EQ(d.recorded_rounds, (std::vector<std::string>{"solo_1_2", "live:42:m1"}));
  EXPECT_EQ(d.trail_xp, 640);
  ASSERT_EQ(d.course_records.size(), 2u);
  EXPECT_EQ(d.course_records[0].first, "trail/desert/expert");
  // The values are score, distance, carrots, attempts and clears, then a flag that has no key in
  // the file text, then the medal.
  EXPECT_EQ(d.course_records[0].second, (FernhopCourseRecord{900, 15600, 51, 3, 2, true, 3}));
  EXPECT_EQ(d.course_mode, "trail");
  EXPECT_EQ(d.course_map_id, "mountains");
  EXPECT_EQ(d.course_difficulty_id, "relaxed");
  EXPECT_EQ(d.palette, 4);
  EXPECT_EQ(d.headwear, "cozy_beanie");
  EXPECT_EQ(d.eyewear, "round_specs");
  EXPECT_EQ(d.facial_hair, "trimmed_beard");
  EXPECT_EQ(d.back_attachment, "trail_backpack");
  // Two outfits live side by side: this one comes from the cosmetics section, while bunny_outfit
  // comes from the wardrobe section. Mixing them up would show in the selected skin below.
  EXPECT_EQ(d.local_outfit, "sunday_suit");
  EXPECT_EQ(d.footwear, "runner_sneakers");
  EXPECT_EQ(d.carrot_wallet, 75);
  EXPECT_EQ(d.owned_breeds, (Dict{{"cream", true}, {"midnight", true}}));
  EXPECT_EQ(d.owned_outfits, (Dict{{"none", true}, {"meadow_scarf", true}}));
  EXPECT_TRUE(store->dye_owned());
  EXPECT_EQ(d.banked_runs, (std::vector<std::pair<std::string, std::int64_t>>{{"solo_1_2", 30},
                                                                              {"live:42:m1", 12}}));
  EXPECT_EQ(d.bunny_breed, "midnight");
  EXPECT_EQ(d.bunny_outfit, "meadow_scarf");
  EXPECT_EQ(d.bunny_dye_color, "#3366aa");
  EXPECT_TRUE(d.bunny_dye_enabled);
  const Dict skin = store->selected_skin();
  EXPECT_EQ(skin.get_string("hat"), "cozy_beanie");
  EXPECT_EQ(skin.get_string("gear"), "trail_backpack");
  EXPECT_EQ(skin.get_string("outfit"), "meadow_scarf");  // the worn shop outfit, not the old one

  // Save, read back in a new store: the same fields, and the same text again.
  ASSERT_EQ(store->save_local_progress(), Error::ok);
  // The first save is not compared with kFullFile, whose layout is deliberately irregular. What
  // must hold is that text written by the store, once loaded and saved again, comes out byte for
  // byte the same.
  const std::string written = read_progress();
  auto again = open_store();
  EXPECT_EQ(again->data(), store->data());
  EXPECT_FALSE(again->dirty());
  ASSERT_EQ(again->save_local_progress(), Error::ok);
  EXPECT_EQ(read_progress(), written);
}

// The older hat and gear keys stand in for headwear and back_attachment. Names are trimmed and
// lower-cased before they are matched, so " Cozy_Beanie " is found as cozy_beanie.
TEST_F(ProgressStoreTest, LegacyCosmeticKeysAreReadWhenTheNewOnesAreMissing) {
  write_progress(
      "[cosmetics]\nhat=\" Cozy_Beanie \"\ngear=\"trail_backpack\"\nfootwear=\"moon_boots\"\n"
      "palette=15\n");
  auto store = open_store();
  EXPECT_EQ(store->data().headwear, "cozy_beanie");
  EXPECT_EQ(store->data().back_attachment, "trail_backpack");
  // moon_boots is not accepted as footwear, so the slot falls back to none and the rest of the
  // file still loads.
  EXPECT_EQ(store->data().footwear, "none");
  // The stored 15 is pulled down to 11 rather than reset to a default or wrapped around.
  EXPECT_EQ(store->data().palette, 11);
  // A file lacking the course keys selects the trail default.
  EXPECT_EQ(store->data().course_mode, "trail");
}

TEST_F(ProgressStoreTest, OutOfRangeValuesAreClampedAndListsCut) {
  // Builds 42 entries: r0 to r39, one string of 300 characters and the bare number 17. That tests
  // the list length, the entry length and the conversion to text together.
  std::string rounds = "[";
  for (int i = 0; i < 40; ++i) rounds += "\"r" + std::to_string(i) + "\", ";
  rounds += "\"" + std::string(300, 'x') + "\", 17]";
  write_progress(
      "[progress]\nbest_score=-5\n[settings]\nmusic=3.5\neffects=-1.0\n"
      "[trail]\nruns=-2\nworlds={\"meadow\": true, \"desert\": false, \"atlantis\": "
      "true, \"moon\": 1}\nrecorded_rounds=" +
      rounds +
      "\n[course]\ncourse_mode=\"endless\"\nmap_id=\"desert\"\n"
      "[shop]\nwallet_migrated=true\ncarrot_wallet=3000000000\n");
  auto store = open_store();
  const FernhopProgressData& d = store->data();
  EXPECT_EQ(d.local_best_score, 0);
  // Both sound levels are held between 0 and 1, so 3.5 becomes 1.0 and the -1.0 for effects
  // becomes 0.0.
  EXPECT_EQ(d.music, 1.0);
  EXPECT_EQ(d.effects, 0.0);
  EXPECT_EQ(d.trail_runs, 0);
  // Three of the four worlds drop out: desert is false, atlantis is not a known world, and moon
  // holds the number 1 where a true flag is required.
  EXPECT_EQ(d.trail_worlds, (std::vector<std::string>{"meadow"}));
  // The newest 30 of the 42 entries stay, so the first 12, r0 to r11, go and r12 leads. The long
  // string is then at index 28, cut to 180 characters, and 17 comes last as text.
  ASSERT_EQ(d.recorded_rounds.size(), 30u);
  EXPECT_EQ(d.recorded_rounds.front(), "r12");
  EXPECT_EQ(d.recorded_rounds[28], std::string(180, 'x'));
  EXPECT_EQ(d.recorded_rounds[29], "17");
  EXPECT_EQ(d.course_mode, "endless");
  EXPECT_EQ(d.course_map_id, "meadow");  // endless always runs the meadow
  // The wallet has a ceiling of 2000000000, so the stored 3000000000 loads as that ceiling and not
  // as zero or an error.
  EXPECT_EQ(d.carrot_wallet, 2000000000);
}

// Without the migrated flag the wallet is replaced by the lifetime trail carrots: 730, neither the
// stored 5 nor the sum 735.
TEST_F(ProgressStoreTest, WalletMigratesFromLifetimeTrailCarrots) {
  write_progress("[trail]\ncarrots=730\n[shop]\ncarrot_wallet=5\n");
  auto store = open_store();
  EXPECT_EQ(store->data().carrot_wallet, 730);
  EXPECT_TRUE(store->data().wallet_migrated);
  // The amount and the flag must reach the file together. If the flag were lost, the next load
  // would set the wallet to the lifetime total again and undo any spending.
  EXPECT_TRUE(store->dirty());
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  const ConfigText c = read_config();
  EXPECT_EQ(c.get("shop", "carrot_wallet"), Value(730));
  EXPECT_EQ(c.get("shop", "wallet_migrated"), Value(true));

  // Once migrated, the stored wallet counts, not the lifetime carrots.
  write_progress("[trail]\ncarrots=730\n[shop]\nwallet_migrated=true\ncarrot_wallet=5\n");
  auto migrated = open_store();
  EXPECT_EQ(migrated->data().carrot_wallet, 5);
  EXPECT_FALSE(migrated->dirty());
}

TEST_F(ProgressStoreTest, OwnedSetsAlwaysHoldTheFreeLooksAndOnlyOwnedLooksAreWorn) {
  write_progress(
      "[shop]\nwallet_migrated=true\nowned_breeds={\"cream\": false, \"dutch\": true, "
      "\"golden\": true}\nowned_outfits=\"everything\"\nowned_dyes={\"bunny_dye\": false}\n"
      "[wardrobe]\nbreed=\"silver\"\noutfit=\"explorer_vest\"\ndye_color=\"#ABC\"\n"
      "dye_enabled=true\n");
  auto store = open_store();
  const FernhopProgressData& d = store->data();
  // cream is present although the file says false, because the free breed is added whatever the
  // file holds. golden is dropped even though it is marked true.
  EXPECT_EQ(d.owned_breeds, (Dict{{"dutch", true}, {"cream", true}}));
  // A string where a dictionary belongs counts as owning nothing, which leaves just the free
  // outfit.
  EXPECT_EQ(d.owned_outfits, (Dict{{"none", true}}));
  EXPECT_TRUE(d.owned_dyes.empty());
  EXPECT_EQ(d.bunny_breed, "cream");  // silver is not owned
  EXPECT_EQ(d.bunny_outfit, "none");
  // Short colours are expanded by doubling each digit and lower-casing it, so #ABC becomes
  // #aabbcc. The colour is kept even though the dye itself is switched off.
  EXPECT_EQ(d.bunny_dye_color, "#aabbcc");
  EXPECT_FALSE(d.bunny_dye_enabled);  // the dye is not owned

  // The counterpart case: dutch is owned, so "DUTCH " is worn once trimmed and lower-cased. A
  // colour name such as tomato is not a hex colour and falls back to white.
  write_progress(
      "[shop]\nowned_breeds={\"dutch\": true}\n[wardrobe]\nbreed=\"DUTCH \"\n"
      "dye_color=\"tomato\"\n");
  auto owned = open_store();
  EXPECT_EQ(owned->data().bunny_breed, "dutch");
  EXPECT_EQ(owned->data().bunny_dye_color, "#ffffff");
}

TEST_F(ProgressStoreTest, CourseRecordsAreCleanedOnLoad) {
  write_progress(
      "[trail]\ncourse_records={"
      "\"trail/meadow/standard\": {\"score\": 10, \"medal\": 7, \"attempts\": -3},"
      "\"trail/atlantis/standard\": {\"score\": 99},"
      "\"trail/meadow/nightmare\": {\"score\": 99},"
      "\"sprint/meadow/standard\": {\"score\": 99},"
      "\"endless/desert/expert\": {\"distance\": 4000},"
      "\"trail/desert/relaxed\": {},"
      "\"trail/mountains/expert\": 5,"
      "\"trail\": {\"score\": 1}}\n");
  auto store = open_store();
  const auto& records = store->data().course_records;
  // Two of eight entries survive. The others have an unknown map, difficulty or mode, an empty
  // record, a number in place of a record, or a key without its map and difficulty parts.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, "trail/meadow/standard");
  // Medal 7 is lowered to 3, attempts -3 is raised to 0, and the fields missing from the file
  // become 0.
  EXPECT_EQ(records[0].second, (FernhopCourseRecord{10, 0, 0, 0, 0, true, 3}));
  // A record for endless on the desert is kept, although the selected course for endless is forced
  // to the meadow.
  EXPECT_EQ(records[1].first, "endless/desert/expert");
  EXPECT_EQ(store->course_record("trail", "meadow", "standard"), (Dict{{"score", 10},
                                                                       {"distance", 0},
                                                                       {"carrots", 0},
                                                                       {"attempts", 0},
                                                                       {"clears", 0},
                                                                       {"medal", 3}}));
  EXPECT_TRUE(store->course_record("trail", "atlantis", "standard").empty());
}

// Values outside 0 to 3 take the nearest name, so -4 reads as no medal and 9 as Gold.
TEST_F(ProgressStoreTest, MedalNames) {
  const std::pair<int, const char*> cases[] = {{-4, "No medal yet"}, {0, "No medal yet"},
                                               {1, "Bronze"},        {2, "Silver"},
                                               {3, "Gold"},          {9, "Gold"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(FernhopProgressStore::medal_name(value), name);
}

// ---- Unreadable files -----------------------------------------------------------

TEST_F(ProgressStoreTest, AnUnreadableFileBlocksSavingAndIsNeverTouched) {
  // Three ways to be unreadable: text that stops inside a value, bytes that are not config text,
  // and a value form the parser rejects.
  const std::vector<std::string> broken = {
      "[shop]\ncarrot_wallet=900\nowned_breeds={\"dutch\": tru",  // cut off mid-write
      "\x01\x02garbage\xff",
      "[shop]\ncarrot_wallet=Object(Node)\n",
  };
  for (const std::string& text : broken) {
    write_progress(text);
    auto store = open_store();
    EXPECT_TRUE(store->save_blocked()) << text;
    EXPECT_TRUE(store->busy());
    EXPECT_EQ(store->last_save_error(), Error::invalid_data);
    EXPECT_FALSE(store->dirty());
    EXPECT_FALSE(store->load_problem().empty());
    // Loading is all or nothing. The first text has a readable wallet of 900 before the cut, but
    // none of it is used.
    EXPECT_EQ(store->data().carrot_wallet, 0);

    std::vector<std::string> notices;
    store->notice.connect([&](const std::string& t) { notices.push_back(t); });
    store->set_music_level(0.9);
    EXPECT_EQ(store->flush_local_progress(), Error::busy);
    EXPECT_EQ(store->save_local_progress(), Error::busy);
    EXPECT_EQ(store->set_reduced_motion(true), Error::busy);
    EXPECT_EQ(store->purchase_shop_item("breed", "cinnamon"), FernhopPurchaseResult::blocked);
    // One notice is expected although several saves were refused before it: the refused purchase
    // tells the player, the refused saves just return busy.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "Your existing save could not be opened. Purchases are paused to "
                           "preserve it."}));
    EXPECT_FALSE(store->equip_shop_item("breed", "cream"));
    store->set_run_context(solo_context("solo_1_1"));
    store->track_trail(runner_packet("results", Dict{{"carrots", 20}}));
    // Carrots from a run are not banked while saving is blocked, since the gain could not be kept.
    EXPECT_EQ(store->data().carrot_wallet, 0);
    EXPECT_TRUE(store->shop_state().get_bool("busy"));
    // The store is destroyed before the file is compared, so a write made on the way out would be
    // caught too.
    store.reset();
    EXPECT_EQ(read_progress(), text);
    EXPECT_FALSE(file_exists(progress_path() + ".pending"));
  }
}

TEST_F(ProgressStoreTest, APathThatIsNotAFileBlocksToo) {
  // A directory in the file's place must be treated as an unreadable save, not as a missing one,
  // which would start from defaults and try to write.
  std::filesystem::create_directory(progress_path());
  auto store = open_store();
  EXPECT_TRUE(store->save_blocked());
  EXPECT_EQ(store->save_local_progress(), Error::busy);
  EXPECT_TRUE(directory_exists(progress_path()));
}

TEST_F(ProgressStoreTest, AFailedWriteKeepsTheErrorAndStaysDirtyUntilAFlushSucceeds) {
  write_progress(kFullFile);
  auto store = open_store();
  const std::string before = read_progress();
  break_saving();
  store->set_music_level(0.1);
  EXPECT_EQ(store->flush_local_progress(), Error::unavailable);
  EXPECT_EQ(store->last_save_error(), Error::unavailable);
  // The store stays dirty after the failure, so the flush after mend_saving retries the same
  // change without another setter call. The old file remains whole in the meantime.
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(read_progress(), before);
  mend_saving();
  EXPECT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_EQ(store->last_save_error(), Error::ok);
  EXPECT_FALSE(store->dirty());
  EXPECT_EQ(read_config().get("settings", "music"), Value(0.1));
}

// ---- Cloud restore ----------------------------------------------------------------

TEST_F(ProgressStoreTest, NothingIsWrittenWhileARestoreIsPending) {
  write_progress("[shop]\nwallet_migrated=true\ncarrot_wallet=500\n");
  auto store = open_store();
  store->cloud_save_prepare_restore();
  EXPECT_TRUE(store->restore_pending());
  EXPECT_TRUE(store->shop_state().get_bool("busy"));

  store->set_music_level(0.9);
  // The setter still changes the value in memory and marks it as unsaved; it is the flush that is
  // refused.
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(store->flush_local_progress(), Error::busy);
  EXPECT_EQ(store->set_hints(false), Error::busy);
  std::vector<std::string> notices;
  store->notice.connect([&](const std::string& t) { notices.push_back(t); });
  EXPECT_EQ(store->purchase_shop_item("breed", "cinnamon"), FernhopPurchaseResult::restoring);
  EXPECT_EQ(notices, (std::vector<std::string>{"Your save is loading. Try again in a moment."}));
  EXPECT_EQ(store->data().carrot_wallet, 500);
  store->set_run_context(solo_context("solo_5_5"));
  store->track_trail(runner_packet("racing", Dict{{"carrots", 9}}));
  EXPECT_EQ(store->data().carrot_wallet, 500);
  // -1 means nothing was recorded for this run, so the carrots are missing from both the wallet
  // and the run ledger.
  EXPECT_EQ(store->banked_for("solo_5_5"), -1);
  // The old shell's final flush, after the restored file replaced it.
  write_progress("[shop]\nwallet_migrated=true\ncarrot_wallet=42\n");
  // The store still holds 500 while the file now holds 42. A flush that went through here would
  // overwrite the restored save with the old wallet.
  EXPECT_EQ(store->flush_local_progress(), Error::busy);
  EXPECT_EQ(read_config().get("shop", "carrot_wallet"), Value(42));
}

TEST_F(ProgressStoreTest, CancellingARestoreResumesWithTheDirtyFlagItHadBefore) {
  struct Case {
    bool dirty_before;
    bool changed_during;
    bool dirty_after;
  };
  // After a cancel the store is dirty if it was dirty before the prepare or if something changed
  // during it. The three cases cover the first alone, neither, and the second alone.
  for (const Case c :
       {Case{true, false, true}, Case{false, false, false}, Case{false, true, true}}) {
    write_progress("[shop]\nwallet_migrated=true\n");
    auto store = open_store();
    if (c.dirty_before) store->set_effects_level(0.2);
    store->cloud_save_prepare_restore();
    store->cloud_save_prepare_restore();  // a second prepare keeps the first flag
    // Preparing sets the dirty flag aside and clears it. If the second prepare stored the flag
    // again it would store this cleared one, and the first case would lose its unsaved effects
    // level.
    EXPECT_FALSE(store->dirty());
    if (c.changed_during) store->set_music_level(0.7);
    store->cloud_save_cancel_restore();
    EXPECT_FALSE(store->restore_pending());
    EXPECT_EQ(store->dirty(), c.dirty_after);
    EXPECT_EQ(store->flush_local_progress(), Error::ok);
    EXPECT_FALSE(store->dirty());
  }
  // Cancel without a prepare changes nothing.
  auto store = open_store();
  store->cloud_save_cancel_restore();
  EXPECT_FALSE(store->dirty());
}

// A toggle saves at once, but not while a restore is pending; if the restore
// is then cancelled, the next flush must still carry the toggle to the file.
TEST_F(ProgressStoreTest, ATogglePressedDuringACancelledRestoreIsWrittenByTheNextFlush) {
  // The migrated flag keeps the store clean on opening, so the dirty state checked after the
  // cancel can come only from the toggles. Both start at the opposite of what is set below.
  write_progress("[settings]\nreduced_motion=false\nhints=true\n\n[shop]\nwallet_migrated=true\n");
  auto store = open_store();
  store->cloud_save_prepare_restore();
  EXPECT_EQ(store->set_reduced_motion(true), Error::busy);
  EXPECT_EQ(store->set_hints(false), Error::busy);
  EXPECT_EQ(read_config().get("settings", "reduced_motion"), Value(false));
  store->cloud_save_cancel_restore();
  EXPECT_TRUE(store->dirty());
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_EQ(read_config().get("settings", "reduced_motion"), Value(true));
  EXPECT_EQ(read_config().get("settings", "hints"), Value(false));
}

}  // namespace
}  // namespace fernhop
