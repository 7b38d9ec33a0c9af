// The rabbit's views: every breed in every pose, every outfit on every pose,
// a dyed rabbit, a race-size line-up and the crash tumble.
#include <cstdio>
#include <string>
#include <vector>

#include "core/value.h"
#include "shot_views.h"
#include "view/fernhop_character_art.h"
#include "view/fernhop_character_node.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;

const Color SKY_TOP = Color::rgb(0x9c, 0xd3, 0xf0);
const Color SKY_BOTTOM = Color::rgb(0xdc, 0xf1, 0xf4);
const Color GRASS = Color::rgb(0x6f, 0xb0, 0x4e);
const Color LABEL = Color::rgb(0x2b, 0x1e, 0x2a);

const char* const POSE_NAMES[16] = {"run 1", "run 2", "run 3", "run 4",   "run 5",  "run 6",
                                    "run 7", "run 8", "stand", "blink",   "launch", "apex",
                                    "fall",  "land",  "hurt",  "recovery"};

// Builds the skin value that the character node takes. The two dye keys are set only when a dye is
// given, so an undyed look carries neither of them.
Value look(const std::string& breed, const std::string& outfit = "none",
           const char* dye = nullptr) {
  Dict d{{"breed", breed}, {"outfit", outfit}};
  if (dye != nullptr) {
    d.set("dye_enabled", true);
    d.set("dye_color", dye);
  }
  return Value(std::move(d));
}

// Text is centred, so the x of `at` is the middle of the text, not its left edge.
void label(Canvas& canvas, const std::string& text, Vec2 at, float size = 18.0f) {
  TextStyle style;
  style.size = size;
  style.color = LABEL;
  style.align = TextAlign::center;
  canvas.draw_text(text, at, style);
}

// All 16 poses of one look in a 4 x 4 grid, each cell drawn at `cell` pixels
// with the foot line on a strip of grass.
bool pose_grid(shot::ShotContext& shot, const Value& skin, const std::string& title,
               const std::string& name) {
  // Four cells of 240 across and down, plus 40 for the title, give a 960 x 1000 canvas.
  constexpr float cell = 240.0f;
  constexpr float top = 40.0f;
  Canvas& canvas = shot.canvas(static_cast<int>(cell * 4), static_cast<int>(top + cell * 4));
  canvas.begin_frame(SKY_BOTTOM);
  canvas.fill_gradient_rect(Rect{0, 0, cell * 4, top + cell * 4}, SKY_TOP, SKY_BOTTOM);
  label(canvas, title, Vec2{cell * 2, 8}, 22.0f);
  FernhopCharacterNode node;
  for (int f = 0; f < Art::FRAME_COUNT; ++f) {
    // The remainder picks the column and the whole-number division the row: frame 6 is column 2,
    // row 1, so its cell starts at x 480, y 280.
    const float x = (f % 4) * cell;
    const float y = top + (f / 4) * cell;
    // The foot anchor is measured in the art's own cell, so it is scaled by the drawn size over
    // the art cell's height.
    const float foot = y + cell * Art::FOOT_ANCHOR_Y / Art::CELL.y;
    // The grass goes down before the rabbit, so the feet are painted over it. The strip is inset 4
    // px on both sides, which leaves a gap between neighbouring cells.
    canvas.fill_rect(Rect{x + 4, foot, cell - 8, 6}, GRASS);
    node.set_character_state(Rect{x, y, cell, cell}, skin, f, 1.0, true);
    node.draw(canvas);
    // POSE_NAMES is indexed by frame and holds 16 entries, so it must grow along with FRAME_COUNT,
    // as must the four-row grid.
    label(canvas, std::to_string(f) + " " + POSE_NAMES[f], Vec2{x + cell / 2, foot + 8}, 16.0f);
  }
  return shot.save(canvas, name);
}

FERNHOP_SHOT_VIEW(rabbit_breeds, "every breed in every pose, and a dyed rabbit") {
  bool ok = true;
  for (std::string_view breed : Art::BREED_IDS) {
    const std::string id(breed);
    // The call stands left of `&& ok` so that it runs even after an earlier failure. One
    // unwritable picture makes the view return false but does not stop the rest.
    ok = pose_grid(shot, look(id), "breed " + id, "rabbit_breed_" + id) && ok;
  }
  ok = pose_grid(shot, look("dutch", "none", "#d099dd"), "dutch dyed #d099dd",
                 "rabbit_dyed_dutch") &&
       ok;
  ok = pose_grid(shot, look("cream", "none", "#3fa7d6"), "cream dyed #3fa7d6",
                 "rabbit_dyed_cream") &&
       ok;
  return ok;
}

FERNHOP_SHOT_VIEW(rabbit_outfits, "every outfit on every pose, and a dyed raincoat") {
  bool ok = true;
  // The file name is built from the outfit alone, so a second row with the same outfit would write
  // over the first one's picture.
  const struct {
    const char* outfit;
    const char* breed;
  } rows[] = {{"explorer_vest", "cinnamon"},
              {"meadow_scarf", "silver"},
              {"yellow_raincoat", "midnight"},
              {"sunday_suit", "dutch"}};
  for (const auto& row : rows) {
    ok = pose_grid(shot, look(row.breed, row.outfit), std::string(row.outfit) + " on " + row.breed,
                   std::string("rabbit_outfit_") + row.outfit) &&
         ok;
  }
  ok = pose_grid(shot, look("cream", "yellow_raincoat", "#f28ab2"), "raincoat on a dyed cream",
                 "rabbit_outfit_dyed_raincoat") &&
       ok;
  return ok;
}

FERNHOP_SHOT_VIEW(rabbit_race,
                  "race-size rabbits in a line-up, a remote runner, and the crash tumble") {
  Canvas& canvas = shot.canvas(1280, 720);
  canvas.begin_frame(SKY_BOTTOM);
  canvas.fill_gradient_rect(Rect{0, 0, 1280, 720}, SKY_TOP, SKY_BOTTOM);
  const float ground = 610.0f;
  canvas.fill_rect(Rect{0, ground, 1280, 110}, GRASS);
  canvas.fill_rect(Rect{0, 300, 1280, 8}, GRASS);
  // The race view's rectangle: 164 x 164, feet on the runner's feet.
  auto dest = [](float left, float feet) {
    return Rect{left - 38.0f, feet - 164.0f * Art::FOOT_ANCHOR_Y / Art::CELL.y, 164.0f, 164.0f};
  };
  const struct {
    const char* breed;
    const char* outfit;
    const char* dye;
    int frame;
  } lineup[] = {{"cream", "none", nullptr, 0},          {"cinnamon", "explorer_vest", nullptr, 2},
                {"silver", "meadow_scarf", nullptr, 4}, {"midnight", "yellow_raincoat", nullptr, 6},
                {"dutch", "none", nullptr, 8},          {"cream", "meadow_scarf", "#7bd389", 10},
                {"dutch", "explorer_vest", nullptr, 12}};
  // Seven rabbits at steps of 172 put the last one at x 1102. Its rectangle ends at 1228, inside
  // the 1280 px canvas. A further entry would run off the right edge.
  float x = 70.0f;
  for (const auto& r : lineup) {
    FernhopCharacterNode node;
    node.set_character_state(dest(x, 300), look(r.breed, r.outfit, r.dye), r.frame, 1.0, true);
    node.draw(canvas);
    label(canvas, r.breed, Vec2{x + 44, 312}, 16.0f);
    x += 172.0f;
  }
  // A remote runner 22 px behind the local one, at 0.64 opacity.
  FernhopCharacterNode remote;
  // Drawn before the local runner, so where the two overlap the local one is on top.
  remote.set_character_state(dest(190 - 22, ground), look("midnight"), 3, 0.64, true);
  remote.draw(canvas);
  FernhopCharacterNode local;
  local.set_character_state(dest(190, ground), look("cinnamon", "meadow_scarf"), 1, 1.0, true);
  local.draw(canvas);
  label(canvas, "local + remote", Vec2{230, ground + 20}, 16.0f);
  // The tumble after a crash 70 px above the ground, every 0.08 s.
  for (int i = 0; i <= 7; ++i) {
    // Each column starts a new node and replays the tumble from the beginning, so no column
    // depends on the one before it.
    FernhopCharacterNode node;
    node.set_impact_presentation(true, ground, false);
    const float left = 420.0f + i * 110.0f;
    node.set_character_state(dest(left, ground - 70.0f), look("silver", "yellow_raincoat"),
                             Art::FRAME_HURT, 1.0, false);
    // Column i runs 5 * i ticks of 1/60 s, about 0.083 s more than its neighbour. The last column
    // has 35 ticks, about 0.58 s. The label prints the age the node itself reports, not one worked
    // out here.
    for (int tick = 0; tick < i * 5; ++tick) node.advance_presentation(1.0 / 60.0);
    node.draw(canvas);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", node.impact_age());
    label(canvas, text, Vec2{left + 24, ground + 20}, 16.0f);
  }
  return shot.save(canvas, "rabbit_race");
}

}  // namespace
}  // namespace fernhop
