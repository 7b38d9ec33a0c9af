// A wardrobe screen on a real UI root with the headless canvas, linked to a
// real progress store whose file lives in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "platform/headless_canvas.h"
#include "scratch_dir.h"
#include "shell/fernhop_progress_store.h"
#include "shell/fernhop_wardrobe_screen.h"
#include "ui/test_driver.h"
#include "ui/ui.h"

namespace fernhop {

// Puts the wardrobe screen on a 1280 by 720 UI root and ties it through a link to a progress store
// reading from a scratch directory. A test writes the file first, calls open(), then presses
// controls through the driver and runs frame() before it looks at the result. What the screen and
// store emit is collected in events, cues and looks, while reread() shows what has reached the
// disk.
class WardrobeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(1280, 720);
    ASSERT_NE(canvas, nullptr);
    ui.set_canvas(canvas.get());
    dir = make_scratch_dir("fernhop-wardrobe");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // The link refers to both screen and store, so it goes first. The update after
    // clear_children() lets the removed screen be freed while the store still exists, and the
    // directory goes last.
    link.reset();
    ui.content()->clear_children();
    ui.update(0.0);
    store.reset();
    remove_scratch_dir(dir);
  }

  std::filesystem::path file() const { return dir / "fernhop_local.cfg"; }
  // Replaces the whole file. Binary mode here and in progress_text() keeps newlines untouched, so
  // a test can compare the contents byte for byte.
  void write_progress(const std::string& text) {
    std::ofstream out(file(), std::ios::binary);
    out << text;
  }
  std::string progress_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What a fresh start of the game would read back from the file.
  FernhopProgressData reread() {
    // A second store on the same directory sees only what was written out. Changes still held in
    // memory by `store` do not show up here.
    FernhopProgressStore again(dir.string(), clock);
    again.load_local_progress();
    return again.data();
  }
  // A progress file with a wallet, owned items and the look worn.
  static std::string progress_file(int wallet,
                                   const std::string& owned_breeds = "{\"cream\": true}",
                                   const std::string& breed = "cream",
                                   const std::string& owned_dyes = "{}", bool dye_enabled = false) {
    // The owned sets are pasted in as they are, so they must be dictionary text, while breed gets
    // its quotes here. progress_file(100) gives 100 carrots, cream owned and worn, and the dye
    // off.
    return "[shop]\nwallet_migrated=true\ncarrot_wallet=" + std::to_string(wallet) +
           "\nowned_breeds=" + owned_breeds +
           "\nowned_outfits={\"none\": true}\nowned_dyes=" + owned_dyes +
           "\n\n[wardrobe]\nbreed=\"" + breed +
           "\"\noutfit=\"none\"\ndye_color=\"#ffffff\"\ndye_enabled=" +
           (dye_enabled ? "true" : "false") + "\n";
  }

  // Loads the store and opens the wardrobe on it, as the shell does.
  void open(bool owned_only = false) {
    // To open a second time, reset the link and clear the content first, or the old link is left
    // referring to the store destroyed here.
    store = std::make_unique<FernhopProgressStore>(dir.string(), clock);
    store->load_local_progress();
    screen = ui.content()->add<FernhopWardrobeScreen>(store->shop_state(), owned_only, false);
    screen->set_anchors_preset(AnchorPreset::full_rect);
    link = std::make_unique<FernhopWardrobeStoreLink>(*screen, *store);
    screen->back_requested.connect([this] { events.push_back("back"); });
    screen->dye_edit_finished.connect([this] { events.push_back("edit_finished"); });
    screen->button_cue.connect([this](const std::string& kind) { cues.push_back(kind); });
    store->look_changed.connect([this](const Dict& look) { looks.push_back(look); });
    frame();
  }
  // One frame: events are done, the screen focuses its target.
  void frame() { driver.advance(1.0 / 60.0); }

  FernhopWardrobeCard* card(std::string_view name) const {
    return driver.find_as<FernhopWardrobeCard>(name);
  }
  std::vector<std::string> card_names() const {
    std::vector<std::string> names;
    for (const FernhopWardrobeCard* c : screen->cards()) names.push_back(c->text());
    return names;
  }
  std::string action_text() const { return driver.text_of("WardrobeAction"); }
  // Also false when no such control exists, so expecting false does not prove that the control is
  // there.
  bool enabled(std::string_view text_or_name) const {
    Control* c = driver.find(text_or_name);
    return c && !c->is_disabled();
  }
  std::string wallet_shown() const { return driver.text_of("WardrobeWalletAmount"); }
  std::string notice() const { return driver.text_of("WardrobeNotice"); }
  std::string status() const { return driver.text_of("WardrobePreviewStatus"); }
  std::string preview_name() const { return driver.text_of("WardrobePreviewName"); }

  std::unique_ptr<HeadlessCanvas> canvas;
  UiRoot ui{{1280.0f, 720.0f}};
  UiTestDriver driver{ui};
  ManualClock clock;
  std::filesystem::path dir;
  std::unique_ptr<FernhopProgressStore> store;
  // Owned by the UI tree, so it dangles once the content's children are cleared and freed.
  FernhopWardrobeScreen* screen = nullptr;
  std::unique_ptr<FernhopWardrobeStoreLink> link;
  std::vector<std::string> events;
  std::vector<std::string> cues;
  std::vector<Dict> looks;
};

}  // namespace fernhop
