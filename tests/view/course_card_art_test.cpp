// The course-selection cards draw each trail map's layered artwork from
// "assets/art_release/<scene>_<layer>.svg"; every map of the catalog has all
// four layers, packaged both as SVG (what the card loads) and as PNG.
#include <gtest/gtest.h>

#include <string>

#include "platform/image.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_asset_paths.h"

namespace fernhop {
namespace {

TEST(CourseCardArt, EveryTrailMapHasItsFourLayersAtOneSize) {
  const char* layers[] = {"sky", "distant", "middle", "foreground"};
  const Array maps = FernhopCourseCatalog::maps();
  ASSERT_EQ(maps.size(), 3u);
  for (const Value& row : maps) {
    const std::string scene = row.as_dict().get_string("scene");
    ASSERT_FALSE(scene.empty());
    for (const char* layer : layers) {
      const std::string base = "assets/art_release/" + scene + "_" + layer;
      SCOPED_TRACE(base);
      const std::string svg = FernhopAssetPaths::resolve(base + ".svg");
      ASSERT_FALSE(svg.empty());
      const Image from_svg = load_image(svg);
      const Image from_png = load_image(FernhopAssetPaths::resolve(base + ".png"));
      ASSERT_EQ(from_svg.width, 480);
      ASSERT_EQ(from_svg.height, 270);
      EXPECT_EQ(from_png.width, 480);
      EXPECT_EQ(from_png.height, 270);
      // The sky is the opaque back; the layers in front leave their top
      // clear so the ones behind show through, and fill their bottom.
      const bool back = std::string(layer) == "sky";
      EXPECT_EQ(from_png.pixel(240, 5).a, back ? 255 : 0);
      EXPECT_EQ(from_png.pixel(240, 268).a, 255);
    }
  }
}

}  // namespace
}  // namespace fernhop
