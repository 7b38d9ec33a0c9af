// Every prop image of the race view and the menus, cut out of four packaged
// atlases, plus the animated frog.
//
// Keys name crops in the atlases (tables in fernhop_prop_art.cpp, next to a
// note naming the SVG each one describes). Lookups go meadow variety first,
// then sky, then woodland props, then the trail maps' props. Each crop is clipped to its sheet once
// and cached for the life of the program; textures come from the canvas's own cache, so a prop
// costs no image work per frame.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "platform/canvas.h"
#include "sim/fernhop_world.h"

namespace fernhop {

enum class PropAtlas { meadow_variety = 0, sky = 1, woodland_props = 2, trail_props = 3 };
inline constexpr int PROP_ATLAS_COUNT = 4;

struct PropCrop {
  std::string_view key;
  Rect rect;  // in atlas pixels
};

// A scene's two parallax strips: one sheet laid out as the woodland's (far
// strip at (0, 0), near strip at (0, 512)), and the first strip rows that
// hold any drawing.
struct SceneLayerSheet {
  std::string_view scene;
  std::string_view path;  // packaged image path
  float far_content_top = 0.0f;
  float near_content_top = 0.0f;
};

struct PropAtlasInfo {
  PropAtlas atlas;
  std::string_view path;  // packaged image path
  int width = 0;          // the sheet's size as authored
  int height = 0;
  std::vector<PropCrop> crops;
};

class FernhopPropArt {
 public:
  static constexpr std::string_view WOODLAND_PROPS_PATH =
      "assets/endless_rebuild/woodland_props.png";
  static constexpr std::string_view MEADOW_VARIETY_PATH = "assets/endless_depth/meadow_variety.png";
  static constexpr std::string_view SKY_PATH = "assets/endless_depth/sky_and_lure.png";
  static constexpr std::string_view WOODLAND_LAYERS_PATH =
      "assets/endless_rebuild/woodland_layers.png";
  static constexpr std::string_view TRAIL_PROPS_PATH = "assets/trail_maps/trail_props.png";
  static constexpr std::string_view DESERT_LAYERS_PATH = "assets/trail_maps/desert_layers.png";
  static constexpr std::string_view MOUNTAINS_LAYERS_PATH =
      "assets/trail_maps/mountains_layers.png";
  // The two woodland layer strips inside WOODLAND_LAYERS_PATH.
  static constexpr Rect DISTANT_HILLS_STRIP{0, 0, 1536, 512};
  static constexpr Rect TREES_STRIP{0, 512, 1536, 512};
  // Rows of each strip above these (strip pixels) are fully transparent, so
  // drawing skips them: the software renderer pays for every blended pixel.
  static constexpr float DISTANT_HILLS_CONTENT_TOP = 196.0f;
  static constexpr float TREES_CONTENT_TOP = 188.0f;

  // Marker images (both the daisies crop).
  static constexpr std::string_view CHECKPOINT = "daisies";
  static constexpr std::string_view FINISH = "daisies";

  // Frog palettes by variant 0..7 and spot centres by frame (frame pixels).
  static constexpr std::array<Color, 8> FROG_BODY_TINTS{
      Color::rgb(0x96, 0xd5, 0x65), Color::rgb(0x6a, 0xcb, 0xd5), Color::rgb(0xe9, 0xa1, 0x77),
      Color::rgb(0xbd, 0xa0, 0xdf), Color::rgb(0xe6, 0xd0, 0x6c), Color::rgb(0x82, 0xbe, 0xa2),
      Color::rgb(0x97, 0xb4, 0xe4), Color::rgb(0xe3, 0xa6, 0xbf)};
  static constexpr std::array<Color, 8> FROG_SPOT_TINTS{
      Color::rgb(0x35, 0x5d, 0x39), Color::rgb(0xff, 0xe1, 0x94), Color::rgb(0x71, 0x43, 0x31),
      Color::rgb(0xef, 0xf4, 0xc2), Color::rgb(0x6b, 0x4b, 0x92), Color::rgb(0xe8, 0x85, 0x61),
      Color::rgb(0x34, 0x55, 0x8e), Color::rgb(0xfc, 0xf0, 0xa9)};
  static const std::array<std::array<Vec2, 3>, 4> FROG_SPOT_CENTRES;
  static constexpr Vec2 FROG_REFERENCE_SIZE{285, 216};
  static constexpr Vec2 FROG_SPOT_SIZE{26, 17};
  // Faint tints by variant so repeated obstacles do not look identical.
  static constexpr std::array<Color, 8> OBSTACLE_TINTS{
      Color::rgb(0xff, 0xff, 0xff), Color::rgb(0xd7, 0xee, 0xe3), Color::rgb(0xf2, 0xd9, 0xc0),
      Color::rgb(0xdf, 0xd5, 0xed), Color::rgb(0xe9, 0xec, 0xb9), Color::rgb(0xc8, 0xe0, 0xed),
      Color::rgb(0xed, 0xcf, 0xd3), Color::rgb(0xd5, 0xdf, 0xc7)};

  // ---- The tables ----
  static const std::array<PropAtlasInfo, PROP_ATLAS_COUNT>& atlases();
  static const PropAtlasInfo& atlas_info(PropAtlas atlas);
  // The atlas and crop that own a key;
  // false for an unknown key (lookup order: meadow, sky, woodland, trail).
  static bool find_key(std::string_view key, PropAtlas* atlas, Rect* crop);

  // ---- Which image each thing uses (pure rules, no drawing) ----
  static std::string_view texture_key_for(std::string_view type);
  static std::string_view obstacle_key(std::string_view type, std::int64_t tick);
  static std::string_view owl_key(std::int64_t tick);
  static std::string_view pickup_key(std::int64_t value);
  static std::string_view platform_key(std::string_view type);
  static std::string_view decoration_key(std::int64_t index);
  // Each map has its own ground and small decorations; scenes without their
  // own use the meadow's.
  static std::string_view ground_key(std::string_view scene);
  static std::string_view decoration_key(std::string_view scene, std::int64_t index);
  // The ledge a raised platform is cut from: the scene's own ground.
  static std::string_view platform_key(std::string_view type, std::string_view scene);
  // The scene's layer strips (the woodland's for scenes without their own).
  static const SceneLayerSheet& layer_sheet(std::string_view scene);
  static std::string_view butterfly_key(double time);
  static int obstacle_variant(const Dict& item);
  static int obstacle_variant(const WorldObstacle& item);  // "variant_id" mod 8, 0 when absent
  static int frog_frame(int variant, std::int64_t tick);

  // ---- Images (cached atlas regions; invalid when the atlas is missing) ----
  static AtlasRegion region(Canvas& canvas, std::string_view key);
  static AtlasRegion texture_for(Canvas& canvas, std::string_view type);
  static AtlasRegion obstacle_texture(Canvas& canvas, std::string_view type, std::int64_t tick);
  static AtlasRegion owl_texture(Canvas& canvas, std::int64_t tick);
  static Color obstacle_tint(const Dict& item);
  static Color obstacle_tint(const WorldObstacle& item);
  static void draw_frog(Canvas& canvas, const Dict& item, const Rect& rect, std::int64_t tick);
  static void draw_frog(Canvas& canvas, const WorldObstacle& item, const Rect& rect,
                        std::int64_t tick);
  static AtlasRegion pickup_texture(Canvas& canvas, std::int64_t value);
  static AtlasRegion life_texture(Canvas& canvas);
  static AtlasRegion platform_texture(Canvas& canvas, std::string_view type);
  static AtlasRegion boost_texture(Canvas& canvas);
  static AtlasRegion cloud_texture(Canvas& canvas);
  static AtlasRegion planet_texture(Canvas& canvas);
  static AtlasRegion lure_texture(Canvas& canvas);
  static AtlasRegion get_ground_texture(Canvas& canvas);
  static AtlasRegion get_ground_texture(Canvas& canvas, std::string_view scene);
  static AtlasRegion decoration_texture(Canvas& canvas, std::int64_t index);
  static AtlasRegion decoration_texture(Canvas& canvas, std::string_view scene, std::int64_t index);
  static AtlasRegion platform_texture(Canvas& canvas, std::string_view type,
                                      std::string_view scene);
  static AtlasRegion butterfly_texture(Canvas& canvas, double time);
  static AtlasRegion checkpoint_texture(Canvas& canvas);
  static AtlasRegion finish_texture(Canvas& canvas);
  // The whole woodland layers sheet (the scenery cuts its two strips).
  static TextureRef layers_texture(Canvas& canvas);
  // The scene's layers sheet.
  static TextureRef layers_texture(Canvas& canvas, std::string_view scene);

  // Clips a crop to a sheet of the given size; empty when nothing is left.
  static Rect clip_crop(const Rect& crop, int sheet_width, int sheet_height);
  // Lightens a colour toward white by `amount` (0..1).
  static Color lightened(Color c, float amount);

 private:
  static TextureRef _atlas_texture(Canvas& canvas, PropAtlas atlas);
  static void _draw_frog(Canvas& canvas, int variant, const Rect& rect, std::int64_t tick);
};

}  // namespace fernhop
