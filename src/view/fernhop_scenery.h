// The scenery under the race view and the menus: a sky whose colours follow
// the camera's climb, stars and a planet high up, two parallax strips, cloud
// banks, butterflies, the scrolling ground and the small decorations along it.
// Each trail map (meadow, desert, mountains) has its own sky tint at ground
// level, strips, ground and decorations; other scenes are drawn as the meadow.
//
// All of it is drawn from rules; the only state is the two cut strips. Sizes
// are in the 1280 x 720 design space; a canvas of another size scales every
// length by height / 720.
#pragma once

#include <string>
#include <string_view>

#include "platform/canvas.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {

// What the climb rules give at one height (pure; tests read it directly).
struct SceneryLook {
  float climb = 0.0f;
  Color sky_top;
  Color sky_bottom;
  float stars_opacity = 0.0f;  // stars are drawn only when > 0
  bool planet_shown = false;
  float planet_opacity = 0.0f;
  float hills_opacity = 1.0f;
  float trees_opacity = 0.94f;
  bool clouds_shown = false;
  float clouds_factor = 0.0f;
  bool butterflies_shown = true;
};

class FernhopScenery {
 public:
  static constexpr float DESIGN_WIDTH = 1280.0f;
  static constexpr float DESIGN_HEIGHT = 720.0f;
  static constexpr float GROUND_LINE = 610.0f;
  static constexpr int STAR_COUNT = 76;
  static constexpr float PLANET_WIDTH = 405.0f;
  static constexpr float GROUND_TILE_WIDTH = 288.0f;
  static constexpr float GROUND_TILE_HEIGHT = 142.2f;
  static constexpr float DECORATION_SPACING = 428.0f;
  static constexpr float DECORATION_OFFSET = 118.0f;
  static constexpr float DECORATION_BASE_Y = 638.0f;
  static const Color EARTH_COLOR;

  // Cuts the scene's two strips on the first call for a canvas; later calls
  // for the same canvas and strips do nothing. draw_into calls it itself.
  void prepare_scene(Canvas& canvas, std::string_view scene);
  bool prepared() const { return _prepared; }

  // Sky, stars, planet, distant hills, trees, cloud banks, butterflies.
  // camera_y is 0 at ground level and negative as the camera rises.
  void draw_into(Canvas& canvas, std::string_view scene, Vec2 size, double time, double distance,
                 bool reduced_motion, double camera_y);
  // Earth and the scrolling ground tiles (the meadow's, or the scene's own).
  void draw_ground(Canvas& canvas, Vec2 size, double distance);
  void draw_ground(Canvas& canvas, std::string_view scene, Vec2 size, double distance);
  // Flowers and leaves along the ground.
  void draw_foreground(Canvas& canvas, std::string_view scene, Vec2 size, double time,
                       double distance, bool reduced_motion);

  // ---- The rules, exposed for the race view's tests and ours ----
  static float smoothstep(float edge0, float edge1, float x);
  static float climb_for(double camera_y);
  static SceneryLook look_at(double climb, bool reduced_motion);
  // The same with the scene's own sky at ground level; butterflies only fly
  // over the meadow.
  static SceneryLook look_at(double climb, bool reduced_motion, std::string_view scene);
  // The sky's top and bottom colours at ground level, and the earth under
  // the ground tiles.
  static Color ground_sky_top(std::string_view scene);
  static Color ground_sky_bottom(std::string_view scene);
  static Color earth_color(std::string_view scene);
  // Left edges of the ground tiles for a scroll distance across a width.
  static float ground_scroll_offset(double distance);
  // Tiles a strip: where tile k starts and whether it is mirrored.
  static float strip_tile_width(float height) { return 3.0f * height; }
  static bool strip_tile_mirrored(long long k) { return (k % 2 + 2) % 2 == 1; }

 private:
  // `scale`: canvas units per design unit.
  void _fill_sky(Canvas& canvas, const Rect& r, float scale, Color top, Color bottom);
  // `content_top`: strip rows above it are empty and are not drawn.
  void _draw_strip(Canvas& canvas, const AtlasRegion& strip, float content_top, float top,
                   float height, float scroll, float opacity, float width);
  void _draw_stars(Canvas& canvas, const SceneryLook& look, float width, double time,
                   double distance, bool reduced_motion);
  void _draw_planet(Canvas& canvas, const SceneryLook& look, float width, double distance);
  void _draw_clouds(Canvas& canvas, const SceneryLook& look, float width, float height,
                    double distance);
  void _draw_butterflies(Canvas& canvas, float width, double time, double distance, float climb);

  bool _prepared = false;
  Canvas* _strip_canvas = nullptr;
  const SceneLayerSheet* _sheet = nullptr;
  AtlasRegion _hills;
  AtlasRegion _trees;
};

}  // namespace fernhop
