// Buying and wearing looks through the wardrobe screen and the real progress
// store: the wallet, the owned sets, the file on disk and the notices.
#include "wardrobe_fixture.h"

namespace fernhop {
namespace {

TEST_F(WardrobeTest, BuyingWithEnoughCarrotsChargesWearsAndSavesAtOnce) {
  write_progress(progress_file(100));
  open();
  EXPECT_EQ(wallet_shown(), "100");
  ASSERT_TRUE(driver.press("Cinnamon")) << driver.last_error();
  frame();
  // Tried on before it is bought.
  EXPECT_EQ(preview_name(), "CINNAMON");
  EXPECT_EQ(status(), "TRYING ON");
  EXPECT_EQ(screen->preview_skin().get_string("breed"), "cinnamon");
  EXPECT_EQ(store->data().bunny_breed, "cream");
  EXPECT_EQ(card("Cinnamon")->state_text(), "60 CARROTS");

  ASSERT_TRUE(driver.press("BUY & WEAR  \xC2\xB7  60 CARROTS")) << driver.last_error();
  frame();
  EXPECT_EQ(wallet_shown(), "40");
  EXPECT_EQ(card("Cinnamon")->state_text(), "EQUIPPED");
  EXPECT_EQ(card("Cream")->state_text(), "OWNED");
  EXPECT_EQ(status(), "EQUIPPED");
  EXPECT_EQ(action_text(), "EQUIPPED");
  EXPECT_FALSE(enabled("WardrobeAction"));
  EXPECT_EQ(notice(), "Cinnamon unlocked!");
  // The look went to whoever draws the rabbit.
  ASSERT_FALSE(looks.empty());
  EXPECT_EQ(looks.back().get_string("breed"), "cinnamon");
  // Saved at once, not on the next flush.
  EXPECT_FALSE(store->dirty());
  const FernhopProgressData saved = reread();
  EXPECT_EQ(saved.carrot_wallet, 40);
  EXPECT_EQ(saved.bunny_breed, "cinnamon");
  EXPECT_TRUE(saved.owned_breeds.get_bool("cinnamon"));
  EXPECT_EQ(cues, std::vector<std::string>(2, "ui"));
}

TEST_F(WardrobeTest, TooFewCarrotsDisablesTheButtonAndARequestStillRefused) {
  write_progress(progress_file(30));
  open();
  ASSERT_TRUE(driver.press("Silver"));
  frame();
  EXPECT_EQ(card("Silver")->state_text(), "100 CARROTS");
  EXPECT_EQ(action_text(), "70 MORE CARROTS TO UNLOCK");
  EXPECT_FALSE(driver.press("70 MORE CARROTS TO UNLOCK"));
  EXPECT_FALSE(driver.press_with_keyboard("70 MORE CARROTS TO UNLOCK"));
  const std::string before = progress_text();

  // A request that arrives anyway (an old frame, a script) is still checked.
  screen->purchase_requested.emit("breed", "silver");
  frame();
  EXPECT_EQ(notice(), "Collect 70 more carrots to unlock this look.");
  EXPECT_EQ(store->data().carrot_wallet, 30);
  EXPECT_FALSE(store->owns("breed", "silver"));
  EXPECT_EQ(progress_text(), before);
}

TEST_F(WardrobeTest, AnOwnedItemIsWornAndNeverChargedAgain) {
  write_progress(progress_file(100, "{\"cream\": true, \"cinnamon\": true}"));
  open();
  EXPECT_EQ(card("Cinnamon")->state_text(), "OWNED");
  EXPECT_EQ(card("Cream")->state_text(), "EQUIPPED");
  ASSERT_TRUE(driver.press("Cinnamon"));
  frame();
  EXPECT_EQ(status(), "READY TO WEAR");
  ASSERT_TRUE(driver.press("WEAR THIS")) << driver.last_error();
  frame();
  EXPECT_EQ(card("Cinnamon")->state_text(), "EQUIPPED");
  EXPECT_EQ(reread().bunny_breed, "cinnamon");

  // Buying what is already owned wears it instead.
  screen->purchase_requested.emit("breed", "cream");
  frame();
  EXPECT_EQ(store->data().carrot_wallet, 100);
  EXPECT_EQ(card("Cream")->state_text(), "EQUIPPED");
  const FernhopProgressData saved = reread();
  EXPECT_EQ(saved.carrot_wallet, 100);
  EXPECT_EQ(saved.bunny_breed, "cream");

  // Unknown ids and items not owned are ignored.
  const std::string before = progress_text();
  screen->purchase_requested.emit("breed", "golden");
  screen->equip_requested.emit("breed", "dutch");
  screen->equip_requested.emit("hat", "cozy_beanie");
  frame();
  EXPECT_EQ(store->data().bunny_breed, "cream");
  EXPECT_EQ(progress_text(), before);
}

TEST_F(WardrobeTest, AFailedSaveGivesTheCarrotsAndTheLookBack) {
  write_progress(progress_file(100, "{\"cream\": true, \"cinnamon\": true}"));
  const std::string before = progress_text();
  open();
  // A directory where the temporary file must go: every write fails.
  std::filesystem::create_directory(dir / "fernhop_local.cfg.pending");

  ASSERT_TRUE(driver.press("OUTFITS"));
  frame();
  ASSERT_TRUE(driver.press("Meadow scarf"));
  frame();
  ASSERT_TRUE(driver.press("BUY & WEAR  \xC2\xB7  50 CARROTS")) << driver.last_error();
  frame();
  EXPECT_EQ(notice(), "Could not save this purchase. Your carrots have not been spent.");
  EXPECT_EQ(wallet_shown(), "100");
  EXPECT_EQ(store->data().carrot_wallet, 100);
  EXPECT_FALSE(store->owns("outfit", "meadow_scarf"));
  EXPECT_EQ(store->data().bunny_outfit, "none");
  EXPECT_EQ(card("Meadow scarf")->state_text(), "50 CARROTS");
  EXPECT_EQ(card("Natural")->state_text(), "EQUIPPED");
  // Still offered, and the file is as it was.
  EXPECT_EQ(action_text(), "BUY & WEAR  \xC2\xB7  50 CARROTS");
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(progress_text(), before);

  // Wearing an owned look still works on screen; the save is retried later.
  ASSERT_TRUE(driver.press("BUNNIES"));
  frame();
  ASSERT_TRUE(driver.press("Cinnamon"));
  frame();
  ASSERT_TRUE(driver.press("WEAR THIS"));
  frame();
  EXPECT_EQ(notice(), "Your look is ready, but it could not be saved on this device.");
  EXPECT_EQ(card("Cinnamon")->state_text(), "EQUIPPED");
  EXPECT_TRUE(store->dirty());
  std::filesystem::remove(dir / "fernhop_local.cfg.pending");
  EXPECT_EQ(store->flush_local_progress(), Error::ok);
  EXPECT_EQ(reread().bunny_breed, "cinnamon");
}

TEST_F(WardrobeTest, ABlockedOrRestoringSaveMakesTheShopBusy) {
  // A file that exists but cannot be read is never written over.
  const std::string broken = "[shop]\ncarrot_wallet={\"oops\": \n";
  write_progress(broken);
  open();
  EXPECT_EQ(notice(), "Your existing save could not be opened. Saving and purchases are paused.");
  ASSERT_TRUE(driver.press("Cinnamon"));
  frame();
  EXPECT_FALSE(enabled("WardrobeAction"));
  screen->purchase_requested.emit("breed", "cream");
  frame();
  EXPECT_EQ(notice(),
            "Your existing save could not be opened. Purchases are paused to preserve it.");
  EXPECT_EQ(progress_text(), broken);
}

TEST_F(WardrobeTest, APendingCloudRestorePausesPurchases) {
  write_progress(progress_file(500, "{\"cream\": true, \"cinnamon\": true}", "cream",
                               "{\"bunny_dye\": true}"));
  open();
  store->cloud_save_prepare_restore();
  frame();
  ASSERT_TRUE(driver.press("Cinnamon"));
  frame();
  EXPECT_EQ(action_text(), "WEAR THIS");
  EXPECT_FALSE(enabled("WEAR THIS"));
  screen->purchase_requested.emit("breed", "dutch");
  frame();
  EXPECT_EQ(notice(), "Your save is loading. Try again in a moment.");
  EXPECT_FALSE(store->owns("breed", "dutch"));
  ASSERT_TRUE(driver.press("DYE"));
  frame();
  EXPECT_FALSE(enabled("USE CUSTOM FUR COLOR"));
  EXPECT_FALSE(enabled("PICK A COLOR"));

  store->cloud_save_cancel_restore();
  frame();
  EXPECT_TRUE(enabled("USE CUSTOM FUR COLOR"));
}

TEST_F(WardrobeTest, TheLinkOutlivesOrPrecedesTheScreenSafely) {
  write_progress(progress_file(100));
  open();
  // The link goes first: the screen's requests no longer reach the store.
  link.reset();
  screen->purchase_requested.emit("breed", "cinnamon");
  screen->dye_edit_finished.emit();
  EXPECT_EQ(store->data().carrot_wallet, 100);
  EXPECT_FALSE(store->owns("breed", "cinnamon"));

  // The screen goes first: the store's news is dropped, the link still ends cleanly.
  link = std::make_unique<FernhopWardrobeStoreLink>(*screen, *store);
  ui.content()->clear_children();
  frame();  // frees the screen
  screen = nullptr;
  store->cloud_save_prepare_restore();             // asks for a fresh inventory
  store->purchase_shop_item("breed", "cinnamon");  // a notice
  EXPECT_FALSE(store->owns("breed", "cinnamon"));
  link.reset();
  EXPECT_EQ(store->inventory_changed.handler_count(), 0u);
  EXPECT_EQ(store->notice.handler_count(), 0u);
}

}  // namespace
}  // namespace fernhop
