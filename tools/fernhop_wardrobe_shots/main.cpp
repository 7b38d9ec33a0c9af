// fernhop-wardrobe-shots OUT_DIR [--measure]
//
// Renders the wardrobe as a player reaches it: a progress file is written to a
// scratch folder, the store loads it, and the screen is pressed through the UI
// test driver (tabs, cards, the dye unlock, the picker). Each view is saved as
// OUT_DIR/wardrobe_<name>.png at 1280 x 720, plus one in a 4:3 window to show
// the fit-and-centre scaling. Exit code 0 when every picture was written.
// --measure also prints what a rebuild of the canvas (every purchase, equip,
// tab or selection does one) and a frame's drawing cost.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "platform/headless_canvas.h"
#include "shell/fernhop_progress_store.h"
#include "shell/fernhop_wardrobe_screen.h"
#include "tool_args.h"
#include "ui/test_driver.h"
#include "ui/ui.h"
#include "view/fernhop_menu_backdrop.h"

namespace fs = std::filesystem;
using namespace fernhop;

namespace {

std::string progress_file(int wallet, const std::string& owned_breeds,
                          const std::string& owned_outfits, const std::string& breed,
                          const std::string& outfit) {
  return "[shop]\nwallet_migrated=true\ncarrot_wallet=" + std::to_string(wallet) +
         "\nowned_breeds=" + owned_breeds + "\nowned_outfits=" + owned_outfits +
         "\nowned_dyes={}\n\n[wardrobe]\nbreed=\"" + breed + "\"\noutfit=\"" + outfit +
         "\"\ndye_color=\"#ffffff\"\ndye_enabled=false\n";
}

// Empties the scratch data folder and leaves just this progress file in it.
void prepare_scratch(const fs::path& scratch, const std::string& text) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  std::ofstream f(scratch / "fernhop_local.cfg", std::ios::binary);
  f << text;
}

struct Shot {
  const char* name;
  int width, height;
  bool owned_only;
  int wallet;
  // Presses that lead to the view, in order; "@<hex>" picks a swatch after
  // opening the picker and leaves it open.
  std::vector<std::string> presses;
};

bool render(const Shot& s, const fs::path& out_dir, const fs::path& scratch) {
  prepare_scratch(
      scratch,
      progress_file(s.wallet, "{\"cream\": true, \"cinnamon\": true, \"midnight\": true}",
                    "{\"none\": true, \"meadow_scarf\": true}", "cinnamon", "meadow_scarf"));
  auto canvas = HeadlessCanvas::create(s.width, s.height);
  if (!canvas) return false;
  ManualClock clock;
  FernhopProgressStore store(scratch.string(), clock);
  store.load_local_progress();
  UiRoot ui(Vec2{static_cast<float>(s.width), static_cast<float>(s.height)});
  ui.set_canvas(canvas.get());
  auto* backdrop = ui.content()->add<FernhopMenuBackdrop>();
  backdrop->set_anchors_preset(AnchorPreset::full_rect);
  backdrop->set_preferences(true);
  auto* screen = ui.content()->add<FernhopWardrobeScreen>(store.shop_state(), s.owned_only, false);
  screen->set_anchors_preset(AnchorPreset::full_rect);
  auto link = std::make_unique<FernhopWardrobeStoreLink>(*screen, store);
  UiTestDriver driver(ui);
  ui.update(1.0 / 60.0);
  for (const std::string& p : s.presses) {
    bool ok;
    if (p.rfind("@", 0) == 0)
      ok = driver.press(p.substr(1));
    else
      ok = driver.press(p);
    if (!ok) {
      std::fprintf(stderr, "%s: cannot press \"%s\": %s\n", s.name, p.c_str(),
                   driver.last_error().c_str());
      return false;
    }
    ui.update(1.0 / 60.0);
  }
  driver.move_to({-10.0f, -10.0f});  // no hover highlight in the picture
  ui.update(0.35);                   // part way into the preview's movement
  canvas->begin_frame(Color::rgb(0, 0, 0));
  ui.draw(*canvas);
  canvas->end_frame();
  const fs::path path = out_dir / (std::string("wardrobe_") + s.name + ".png");
  link.reset();
  if (!canvas->save_png(path.string())) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s\n", path.string().c_str());
  return true;
}

// Mean milliseconds for a whole rebuild plus layout, and for one drawn frame.
void measure(const fs::path& scratch) {
  prepare_scratch(scratch,
                  progress_file(180, "{\"cream\": true}", "{\"none\": true}", "cream", "none"));
  auto canvas = HeadlessCanvas::create(1280, 720);
  if (!canvas) return;
  ManualClock clock;
  FernhopProgressStore store(scratch.string(), clock);
  store.load_local_progress();
  UiRoot ui(Vec2{1280.0f, 720.0f});
  ui.set_canvas(canvas.get());
  auto* screen = ui.content()->add<FernhopWardrobeScreen>(store.shop_state(), false, false);
  screen->set_anchors_preset(AnchorPreset::full_rect);
  using clock_t = std::chrono::steady_clock;
  constexpr int kRounds = 200;
  double rebuild_ms = 0.0, draw_ms = 0.0;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = clock_t::now();
    screen->set_inventory(store.shop_state());
    ui.layout();
    ui.update(1.0 / 60.0);
    const auto t1 = clock_t::now();
    canvas->begin_frame(Color::rgb(0, 0, 0));
    ui.draw(*canvas);
    canvas->end_frame();
    (void)canvas->pixel(0, 0);  // wait for the drawing to land
    const auto t2 = clock_t::now();
    rebuild_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    draw_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::printf("shop view, 5 cards: rebuild+layout %.3f ms, draw %.3f ms (mean of %d)\n",
              rebuild_ms / kRounds, draw_ms / kRounds, kRounds);
}

}  // namespace

int main(int argc, char** argv) {
  bool measuring = false;
  std::vector<std::string> dirs;
  tools::ToolArgs args("fernhop-wardrobe-shots", "OUT_DIR [--measure]",
                       "Saves the wardrobe's views and tabs as OUT_DIR/wardrobe_<name>.png.");
  args.flag("--measure", &measuring, "also print the canvas rebuild and frame drawing costs");
  args.positionals("OUT_DIR", &dirs);
  if (const auto stop = args.parse(argc, argv)) return *stop;
  if (dirs.size() != 1) return args.fail("wants exactly one OUT_DIR");
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const fs::path out_dir = dirs.front();
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  std::string pattern = (fs::temp_directory_path() / "fernhop-wardrobe-shots-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  const fs::path scratch = fs::path(pattern) / "data";
  const std::string buy_dye = "UNLOCK DYE  \xC2\xB7  250 CARROTS";
  const Shot shots[] = {
      {"shop_bunnies", 1280, 720, false, 180, {"Silver"}},
      {"shop_outfits", 1280, 720, false, 180, {"OUTFITS", "Explorer vest"}},
      {"shop_outfits_short", 1280, 720, false, 20, {"OUTFITS", "Raincoat"}},
      {"shop_dye_short", 1280, 720, false, 180, {"DYE"}},
      {"shop_dye_locked", 1280, 720, false, 320, {"DYE"}},
      {"shop_dye_unlocked", 1280, 720, false, 320, {"DYE", buy_dye}},
      {"shop_dye_colored",
       1280,
       720,
       false,
       320,
       {"DYE", buy_dye, "USE CUSTOM FUR COLOR", "PICK A COLOR", "@#6fb7e8", "@#8f7ce0"}},
      {"customize_bunnies", 1280, 720, true, 180, {"Midnight"}},
      {"customize_outfits", 1280, 720, true, 180, {"OUTFITS"}},
      {"customize_dye", 1280, 720, true, 180, {"DYE"}},
      {"shop_bunnies_4x3", 1024, 768, false, 180, {"HOP"}},
  };
  bool ok = true;
  for (const Shot& s : shots) ok = render(s, out_dir, scratch) && ok;
  if (measuring) measure(scratch);
  fs::remove_all(pattern, ec);
  return ok ? 0 : 1;
}
