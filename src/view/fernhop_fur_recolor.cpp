/*
 * Turns the painted rabbit sheet into coloured textures in two stages. The first reduces each
 * visible pixel to two key indexes and a weight; the second looks those up in a nine-colour
 * palette built from a look. Because the first stage does not depend on the look, the texture
 * cache runs it once and repeats just the second for a look it does not hold. The cache must have
 * its keys loaded before it asks the canvas for anything, since loading also finds the sheet's
 * file path. Its textures are tied to one canvas at a time.
 */
#include "view/fernhop_fur_recolor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "view/fernhop_asset_paths.h"
#include "view/fernhop_character_art.h"

namespace fernhop {

namespace {

struct Rgb {
  float r, g, b;
};

// Scaled to 0..255 so the keys can be compared directly with the sheet's raw bytes in
// nearest_blend.
Rgb to_rgb255(Color c) { return Rgb{c.r * 255.0f, c.g * 255.0f, c.b * 255.0f}; }

Color mix(Color a, Color b, float t) {
  return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f};
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
}

// Packs a colour into 24 bits for the cache key. Alpha is left out, and colours that round to the
// same bytes count as equal.
std::uint32_t color_key(Color c) {
  return (std::uint32_t{to_byte(c.r)} << 16) | (std::uint32_t{to_byte(c.g)} << 8) | to_byte(c.b);
}

// The blend of two keys nearest to an RGB value: (a, b, weight of a 0..255).
std::uint32_t nearest_blend(const std::array<Rgb, FUR_KEY_COUNT>& keys, float r, float g, float b) {
  float best = 1e30f;
  int best_a = 0, best_b = 0;
  float best_t = 1.0f;
  for (int i = 0; i < FUR_KEY_COUNT; ++i) {
    // Starting j at i includes the pair of a key with itself and skips mirrored pairs, so a is
    // never a higher index than b.
    for (int j = i; j < FUR_KEY_COUNT; ++j) {
      // Project onto the segment from key j (t = 0) to key i (t = 1).
      const float dr = keys[i].r - keys[j].r, dg = keys[i].g - keys[j].g,
                  db = keys[i].b - keys[j].b;
      const float len2 = dr * dr + dg * dg + db * db;
      // When both ends are the same point there is no segment to project onto. The weight stays 1,
      // which means key a alone, and the division by zero is avoided.
      float t = 1.0f;
      if (len2 > 0.0f) {
        t = ((r - keys[j].r) * dr + (g - keys[j].g) * dg + (b - keys[j].b) * db) / len2;
        // Without the clamp, a pixel beyond either end would be matched to a colour outside the
        // segment, and the weight would not fit in a byte.
        t = std::clamp(t, 0.0f, 1.0f);
      }
      const float pr = keys[j].r + dr * t - r, pg = keys[j].g + dg * t - g,
                  pb = keys[j].b + db * t - b;
      const float d2 = pr * pr + pg * pg + pb * pb;
      // The strict comparison keeps the first pair found on a tie, so the result depends on the
      // key order.
      if (d2 < best) {
        best = d2;
        best_a = i;
        best_b = j;
        best_t = t;
      }
    }
  }
  // A weight of 255 is key a alone and 0 is key b alone; t = 0.5 is stored as 128.
  const auto weight = static_cast<std::uint32_t>(std::lround(best_t * 255.0f));
  return (static_cast<std::uint32_t>(best_a) << 16) | (static_cast<std::uint32_t>(best_b) << 8) |
         weight;
}

// Compared with a breed index in palette_for, so it has to follow if the breed tables are
// reordered.
constexpr int DUTCH_BREED = 4;

}  // namespace

FurLook FernhopFurRecolor::look_for(int breed, bool dyed, Color dye_color) {
  const int index =
      (breed >= 0 && breed < static_cast<int>(FernhopCharacterArt::BREED_IDS.size())) ? breed : 0;
  FurLook look;
  look.breed = index;
  look.dyed = dyed;
  // A dye replaces the fur colour alone; ears and eyes are still read from the breed's row. Alpha
  // is forced to 1 because transparency comes from the sheet.
  look.fur_color = dyed ? dye_color.with_alpha(1.0f) : FernhopCharacterArt::FUR_COLORS[index];
  look.ear_color = FernhopCharacterArt::EAR_COLORS[index];
  look.eye_color = FernhopCharacterArt::EYE_COLORS[index];
  return look;
}

FurPalette FernhopFurRecolor::palette_for(const FurLook& look) {
  // Looks can also be filled in by hand, so the index is limited again before it reaches the
  // tables. Here a too large index ends at the last breed, while look_for sends it to 0.
  const int breed =
      std::clamp(look.breed, 0, static_cast<int>(FernhopCharacterArt::BREED_IDS.size()) - 1);
  const Color fur = look.fur_color.with_alpha(1.0f);
  // Starting from the painted colours leaves the outline and the eye highlight as they are, since
  // no line below writes those two entries.
  FurPalette p = KEY_COLORS;
  p[static_cast<int>(FurKey::fur)] = fur;
  // Shade is the same fur in shadow: darker, a touch cooler, never as dark as
  // the outline.
  p[static_cast<int>(FurKey::fur_shade)] =
      Color{fur.r * 0.74f + 0.02f, fur.g * 0.74f + 0.02f, fur.b * 0.76f + 0.04f, 1.0f};
  // Moves 55% of the way to a near-white, so a red channel of 0.2 becomes 0.2 + 0.8 * 0.55 = 0.64.
  p[static_cast<int>(FurKey::fur_light)] = mix(fur, Color::rgb(0xff, 0xfb, 0xf4), 0.55f);
  // A natural dutch is white in front (muzzle, belly, feet) as well as on its
  // blaze: at race size that is what tells it from the midnight, whose fur is
  // as dark. A dye recolours all of the fur as for every breed.
  if (breed == DUTCH_BREED && !look.dyed)
    p[static_cast<int>(FurKey::fur_light)] = FernhopCharacterArt::BLAZE_COLORS[breed];
  p[static_cast<int>(FurKey::blaze)] = FernhopCharacterArt::BLAZE_COLORS[breed];
  p[static_cast<int>(FurKey::points)] = FernhopCharacterArt::POINT_COLORS[breed];
  p[static_cast<int>(FurKey::ear)] = look.ear_color.with_alpha(1.0f);
  p[static_cast<int>(FurKey::eye)] = look.eye_color.with_alpha(1.0f);
  return p;
}

FurSheetKeys FernhopFurRecolor::analyse(const Image& sheet) {
  FurSheetKeys out;
  // An empty sheet, or one with fewer bytes than its size calls for, gives empty keys; callers
  // test for that with empty().
  if (sheet.empty() ||
      sheet.rgba.size() < static_cast<std::size_t>(sheet.width) * sheet.height * 4) {
    return out;
  }
  out.width = sheet.width;
  out.height = sheet.height;
  const std::size_t count = static_cast<std::size_t>(sheet.width) * sheet.height;
  out.data.assign(count * 4, 0);
  std::array<Rgb, FUR_KEY_COUNT> keys{};
  for (int i = 0; i < FUR_KEY_COUNT; ++i) keys[i] = to_rgb255(KEY_COLORS[i]);
  // Anti-aliasing makes only a few thousand distinct colours: solve each once.
  std::unordered_map<std::uint32_t, std::uint32_t> solved;
  solved.reserve(1 << 15);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = &sheet.rgba[i * 4];
    std::uint8_t* dst = &out.data[i * 4];
    // Alpha is copied before the skip. Fully transparent pixels keep zeros in the other bytes, and
    // recolor passes over them by the same alpha test.
    dst[3] = px[3];
    if (px[3] == 0) continue;
    // The raw colour without alpha is the lookup key, so pixels that differ only in transparency
    // share one solution.
    const std::uint32_t rgb = (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
    auto it = solved.find(rgb);
    if (it == solved.end()) {
      it = solved.emplace(rgb, nearest_blend(keys, px[0], px[1], px[2])).first;
    }
    dst[0] = static_cast<std::uint8_t>((it->second >> 16) & 0xff);
    dst[1] = static_cast<std::uint8_t>((it->second >> 8) & 0xff);
    dst[2] = static_cast<std::uint8_t>(it->second & 0xff);
  }
  return out;
}

Image FernhopFurRecolor::recolor(const FurSheetKeys& keys, const FurPalette& palette) {
  Image out;
  if (keys.empty()) return out;
  out.width = keys.width;
  out.height = keys.height;
  const std::size_t count = static_cast<std::size_t>(keys.width) * keys.height;
  out.rgba.assign(count * 4, 0);
  std::array<std::array<float, 3>, FUR_KEY_COUNT> pal{};
  for (int i = 0; i < FUR_KEY_COUNT; ++i) {
    pal[i] = {palette[i].r * 255.0f, palette[i].g * 255.0f, palette[i].b * 255.0f};
  }
  // Every pixel is one of 9 x 9 key pairs at one of 256 weights: blending
  // those 20736 colours once is far cheaper than blending 1.6 million pixels.
  constexpr std::size_t WEIGHTS = 256;
  // Laid out as key a, then key b, then weight. Keys 2 and 4 at weight 128 are found at (2 * 9 +
  // 4) * 256 + 128 = 5760.
  std::vector<std::array<std::uint8_t, 3>> blends(FUR_KEY_COUNT * FUR_KEY_COUNT * WEIGHTS);
  for (int ka = 0; ka < FUR_KEY_COUNT; ++ka) {
    for (int kb = 0; kb < FUR_KEY_COUNT; ++kb) {
      const auto& a = pal[ka];
      const auto& b = pal[kb];
      auto* row = &blends[(static_cast<std::size_t>(ka) * FUR_KEY_COUNT + kb) * WEIGHTS];
      for (std::size_t w = 0; w < WEIGHTS; ++w) {
        const float t = static_cast<float>(w) / 255.0f;
        for (int c = 0; c < 3; ++c) {
          // Adding 0.5 before the truncating cast rounds to nearest, and the clamp holds the
          // result within a byte.
          row[w][c] =
              static_cast<std::uint8_t>(std::clamp(b[c] + (a[c] - b[c]) * t + 0.5f, 0.0f, 255.0f));
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* src = &keys.data[i * 4];
    if (src[3] == 0) continue;
    // The remainders keep the index inside the table even if the key bytes were not produced by
    // analyse.
    const std::size_t pair = (src[0] % FUR_KEY_COUNT) * FUR_KEY_COUNT + src[1] % FUR_KEY_COUNT;
    const auto& colour = blends[pair * WEIGHTS + src[2]];
    std::uint8_t* dst = &out.rgba[i * 4];
    dst[0] = colour[0];
    dst[1] = colour[1];
    dst[2] = colour[2];
    dst[3] = src[3];
  }
  return out;
}

// ---- Texture cache ------------------------------------------------------------

FernhopFurTextures::FernhopFurTextures(std::string sheet_path)
    : _sheet_path(sheet_path.empty() ? std::string(FernhopCharacterArt::SHEET_PATH)
                                     : std::move(sheet_path)) {}

// The static is created on the first call and keeps its own reference, so the cache outlives the
// figures that borrow it.
std::shared_ptr<FernhopFurTextures> FernhopFurTextures::shared() {
  static const std::shared_ptr<FernhopFurTextures> cache = std::make_shared<FernhopFurTextures>();
  return cache;
}

const FurSheetKeys& FernhopFurTextures::keys() {
  if (!_loaded) {
    // Set before the attempt, so an unreadable sheet is reported once and not read again on later
    // calls.
    _loaded = true;
    _sheet_file = FernhopAssetPaths::resolve(_sheet_path);
    const Image sheet = _sheet_file.empty() ? Image{} : load_image(_sheet_file);
    if (sheet.empty()) {
      std::fprintf(stderr, "fernhop: rabbit body sheet %s could not be read\n",
                   _sheet_path.c_str());
    }
    _keys = FernhopFurRecolor::analyse(sheet);
  }
  return _keys;
}

TextureRef FernhopFurTextures::texture_for(Canvas& canvas, const FurLook& look) {
  const FurSheetKeys& sheet = keys();
  if (sheet.empty()) return nullptr;
  // A texture belongs to the canvas that made it: start over on another one.
  TextureRef identity = canvas.load_texture(_sheet_file);
  // The address alone could match a new canvas placed where an old one was. Holding the plain
  // sheet's texture keeps that object alive, so a different texture cannot take its address and
  // pass for it.
  if (&canvas != _canvas || identity != _canvas_identity) {
    _textures.clear();
    _canvas = &canvas;
    _canvas_identity = identity;
  }
  const LookKey key{look.breed, look.dyed, color_key(look.fur_color), color_key(look.ear_color),
                    color_key(look.eye_color)};
  // Counts calls rather than time. Every request stamps its entry, so the smallest stamp marks the
  // least recently used look.
  ++_clock;
  auto it = _textures.find(key);
  if (it != _textures.end()) {
    it->second.last_used = _clock;
    return it->second.texture;
  }
  // Room is made before the insert, so the map never grows past MAX_LOOKS. A caller still holding
  // the erased texture keeps it alive.
  if (_textures.size() >= MAX_LOOKS) {
    // Drop the look drawn longest ago.
    auto oldest = _textures.begin();
    for (auto i = _textures.begin(); i != _textures.end(); ++i) {
      if (i->second.last_used < oldest->second.last_used) oldest = i;
    }
    _textures.erase(oldest);
  }
  const Image pixels = FernhopFurRecolor::recolor(sheet, FernhopFurRecolor::palette_for(look));
  TextureRef texture = canvas.create_texture(pixels.width, pixels.height, pixels.rgba);
  _textures.emplace(key, Entry{texture, _clock});
  return texture;
}

}  // namespace fernhop
