// Finds the file behind a packaged image path such as
// "assets/endless_rebuild/rabbit_animation.png".
//
// Places searched, first match wins:
//   1. the folder named by the FERNHOP_ASSET_DIR environment variable (it may
//      hold the "assets/" folder, or be the "assets/" folder itself);
//   2. the build's own output folder (where the asset build writes the PNGs);
//   3. the folder of the running executable (an installed game).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace fernhop {

class FernhopAssetPaths {
 public:
  // The readable file for a packaged path, or "" when none is found or the
  // path is not a plain relative one (absolute, or with a ".." step).
  static std::string resolve(std::string_view packaged_path);
  // The folders searched, in order (each exists or not; nothing is checked).
  static std::vector<std::string> search_roots();
  // A packaged path is relative, non-empty, and never climbs out of its root.
  static bool is_safe_packaged_path(std::string_view packaged_path);
  // Resolves and loads through the canvas's texture cache; null when missing.
  static TextureRef load_texture(Canvas& canvas, std::string_view packaged_path);
};

}  // namespace fernhop
