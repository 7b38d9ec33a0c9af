/*
 * Maps names of game things to rectangles in four sprite sheets, and draws the frog from tinted
 * pieces. A request first becomes a crop key through one of the key functions; region then finds
 * the key in the tables, loads its sheet from the canvas and returns the clipped cut. The key
 * functions need no canvas, so the choice of art is separate from loading it. Cuts and resolved
 * paths are kept in static storage shared by all callers, with cuts checked against the current
 * canvas's texture on each lookup. An unreadable sheet gives an empty region.
 */
#include "view/fernhop_prop_art.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include "view/fernhop_asset_paths.h"

namespace fernhop {

namespace {

// ---- Crop tables -----------------------------------------------------------
// Each table describes one SVG source under assets/; the art draws every key
// inside the rectangle given here (each SVG group carries the same numbers in
// its comment). Change both together: tests/view/prop_art_test.cpp checks that
// every crop lies inside its sheet and holds drawn pixels.

// assets/endless_depth/meadow_variety.svg (1600 x 1100)
const PropAtlasInfo MEADOW_VARIETY{PropAtlas::meadow_variety,
                                   FernhopPropArt::MEADOW_VARIETY_PATH,
                                   1600,
                                   1100,
                                   {
                                       {"frog-0", {40, 111, 241, 208}},
                                       {"frog-1", {310, 103, 250, 216}},
                                       {"frog-2", {590, 119, 255, 200}},
                                       {"frog-3", {875, 103, 285, 216}},
                                       {"turtle", {40, 400, 300, 190}},
                                       {"snail", {370, 380, 260, 210}},
                                       {"mushroom", {660, 350, 220, 250}},
                                       {"pinecone", {910, 360, 180, 240}},
                                       {"acorn", {1120, 380, 180, 220}},
                                       {"boulder", {1330, 360, 240, 240}},
                                       {"berry", {1280, 100, 240, 230}},
                                       {"puff", {40, 660, 230, 230}},
                                       {"canopy-platform", {300, 700, 480, 120}},
                                       {"cloud-platform", {820, 690, 480, 140}},
                                       {"star-platform", {300, 890, 480, 120}},
                                       {"frog-spot", {1200, 150, 26, 17}},
                                   }};

// assets/endless_depth/sky_and_lure.svg (1280 x 1280)
const PropAtlasInfo SKY{PropAtlas::sky,
                        FernhopPropArt::SKY_PATH,
                        1280,
                        1280,
                        {
                            {"lure", {60, 40, 420, 580}},
                            {"cloud", {540, 80, 660, 300}},
                            {"planet", {60, 700, 600, 440}},
                            {"boost", {727, 658, 451, 551}},
                        }};

// assets/endless_rebuild/woodland_props.svg (1536 x 1024)
const PropAtlasInfo WOODLAND_PROPS{PropAtlas::woodland_props,
                                   FernhopPropArt::WOODLAND_PROPS_PATH,
                                   1536,
                                   1024,
                                   {
                                       {"log", {30, 130, 300, 180}},
                                       {"rock", {350, 125, 273, 190}},
                                       {"hay-bale", {650, 110, 250, 215}},
                                       {"hedge", {920, 110, 300, 215}},
                                       {"carrot", {73, 670, 227, 304}},
                                       {"golden-carrot", {330, 670, 227, 304}},
                                       {"heart", {1250, 115, 220, 200}},
                                       {"ground", {40, 360, 576, 284}},
                                       {"daisies", {660, 370, 240, 260}},
                                       {"leaf", {940, 420, 200, 140}},
                                       {"butterfly-open", {1180, 390, 150, 120}},
                                       {"butterfly-folded", {1360, 390, 110, 120}},
                                       {"owl-up", {600, 660, 200, 330}},
                                       {"owl-out", {830, 680, 202, 230}},
                                       {"owl-down", {1060, 680, 208, 250}},
                                       {"owl-fold", {1300, 690, 215, 200}},
                                   }};

// assets/trail_maps/trail_props.svg (1536 x 1024): the canyon's and the
// pass's hazards, ground tiles and decorations.
const PropAtlasInfo TRAIL_PROPS{PropAtlas::trail_props,
                                FernhopPropArt::TRAIL_PROPS_PATH,
                                1536,
                                1024,
                                {
                                    {"cactus", {40, 40, 180, 300}},
                                    {"snowman", {260, 40, 200, 264}},
                                    {"ice-spike", {500, 40, 180, 290}},
                                    {"scorpion", {720, 140, 300, 160}},
                                    {"ground-desert", {40, 400, 576, 284}},
                                    {"ground-mountains", {660, 400, 576, 284}},
                                    {"desert-stones", {40, 780, 240, 120}},
                                    {"desert-shell", {320, 760, 200, 120}},
                                    {"snow-drift", {560, 780, 240, 120}},
                                    {"snow-pebbles", {840, 760, 200, 120}},
                                }};

// The order matters twice: atlas_info indexes this array by the enum's value, and find_crop
// searches it from the front.
const std::array<PropAtlasInfo, PROP_ATLAS_COUNT> ATLASES{MEADOW_VARIETY, SKY, WOODLAND_PROPS,
                                                          TRAIL_PROPS};

// The scenes with their own ground, decorations and strips; every other
// scene is drawn as the meadow.
struct SceneArt {
  std::string_view scene;
  std::string_view ground;
  // Picked by the parity of the decoration index, which is why there are exactly two.
  std::array<std::string_view, 2> decorations;  // even, odd
};
constexpr std::array<SceneArt, 3> SCENE_ART{{
    {"meadow", "ground", {"daisies", "leaf"}},
    {"desert", "ground-desert", {"desert-stones", "desert-shell"}},
    {"mountains", "ground-mountains", {"snow-drift", "snow-pebbles"}},
}};

const SceneArt& scene_art(std::string_view scene) {
  for (const SceneArt& row : SCENE_ART)
    if (row.scene == scene) return row;
  // The fallback is by position, so the meadow has to stay the first row.
  return SCENE_ART[0];
}

// Content tops: the strip rows above them are empty in the sheet.
constexpr std::array<SceneLayerSheet, 3> LAYER_SHEETS{{
    {"meadow", FernhopPropArt::WOODLAND_LAYERS_PATH, FernhopPropArt::DISTANT_HILLS_CONTENT_TOP,
     FernhopPropArt::TREES_CONTENT_TOP},
    {"desert", FernhopPropArt::DESERT_LAYERS_PATH, 222.0f, 196.0f},
    {"mountains", FernhopPropArt::MOUNTAINS_LAYERS_PATH, 186.0f, 162.0f},
}};

// Hazards of the trail maps that have art of their own (the rest of the
// obstacle table still falls back to the rock).
constexpr std::array<std::string_view, 4> TRAIL_HAZARDS{"cactus", "snowman", "ice-spike",
                                                        "scorpion"};

// The positions here are the frame numbers, and the rows of FROG_SPOT_CENTRES follow the same
// order.
constexpr std::array<std::string_view, 4> FROG_FRAMES{"frog-0", "frog-1", "frog-2", "frog-3"};
constexpr std::array<std::string_view, 4> OWL_FRAMES{"owl-up", "owl-out", "owl-down", "owl-fold"};

// Remainder that stays in 0..m-1 for a positive m. The built-in -1 % 4 is -1, which would index
// before an array; this gives 3.
std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Division rounding down rather than toward zero. Plain division puts -9 to 9 all at 0 when
// dividing by 10, which would hold one animation frame nearly twice as long around tick 0; here -1
// gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t m) {
  std::int64_t q = a / m;
  if ((a % m != 0) && ((a < 0) != (m < 0))) --q;
  return q;
}

// One cut per key. The texture is held weakly: when the canvas that owned it
// goes away (tests make many), the next lookup cuts again from the new one.
struct CachedCrop {
  std::weak_ptr<Texture> texture;
  // Already limited to the size of the loaded texture; it has no width or height when the crop
  // lies wholly outside.
  Rect clipped;
};

// The keys are views, not copies, so an entry must be inserted under text that lives as long as
// the program.
std::unordered_map<std::string_view, CachedCrop>& crop_cache() {
  static std::unordered_map<std::string_view, CachedCrop> cache;
  return cache;
}

// Resolves each sheet's path at most once. The optional tells "not looked up yet" from "looked up
// and empty", so a failed lookup is remembered too.
const std::string& resolved_atlas_path(PropAtlas atlas) {
  static std::array<std::optional<std::string>, PROP_ATLAS_COUNT> paths;
  auto& slot = paths[static_cast<int>(atlas)];
  if (!slot) slot = FernhopAssetPaths::resolve(FernhopPropArt::atlas_info(atlas).path);
  return *slot;
}

}  // namespace

// Three spot centres for each frog frame, in sheet pixels from the crop's top left corner. Moving
// or resizing a frog crop means these have to be adjusted as well.
const std::array<std::array<Vec2, 3>, 4> FernhopPropArt::FROG_SPOT_CENTRES{{
    {{{122, 78}, {146, 91}, {169, 108}}},
    {{{123, 54}, {148, 64}, {173, 76}}},
    {{{115, 76}, {139, 88}, {159, 103}}},
    {{{133, 48}, {160, 55}, {187, 66}}},
}};

const std::array<PropAtlasInfo, PROP_ATLAS_COUNT>& FernhopPropArt::atlases() { return ATLASES; }

const PropAtlasInfo& FernhopPropArt::atlas_info(PropAtlas atlas) {
  return ATLASES[static_cast<int>(atlas)];
}

namespace {

// The table entry for a key, in lookup order: meadow variety, sky, woodland,
// trail.
const PropCrop* find_crop(std::string_view key, PropAtlas* atlas) {
  for (const PropAtlasInfo& info : ATLASES) {
    for (const PropCrop& c : info.crops) {
      // The first match wins, so a key repeated in a later sheet would never be reached.
      if (c.key == key) {
        // Written on a match only; after a miss the caller's value is unchanged.
        if (atlas) *atlas = info.atlas;
        return &c;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Either output may be null when the caller needs just the answer. On false, neither is written.
bool FernhopPropArt::find_key(std::string_view key, PropAtlas* atlas, Rect* crop) {
  const PropCrop* found = find_crop(key, atlas);
  if (found && crop) *crop = found->rect;
  return found != nullptr;
}

// Turns an obstacle type into a crop key that exists in the tables. Results come from the tables
// or from literals, never from the argument, so the returned view stays valid after the caller's
// string is gone. Animated types get one fixed frame.
std::string_view FernhopPropArt::texture_key_for(std::string_view type) {
  if (type == "frog") return "frog-0";
  if (type == "owl") return "owl-out";
  for (const PropCrop& c : MEADOW_VARIETY.crops) {
    if (c.key == type) return c.key;
  }
  // Only these four woodland names count as obstacles. The sheet also holds pickups and scenery,
  // so a type such as "carrot" ends at the rock instead of its own crop.
  if (type == "rock" || type == "log" || type == "hay-bale" || type == "hedge") {
    for (const PropCrop& c : WOODLAND_PROPS.crops) {
      if (c.key == type) return c.key;
    }
  }
  for (std::string_view hazard : TRAIL_HAZARDS) {
    if (hazard == type) return hazard;
  }
  return "rock";
}

std::string_view FernhopPropArt::obstacle_key(std::string_view type, std::int64_t tick) {
  // Each frame lasts 10 ticks: ticks 0 to 9 show frog-0, 10 to 19 frog-1, and 40 starts over. Tick
  // -1 falls in the last frame, so the cycle has no jump at 0.
  if (type == "frog") return FROG_FRAMES[floor_mod(floor_div(tick, 10), 4)];
  return texture_key_for(type);
}

std::string_view FernhopPropArt::owl_key(std::int64_t tick) {
  // Six ticks per frame, so a full wing beat takes 24 ticks.
  return OWL_FRAMES[floor_mod(floor_div(tick, 6), 4)];
}

std::string_view FernhopPropArt::pickup_key(std::int64_t value) {
  return value > 1 ? "golden-carrot" : "carrot";
}

std::string_view FernhopPropArt::platform_key(std::string_view type) {
  if (type == "canopy-platform") return "canopy-platform";
  if (type == "cloud-platform") return "cloud-platform";
  if (type == "star-platform") return "star-platform";
  // Types without art of their own get "ground", which the overload taking a scene also reads as
  // the sign to use that scene's ground.
  return "ground";
}

std::string_view FernhopPropArt::decoration_key(std::int64_t index) {
  return floor_mod(index, 2) == 0 ? "daisies" : "leaf";
}

std::string_view FernhopPropArt::ground_key(std::string_view scene) {
  return scene_art(scene).ground;
}

std::string_view FernhopPropArt::decoration_key(std::string_view scene, std::int64_t index) {
  // The floored remainder keeps a negative index within the pair: -1 picks the odd entry.
  return scene_art(scene).decorations[floor_mod(index, 2)];
}

std::string_view FernhopPropArt::platform_key(std::string_view type, std::string_view scene) {
  const std::string_view own = platform_key(type);
  // Named platforms look the same in every scene. An unknown type in "desert" becomes
  // "ground-desert", while "cloud-platform" is returned as it is.
  return own == "ground" ? ground_key(scene) : own;
}

// Returns a reference into LAYER_SHEETS itself, never a copy; layers_texture works out the row
// number from its address.
const SceneLayerSheet& FernhopPropArt::layer_sheet(std::string_view scene) {
  for (const SceneLayerSheet& sheet : LAYER_SHEETS)
    if (sheet.scene == scene) return sheet;
  return LAYER_SHEETS[0];
}

std::string_view FernhopPropArt::butterfly_key(double time) {
  // The wings change seven times a second: at 0.2 s, 7 * 0.2 rounds down to 1, which is odd and so
  // folded.
  const double f = std::floor(7.0 * time);
  // An infinite or NaN time has no parity, so it gets the open wings.
  if (!std::isfinite(f)) return "butterfly-open";
  // Taking the absolute value keeps odd steps odd for negative times, where fmod would return -1.
  return std::fmod(std::fabs(f), 2.0) == 0.0 ? "butterfly-open" : "butterfly-folded";
}

// Folds the id into 0..7, so 8 becomes 0 and -1 becomes 7. The tint lookups index with this result
// directly, without a check of their own. A missing id counts as 0.
int FernhopPropArt::obstacle_variant(const Dict& item) {
  return static_cast<int>(floor_mod(item.get_int("variant_id", 0), 8));
}

int FernhopPropArt::obstacle_variant(const WorldObstacle& item) {
  return static_cast<int>(floor_mod(item.variant_id, 8));
}

// Each variant runs 9 ticks ahead of the one before, so frogs side by side do not move in step. At
// tick 4 variant 0 is at 4 / 13 = 0, while variant 1 is at 13 / 13 = 1 and shows the next frame.
// The step here is 13 ticks, not the 10 of obstacle_key.
int FernhopPropArt::frog_frame(int variant, std::int64_t tick) {
  return static_cast<int>(
      floor_mod(floor_div(tick + 9 * static_cast<std::int64_t>(variant), 13), 4));
}

// Cuts the crop down to the part inside the sheet. A crop starting at x = 1330 and 240 wide keeps
// 70 px on a sheet 1400 wide. With no overlap the result is an empty rectangle, which region turns
// into an empty region.
Rect FernhopPropArt::clip_crop(const Rect& crop, int sheet_width, int sheet_height) {
  const float x0 = std::max(0.0f, crop.x);
  const float y0 = std::max(0.0f, crop.y);
  const float x1 = std::min(static_cast<float>(sheet_width), crop.right());
  const float y1 = std::min(static_cast<float>(sheet_height), crop.bottom());
  if (x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Color FernhopPropArt::lightened(Color c, float amount) {
  return Color{c.r + (1.0f - c.r) * amount, c.g + (1.0f - c.g) * amount,
               c.b + (1.0f - c.b) * amount, c.a};
}

TextureRef FernhopPropArt::_atlas_texture(Canvas& canvas, PropAtlas atlas) {
  const std::string& path = resolved_atlas_path(atlas);
  if (path.empty()) return nullptr;
  return canvas.load_texture(path);
}

// The single way from a key to drawable art, used by the texture functions and the frog. An
// unknown key, an unreadable sheet or a crop outside the sheet all give an empty region, so
// callers test valid() before they use its source size.
AtlasRegion FernhopPropArt::region(Canvas& canvas, std::string_view key) {
  PropAtlas atlas{};
  const PropCrop* crop = find_crop(key, &atlas);
  if (!crop) return {};
  // Asked from the canvas on every call, even when a cut is cached, because the cached entry can
  // only be judged against the current texture.
  TextureRef texture = _atlas_texture(canvas, atlas);
  if (!texture) return {};
  // Keyed by the table's own string_view, which outlives the cache.
  auto& cache = crop_cache();
  auto it = cache.find(crop->key);
  // An expired reference locks to null and so differs from the texture just loaded. One comparison
  // covers both a lost texture and a change of canvas.
  if (it == cache.end() || it->second.texture.lock() != texture) {
    CachedCrop cut{texture, clip_crop(crop->rect, texture->width(), texture->height())};
    // Overwrites a stale entry in place, where a plain insert would keep the old one.
    it = cache.insert_or_assign(crop->key, cut).first;
  }
  if (it->second.clipped.w <= 0 || it->second.clipped.h <= 0) return {};
  return AtlasRegion{texture, it->second.clipped};
}

AtlasRegion FernhopPropArt::texture_for(Canvas& canvas, std::string_view type) {
  return region(canvas, texture_key_for(type));
}

AtlasRegion FernhopPropArt::obstacle_texture(Canvas& canvas, std::string_view type,
                                             std::int64_t tick) {
  return region(canvas, obstacle_key(type, tick));
}

AtlasRegion FernhopPropArt::owl_texture(Canvas& canvas, std::int64_t tick) {
  return region(canvas, owl_key(tick));
}

Color FernhopPropArt::obstacle_tint(const Dict& item) {
  return OBSTACLE_TINTS[obstacle_variant(item)];
}

Color FernhopPropArt::obstacle_tint(const WorldObstacle& item) {
  return OBSTACLE_TINTS[obstacle_variant(item)];
}

void FernhopPropArt::draw_frog(Canvas& canvas, const Dict& item, const Rect& rect,
                               std::int64_t tick) {
  _draw_frog(canvas, obstacle_variant(item), rect, tick);
}

void FernhopPropArt::draw_frog(Canvas& canvas, const WorldObstacle& item, const Rect& rect,
                               std::int64_t tick) {
  _draw_frog(canvas, obstacle_variant(item), rect, tick);
}

// Draws the body, then three spots over it, all at one scale. Both public overloads come here once
// they have reduced their item to a variant, which must lie in 0..7 because it indexes the tint
// table.
void FernhopPropArt::_draw_frog(Canvas& canvas, int variant, const Rect& rect, std::int64_t tick) {
  if (rect.w <= 0 || rect.h <= 0) return;
  const int frame = frog_frame(variant, tick);
  const AtlasRegion body = region(canvas, FROG_FRAMES[frame]);
  if (!body.valid()) return;
  // Uses a fixed reference size and not the frame's own. The frog crops are 241 to 285 px wide, so
  // fitting each one to the rectangle would make the frog swell and shrink as it moves. The
  // smaller ratio keeps the proportions.
  const float factor = std::min(rect.w / FROG_REFERENCE_SIZE.x, rect.h / FROG_REFERENCE_SIZE.y);
  const float w = body.source.w * factor;
  const float h = body.source.h * factor;
  // Centred across the rectangle and resting on its lower edge, so frames of different heights
  // share one ground line.
  const Rect drawn{rect.x + (rect.w - w) * 0.5f, rect.bottom() - h, w, h};
  canvas.draw_region(body, drawn, FROG_BODY_TINTS[variant]);

  const AtlasRegion spot = region(canvas, "frog-spot");
  // Without the spot art the frog still appears, just plain.
  if (!spot.valid()) return;
  // Since 3 and 8 share no factor, the eight variants get eight different entries: 1, 4, 7, 2, 5,
  // 0, 3, 6.
  const Color spot_tint = FROG_SPOT_TINTS[(3 * variant + 1) % 8];
  const float sw = FROG_SPOT_SIZE.x * factor;
  const float sh = FROG_SPOT_SIZE.y * factor;
  // One step for each spot, so the three are drawn in slightly paler shades from first to last.
  constexpr std::array<float, 3> LIGHTEN{0.0f, 0.07f, 0.14f};
  for (int i = 0; i < 3; ++i) {
    const Vec2 c = FROG_SPOT_CENTRES[frame][i];
    // The centre is scaled from crop pixels, then moved back by half the spot's size. At a factor
    // of 0.5 the first spot of frame 0, at (122, 78), is centred 61 px right and 39 px below the
    // body's corner.
    const Rect r{drawn.x + c.x * factor - sw * 0.5f, drawn.y + c.y * factor - sh * 0.5f, sw, sh};
    canvas.draw_region(spot, r, lightened(spot_tint, LIGHTEN[i]));
  }
}

AtlasRegion FernhopPropArt::pickup_texture(Canvas& canvas, std::int64_t value) {
  return region(canvas, pickup_key(value));
}
AtlasRegion FernhopPropArt::life_texture(Canvas& canvas) { return region(canvas, "heart"); }
AtlasRegion FernhopPropArt::platform_texture(Canvas& canvas, std::string_view type) {
  return region(canvas, platform_key(type));
}
AtlasRegion FernhopPropArt::boost_texture(Canvas& canvas) { return region(canvas, "boost"); }
AtlasRegion FernhopPropArt::cloud_texture(Canvas& canvas) { return region(canvas, "cloud"); }
AtlasRegion FernhopPropArt::planet_texture(Canvas& canvas) { return region(canvas, "planet"); }
AtlasRegion FernhopPropArt::lure_texture(Canvas& canvas) { return region(canvas, "lure"); }
AtlasRegion FernhopPropArt::get_ground_texture(Canvas& canvas) { return region(canvas, "ground"); }
// Unlike the overload without a scene, which keeps to the meadow's tile, this one follows the
// scene and falls back to the meadow for an unknown name.
AtlasRegion FernhopPropArt::get_ground_texture(Canvas& canvas, std::string_view scene) {
  return region(canvas, ground_key(scene));
}
AtlasRegion FernhopPropArt::decoration_texture(Canvas& canvas, std::int64_t index) {
  return region(canvas, decoration_key(index));
}
AtlasRegion FernhopPropArt::decoration_texture(Canvas& canvas, std::string_view scene,
                                               std::int64_t index) {
  return region(canvas, decoration_key(scene, index));
}
AtlasRegion FernhopPropArt::platform_texture(Canvas& canvas, std::string_view type,
                                             std::string_view scene) {
  return region(canvas, platform_key(type, scene));
}
AtlasRegion FernhopPropArt::butterfly_texture(Canvas& canvas, double time) {
  return region(canvas, butterfly_key(time));
}
AtlasRegion FernhopPropArt::checkpoint_texture(Canvas& canvas) {
  return region(canvas, CHECKPOINT);
}
AtlasRegion FernhopPropArt::finish_texture(Canvas& canvas) { return region(canvas, FINISH); }

TextureRef FernhopPropArt::layers_texture(Canvas& canvas) {
  return layers_texture(canvas, "meadow");
}

TextureRef FernhopPropArt::layers_texture(Canvas& canvas, std::string_view scene) {
  static std::array<std::optional<std::string>, LAYER_SHEETS.size()> paths;
  const SceneLayerSheet& sheet = layer_sheet(scene);
  // The row's distance from the start of the table is its slot number. Unknown scenes get the
  // meadow's row and therefore share its slot.
  auto& path = paths[static_cast<std::size_t>(&sheet - LAYER_SHEETS.data())];
  // Resolved on first use and then kept, including an empty result, so a missing strip is not
  // searched for on every frame.
  if (!path) path = FernhopAssetPaths::resolve(sheet.path);
  if (path->empty()) return nullptr;
  return canvas.load_texture(*path);
}

}  // namespace fernhop
