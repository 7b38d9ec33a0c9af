// Shared helpers for the view tests: headless canvases, packaged images and
// golden pictures.
//
// Golden pictures live in tests/view/golden/. To rewrite them after an
// intended change to the art or the drawing, run the tests with
// FERNHOP_UPDATE_GOLDEN=1 and look at the new files before committing them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/headless_canvas.h"
#include "platform/image.h"
#include "view/fernhop_asset_paths.h"

namespace fernhop::test {

inline std::unique_ptr<HeadlessCanvas> make_canvas(int w, int h) {
  auto canvas = HeadlessCanvas::create(w, h);
  EXPECT_NE(canvas, nullptr) << "the headless renderer did not start";
  return canvas;
}

// A packaged image loaded from the build's asset folder.
inline Image packaged_image(const std::string& packaged) {
  const std::string file = FernhopAssetPaths::resolve(packaged);
  EXPECT_FALSE(file.empty()) << packaged << " was not built";
  return file.empty() ? Image{} : load_image(file);
}

// Pixels of r (outside the image count as empty) whose alpha is at least
// min_alpha: how the art tests tell drawing from empty sheet.
inline long long drawn_pixels(const Image& img, const Rect& r, int min_alpha) {
  long long n = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x) {
      if (img.pixel(x, y).a >= min_alpha) ++n;
    }
  }
  return n;
}

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(FERNHOP_SOURCE_DIR) / "tests" / "view" / "golden";
}

// Compares a picture with tests/view/golden/<name>.png: at most
// `allowed_pixels` may differ by more than `tolerance` in any channel.
inline void expect_matches_golden(const Image& picture, const std::string& name, int tolerance = 8,
                                  long long allowed_pixels = 0) {
  ASSERT_FALSE(picture.empty());
  const std::filesystem::path file = golden_dir() / (name + ".png");
  const char* update = std::getenv("FERNHOP_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(golden_dir());
    ASSERT_TRUE(picture.save_png(file.string())) << file;
    return;
  }
  const Image golden = load_image(file.string());
  ASSERT_FALSE(golden.empty()) << "missing golden " << file
                               << " (run with FERNHOP_UPDATE_GOLDEN=1)";
  const ImageDifference diff = compare_images(picture, golden, tolerance);
  if (diff.differing_pixels > allowed_pixels) {
    const std::filesystem::path actual =
        std::filesystem::temp_directory_path() / (name + ".actual.png");
    picture.save_png(actual.string());
    ADD_FAILURE() << name << ": " << diff.differing_pixels
                  << " pixels differ (largest channel difference " << diff.max_channel_difference
                  << "); this run's picture is " << actual;
  }
}

}  // namespace fernhop::test
