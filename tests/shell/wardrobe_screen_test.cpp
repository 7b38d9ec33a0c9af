// The wardrobe screen itself: views, tabs, selection, poses, the dye panel,
// and reaching everything by mouse, keys, controller and touch.
#include <algorithm>

#include "ui/color_picker.h"
#include "view/fernhop_mascot.h"
#include "wardrobe_fixture.h"

namespace fernhop {
namespace {

// Drives the wardrobe mostly the way a player would: write a progress file, open the screen, press
// controls by their text, run a frame, then compare the screen, the store and the file. Two tests
// leave the store out: one builds the screen from a hand-made inventory, and the last calls the
// screen's static rules with no UI at all. highlighted() recognises the active view, tab or pose
// by its fill colour, and is also false when no button has that text.
bool highlighted(const UiTestDriver& driver, std::string_view text) {
  auto* b = driver.find_as<Button>(text);
  return b && b->look().normal.fill == Color::rgb(0xff, 0xd5, 0x4f);
}

TEST_F(WardrobeTest, ViewsAndTabsShowTheirItemsInCatalogOrder) {
  struct Case {
    bool owned_only;
    const char* tab;
    std::vector<std::string> cards;
  };
  const Case cases[] = {
      {false, "BUNNIES", {"Cream", "Cinnamon", "Silver", "Midnight", "Dutch"}},
      {false, "OUTFITS", {"Natural", "Meadow scarf", "Explorer vest", "Raincoat"}},
      {false, "DYE", {}},
      {true, "BUNNIES", {"Cream"}},
      {true, "OUTFITS", {"Natural"}},
      {true, "DYE", {}},
  };
  write_progress(progress_file(1000));
  open();
  // All cases run on one open screen. Each presses its view and then its tab, so none depends on
  // where the previous case ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.owned_only ? "owned " : "shop ") + c.tab);
    ASSERT_TRUE(driver.press(c.owned_only ? "CUSTOMIZE" : "SHOP"));
    frame();
    ASSERT_TRUE(driver.press(c.tab));
    frame();
    // Compares whole lists, so a wrong order fails as well as a missing or extra card. The file
    // owns only cream and \"none\", which leaves one card on each owned tab.
    EXPECT_EQ(card_names(), c.cards);
    EXPECT_TRUE(highlighted(driver, c.tab));
    EXPECT_TRUE(highlighted(driver, c.owned_only ? "CUSTOMIZE" : "SHOP"));
    EXPECT_FALSE(highlighted(driver, c.owned_only ? "SHOP" : "CUSTOMIZE"));
    EXPECT_TRUE(driver.is_shown(c.owned_only ? "Your unlocked looks. Mix and match."
                                             : "Try a look before you buy."));
    // The dye always shows its panel, owned or not.
    EXPECT_EQ(driver.is_shown("BUNNY DYE"), std::string(c.tab) == "DYE");
  }
  EXPECT_TRUE(driver.is_shown("YOUR WARREN"));
  EXPECT_EQ(notice(), "Collect carrots on your runs. Every look is yours to keep.");
}

TEST_F(WardrobeTest, SwitchingViewOrTabEndsTheDyeEditAndResetsTheSelection) {
  write_progress(progress_file(1000, "{\"cream\": true, \"silver\": true}", "silver"));
  open();
  // The worn breed is selected first.
  EXPECT_EQ(screen->selected_id(), "silver");
  EXPECT_TRUE(card("Silver")->selected());
  ASSERT_TRUE(driver.press("Dutch"));
  frame();
  EXPECT_EQ(screen->selected_id(), "dutch");
  EXPECT_TRUE(events.empty());

  ASSERT_TRUE(driver.press("CUSTOMIZE"));
  frame();
  // Picking the Dutch card sent nothing; changing the view sends the first edit_finished. Dutch is
  // not owned, and the selection returns to the worn silver.
  EXPECT_EQ(events, std::vector<std::string>{"edit_finished"});
  EXPECT_EQ(screen->selected_id(), "silver");
  EXPECT_EQ(card_names(), (std::vector<std::string>{"Cream", "Silver"}));

  ASSERT_TRUE(driver.press("Cream"));
  frame();
  ASSERT_TRUE(driver.press("OUTFITS"));
  frame();
  // One event came from CUSTOMIZE and one from OUTFITS. The press on Cream between them adds none.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(screen->selected_id(), "none");
  EXPECT_EQ(preview_name(), "NATURAL");
  EXPECT_EQ(status(), "EQUIPPED");
  ASSERT_TRUE(driver.press("BUNNIES"));
  frame();
  // Cream was selected when this tab was left, yet the worn breed is selected on return: a tab
  // does not remember its last selection.
  EXPECT_EQ(screen->selected_id(), "silver");

  ASSERT_TRUE(driver.press("BACK"));
  // Four edits ended, by CUSTOMIZE, OUTFITS, BUNNIES and BACK, and the last one comes before
  // \"back\". No frame is run, so both signals must be sent during the press itself.
  EXPECT_EQ(events, (std::vector<std::string>{"edit_finished", "edit_finished", "edit_finished",
                                              "edit_finished", "back"}));
}

TEST_F(WardrobeTest, SelectionFallsBackToTheFirstVisibleItem) {
  // The worn breed is not among the owned ones (an inventory from elsewhere).
  Dict inventory{{"wallet", -5},
                 {"owned_breed", Dict{{"cinnamon", true}, {"silver", true}}},
                 {"owned_outfit", Dict{}},
                 {"owned_dye", Dict{}},
                 {"skin", Dict{{"breed", "dutch"}}},
                 {"busy", false}};
  // Built without open(), so there is no store or link and nothing is recorded in events. The
  // first flag opens the owned view, the second asks for reduced motion, which is checked on the
  // preview at the end.
  screen = ui.content()->add<FernhopWardrobeScreen>(inventory, true, true);
  screen->set_anchors_preset(AnchorPreset::full_rect);
  frame();
  // The worn dutch is not owned and so has no card here; cinnamon comes before silver in catalog
  // order.
  EXPECT_EQ(screen->selected_id(), "cinnamon");
  // A wallet of -5 is shown as 0, never as a negative amount.
  EXPECT_EQ(wallet_shown(), "0");
  ASSERT_TRUE(driver.press("OUTFITS"));
  frame();
  // Nothing owned there: no cards, no action, the generic name.
  EXPECT_TRUE(screen->cards().empty());
  EXPECT_EQ(preview_name(), "Your bunny");
  EXPECT_FALSE(driver.is_shown("WardrobeAction"));
  EXPECT_TRUE(screen->preview()->reduced_motion());
}

TEST_F(WardrobeTest, PoseButtonsPoseThePreview) {
  write_progress(progress_file(0));
  open();
  EXPECT_EQ(screen->preview()->preview_pose(), FernhopMascot::POSE_RUN);
  EXPECT_TRUE(highlighted(driver, "RUN"));
  struct Case {
    const char* button;
    int pose;
  };
  // The round ends on HOP rather than on the starting pose, so the check after the tab change
  // would notice a reset to RUN.
  for (const Case& c : {Case{"HOP", 2}, Case{"STAND", 1}, Case{"RUN", 0}, Case{"HOP", 2}}) {
    ASSERT_TRUE(driver.press(c.button));
    frame();
    EXPECT_EQ(screen->preview()->preview_pose(), c.pose) << c.button;
    EXPECT_TRUE(highlighted(driver, c.button));
  }
  // The pose stays through a change of tab, and the preview never shows the lure.
  ASSERT_TRUE(driver.press("OUTFITS"));
  frame();
  EXPECT_EQ(screen->preview()->preview_pose(), 2);
  EXPECT_FALSE(screen->preview()->show_lure());
}

TEST_F(WardrobeTest, DyeLockedThenUnlockedThenWorn) {
  write_progress(progress_file(0));
  open();
  ASSERT_TRUE(driver.press("DYE"));
  frame();
  EXPECT_EQ(preview_name(), "BUNNY DYE");
  EXPECT_EQ(status(), "UNLOCK EVERY COLOR");
  EXPECT_TRUE(driver.is_shown("PERMANENT UNLOCK"));
  // The dye costs 250 and the wallet is empty, so the full price is missing.
  EXPECT_TRUE(driver.is_shown("250 MORE CARROTS TO UNLOCK"));
  EXPECT_FALSE(enabled("250 MORE CARROTS TO UNLOCK"));
  EXPECT_FALSE(driver.is_shown("PICK A COLOR"));

  // With the carrots, the unlock is offered and leaves the dye off.
  write_progress(progress_file(300));
  // open() replaces the store, so the link to the old one must go first, and the old screen is
  // cleared so that the driver finds only the new one's controls.
  link.reset();
  ui.content()->clear_children();
  open();
  ASSERT_TRUE(driver.press("DYE"));
  frame();
  // The unlock is the focus target once it can be pressed.
  EXPECT_EQ(driver.focused(), driver.find("WardrobeDyeUnlock"));
  // The two escapes are the UTF-8 bytes of a middle dot. A hex escape takes in all hex digits that
  // follow it, so the space after it must stay or the 2 of 250 would become part of the escape.
  ASSERT_TRUE(driver.press("UNLOCK DYE  \xC2\xB7  250 CARROTS")) << driver.last_error();
  frame();
  EXPECT_EQ(notice(), "Bunny dye unlocked!");
  // 300 carrots less the price of 250.
  EXPECT_EQ(wallet_shown(), "50");
  EXPECT_EQ(status(), "YOUR OWN COLOR");
  auto* toggle = driver.find_as<CheckButton>("USE CUSTOM FUR COLOR");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->is_pressed());
  EXPECT_FALSE(store->data().bunny_dye_enabled);
  EXPECT_TRUE(driver.is_shown("PICK A COLOR"));
  EXPECT_TRUE(driver.is_shown("RESTORE BREED COLOR"));
  // Read back with no flush in between, so the purchase must have been written by the press
  // itself.
  const FernhopProgressData bought = reread();
  EXPECT_TRUE(bought.owned_dyes.get_bool("bunny_dye"));
  EXPECT_FALSE(bought.bunny_dye_enabled);

  // The toggle saves at once.
  ASSERT_TRUE(driver.press("USE CUSTOM FUR COLOR"));
  frame();
  EXPECT_TRUE(store->data().bunny_dye_enabled);
  EXPECT_TRUE(reread().bunny_dye_enabled);
  EXPECT_TRUE(screen->preview()->skin().get_bool("dye_enabled"));
  // Toggling changes the preview in place: the panel is not rebuilt.
  EXPECT_EQ(driver.find("USE CUSTOM FUR COLOR"), toggle);
}

TEST_F(WardrobeTest, DraggingThePickerSavesOnlyWhenItCloses) {
  // The dye is already owned but off, with the file's colour at #ffffff. Any other colour read
  // back later must therefore come from this test's edits.
  write_progress(progress_file(0, "{\"cream\": true}", "cream", "{\"bunny_dye\": true}"));
  open();
  ASSERT_TRUE(driver.press("DYE"));
  frame();
  std::vector<std::string> colors;
  std::vector<bool> toggles;
  screen->dye_color_changed.connect([&](const std::string& c) { colors.push_back(c); });
  screen->dye_enabled_changed.connect([&](bool on) { toggles.push_back(on); });
  // Compared again after the drag and the colour press. The toggle and picker pointers held here
  // are good only as long as the panel is not rebuilt.
  const int rebuilds = screen->rebuild_count();
  auto* toggle = driver.find_as<CheckButton>("USE CUSTOM FUR COLOR");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->is_pressed());
  auto* picker = driver.find_as<ColorPickerButton>("PICK A COLOR");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->tooltip(), "Choose your bunny's fur color");
  ASSERT_TRUE(driver.press("PICK A COLOR"));
  ASSERT_NE(picker->picker(), nullptr);

  // Drag across the colour plane: a stream of colours, none of them written.
  const Rect plane = picker->picker()->plane()->canvas_rect();
  ASSERT_TRUE(driver.drag({plane.x + plane.w * 0.2f, plane.y + plane.h * 0.2f},
                          {plane.x + plane.w * 0.9f, plane.y + plane.h * 0.6f}, 6));
  // Asks for at least three colours, not an exact number, so the test does not depend on how many
  // moves of the drag give a new one.
  ASSERT_GE(colors.size(), 3u);
  EXPECT_EQ(store->data().bunny_dye_color, colors.back());
  EXPECT_TRUE(store->data().bunny_dye_enabled);
  // The store holds the new colour and is dirty, while the file still has #ffffff and the dye off:
  // each drag step changes memory only.
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(reread().bunny_dye_color, "#ffffff");
  EXPECT_FALSE(reread().bunny_dye_enabled);
  // The colour switched the dye on without a toggle event.
  EXPECT_TRUE(toggles.empty());
  EXPECT_TRUE(toggle->is_pressed());
  // Pressing a ready-made colour follows the same rule as dragging: the preview changes and the
  // file does not.
  ASSERT_TRUE(driver.press("#6fb7e8"));
  EXPECT_EQ(colors.back(), "#6fb7e8");
  EXPECT_EQ(screen->preview()->skin().get_string("dye_color"), "#6fb7e8");
  EXPECT_EQ(reread().bunny_dye_color, "#ffffff");
  EXPECT_EQ(screen->rebuild_count(), rebuilds);

  // Closing the picker ends the edit: one write with the last colour.
  driver.key(Key::escape);
  frame();
  EXPECT_EQ(ui.modal(), nullptr);
  EXPECT_FALSE(store->dirty());
  FernhopProgressData saved = reread();
  EXPECT_EQ(saved.bunny_dye_color, "#6fb7e8");
  EXPECT_TRUE(saved.bunny_dye_enabled);
  // Looked up afresh instead of through `toggle`, since the panel need only stay in place while
  // the picker is open.
  EXPECT_TRUE(driver.find_as<CheckButton>("USE CUSTOM FUR COLOR")->is_pressed());

  // Restoring the breed colour is a toggle-off, saved at once.
  ASSERT_TRUE(driver.press("RESTORE BREED COLOR"));
  frame();
  // Exactly one toggle event in the whole test: neither picking colours nor closing the picker
  // sent one.
  EXPECT_EQ(toggles, std::vector<bool>{false});
  EXPECT_FALSE(driver.find_as<CheckButton>("USE CUSTOM FUR COLOR")->is_pressed());
  EXPECT_FALSE(screen->preview()->skin().get_bool("dye_enabled"));
  saved = reread();
  EXPECT_FALSE(saved.bunny_dye_enabled);
  // Switching the dye off keeps the chosen colour in the file.
  EXPECT_EQ(saved.bunny_dye_color, "#6fb7e8");
}

TEST_F(WardrobeTest, KeyboardControllerAndTouchReachEverything) {
  write_progress(progress_file(100));
  open();
  // The selected card holds focus once the screen is built.
  EXPECT_EQ(driver.focused(), card("Cream"));
  ASSERT_TRUE(driver.key(Key::right));
  EXPECT_EQ(driver.focused(), card("Cinnamon"));
  ASSERT_TRUE(driver.key(Key::enter));
  frame();
  EXPECT_EQ(screen->selected_id(), "cinnamon");
  EXPECT_EQ(driver.focused(), card("Cinnamon"));
  ASSERT_TRUE(driver.press_with_keyboard("BUY & WEAR  \xC2\xB7  60 CARROTS"));
  frame();
  // 100 carrots less 60 for Cinnamon.
  EXPECT_EQ(store->data().carrot_wallet, 40);

  // A controller: the D-pad moves, A presses, B leaves.
  ASSERT_TRUE(driver.controller(ControllerButton::dpad_right));
  EXPECT_EQ(driver.focused(), card("Silver"));
  ASSERT_TRUE(driver.controller(ControllerButton::a));
  frame();
  EXPECT_EQ(screen->selected_id(), "silver");
  // Silver costs 100 and 40 carrots are left, so 60 are missing.
  EXPECT_EQ(action_text(), "60 MORE CARROTS TO UNLOCK");

  // Touch.
  ASSERT_TRUE(driver.tap("Cream"));
  frame();
  EXPECT_EQ(screen->selected_id(), "cream");
  ASSERT_TRUE(driver.tap("WEAR THIS"));
  frame();
  EXPECT_EQ(store->data().bunny_breed, "cream");
  ASSERT_TRUE(driver.tap("HOP"));
  frame();
  EXPECT_EQ(screen->preview_pose(), 2);

  ASSERT_TRUE(driver.controller(ControllerButton::b));
  // The first events of the test: buying, wearing and posing sent none of these.
  EXPECT_EQ(events, (std::vector<std::string>{"edit_finished", "back"}));
  ASSERT_TRUE(driver.key(Key::escape));
  // The screen only asks to be closed, and nothing here answers. It is still open, so Escape adds
  // the same pair again and makes four.
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), "back");
}

TEST_F(WardrobeTest, TabReachesEveryControlOfEachTab) {
  // With the dye owned, the DYE tab shows its toggle, picker and restore button in place of the
  // unlock.
  write_progress(progress_file(300, "{\"cream\": true}", "cream", "{\"bunny_dye\": true}"));
  open();
  struct Case {
    const char* tab;
    std::vector<std::string> reachable;
  };
  const Case cases[] = {
      {"BUNNIES",
       {"SHOP", "CUSTOMIZE", "RUN", "STAND", "HOP", "BUNNIES", "OUTFITS", "DYE", "Cream",
        "Cinnamon", "Silver", "Midnight", "Dutch", "BACK"}},
      {"DYE",
       {"SHOP", "CUSTOMIZE", "RUN", "STAND", "HOP", "BUNNIES", "OUTFITS", "DYE",
        "USE CUSTOM FUR COLOR", "PICK A COLOR", "RESTORE BREED COLOR", "BACK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    ASSERT_TRUE(driver.press(c.tab));
    frame();
    std::vector<std::string> seen;
    Control* first = driver.focused();
    ASSERT_NE(first, nullptr);
    // Notes the focused text before each Tab, so the starting control is counted too. The walk
    // ends when focus is back at the start; the limit of 40 ends it if focus never returns there.
    do {
      seen.push_back(driver.focused_text());
      ASSERT_TRUE(driver.key(Key::tab));
    } while (driver.focused() != first && seen.size() < 40);
    // Checks only that each control is reached; order and additional stops are left open.
    for (const std::string& text : c.reachable)
      EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
  }
}

TEST_F(WardrobeTest, TheCanvasFitsAndCentresInAnyWindow) {
  write_progress(progress_file(100));
  open();
  struct Case {
    Vec2 window;
    float scale;
  };
  // The scale is the smaller of width / 1280 and height / 720. For 1280 x 1440 that is min(1, 2) =
  // 1, and for 640 x 720 it is min(0.5, 1) = 0.5.
  for (const Case& c : {Case{{1920, 1080}, 1.5f}, Case{{1280, 1440}, 1.0f}, Case{{640, 720}, 0.5f},
                        Case{{1280, 720}, 1.0f}}) {
    ui.set_size(c.window);
    // Lays out at once, so that the scale and rectangles read below belong to the new size.
    ui.layout();
    EXPECT_FLOAT_EQ(screen->scale(), c.scale);
    // The design canvas is centred: BACK sits the same distance from the
    // middle, in design units, whatever the window.
    const Rect back = driver.find("BACK")->canvas_rect();
    // Takes off the centring margin and divides by the scale to get back to design units. At 640 x
    // 720 the picture is 640 x 360, so the margins are 0 across and 180 down.
    const float design_x = (back.x - (c.window.x - 1280.0f * c.scale) * 0.5f) / c.scale;
    const float design_y = (back.y - (c.window.y - 720.0f * c.scale) * 0.5f) / c.scale;
    EXPECT_NEAR(design_x, driver.find("BACK")->rect().x, 0.5f);
    EXPECT_NEAR(design_y, driver.find("BACK")->rect().y, 0.5f);
    // A press must still hit its card at this scale. Going back to Cream afterwards makes the
    // Silver press of the next window a real change again.
    ASSERT_TRUE(driver.press("Silver")) << driver.last_error();
    frame();
    EXPECT_EQ(screen->selected_id(), "silver");
    ASSERT_TRUE(driver.press("Cream"));
    frame();
  }
}

TEST(WardrobeRules, VisibleAndWornItems) {
  const Dict inventory{{"owned_breed", Dict{{"cream", true}, {"dutch", true}, {"golden", true}}},
                       {"owned_outfit", Dict{{"none", true}}},
                       {"owned_dye", Dict{}}};
  using S = FernhopWardrobeScreen;
  // \"golden\" is marked as owned but is not in the catalog, so it is left out.
  EXPECT_EQ(S::visible_items(inventory, "breed", true),
            (std::vector<std::string>{"cream", "dutch"}));
  EXPECT_EQ(S::visible_items(inventory, "breed", false).size(), 5u);
  // The dye is listed in the owned view even though owned_dye is empty, which keeps its panel
  // reachable.
  EXPECT_EQ(S::visible_items(inventory, "dye", true), std::vector<std::string>{"bunny_dye"});
  // An unknown category gives an empty list, not an error.
  EXPECT_TRUE(S::visible_items(inventory, "headwear", false).empty());
  // An empty skin falls back to cream and \"none\". For the dye the answer is bunny_dye whatever
  // is worn.
  EXPECT_EQ(S::worn_item(Dict{}, "breed"), "cream");
  EXPECT_EQ(S::worn_item(Dict{}, "outfit"), "none");
  EXPECT_EQ(S::worn_item(Dict{{"breed", "silver"}}, "dye"), "bunny_dye");
  EXPECT_EQ(S::wallet_of(Dict{{"wallet", -20}}), 0);
  // A large amount that still fits a 32-bit int comes through unchanged; only negative ones are
  // raised to 0.
  EXPECT_EQ(S::wallet_of(Dict{{"wallet", 2000000000}}), 2000000000);
}

}  // namespace
}  // namespace fernhop
