// Scenery and prop views: the sky at several climbs, each trail map at
// ground level with its hazards, every prop key, the frogs in every variant.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "shot_views.h"
#include "view/fernhop_prop_art.h"
#include "view/fernhop_scenery.h"

namespace fernhop::shot {
namespace {

// A full race background at one climb, as the race view layers it: sky and
// strips unshifted, ground and decorations in the camera-shifted world layer.
void draw_scene(Canvas& canvas, FernhopScenery& scenery, double climb, double distance, double time,
                std::string_view scene = "meadow") {
  // The size is fixed here and not read from the canvas, so callers ask for a 1280 x 720 canvas.
  const Vec2 size{1280, 720};
  canvas.begin_frame(Color::rgb(0, 0, 0));
  scenery.prepare_scene(canvas, scene);
  // The climb goes in negated here but positive in the translation below, which moves the world
  // layer down as the camera rises. At climb 2000 a point at y 610 lands at 2610, far below the
  // 720 px picture.
  scenery.draw_into(canvas, scene, size, time, distance, false, -climb);
  canvas.push_transform(Transform::translation(0, static_cast<float>(climb)));
  scenery.draw_ground(canvas, scene, size, distance);
  scenery.draw_foreground(canvas, scene, size, time, distance, false);
  // Removing the shift means that whatever a caller draws afterwards uses plain screen positions.
  // Callers that add props on the ground pass climb 0, where the two agree.
  canvas.pop_transform();
}

}  // namespace
}  // namespace fernhop::shot

FERNHOP_SHOT_VIEW(scenery, "the race scenery at climbs 0, 2000, 6000, 9000 and 13000") {
  using namespace fernhop;
  FernhopScenery scenery;
  bool ok = true;
  // Distance and time stay the same for all five calls; the climb is the only argument that
  // changes the scene.
  for (int climb : {0, 2000, 6000, 9000, 13000}) {
    Canvas& canvas = shot.canvas(1280, 720);
    shot::draw_scene(canvas, scenery, climb, 2400.0, 1.3);
    ok = shot.save(canvas, "scenery_climb_" + std::to_string(climb)) && ok;
  }
  return ok;
}

FERNHOP_SHOT_VIEW(trail_maps,
                  "each trail map at ground level with its own hazards at their collision size") {
  using namespace fernhop;
  struct Hazard {
    const char* type;
    float w, h;
  };
  const struct {
    const char* scene;
    std::vector<Hazard> hazards;
  } maps[] = {
      {"meadow", {{"log", 74, 34}, {"hay-bale", 58, 58}, {"hedge", 80, 52}}},
      {"desert", {{"cactus", 48, 82}, {"scorpion", 62, 32}, {"cactus", 48, 82}}},
      {"mountains", {{"snowman", 50, 66}, {"ice-spike", 44, 70}, {"snowman", 50, 66}}},
  };
  bool ok = true;
  FernhopScenery scenery;
  for (const auto& map : maps) {
    Canvas& canvas = shot.canvas(1280, 720);
    shot::draw_scene(canvas, scenery, 0, 1800.0, 1.3, map.scene);
    float x = 420;
    for (const Hazard& h : map.hazards) {
      // The shadow is drawn first so the hazard covers part of it. Its horizontal value is 0.46 of
      // the hazard's width but at least 14: a 74 px log gives about 34, and the minimum matters
      // only below about 30 px.
      canvas.fill_ellipse(Vec2{x + h.w / 2, 612}, Vec2{std::max(14.0f, 0.46f * h.w), 4},
                          Color::rgb(0, 0, 0, 0.14f));
      // Subtracting the height stands every hazard on y 610: the 82 px cactus starts at 528.
      canvas.draw_region(FernhopPropArt::texture_for(canvas, h.type), Rect{x, 610 - h.h, h.w, h.h});
      x += 220;
    }
    ok = shot.save(canvas, std::string("trail_map_") + map.scene) && ok;
  }
  return ok;
}

FERNHOP_SHOT_VIEW(props, "every prop key of the four atlases, labelled, and the frogs by variant") {
  using namespace fernhop;
  Canvas& canvas = shot.canvas(1600, 1180);
  canvas.begin_frame(Color::from_hex("#cfd8d3"));
  const float cell_w = 160, cell_h = 150;
  int index = 0;
  TextStyle label;
  label.size = 15;
  label.color = Color::from_hex("#2b2b2b");
  label.align = TextAlign::center;
  for (const PropAtlasInfo& atlas : FernhopPropArt::atlases()) {
    for (const PropCrop& crop : atlas.crops) {
      // The index runs on across atlases, so they share one grid of ten columns. Index 23 is
      // column 3, row 2, which puts its cell at x 480, y 300.
      const float cx = (index % 10) * cell_w, cy = (index / 10) * cell_h;
      ++index;
      canvas.fill_rounded_rect(Rect{cx + 6, cy + 6, cell_w - 12, cell_h - 12}, 10,
                               Color::from_hex("#e8eeea"));
      const AtlasRegion region = FernhopPropArt::region(canvas, crop.key);
      if (region.valid()) {
        // The smaller ratio keeps the proportions inside a 132 x 106 box. A 264 x 106 source is
        // limited by its width, scales by 0.5 and is drawn 132 x 53, centred in the box above the
        // label.
        const float fit =
            std::min((cell_w - 28) / region.source.w, (cell_h - 44) / region.source.h);
        const float w = region.source.w * fit, h = region.source.h * fit;
        canvas.draw_region(region,
                           Rect{cx + (cell_w - w) / 2, cy + 12 + (cell_h - 44 - h) / 2, w, h});
      } else {
        // A key without a valid region gets a red stroke in its cell, and its label is still
        // drawn, so the picture shows which key it was.
        canvas.draw_line({cx + 20, cy + 20}, {cx + cell_w - 20, cy + cell_h - 40}, 4,
                         Color::rgb(200, 0, 0));
      }
      canvas.draw_text(std::string(crop.key), Vec2{cx + cell_w / 2, cy + cell_h - 30}, label);
    }
  }
  // Frogs: variants across, frames down (ticks chosen to land on each frame).
  const float fy = 5 * cell_h + 10;
  for (int variant = 0; variant < 8; ++variant) {
    for (int frame = 0; frame < 4; ++frame) {
      Dict item;
      item.set("variant_id", variant);
      // tick with floor((tick + 9 v) / 13) mod 4 == frame
      const std::int64_t tick = 13 * frame - 9 * variant + 13 * 8;
      const Rect r{20.0f + variant * 195.0f, fy + frame * 100.0f, 114, 86};
      canvas.fill_rect(Rect{r.x - 4, r.bottom(), r.w + 8, 3}, Color::from_hex("#7a9a6a"));
      FernhopPropArt::draw_frog(canvas, item, r, tick);
    }
  }
  return shot.save(canvas, "props_all_keys");
}

FERNHOP_SHOT_VIEW(race_props,
                  "props placed on the course as a race shows them: hazards, pickups, platforms") {
  using namespace fernhop;
  Canvas& canvas = shot.canvas(1280, 720);
  FernhopScenery scenery;
  shot::draw_scene(canvas, scenery, 0, 900.0, 2.0);
  const std::int64_t tick = 30;
  // In the table below, y plus height comes to 610 in every row, the ground line the shadows are
  // centred on. Keep that sum when changing a size.
  struct Obstacle {
    const char* type;
    Rect rect;
    int variant;
  } obstacles[] = {
      {"rock", {80, 560, 70, 50}, 0},      {"log", {200, 566, 84, 44}, 1},
      {"hedge", {330, 550, 80, 60}, 2},    {"hay-bale", {460, 552, 64, 58}, 3},
      {"mushroom", {580, 556, 50, 54}, 4}, {"turtle", {680, 570, 70, 40}, 5},
      {"snail", {800, 564, 60, 46}, 6},    {"pinecone", {910, 556, 40, 54}, 7},
      {"berry", {1000, 560, 50, 50}, 0},   {"puff", {1100, 556, 54, 54}, 1},
      {"cactus", {1190, 528, 48, 82}, 3},
  };
  for (const Obstacle& o : obstacles) {
    Dict item;
    item.set("variant_id", o.variant);
    canvas.fill_ellipse(Vec2{o.rect.x + o.rect.w / 2, 610}, Vec2{o.rect.w * 0.46f, 4},
                        Color::rgb(0, 0, 0, 0.18f));
    canvas.draw_region(FernhopPropArt::obstacle_texture(canvas, o.type, tick), o.rect,
                       FernhopPropArt::obstacle_tint(item));
  }
  for (int i = 0; i < 3; ++i) {
    Dict frog;
    frog.set("variant_id", i * 3);
    // Spreading variants and ticks shows the frogs at different moments: by the frame formula used
    // in the props view, they are at frames 2, 0 and 3.
    FernhopPropArt::draw_frog(canvas, frog, Rect{150.0f + i * 380.0f, 440, 70, 53}, tick + i * 7);
  }
  canvas.draw_region(FernhopPropArt::owl_texture(canvas, tick), Rect{640, 360, 60, 90});
  const char* platforms[] = {"canopy-platform", "cloud-platform", "star-platform"};
  for (int i = 0; i < 3; ++i) {
    const float h = i == 1 ? 76.0f : 64.0f;
    canvas.draw_region(FernhopPropArt::platform_texture(canvas, platforms[i]),
                       Rect{80.0f + i * 420.0f, 300, 300, h});
  }
  for (int i = 0; i < 6; ++i) {
    canvas.draw_region(FernhopPropArt::pickup_texture(canvas, 1),
                       Rect{120.0f + i * 40.0f, 236, 30, 38});
  }
  // Each tinted disc is drawn before its item so that it shows behind it, and shares its centre:
  // 598 + 44 / 2 = 620 and 227 + 56 / 2 = 255.
  canvas.fill_circle(Vec2{620, 255}, 34, Color::rgb(255, 220, 90, 0.35f));
  canvas.draw_region(FernhopPropArt::pickup_texture(canvas, 2), Rect{598, 227, 44, 56});
  canvas.fill_circle(Vec2{800, 255}, 35, Color::rgb(160, 220, 255, 0.35f));
  canvas.draw_region(FernhopPropArt::boost_texture(canvas), Rect{773, 222, 54, 65});
  canvas.fill_circle(Vec2{980, 255}, 30, Color::rgb(255, 150, 190, 0.3f));
  canvas.draw_region(FernhopPropArt::life_texture(canvas), Rect{956, 231, 48, 48});
  // The checkpoint also stands on the ground line, as 468 + 142 = 610.
  canvas.draw_region(FernhopPropArt::checkpoint_texture(canvas), Rect{1080, 468, 93, 142});
  return shot.save(canvas, "race_props");
}
