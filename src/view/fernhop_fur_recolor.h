// Fur recolouring of the rabbit body sheet.
//
// The body sheet is painted with a handful of flat key colours, one per
// region: fur, fur shade, fur light (belly, muzzle, feet, tail), the blaze and
// bib marking, the points marking (ear tips, saddle), inner ear (and nose),
// and the iris; the outline and the eye highlights are fixed. Anti-aliased
// edges blend two of these. The sheet is analysed once: every pixel becomes
// "key a blended with key b by t". A look then recolours the whole sheet with
// one blend per pixel into a texture that is made once per look and canvas.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/canvas.h"
#include "platform/image.h"

namespace fernhop {

enum class FurKey : std::uint8_t {
  outline = 0,
  highlight,
  fur,
  fur_shade,
  fur_light,
  blaze,
  points,
  ear,
  eye,
};
inline constexpr int FUR_KEY_COUNT = 9;
using FurPalette = std::array<Color, FUR_KEY_COUNT>;

// One look of the body: what the fur parameters of a character node say.
struct FurLook {
  int breed = 0;
  bool dyed = false;
  Color fur_color;
  Color ear_color;
  Color eye_color;
  bool operator==(const FurLook&) const = default;
};

// Every pixel of a sheet as a blend of two keys.
struct FurSheetKeys {
  int width = 0;
  int height = 0;
  // Per pixel: key a, key b, weight of a (0..255), alpha.
  std::vector<std::uint8_t> data;
  bool empty() const { return width <= 0 || height <= 0; }
};

class FernhopFurRecolor {
 public:
  FernhopFurRecolor() = delete;

  // The colours the sheet is painted with, by FurKey.
  static constexpr FurPalette KEY_COLORS = {
      Color::rgb(0x2b, 0x1e, 0x2a),  // outline (kept)
      Color::rgb(0xff, 0xff, 0xff),  // eye highlight (kept)
      Color::rgb(0xd8, 0x9a, 0x5c),  // fur
      Color::rgb(0x9c, 0x62, 0x38),  // fur shade (far limbs, far ear)
      Color::rgb(0xf7, 0xe2, 0xc0),  // fur light
      Color::rgb(0xa8, 0xd8, 0xe8),  // blaze and bib
      Color::rgb(0x6c, 0x4a, 0x8c),  // points: ear tips and saddle
      Color::rgb(0xf0, 0x8a, 0xa0),  // inner ear and nose
      Color::rgb(0x30, 0xa0, 0x60),  // iris
  };

  // The look a skin gives: ears, eyes (and markings) follow the breed; the
  // fur is the dye colour when dyed. Unknown breeds give index 0.
  static FurLook look_for(int breed, bool dyed, Color dye_color);
  // What each key becomes for a look. Shade and light follow the fur colour;
  // markings are the breed's own and stay under a dye.
  static FurPalette palette_for(const FurLook& look);

  // Splits every pixel into two keys (done once per sheet).
  static FurSheetKeys analyse(const Image& sheet);
  // The sheet in the palette's colours (alpha kept).
  static Image recolor(const FurSheetKeys& keys, const FurPalette& palette);
};

// Recoloured body sheets, made once per look and kept for the canvas that
// drew them. Share one among many figures to make each look only once.
class FernhopFurTextures {
 public:
  explicit FernhopFurTextures(std::string sheet_path = {});

  // The body sheet for the look (null when the sheet cannot be read).
  TextureRef texture_for(Canvas& canvas, const FurLook& look);
  // The analysed sheet (loaded on first use; empty when unreadable).
  const FurSheetKeys& keys();
  std::size_t cached_looks() const { return _textures.size(); }

  // One cache for everyone drawing the packaged body sheet.
  static std::shared_ptr<FernhopFurTextures> shared();

  // A race shows at most eight runners and the mascot; a few spare looks
  // keep a wardrobe preview from rebuilding the race's sheets.
  static constexpr std::size_t MAX_LOOKS = 12;

 private:
  using LookKey = std::tuple<int, bool, std::uint32_t, std::uint32_t, std::uint32_t>;
  struct Entry {
    TextureRef texture;
    std::uint64_t last_used = 0;
  };

  std::string _sheet_path;  // packaged path
  std::string _sheet_file;  // where it was found
  bool _loaded = false;
  FurSheetKeys _keys;
  // The canvas's own texture of the plain sheet tells canvases apart.
  TextureRef _canvas_identity;
  Canvas* _canvas = nullptr;
  std::map<LookKey, Entry> _textures;
  std::uint64_t _clock = 0;
};

}  // namespace fernhop
