// Drawing through the headless canvas, checked by reading the pixels back.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/headless_canvas.h"

namespace fernhop {
namespace {

const Color RED = Color::rgb(255, 0, 0);
const Color GREEN = Color::rgb(0, 255, 0);
const Color BLUE = Color::rgb(0, 0, 255);
const Color BLACK = Color::rgb(0, 0, 0);
const Rgba8 RED8{255, 0, 0, 255};
const Rgba8 GREEN8{0, 255, 0, 255};
const Rgba8 BLUE8{0, 0, 255, 255};
const Rgba8 BLACK8{0, 0, 0, 255};

::testing::AssertionResult pixel_is(HeadlessCanvas& c, int x, int y, Rgba8 want,
                                    int tolerance = 2) {
  Rgba8 got = c.pixel(x, y);
  if (got.distance(want) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g) << ","
         << int(got.b) << "," << int(got.a) << " want " << int(want.r) << "," << int(want.g) << ","
         << int(want.b) << "," << int(want.a);
}

// Number of pixels in a rectangle of the output that differ from `background`.
int count_not(HeadlessCanvas& c, Rgba8 background, int x0, int y0, int x1, int y1) {
  Image img = c.read_pixels();
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (img.pixel(x, y).distance(background) > 8) ++n;
  return n;
}

class CanvasDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(64, 48);
    ASSERT_NE(canvas, nullptr);
    canvas->begin_frame(BLACK);
  }
  // A 2 x 2 texture: red, green / blue, white.
  TextureRef quad_texture() {
    return canvas->create_texture(
        2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  }
  std::unique_ptr<HeadlessCanvas> canvas;
};

TEST_F(CanvasDrawing, FillRectCoversExactlyItsPixels) {
  canvas->fill_rect({10, 5, 20, 10}, RED);
  struct Case {
    int x, y;
    Rgba8 want;
  } cases[] = {{10, 5, RED8},    {29, 14, RED8},   {9, 5, BLACK8},
               {30, 14, BLACK8}, {10, 15, BLACK8}, {10, 4, BLACK8}};
  for (const Case& c : cases) EXPECT_TRUE(pixel_is(*canvas, c.x, c.y, c.want));
}

TEST_F(CanvasDrawing, BeginFrameClearsToTheGivenColourIncludingAlpha) {
  canvas->fill_rect({0, 0, 64, 48}, RED);
  canvas->begin_frame(Color::rgb(10, 20, 30, 0.0f));
  EXPECT_TRUE(pixel_is(*canvas, 5, 5, {10, 20, 30, 0}));
}

TEST_F(CanvasDrawing, BlendingMixesByAlpha) {
  canvas->fill_rect({0, 0, 64, 48}, BLUE);
  canvas->fill_rect({0, 0, 32, 48}, RED.with_alpha(0.5f));
  EXPECT_TRUE(pixel_is(*canvas, 10, 10, {128, 0, 127, 255}, 3));
  EXPECT_TRUE(pixel_is(*canvas, 40, 10, BLUE8));
}

TEST_F(CanvasDrawing, ClipRectanglesNestByIntersection) {
  canvas->push_clip({10, 10, 30, 30});
  canvas->push_clip({20, 0, 40, 25});  // overlaps the first only in x 20..40, y 10..25
  canvas->fill_rect({0, 0, 64, 48}, RED);
  canvas->pop_clip();
  canvas->fill_rect({0, 44, 64, 4}, GREEN);  // outer clip ends at y 40: nothing shows
  canvas->pop_clip();
  canvas->fill_rect({0, 46, 4, 2}, BLUE);  // no clip left

  EXPECT_TRUE(pixel_is(*canvas, 20, 10, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 39, 24, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 19, 15, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 40, 15, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 25, 25, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 25, 9, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 45, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 1, 47, BLUE8));
}

TEST_F(CanvasDrawing, DisjointClipsDrawNothingAndRecoverOnPop) {
  canvas->push_clip({0, 0, 10, 10});
  canvas->push_clip({30, 30, 10, 10});
  canvas->fill_rect({0, 0, 64, 48}, RED);
  canvas->fill_circle({35, 35}, 10, RED);
  canvas->pop_clip();
  canvas->fill_rect({0, 0, 64, 48}, GREEN);
  canvas->pop_clip();
  EXPECT_EQ(count_not(*canvas, BLACK8, 10, 0, 64, 48), 0);
  EXPECT_TRUE(pixel_is(*canvas, 5, 5, GREEN8));
}

TEST_F(CanvasDrawing, ClipIsGivenInTheCurrentTransformSpace) {
  canvas->push_transform(Transform::translation(20, 10));
  canvas->push_clip({0, 0, 10, 10});
  canvas->pop_transform();
  canvas->fill_rect({0, 0, 64, 48}, RED);
  canvas->pop_clip();
  EXPECT_TRUE(pixel_is(*canvas, 20, 10, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 29, 19, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 19, 10, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 19, BLACK8));
}

TEST_F(CanvasDrawing, TransformsNestAndPopBack) {
  canvas->push_transform(Transform::translation(10, 0));
  canvas->push_transform(Transform::scaling(2, 2));
  canvas->fill_rect({0, 0, 5, 5}, RED);  // lands at 10..20 x 0..10
  canvas->pop_transform();
  canvas->fill_rect({0, 20, 5, 5}, GREEN);  // translated only
  canvas->pop_transform();
  canvas->pop_transform();  // unbalanced pop is ignored
  canvas->fill_rect({0, 40, 5, 5}, BLUE);

  EXPECT_TRUE(pixel_is(*canvas, 19, 9, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 20, 9, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 10, 20, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 15, 20, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 0, 40, BLUE8));
}

TEST_F(CanvasDrawing, RotationAboutAPivotKeepsThePivotInPlace) {
  // A 20 x 4 bar pivoting on its left end, turned a quarter turn clockwise
  // (y grows downward), placed at (30, 10): it must hang straight down.
  Transform t = Transform::about_pivot({30, 10}, {0, 2}, 3.14159265f / 2, {1, 1});
  canvas->push_transform(t);
  canvas->fill_rect({0, 0, 20, 4}, RED);
  canvas->pop_transform();
  EXPECT_TRUE(pixel_is(*canvas, 30, 12, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 27, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 32, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 36, 12, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 40, 10, BLACK8));  // where the unturned bar would be
}

TEST(TransformMath, PivotScaleAndComposition) {
  Transform t = Transform::about_pivot({100, 50}, {10, 10}, 0.0f, {2, 3});
  Vec2 pivot = t.apply({10, 10});
  Vec2 corner = t.apply({20, 20});
  EXPECT_FLOAT_EQ(pivot.x, 100);
  EXPECT_FLOAT_EQ(pivot.y, 50);
  EXPECT_FLOAT_EQ(corner.x, 120);
  EXPECT_FLOAT_EQ(corner.y, 80);
  // then(): translation first, then scaling, is not scaling first.
  Vec2 a = Transform::translation(1, 0).then(Transform::scaling(10, 10)).apply({0, 0});
  Vec2 b = Transform::scaling(10, 10).then(Transform::translation(1, 0)).apply({0, 0});
  EXPECT_FLOAT_EQ(a.x, 10);
  EXPECT_FLOAT_EQ(b.x, 1);
}

TEST(ColorText, HexRoundTripAndFallback) {
  EXPECT_EQ(Color::from_hex("#ff8000").to_hex(), "#ff8000");
  EXPECT_EQ(Color::from_hex("00ff0080").to_hex(), "#00ff00");
  EXPECT_NEAR(Color::from_hex("00ff0080").a, 128 / 255.0f, 1e-6);
  Color fallback = Color::rgb(1, 2, 3);
  for (const char* bad : {"", "#12345", "#gg0000", "12345678a", "#"}) {
    EXPECT_EQ(Color::from_hex(bad, fallback), fallback) << bad;
  }
  EXPECT_EQ((Color{2.0f, -1.0f, 0.5f, 1}.to_hex()), "#ff0080");
}

TEST_F(CanvasDrawing, PolygonVertexColoursInterpolate) {
  canvas->fill_polygon({{0, 0}, {64, 0}, {64, 48}, {0, 48}}, {RED, RED, BLUE, BLUE});
  Rgba8 top = canvas->pixel(32, 1);
  Rgba8 mid = canvas->pixel(32, 24);
  Rgba8 bottom = canvas->pixel(32, 46);
  EXPECT_GT(top.r, 240);
  EXPECT_GT(bottom.b, 240);
  EXPECT_NEAR(mid.r, 128, 12);
  EXPECT_NEAR(mid.b, 128, 12);
}

TEST_F(CanvasDrawing, GradientRectRunsTopToBottom) {
  canvas->fill_gradient_rect({0, 0, 64, 48}, GREEN, BLUE);
  EXPECT_GT(canvas->pixel(10, 0).g, 240);
  EXPECT_GT(canvas->pixel(10, 47).b, 240);
  EXPECT_LT(canvas->pixel(10, 47).g, 15);
}

TEST_F(CanvasDrawing, NonConvexPolygonLeavesItsNotchEmpty) {
  // A "U": the notch between the arms must stay clear.
  std::vector<Vec2> u = {{10, 10}, {20, 10}, {20, 30}, {40, 30},
                         {40, 10}, {50, 10}, {50, 40}, {10, 40}};
  canvas->fill_polygon(u, {GREEN});
  EXPECT_TRUE(pixel_is(*canvas, 15, 15, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 45, 15, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 35, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 20, BLACK8));
}

TEST_F(CanvasDrawing, RoundShapesCoverTheirAreaAndNotTheCorners) {
  canvas->fill_circle({16, 16}, 10, RED);
  canvas->fill_ellipse({48, 16}, {12, 5}, GREEN);
  canvas->stroke_circle({16, 36}, 8, 2, BLUE);
  canvas->fill_rounded_rect({34, 28, 28, 18}, 8, RED);

  EXPECT_TRUE(pixel_is(*canvas, 16, 16, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 16, 7, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 8, 8, BLACK8));  // outside the circle's rim
  int circle_area = count_not(*canvas, BLACK8, 0, 0, 32, 27);
  EXPECT_NEAR(circle_area, 3.14159 * 100, 25);

  EXPECT_TRUE(pixel_is(*canvas, 58, 15, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 48, 9, BLACK8));  // above the flat ellipse

  EXPECT_TRUE(pixel_is(*canvas, 16, 28, BLUE8));   // on the ring
  EXPECT_TRUE(pixel_is(*canvas, 16, 36, BLACK8));  // hollow centre

  EXPECT_TRUE(pixel_is(*canvas, 48, 37, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 34, 28, BLACK8));  // rounded corner is cut
  EXPECT_TRUE(pixel_is(*canvas, 34, 37, RED8));    // straight edge is not
}

TEST_F(CanvasDrawing, LinesHaveTheirWidth) {
  canvas->draw_line({4, 10}, {60, 10}, 6, RED);
  canvas->draw_polyline({{4, 30}, {30, 30}, {30, 46}}, 4, GREEN);
  EXPECT_TRUE(pixel_is(*canvas, 30, 8, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 12, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 14, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 5, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 15, 30, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 40, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 30, GREEN8));  // the corner is joined
  EXPECT_TRUE(pixel_is(*canvas, 15, 40, BLACK8));
}

TEST_F(CanvasDrawing, NonFiniteAndFarOffGeometryIsHarmless) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  canvas->fill_rect({nan, 0, 10, 10}, RED);
  canvas->fill_circle({inf, 5}, 5, RED);
  canvas->draw_line({0, 0}, {nan, nan}, 3, RED);
  canvas->fill_polygon({{0, 0}, {10, 0}, {nan, 10}}, {RED});
  canvas->push_transform(Transform::scaling(nan, 1));
  canvas->fill_rect({0, 0, 10, 10}, RED);
  canvas->pop_transform();
  canvas->push_clip({nan, 0, 10, 10});
  canvas->fill_rect({0, 0, 64, 48}, RED);
  canvas->pop_clip();
  EXPECT_EQ(count_not(*canvas, BLACK8, 0, 0, 64, 48), 0);
  // A shape reaching far off the picture still covers what is on it.
  canvas->fill_rect({-1e9f, 20, 2e9f, 8}, GREEN);
  EXPECT_TRUE(pixel_is(*canvas, 0, 22, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 63, 27, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 28, BLACK8));
}

TEST_F(CanvasDrawing, StrokeRectStaysInsideTheRectangle) {
  canvas->stroke_rect({10, 10, 20, 20}, 2, RED);
  EXPECT_TRUE(pixel_is(*canvas, 10, 10, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 29, 29, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 11, 20, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 12, 20, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 9, 20, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 20, BLACK8));
}

TEST_F(CanvasDrawing, TexturesDrawTheirTexelsWithTintAndOpacity) {
  TextureRef tex = quad_texture();
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width(), 2);
  canvas->draw_texture(tex, {}, {0, 0, 20, 20});  // empty source: whole texture
  EXPECT_TRUE(pixel_is(*canvas, 4, 4, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 15, 4, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 4, 15, BLUE8));
  EXPECT_TRUE(pixel_is(*canvas, 15, 15, {255, 255, 255, 255}));

  // Region: only the white texel, tinted half-green, then at half opacity.
  canvas->draw_texture(tex, {1, 1, 1, 1}, {30, 0, 10, 10}, Color{0.5f, 1.0f, 0.0f, 1.0f});
  EXPECT_TRUE(pixel_is(*canvas, 35, 5, {128, 255, 0, 255}, 3));
  canvas->fill_rect({45, 0, 10, 10}, BLUE);
  canvas->draw_texture(tex, {1, 1, 1, 1}, {45, 0, 10, 10}, Color{1, 1, 1, 0.5f});
  EXPECT_TRUE(pixel_is(*canvas, 50, 5, {128, 128, 255, 255}, 3));
}

TEST_F(CanvasDrawing, DrawRegionAndTransformedTexture) {
  TextureRef tex = quad_texture();
  AtlasRegion green{tex, {1, 0, 1, 1}};
  canvas->draw_region(green, {0, 0, 8, 8});
  canvas->draw_region(AtlasRegion{}, {10, 0, 8, 8});  // invalid: ignored
  EXPECT_TRUE(pixel_is(*canvas, 4, 4, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 14, 4, BLACK8));

  // The red texel, a 10 x 2 strip turned about its centre to stand upright.
  Transform t = Transform::about_pivot({40, 24}, {5, 1}, 3.14159265f / 2, {1, 1});
  canvas->draw_texture_transformed(tex, {0, 0, 1, 1}, {0, 0, 10, 2}, t);
  EXPECT_TRUE(pixel_is(*canvas, 40, 20, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 40, 27, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 45, 24, BLACK8));
}

TEST_F(CanvasDrawing, HugeMirroredTextureKeepsTheTexelsThatLandOnThePicture) {
  // A mirrored strip far wider than the canvas (the scenery's mirrored tiles
  // are drawn this way): the part on the picture shows the right texels and
  // the software renderer is never handed the far-off edges.
  // 6000 x 1 texels: the left half red, the right half green.
  std::vector<std::uint8_t> rgba;
  for (int x = 0; x < 6000; ++x) {
    const bool left = x < 3000;
    rgba.insert(rgba.end(), {std::uint8_t(left ? 255 : 0), std::uint8_t(left ? 0 : 255), 0, 255});
  }
  TextureRef tex = canvas->create_texture(6000, 1, rgba);
  ASSERT_NE(tex, nullptr);
  // Mirrored about x 3032: local x 3000 (the colour seam) lands at output x
  // 32, and the quad reaches from output x -2968 to 3032.
  const Transform mirror{-1.0f, 0.0f, 0.0f, 1.0f, 3032.0f, 0.0f};
  canvas->draw_texture_transformed(tex, {0, 0, 6000, 1}, {0, 0, 6000, 10}, mirror);
  EXPECT_TRUE(pixel_is(*canvas, 2, 5, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 29, 5, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 35, 5, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 63, 5, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 30, 20, BLACK8));
  // Entirely off the picture: nothing drawn, nothing crashes.
  canvas->draw_texture_transformed(tex, {0, 0, 6000, 1}, {0, 0, 500, 10},
                                   Transform{-1.0f, 0.0f, 0.0f, 1.0f, -100.0f, 30.0f});
  EXPECT_EQ(count_not(*canvas, BLACK8, 0, 30, 64, 40), 0);
}

TEST_F(CanvasDrawing, TextureOutlivesItsCallerUntilTheBatchIsDrawn) {
  // The temporary reference dies before the canvas sends its batch.
  canvas->draw_texture(quad_texture(), {0, 0, 1, 1}, {0, 0, 10, 10});
  EXPECT_TRUE(pixel_is(*canvas, 5, 5, RED8));
}

TEST_F(CanvasDrawing, BadPixelDataAndForeignTexturesAreRefused) {
  std::vector<std::string> warnings;
  canvas->warned.connect([&](const std::string& w) { warnings.push_back(w); });
  EXPECT_EQ(canvas->create_texture(4, 4, std::vector<std::uint8_t>(10)), nullptr);
  EXPECT_EQ(canvas->create_texture(0, 4, {}), nullptr);

  auto other = HeadlessCanvas::create(8, 8);
  TextureRef foreign = other->create_texture(1, 1, {255, 255, 255, 255});
  canvas->draw_texture(foreign, {}, {0, 0, 10, 10});
  canvas->draw_texture(foreign, {}, {0, 0, 10, 10});
  EXPECT_TRUE(pixel_is(*canvas, 5, 5, BLACK8));
  // One line per distinct problem: two bad sizes, and the foreign texture once.
  EXPECT_EQ(warnings.size(), 3u);
}

TEST(CanvasLifetime, TextureHeldPastItsCanvasIsSafeToRelease) {
  TextureRef kept;
  {
    auto canvas = HeadlessCanvas::create(8, 8);
    kept = canvas->create_texture(1, 1, {1, 2, 3, 4});
    ASSERT_NE(kept, nullptr);
  }
  EXPECT_EQ(kept->width(), 1);
  kept.reset();  // must not touch the destroyed renderer (ASan would catch it)
}

TEST(CanvasScaling, FitLetterboxesAndDrawsTheDesignInTheMiddle) {
  // 160 x 90 design on a 200 x 200 picture: scale 1.25, bars of 43 px top and bottom.
  auto canvas = HeadlessCanvas::create_scaled({160, 90}, 200, 200, ScaleMode::fit);
  ASSERT_NE(canvas, nullptr);
  canvas->set_letterbox_color(BLUE);
  EXPECT_EQ(canvas->size(), (Vec2{160, 90}));
  canvas->begin_frame(GREEN);
  canvas->fill_rect({0, 0, 16, 9}, RED);
  canvas->fill_rect({-100, 80, 400, 200}, RED);  // spills past the design: clipped to it
  EXPECT_TRUE(pixel_is(*canvas, 100, 20, BLUE8));
  EXPECT_TRUE(pixel_is(*canvas, 100, 180, BLUE8));
  EXPECT_TRUE(pixel_is(*canvas, 0, 43, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 19, 53, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 21, 56, GREEN8));
  EXPECT_TRUE(pixel_is(*canvas, 100, 155, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 100, 157, BLUE8));
}

TEST(CanvasScaling, StretchFillsTheWholePicture) {
  auto canvas = HeadlessCanvas::create_scaled({100, 100}, 200, 50, ScaleMode::stretch);
  canvas->begin_frame(BLACK);
  canvas->fill_rect({50, 50, 50, 50}, RED);
  EXPECT_TRUE(pixel_is(*canvas, 100, 25, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 199, 49, RED8));
  EXPECT_TRUE(pixel_is(*canvas, 99, 49, BLACK8));
  EXPECT_TRUE(pixel_is(*canvas, 150, 24, BLACK8));
}

}  // namespace
}  // namespace fernhop
