#include "view/fernhop_scenery.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "view/fernhop_prop_art.h"

namespace fernhop {

namespace {

Color mix(Color a, Color b, float t) {
  return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
               a.a + (b.a - a.a) * t};
}

// Modulo that is never negative (positions wrap across the screen).
double wrap(double value, double period) {
  if (period <= 0.0) return 0.0;
  double r = std::fmod(value, period);
  if (r < 0.0) r += period;
  return r;
}

bool drawable(Vec2 size) { return size.x > 0.0f && size.y > 0.0f; }

// Draws in design units: the scenery's lengths are given for a 720-tall
// canvas, so one scaling transform covers every rule at once.
struct DesignSpace {
  Canvas& canvas;
  float scale;
  float width;   // canvas width in design units
  float height;  // canvas height in design units (720 for a full view)
  DesignSpace(Canvas& c, Vec2 size) : canvas(c), scale(size.y / FernhopScenery::DESIGN_HEIGHT) {
    width = size.x / scale;
    height = size.y / scale;
    canvas.push_transform(Transform::scaling(scale, scale));
  }
  ~DesignSpace() { canvas.pop_transform(); }
  DesignSpace(const DesignSpace&) = delete;
  DesignSpace& operator=(const DesignSpace&) = delete;
};

float aspect_height(const AtlasRegion& region, float width) {
  return region.source.w > 0 ? width * region.source.h / region.source.w : 0.0f;
}

float aspect_width(const AtlasRegion& region, float height) {
  return region.source.h > 0 ? height * region.source.w / region.source.h : 0.0f;
}

}  // namespace

const Color FernhopScenery::EARTH_COLOR = Color::from_hex("#66472c");

namespace {

// Ground-level sky and earth of the maps with a look of their own, matching
// their course cards.
struct SceneColors {
  std::string_view scene;
  Color sky_top, sky_bottom, earth;
};
const std::array<SceneColors, 3>& scene_colors() {
  static const std::array<SceneColors, 3> rows{{
      {"meadow", Color::from_hex("#a3d4db"), Color::from_hex("#f0edc9"),
       FernhopScenery::EARTH_COLOR},
      {"desert", Color::from_hex("#f6c18e"), Color::from_hex("#fbe9b9"),
       Color::from_hex("#a8653a")},
      {"mountains", Color::from_hex("#8fb9e6"), Color::from_hex("#e6f0f7"),
       Color::from_hex("#56657e")},
  }};
  return rows;
}

const SceneColors& colors_for(std::string_view scene) {
  for (const SceneColors& row : scene_colors())
    if (row.scene == scene) return row;
  return scene_colors()[0];
}

}  // namespace

Color FernhopScenery::ground_sky_top(std::string_view scene) { return colors_for(scene).sky_top; }
Color FernhopScenery::ground_sky_bottom(std::string_view scene) {
  return colors_for(scene).sky_bottom;
}
Color FernhopScenery::earth_color(std::string_view scene) { return colors_for(scene).earth; }

float FernhopScenery::smoothstep(float edge0, float edge1, float x) {
  if (edge1 == edge0) return x < edge0 ? 0.0f : 1.0f;
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float FernhopScenery::climb_for(double camera_y) {
  if (!std::isfinite(camera_y)) return 0.0f;
  return static_cast<float>(std::max(0.0, -camera_y));
}

SceneryLook FernhopScenery::look_at(double climb_in, bool reduced_motion) {
  return look_at(climb_in, reduced_motion, "meadow");
}

SceneryLook FernhopScenery::look_at(double climb_in, bool reduced_motion, std::string_view scene) {
  const float climb = std::isfinite(climb_in) ? static_cast<float>(std::max(0.0, climb_in)) : 0.0f;
  SceneryLook look;
  look.climb = climb;
  const Color TOP0 = ground_sky_top(scene), BOTTOM0 = ground_sky_bottom(scene);
  static const Color TOP1 = Color::from_hex("#438fb8"), BOTTOM1 = Color::from_hex("#c2edee");
  static const Color TOP2 = Color::from_hex("#252d5e"), BOTTOM2 = Color::from_hex("#697da5");
  static const Color TOP3 = Color::from_hex("#080d25"), BOTTOM3 = Color::from_hex("#202345");
  const float t1 = smoothstep(700, 5200, climb);
  const float t2 = smoothstep(3500, 10500, climb);
  const float t3 = smoothstep(9000, 14500, climb);
  look.sky_top = mix(mix(mix(TOP0, TOP1, t1), TOP2, t2), TOP3, t3);
  look.sky_bottom = mix(mix(mix(BOTTOM0, BOTTOM1, t1), BOTTOM2, t2), BOTTOM3, t3);
  look.stars_opacity = smoothstep(6200, 12000, climb);
  look.planet_shown = climb > 8200.0f;
  look.planet_opacity = look.planet_shown ? 0.52f * smoothstep(8200, 13800, climb) : 0.0f;
  look.hills_opacity = 1.0f - smoothstep(500, 2100, climb);
  look.trees_opacity = 0.94f * (1.0f - smoothstep(150, 1200, climb));
  look.clouds_shown = climb > 180.0f && climb < 12500.0f;
  look.clouds_factor = look.clouds_shown
                           ? smoothstep(180, 900, climb) * (1.0f - smoothstep(6500, 12500, climb))
                           : 0.0f;
  look.butterflies_shown =
      climb < 560.0f && !reduced_motion && &colors_for(scene) == &scene_colors()[0];
  return look;
}

float FernhopScenery::ground_scroll_offset(double distance) {
  return static_cast<float>(wrap(distance, GROUND_TILE_WIDTH));
}

void FernhopScenery::prepare_scene(Canvas& canvas, std::string_view scene) {
  const SceneLayerSheet* layers = &FernhopPropArt::layer_sheet(scene);
  if (_prepared && _strip_canvas == &canvas && _sheet == layers) return;
  _prepared = true;
  _strip_canvas = &canvas;
  _sheet = layers;
  TextureRef sheet = FernhopPropArt::layers_texture(canvas, scene);
  if (!sheet) {
    _hills = {};
    _trees = {};
    return;
  }
  const Rect hills = FernhopPropArt::clip_crop(FernhopPropArt::DISTANT_HILLS_STRIP, sheet->width(),
                                               sheet->height());
  const Rect trees =
      FernhopPropArt::clip_crop(FernhopPropArt::TREES_STRIP, sheet->width(), sheet->height());
  _hills = AtlasRegion{sheet, hills};
  _trees = AtlasRegion{sheet, trees};
}

void FernhopScenery::draw_into(Canvas& canvas, std::string_view scene, Vec2 size, double time,
                               double distance, bool reduced_motion, double camera_y) {
  if (!drawable(size)) return;
  if (!std::isfinite(time)) time = 0.0;
  if (!std::isfinite(distance)) distance = 0.0;
  // A view that draws before preparing still gets its strips; a second
  // canvas (a test, a resized window backend) gets its own cut.
  prepare_scene(canvas, scene);
  const float climb = climb_for(camera_y);
  const SceneryLook look = look_at(climb, reduced_motion, scene);
  DesignSpace space(canvas, size);

  _fill_sky(canvas, Rect{0, 0, space.width, space.height}, space.scale, look.sky_top,
            look.sky_bottom);
  if (look.stars_opacity > 0.0f)
    _draw_stars(canvas, look, space.width, time, distance, reduced_motion);
  if (look.planet_shown) _draw_planet(canvas, look, space.width, distance);
  // The canyon's low sun, as on its course card; it sets behind the view as
  // the camera climbs, with the far strip.
  if (scene == "desert" && look.hills_opacity > 0.0f) {
    const Vec2 sun{0.2f * space.width, 168.0f + 0.18f * climb};
    const Color glow = Color::from_hex("#fff0b0");
    canvas.fill_circle(sun, 108.0f, glow.with_alpha(0.35f * look.hills_opacity));
    canvas.fill_circle(sun, 70.0f, glow.with_alpha(look.hills_opacity));
  }
  if (look.hills_opacity > 0.0f) {
    _draw_strip(canvas, _hills, _sheet->far_content_top, 0.18f * climb, GROUND_LINE + 2.0f,
                static_cast<float>(0.075 * distance), look.hills_opacity, space.width);
  }
  if (look.trees_opacity > 0.0f) {
    _draw_strip(canvas, _trees, _sheet->near_content_top,
                GROUND_LINE - 664.0f + 5.0f + 0.79f * climb, 664.0f,
                static_cast<float>(0.29 * distance), look.trees_opacity, space.width);
  }
  if (look.clouds_shown) _draw_clouds(canvas, look, space.width, space.height, distance);
  if (look.butterflies_shown) _draw_butterflies(canvas, space.width, time, distance, climb);
}

void FernhopScenery::_fill_sky(Canvas& canvas, const Rect& r, float scale, Color top,
                               Color bottom) {
  // Flat bands about 6 canvas pixels tall look the same as a smooth ramp
  // (8-bit colour steps are wider than a band) and take the renderers' fast
  // path for uniform fills; a per-vertex gradient over the whole view costs
  // the software renderer several times more. That fast path truncates a
  // rectangle's top and its height separately, so a band can come up two
  // output pixels short; each band reaches half a band into the next, which
  // covers that at every window size the game allows.
  const int bands = std::clamp(static_cast<int>(std::ceil(r.h * scale / 6.0f)), 1, 240);
  const float step = r.h / bands;
  for (int i = 0; i < bands; ++i) {
    const float y0 = r.y + step * i;
    const float h = 1.5f * step;
    canvas.fill_rect(Rect{r.x, y0, r.w, h}, mix(top, bottom, (i + 0.5f) / bands));
  }
}

void FernhopScenery::_draw_strip(Canvas& canvas, const AtlasRegion& strip, float content_top,
                                 float top, float height, float scroll, float opacity,
                                 float width) {
  if (!strip.valid() || height <= 0.0f || opacity <= 0.0f) return;
  const float tile = strip_tile_width(height);
  const Color tint{1, 1, 1, std::clamp(opacity, 0.0f, 1.0f)};
  // Only the drawn part of the strip: its empty top is left out of the quad.
  const float skip = std::clamp(content_top, 0.0f, strip.source.h - 1.0f);
  const Rect source{strip.source.x, strip.source.y + skip, strip.source.w, strip.source.h - skip};
  const float dest_top = top + height * skip / strip.source.h;
  const float dest_h = height - (dest_top - top);
  long long k = static_cast<long long>(std::floor(scroll / tile));
  for (float x = k * tile - scroll; x < width; x += tile, ++k) {
    // 0.5 px of overlap hides the hairline between tiles.
    const float w = tile + 0.5f;
    if (strip_tile_mirrored(k)) {
      const Transform flip{-1, 0, 0, 1, x + w, dest_top};
      canvas.draw_texture_transformed(strip.texture, source, Rect{0, 0, w, dest_h}, flip, tint);
    } else {
      canvas.draw_texture(strip.texture, source, Rect{x, dest_top, w, dest_h}, tint);
    }
  }
}

void FernhopScenery::_draw_stars(Canvas& canvas, const SceneryLook& look, float width, double time,
                                 double distance, bool reduced_motion) {
  const float stretch = width / DESIGN_WIDTH;
  for (int i = 0; i < STAR_COUNT; ++i) {
    const double s = i + 1;
    const float x =
        static_cast<float>(wrap(317.37 * s - 0.023 * distance, 1380.0) - 50.0) * stretch;
    const float y = static_cast<float>(wrap(191.71 * s + 0.032 * look.climb, 820.0) - 50.0);
    const float radius = 1.0f + 0.38f * static_cast<float>(i % 4);
    const float brightness =
        reduced_motion ? 0.68f : static_cast<float>(0.64 + 0.22 * std::sin(0.8 * time + 1.3 * s));
    const float alpha = std::clamp(brightness * look.stars_opacity, 0.0f, 1.0f);
    const Color star = Color::rgb(255, 252, 236, alpha);
    canvas.fill_circle(Vec2{x, y}, radius, star);
    if (i % 11 == 0) {
      const float half = 2.5f * radius;
      const Color ray = star.with_alpha(alpha * 0.45f);
      canvas.draw_line(Vec2{x - half, y}, Vec2{x + half, y}, 1.0f, ray);
      canvas.draw_line(Vec2{x, y - half}, Vec2{x, y + half}, 1.0f, ray);
    }
  }
}

void FernhopScenery::_draw_planet(Canvas& canvas, const SceneryLook& look, float width,
                                  double distance) {
  const AtlasRegion planet = FernhopPropArt::planet_texture(canvas);
  if (!planet.valid() || look.planet_opacity <= 0.0f) return;
  const float w = PLANET_WIDTH;
  const float h = aspect_height(planet, w);
  const double span = width + 2.0 * w;
  const float x = static_cast<float>(wrap(0.79 * width - 0.01 * distance + w, span) - w);
  const float y = 112.0f + 33.0f * std::sin(0.000075f * look.climb);
  canvas.draw_region(planet, Rect{x, y, w, h}, Color{1, 1, 1, look.planet_opacity});
}

void FernhopScenery::_draw_clouds(Canvas& canvas, const SceneryLook& look, float width,
                                  float height, double distance) {
  const AtlasRegion cloud = FernhopPropArt::cloud_texture(canvas);
  if (!cloud.valid() || look.clouds_factor <= 0.0f) return;
  struct Layer {
    float spacing, fall, drift;
    Color color;
    float opacity;
  };
  const Layer layers[2] = {
      {350.0f, 0.22f, 0.065f, Color::from_hex("#e4efff"), 0.2f},
      {440.0f, 0.39f, 0.113f, Color::from_hex("#ffffff"), 0.38f},
  };
  (void)height;
  for (int layer = 0; layer < 2; ++layer) {
    const Layer& L = layers[layer];
    const double motion = L.fall * look.climb;
    const double drift = L.drift * distance;
    // The band whose slot holds the view's top edge, then one above it and
    // three below.
    const long long top_band =
        static_cast<long long>(std::floor((0.0 - motion - 140.0) / L.spacing));
    const Color tint = L.color.with_alpha(std::clamp(L.opacity * look.clouds_factor, 0.0f, 1.0f));
    for (long long n = top_band - 1; n <= top_band + 3; ++n) {
      const double seed = 43.0 * static_cast<double>(n) + 191.0 * layer;
      const float x = static_cast<float>(wrap(169.0 * seed - drift, width + 1280.0) - 640.0);
      const float y = static_cast<float>(static_cast<double>(n) * L.spacing + motion + 140.0);
      const float w = 370.0f + static_cast<float>(wrap(19.0 * seed, 190.0));
      canvas.draw_region(cloud, Rect{x, y, w, aspect_height(cloud, w)}, tint);
    }
  }
}

void FernhopScenery::_draw_butterflies(Canvas& canvas, float width, double time, double distance,
                                       float climb) {
  for (int i = 0; i < 2; ++i) {
    const double phase = time + 2.1 * i;
    const AtlasRegion wing = FernhopPropArt::butterfly_texture(canvas, phase);
    if (!wing.valid()) continue;
    const float x = static_cast<float>(
        wrap(793.0 * i - 0.16 * distance + 48.0 * std::sin(0.33 * phase), width + 200.0) - 100.0);
    const float y =
        static_cast<float>(407.0 + 76.0 * i + 18.0 * std::sin(0.85 * phase) + 0.72 * climb);
    const float h = 22.0f;
    const float w = aspect_width(wing, h);
    canvas.draw_region(wing, Rect{x - w * 0.5f, y - h * 0.5f, w, h}, Color{1, 1, 1, 0.8f});
  }
}

void FernhopScenery::draw_ground(Canvas& canvas, Vec2 size, double distance) {
  draw_ground(canvas, "meadow", size, distance);
}

void FernhopScenery::draw_ground(Canvas& canvas, std::string_view scene, Vec2 size,
                                 double distance) {
  if (!drawable(size)) return;
  if (!std::isfinite(distance)) distance = 0.0;
  DesignSpace space(canvas, size);
  const float earth_top = GROUND_LINE + 8.0f;
  if (space.height > earth_top) {
    // One canvas pixel past the bottom: a fractional bottom edge must not
    // leave the last row unpainted.
    canvas.fill_rect(Rect{0, earth_top, space.width, space.height - earth_top + 1.0f / space.scale},
                     earth_color(scene));
  }
  AtlasRegion tile = FernhopPropArt::get_ground_texture(canvas, scene);
  if (!tile.valid()) return;
  // Each tile overlaps the last, so its edge column is drawn on top; a GPU's
  // linear filter blends that column with the atlas neighbour and leaves a
  // dark seam. Sampling one texel inside keeps the edge the tile's own.
  if (tile.source.w > 2.0f) {
    tile.source.x += 1.0f;
    tile.source.w -= 2.0f;
  }
  const float top = GROUND_LINE - 7.0f;
  for (float x = -ground_scroll_offset(distance); x < space.width; x += GROUND_TILE_WIDTH) {
    canvas.draw_region(tile, Rect{x - 2.0f, top, GROUND_TILE_WIDTH + 4.0f, GROUND_TILE_HEIGHT});
  }
}

void FernhopScenery::draw_foreground(Canvas& canvas, std::string_view scene, Vec2 size,
                                     double /*time*/, double distance, bool /*reduced_motion*/) {
  if (!drawable(size)) return;
  if (!std::isfinite(distance)) distance = 0.0;
  DesignSpace space(canvas, size);
  const long long cell = static_cast<long long>(std::floor(distance / DECORATION_SPACING));
  for (long long j = cell - 1; j < cell + 5; ++j) {
    const bool daisies = (j % 2 + 2) % 2 == 0;
    const AtlasRegion art = FernhopPropArt::decoration_texture(canvas, scene, j);
    if (!art.valid()) continue;
    const float h = daisies ? 36.0f : 21.0f;
    const float w = aspect_width(art, h);
    const float x = static_cast<float>(static_cast<double>(j) * DECORATION_SPACING +
                                       DECORATION_OFFSET - distance);
    if (x + w < -60.0f || x > space.width + 60.0f) continue;
    canvas.draw_region(art, Rect{x, DECORATION_BASE_Y - h, w, h});
  }
}

}  // namespace fernhop
