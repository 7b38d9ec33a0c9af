// Purchases, equips and the dye as store operations, against real files.
#include <gtest/gtest.h>

#include "progress_test_support.h"

namespace fernhop {
namespace {

// Runs the store's purchase, equip and dye operations on a progress file that is written first and
// then loaded. Outcomes are checked in the data held in memory, in the signals sent out, and in
// the text on disk. The store pointer is empty until open_with_wallet has run, so that call comes
// before any use of the store. Its signal handlers append to fields of the fixture, and a test
// that wants only later events clears those fields first. Failed saves are made by blocking the
// pending file and then unblocking it.
class ProgressShopTest : public ProgressStoreTest {
 protected:
  // The file is written first because open_store loads it right away. shop_extra follows while the
  // [shop] section is still open, so its lines need no header of their own. Handlers are connected
  // after the load, so the recorded events come from the operations under test.
  void open_with_wallet(std::int64_t wallet, std::string_view shop_extra = "") {
    write_progress("[shop]\nwallet_migrated=true\ncarrot_wallet=" + std::to_string(wallet) + "\n" +
                   std::string(shop_extra));
    store = open_store();
    store->notice.connect([this](const std::string& t) { notices.push_back(t); });
    store->look_changed.connect([this](const Dict& skin) { looks.push_back(skin); });
    store->inventory_changed.connect([this] { ++inventory_refreshes; });
  }

  std::unique_ptr<FernhopProgressStore> store;
  std::vector<std::string> notices;
  std::vector<Dict> looks;
  int inventory_refreshes = 0;
};

TEST_F(ProgressShopTest, BuyingABreedPaysWearsAndSavesAtOnce) {
  open_with_wallet(100);
  EXPECT_EQ(store->purchase_shop_item("breed", "cinnamon"), FernhopPurchaseResult::purchased);
  // Cinnamon costs 60, so 100 carrots become 40.
  EXPECT_EQ(store->data().carrot_wallet, 40);
  EXPECT_EQ(store->data().bunny_breed, "cinnamon");
  EXPECT_TRUE(store->owns("breed", "cinnamon"));
  // The purchase saves within the call, so nothing is pending and the file read below already
  // holds it.
  EXPECT_FALSE(store->dirty());
  EXPECT_EQ(notices, (std::vector<std::string>{"Cinnamon unlocked!"}));
  ASSERT_FALSE(looks.empty());
  EXPECT_EQ(looks.back().get_string("breed"), "cinnamon");
  EXPECT_GE(inventory_refreshes, 1);
  const ConfigText c = read_config();
  EXPECT_EQ(c.get("shop", "carrot_wallet"), Value(40));
  // Cream was not bought here; it counts as owned from the start and is written next to the new
  // breed.
  EXPECT_EQ(c.get("shop", "owned_breeds"), Value(Dict{{"cream", true}, {"cinnamon", true}}));
  EXPECT_EQ(c.get("wardrobe", "breed"), Value("cinnamon"));
  const Dict state = store->shop_state();
  EXPECT_EQ(state.get_int("wallet"), 40);
  EXPECT_EQ(state.get_dict("skin").get_string("breed"), "cinnamon");
  EXPECT_FALSE(state.get_bool("busy"));
}

TEST_F(ProgressShopTest, PurchaseOutcomes) {
  struct Case {
    std::int64_t wallet;
    const char* category;
    const char* id;
    FernhopPurchaseResult result;
    std::int64_t wallet_after;
    std::vector<std::string> notices;
  };
  // Cinnamon costs 60, so a wallet of 50 is 10 short, and the dye costs 250, so an empty wallet is
  // 250 short. Cream is owned already and is worn for free. "Cinnamon" with a capital is unknown
  // because ids are matched by case.
  const Case cases[] = {
      {100,
       "outfit",
       "meadow_scarf",
       FernhopPurchaseResult::purchased,
       50,
       {"Meadow scarf unlocked!"}},
      {50,
       "breed",
       "cinnamon",
       FernhopPurchaseResult::not_enough,
       50,
       {"Collect 10 more carrots to unlock this look."}},
      {0,
       "dye",
       "bunny_dye",
       FernhopPurchaseResult::not_enough,
       0,
       {"Collect 250 more carrots to unlock this look."}},
      {200, "breed", "cream", FernhopPurchaseResult::equipped, 200, {}},
      {200, "outfit", "sunday_suit", FernhopPurchaseResult::unknown_item, 200, {}},
      {200, "headwear", "cozy_beanie", FernhopPurchaseResult::unknown_item, 200, {}},
      {200, "breed", "Cinnamon", FernhopPurchaseResult::unknown_item, 200, {}},
  };
  for (const Case& c : cases) {
    // Notices pile up in the fixture across rows; without this the scarf's message would still be
    // there when the second row is compared.
    notices.clear();
    open_with_wallet(c.wallet);
    EXPECT_EQ(store->purchase_shop_item(c.category, c.id), c.result) << c.id;
    EXPECT_EQ(store->data().carrot_wallet, c.wallet_after) << c.id;
    EXPECT_EQ(notices, c.notices) << c.id;
  }
}

TEST_F(ProgressShopTest, BuyingAnOwnedItemWearsItAndChargesNothing) {
  open_with_wallet(500, "owned_breeds={\"silver\": true}\n");
  // Owning silver does not put it on, so the change of breed below can only come from the purchase
  // call.
  EXPECT_EQ(store->data().bunny_breed, "cream");
  EXPECT_EQ(store->purchase_shop_item("breed", "silver"), FernhopPurchaseResult::equipped);
  EXPECT_EQ(store->data().carrot_wallet, 500);
  EXPECT_EQ(store->data().bunny_breed, "silver");
  EXPECT_EQ(read_config().get("wardrobe", "breed"), Value("silver"));
}

TEST_F(ProgressShopTest, APurchaseWhoseSaveFailsIsRolledBack) {
  open_with_wallet(300, "owned_outfits={\"explorer_vest\": true}\n");
  // Wearing the vest first gives the rollback something other than the default outfit to return
  // to, and places it in the file before the text is captured.
  ASSERT_TRUE(store->equip_shop_item("outfit", "explorer_vest"));
  const std::string on_disk = read_progress();
  looks.clear();
  notices.clear();
  break_saving();
  EXPECT_EQ(store->purchase_shop_item("outfit", "yellow_raincoat"),
            FernhopPurchaseResult::save_failed);
  EXPECT_EQ(store->data().carrot_wallet, 300);
  EXPECT_FALSE(store->owns("outfit", "yellow_raincoat"));
  EXPECT_EQ(store->data().bunny_outfit, "explorer_vest");
  EXPECT_EQ(store->selected_skin().get_string("outfit"), "explorer_vest");
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Could not save this purchase. Your carrots have not been spent."}));
  EXPECT_TRUE(looks.empty());  // the race view never saw the unpaid look
  // Rolling back does not clear the dirty mark, even though the wallet, ownership and outfit are
  // back to their earlier values.
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(store->last_save_error(), Error::unavailable);
  EXPECT_EQ(read_progress(), on_disk);

  // Once the disk is writable again the same purchase goes through.
  mend_saving();
  EXPECT_EQ(store->purchase_shop_item("outfit", "yellow_raincoat"),
            FernhopPurchaseResult::purchased);
  // The raincoat costs 140: 300 - 140 = 160, charged once although the purchase was tried twice.
  EXPECT_EQ(store->data().carrot_wallet, 160);
}

TEST_F(ProgressShopTest, EquipsNeedOwnershipAndKeepTheLookWhenTheSaveFails) {
  open_with_wallet(0, "owned_breeds={\"dutch\": true}\n");
  EXPECT_FALSE(store->equip_shop_item("breed", "midnight"));  // not owned
  EXPECT_FALSE(store->equip_shop_item("breed", "golden"));    // not in the shop
  EXPECT_EQ(store->data().bunny_breed, "cream");

  break_saving();
  notices.clear();
  // No carrots are at stake in an equip, so unlike a purchase it is not undone when the save
  // fails: the call returns true and the look stays on in memory.
  EXPECT_TRUE(store->equip_shop_item("breed", "dutch"));
  EXPECT_EQ(store->data().bunny_breed, "dutch");
  EXPECT_EQ(
      notices,
      (std::vector<std::string>{"Your look is ready, but it could not be saved on this device."}));
  EXPECT_TRUE(store->dirty());
  mend_saving();
  EXPECT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_EQ(read_config().get("wardrobe", "breed"), Value("dutch"));
}

TEST_F(ProgressShopTest, TheDyeStaysOffUntilTurnedOnAndColoursOnlyMarkDirty) {
  open_with_wallet(400);
  EXPECT_FALSE(store->set_bunny_dye_color("#112233"));  // not owned yet
  EXPECT_FALSE(store->set_bunny_dye_enabled(true));
  EXPECT_EQ(store->purchase_shop_item("dye", "bunny_dye"), FernhopPurchaseResult::purchased);
  EXPECT_EQ(store->data().carrot_wallet, 150);
  // Buying a breed wears it, but buying the dye leaves it switched off.
  EXPECT_FALSE(store->data().bunny_dye_enabled);
  EXPECT_FALSE(store->selected_skin().get_bool("dye_enabled"));

  const std::string saved = read_progress();
  // Eight hex digits are accepted as well as six. The colour is stored in lower case, and the
  // refused text leaves the last good one in place.
  EXPECT_TRUE(store->set_bunny_dye_color("#A1B2C3FF"));
  EXPECT_TRUE(store->set_bunny_dye_color("#C0FFEE"));
  EXPECT_FALSE(store->set_bunny_dye_color("not a colour"));
  EXPECT_EQ(store->data().bunny_dye_color, "#c0ffee");
  // Choosing a colour also switches the dye on; the only earlier call to enable it was refused.
  EXPECT_TRUE(store->data().bunny_dye_enabled);
  EXPECT_EQ(looks.back().get_string("dye_color"), "#c0ffee");
  EXPECT_TRUE(looks.back().get_bool("dye_enabled"));
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(read_progress(), saved);  // dragging the picker writes nothing
  ASSERT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_EQ(read_config().get("wardrobe", "dye_color"), Value("#c0ffee"));

  EXPECT_TRUE(store->set_bunny_dye_enabled(false));
  EXPECT_FALSE(store->dirty());  // the toggle saves at once
  EXPECT_EQ(read_config().get("wardrobe", "dye_enabled"), Value(false));
}

TEST_F(ProgressShopTest, TheShopIsBusyWhileARestoreIsPending) {
  // Both items are owned, so the refusals below come from the pending restore and not from
  // ownership.
  open_with_wallet(400, "owned_breeds={\"dutch\": true}\nowned_dyes={\"bunny_dye\": true}\n");
  store->cloud_save_prepare_restore();
  EXPECT_FALSE(store->equip_shop_item("breed", "dutch"));
  EXPECT_FALSE(store->set_bunny_dye_color("#000000"));
  EXPECT_FALSE(store->set_bunny_dye_enabled(true));
  EXPECT_EQ(store->data().bunny_breed, "cream");
  store->cloud_save_cancel_restore();
  EXPECT_TRUE(store->equip_shop_item("breed", "dutch"));
}

}  // namespace
}  // namespace fernhop
