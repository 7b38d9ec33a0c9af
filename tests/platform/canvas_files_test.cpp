// Pictures on disk: PNG saving and reading back, and the texture cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/headless_canvas.h"

namespace fernhop {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder and a 32 x 24 headless canvas, writes the files it needs
// there, and reads them back through load_image or the canvas's load_texture. The expected values
// come from pixels the test itself drew or wrote, so no art from outside is needed. SetUp must run
// first, since path() builds on the folder it makes, and TearDown deletes that folder with
// everything in it.
class CanvasFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of different tests apart, but a later run with the same
    // seed gets the same path, hence the removal before creating it.
    dir = fs::temp_directory_path() /
          ("fernhop_canvas_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    canvas = HeadlessCanvas::create(32, 24);
    ASSERT_NE(canvas, nullptr);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
  std::unique_ptr<HeadlessCanvas> canvas;
};

TEST_F(CanvasFiles, SavedPngReadsBackPixelForPixel) {
  canvas->begin_frame(Color::rgb(0, 0, 0, 0.0f));
  canvas->fill_rect({0, 0, 16, 24}, Color::rgb(255, 128, 0));
  canvas->fill_circle({24, 12}, 6, Color::rgb(0, 100, 255, 0.5f));
  canvas->end_frame();
  ASSERT_TRUE(canvas->save_png(path("shot.png")));
  Image saved = canvas->read_pixels();
  Image loaded = load_image(path("shot.png"));
  ASSERT_EQ(loaded.width, 32);
  ASSERT_EQ(loaded.height, 24);
  // Tolerance 0 demands an exact match, including the half-transparent circle's blended pixels.
  ImageDifference diff = compare_images(saved, loaded, 0);
  EXPECT_EQ(diff.differing_pixels, 0);
  EXPECT_EQ(loaded.pixel(2, 2), (Rgba8{255, 128, 0, 255}));
  // The circle spans x 18 to 30 and y 6 to 18, so (30, 1) was touched only by the clear.
  EXPECT_EQ(loaded.pixel(30, 1).a, 0);  // the transparent clear survives the file
}

TEST_F(CanvasFiles, ImageComparisonHonoursTheTolerance) {
  Image a{2, 1, {10, 10, 10, 255, 50, 50, 50, 255}};
  Image b = a;
  // Only the second pixel's red changes, 50 to 52: a difference of 2 passes at tolerance 2 and
  // counts at tolerance 1.
  b.set_pixel(1, 0, {52, 50, 50, 255});
  EXPECT_EQ(compare_images(a, b, 2).differing_pixels, 0);
  EXPECT_EQ(compare_images(a, b, 1).differing_pixels, 1);
  EXPECT_EQ(compare_images(a, b, 1).max_channel_difference, 2);
  Image c{1, 1, {0, 0, 0, 0}};
  // Sizes differ, so both pixels of the larger picture count, even at a tolerance no channel
  // difference can exceed.
  EXPECT_EQ(compare_images(a, c, 255).differing_pixels, 2);
  EXPECT_FALSE(Image{}.save_png(path("empty.png")));
  EXPECT_FALSE(a.save_png(path("no/such/folder/x.png")));
}

TEST_F(CanvasFiles, TexturesLoadOncePerPathAndDrawTheFile) {
  Image art{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(art.save_png(path("art.png")));
  TextureRef first = canvas->load_texture(path("art.png"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 2);
  EXPECT_EQ(first->height(), 1);
  TextureRef second = canvas->load_texture(path("art.png"));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(canvas->stats().textures_loaded, 1u);

  canvas->begin_frame(Color::rgb(0, 0, 0));
  canvas->draw_texture(first, {}, {0, 0, 32, 24});
  EXPECT_LE(canvas->pixel(4, 10).distance({255, 0, 0, 255}), 2);
  // Each texel covers 16 columns, so x 28 is well inside the second; alpha 128 over black gives
  // 255 * 128 / 255 = 128.
  EXPECT_LE(canvas->pixel(28, 10).distance({0, 0, 128, 255}), 3);  // half-transparent blue on black
}

TEST_F(CanvasFiles, MissingOrBrokenFilesReturnNullAndWarnOnce) {
  std::vector<std::string> warnings;
  canvas->warned.connect([&](const std::string& w) { warnings.push_back(w); });
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // first load.
  std::ofstream(path("broken.png")) << "not a picture";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(canvas->load_texture(path("missing.png")), nullptr);
    EXPECT_EQ(canvas->load_texture(path("broken.png")), nullptr);
  }
  // Six failed loads give two warnings, one per path, in the order the paths first failed.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("missing.png"), std::string::npos);
  EXPECT_NE(warnings[1].find("broken.png"), std::string::npos);
  EXPECT_TRUE(load_image(path("missing.png")).empty());
}

TEST_F(CanvasFiles, RelativePathsResolveAgainstAssetFolders) {
  fs::create_directories(dir / "assets" / "props");
  ASSERT_TRUE((Image{1, 1, {0, 255, 0, 255}}).save_png(path("assets/props/leaf.png")));
  EXPECT_EQ(canvas->load_texture("assets/props/leaf.png"), nullptr);
  auto fresh = HeadlessCanvas::create(4, 4);
  // This folder does not exist, so the search has to carry on to the next one.
  fresh->add_asset_folder((dir / "nowhere").string());
  fresh->add_asset_folder(dir.string());
  EXPECT_NE(fresh->load_texture("assets/props/leaf.png"), nullptr);
}

TEST_F(CanvasFiles, SvgArtLoadsAsATexture) {
  std::ofstream(path("dot.svg"))
      << "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
         "<rect width='20' height='10' fill='#00ff00'/></svg>";
  TextureRef svg = canvas->load_texture(path("dot.svg"));
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(svg->width(), 20);
  EXPECT_EQ(svg->height(), 10);
}

}  // namespace
}  // namespace fernhop
