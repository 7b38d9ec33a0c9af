#include "view/fernhop_scenery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "view/fernhop_prop_art.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using test::make_canvas;

// ---- The climb rules ----

TEST(SceneryClimb, ClimbIsTheHeightAboveGroundAndNeverNegative) {
  EXPECT_EQ(FernhopScenery::climb_for(0.0), 0.0f);
  EXPECT_EQ(FernhopScenery::climb_for(-2500.0), 2500.0f);
  EXPECT_EQ(FernhopScenery::climb_for(40.0), 0.0f);
  EXPECT_EQ(FernhopScenery::climb_for(std::nan("")), 0.0f);
}

TEST(SceneryClimb, EffectsSwitchAtTheirThresholds) {
  struct Case {
    double climb;
    bool stars, planet, hills, trees, clouds, butterflies;
  } cases[] = {
      // climb    stars  planet hills  trees  clouds butterflies
      {0, false, false, true, true, false, true},
      {180, false, false, true, true, false, true},  // clouds start strictly above 180
      {181, false, false, true, true, true, true},
      {559, false, false, true, true, true, true},
      {560, false, false, true, true, true, false},     // butterflies stop at 560
      {1200, false, false, true, false, true, false},   // trees gone
      {2100, false, false, false, false, true, false},  // hills gone
      {6200, false, false, false, false, true, false},  // stars start strictly above 6200
      {6300, true, false, false, false, true, false},
      {8200, true, false, false, false, true, false},  // planet strictly above 8200
      {8300, true, true, false, false, true, false},
      {12499, true, true, false, false, true, false},
      {12500, true, true, false, false, false, false},  // clouds end below 12500
      {13000, true, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    const SceneryLook look = FernhopScenery::look_at(c.climb, false);
    SCOPED_TRACE(c.climb);
    EXPECT_EQ(look.stars_opacity > 0.0f, c.stars);
    EXPECT_EQ(look.planet_shown && look.planet_opacity > 0.0f, c.planet);
    EXPECT_EQ(look.hills_opacity > 0.0f, c.hills);
    EXPECT_EQ(look.trees_opacity > 0.0f, c.trees);
    EXPECT_EQ(look.clouds_shown && look.clouds_factor > 0.0f, c.clouds);
    EXPECT_EQ(look.butterflies_shown, c.butterflies);
  }
  EXPECT_FALSE(FernhopScenery::look_at(0, true).butterflies_shown)
      << "reduced motion keeps them away";
}

TEST(SceneryClimb, OpacitiesFollowTheirCurves) {
  EXPECT_FLOAT_EQ(FernhopScenery::look_at(0, false).trees_opacity, 0.94f);
  EXPECT_FLOAT_EQ(FernhopScenery::look_at(675, false).trees_opacity, 0.94f * 0.5f);
  EXPECT_FLOAT_EQ(FernhopScenery::look_at(1300, false).hills_opacity, 0.5f);
  EXPECT_FLOAT_EQ(FernhopScenery::look_at(9100, false).stars_opacity, 0.5f);
  EXPECT_FLOAT_EQ(FernhopScenery::look_at(11000, false).planet_opacity, 0.26f);
  EXPECT_NEAR(FernhopScenery::look_at(540, false).clouds_factor, 0.5f, 1e-5);
  EXPECT_NEAR(FernhopScenery::look_at(9500, false).clouds_factor, 0.5f, 1e-5);
}

TEST(SceneryClimb, SkyBlendsThroughFourPairsOfColours) {
  const SceneryLook ground = FernhopScenery::look_at(0, false);
  EXPECT_EQ(ground.sky_top.to_hex(), "#a3d4db");
  EXPECT_EQ(ground.sky_bottom.to_hex(), "#f0edc9");
  const SceneryLook space = FernhopScenery::look_at(20000, false);
  EXPECT_EQ(space.sky_top.to_hex(), "#080d25");
  EXPECT_EQ(space.sky_bottom.to_hex(), "#202345");
  // Half way through the first blend, before the second starts.
  const SceneryLook mid = FernhopScenery::look_at(2950, false);
  const Color a = Color::from_hex("#a3d4db"), b = Color::from_hex("#438fb8");
  EXPECT_NEAR(mid.sky_top.r, (a.r + b.r) / 2, 1e-4);
  EXPECT_NEAR(mid.sky_top.b, (a.b + b.b) / 2, 1e-4);
}

// ---- Drawing ----

struct Scene {
  std::unique_ptr<HeadlessCanvas> canvas;
  FernhopScenery scenery;
};

Image draw_sky(Scene& s, Vec2 size, double climb, double distance, bool reduced,
               double time = 0.0) {
  s.canvas->begin_frame(Color::rgb(255, 0, 255));
  s.scenery.draw_into(*s.canvas, "meadow", size, time, distance, reduced, -climb);
  Image out = s.canvas->read_pixels();
  s.canvas->end_frame();
  return out;
}

bool looks_green(Rgba8 p) { return p.g > p.r + 20 && p.g > p.b + 5; }

TEST(SceneryDrawing, AtGroundLevelOnlySkyAndWoodlandAreDrawn) {
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const Image img = draw_sky(s, {1280, 720}, 0, 0, true);
  // The top rows are the bare gradient: no stars, planet or clouds.
  const Rgba8 expected_top = Rgba8::from(Color::from_hex("#a3d4db"));
  for (int x = 0; x < 1280; x += 3) ASSERT_LE(img.pixel(x, 0).distance(expected_top), 3) << x;
  for (int y = 0; y < 60; y += 4) {
    const Rgba8 first = img.pixel(0, y);
    for (int x = 0; x < 1280; x += 5)
      ASSERT_LE(img.pixel(x, y).distance(first), 2) << x << "," << y;
  }
  // Woodland fills the lower band with green.
  int green = 0;
  for (int x = 0; x < 1280; x += 4) green += looks_green(img.pixel(x, 540)) ? 1 : 0;
  EXPECT_GT(green, 300);
}

TEST(SceneryDrawing, HighUpTheWoodlandIsGoneAndStarsAndPlanetShow) {
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const Image img = draw_sky(s, {1280, 720}, 13000, 0, true);
  int green = 0, bright = 0;
  for (int y = 0; y < 720; y += 2) {
    for (int x = 0; x < 1280; x += 2) {
      const Rgba8 p = img.pixel(x, y);
      green += looks_green(p) ? 1 : 0;
      bright += (p.r > 150 && p.g > 150 && p.b > 140) ? 1 : 0;
    }
  }
  EXPECT_EQ(green, 0);
  EXPECT_GT(bright, 40) << "stars";
  // The planet starts at 79 % of the width, its top near y 112 + 33 sin(0.975).
  int planet = 0;
  for (int y = 150; y < 400; y += 3) {
    for (int x = 1011; x < 1280; x += 3) {
      const Rgba8 p = img.pixel(x, y);
      planet += (p.r > p.b + 10) ? 1 : 0;  // warm planet over a blue night
    }
  }
  EXPECT_GT(planet, 50);
}

TEST(SceneryDrawing, TheSkyCoversEveryPixelAtAnySize) {
  for (Vec2 size : {Vec2{1280, 720}, Vec2{333, 187}, Vec2{97, 55}, Vec2{800, 601}, Vec2{800, 600},
                    Vec2{640, 420}}) {
    Scene s{make_canvas(static_cast<int>(size.x), static_cast<int>(size.y)), {}};
    ASSERT_NE(s.canvas, nullptr);
    for (double climb : {0.0, 3000.0, 20000.0}) {
      const Image img = draw_sky(s, size, climb, 777, true);
      long long holes = 0;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          holes += img.pixel(x, y) == Rgba8{255, 0, 255, 255} ? 1 : 0;
      EXPECT_EQ(holes, 0) << size.x << "x" << size.y << " at climb " << climb;
    }
    // The earth reaches the last row too.
    s.canvas->begin_frame(Color::rgb(255, 0, 255));
    s.scenery.draw_ground(*s.canvas, size, 0);
    const Image ground = s.canvas->read_pixels();
    s.canvas->end_frame();
    for (int x = 0; x < ground.width; ++x) {
      ASSERT_NE(ground.pixel(x, ground.height - 1), (Rgba8{255, 0, 255, 255}))
          << size.x << "x" << size.y;
    }
  }
}

TEST(SceneryDrawing, TheSkyCoversEveryPixelWhenStretchedToTheWindow) {
  // The race view draws the scenery at 1280 x 720 and scales the result to
  // its window, so the sky's bands reach the screen at fractional heights.
  for (Vec2 window : {Vec2{460, 258}, Vec2{880, 495}, Vec2{1090, 613}, Vec2{1366, 768}}) {
    Scene s{make_canvas(static_cast<int>(window.x), static_cast<int>(window.y)), {}};
    ASSERT_NE(s.canvas, nullptr);
    s.canvas->begin_frame(Color::rgb(255, 0, 255));
    s.canvas->push_transform(Transform::scaling(window.x / 1280.0f, window.y / 720.0f));
    s.scenery.draw_into(*s.canvas, "meadow", {1280, 720}, 0.0, 0.0, true, -13000.0);
    s.canvas->pop_transform();
    const Image img = s.canvas->read_pixels();
    s.canvas->end_frame();
    long long holes = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; x += 7)
        holes += img.pixel(x, y) == Rgba8{255, 0, 255, 255} ? 1 : 0;
    EXPECT_EQ(holes, 0) << window.x << "x" << window.y;
  }
}

TEST(SceneryDrawing, ZeroSizedCanvasesDrawNothing) {
  Scene s{make_canvas(64, 64), {}};
  ASSERT_NE(s.canvas, nullptr);
  for (Vec2 size : {Vec2{0, 64}, Vec2{64, 0}, Vec2{-5, 64}}) {
    s.canvas->begin_frame(Color::rgb(255, 0, 255));
    s.scenery.draw_into(*s.canvas, "meadow", size, 1, 100, false, -500);
    s.scenery.draw_ground(*s.canvas, size, 100);
    s.scenery.draw_foreground(*s.canvas, "meadow", size, 1, 100, false);
    const Image img = s.canvas->read_pixels();
    for (int y = 0; y < 64; y += 3)
      for (int x = 0; x < 64; x += 3) ASSERT_EQ(img.pixel(x, y), (Rgba8{255, 0, 255, 255}));
    s.canvas->end_frame();
  }
}

TEST(SceneryDrawing, GroundRepeatsEveryTileAndScalesWithTheCanvasHeight) {
  Scene s{make_canvas(640, 360), {}};
  ASSERT_NE(s.canvas, nullptr);
  auto ground_at = [&](double distance) {
    s.canvas->begin_frame(Color::rgb(255, 0, 255));
    s.scenery.draw_ground(*s.canvas, {640, 360}, distance);
    Image img = s.canvas->read_pixels();
    s.canvas->end_frame();
    return img;
  };
  const Image a = ground_at(100), b = ground_at(100 + 288), c = ground_at(100 + 144);
  EXPECT_EQ(compare_images(a, b, 2).differing_pixels, 0);
  EXPECT_GT(compare_images(a, c, 2).differing_pixels, 100);
  // Half height: the ground line is at 305, tiles start 3.5 above it, the
  // bare sky stays above.
  for (int x = 0; x < 640; x += 5) {
    EXPECT_EQ(a.pixel(x, 290), (Rgba8{255, 0, 255, 255})) << x;
    EXPECT_NE(a.pixel(x, 340), (Rgba8{255, 0, 255, 255})) << x;
  }
}

TEST(SceneryDrawing, ButterfliesFlyOnlyWithoutReducedMotion) {
  // Two frames apart in time: with reduced motion the sky does not change at
  // all (steady stars, no butterflies); with motion the butterflies move.
  Scene s{make_canvas(640, 360), {}};
  ASSERT_NE(s.canvas, nullptr);
  const Image still_a = draw_sky(s, {640, 360}, 0, 0, true, 0.0);
  const Image still_b = draw_sky(s, {640, 360}, 0, 0, true, 2.0);
  EXPECT_EQ(compare_images(still_a, still_b, 0).differing_pixels, 0);
  const Image moving_a = draw_sky(s, {640, 360}, 0, 0, false, 0.0);
  const Image moving_b = draw_sky(s, {640, 360}, 0, 0, false, 2.0);
  EXPECT_GT(compare_images(moving_a, moving_b, 4).differing_pixels, 10);
  EXPECT_GT(compare_images(still_a, moving_a, 4).differing_pixels, 10) << "butterflies are drawn";
}

TEST(SceneryDrawing, NeighbouringStripTilesMeetAsMirrorImages) {
  // Scroll the trees so the seam between tile 0 and the mirrored tile 1 sits
  // at design x 640 (canvas x 320 at half size): the columns either side of
  // it must mirror each other. Without mirroring the strip's two different
  // edges would meet there.
  Scene s{make_canvas(640, 360), {}};
  ASSERT_NE(s.canvas, nullptr);
  const double distance = (1992.0 - 640.0) / 0.29;
  const Image img = draw_sky(s, {640, 360}, 0, distance, true);
  long long compared = 0, mismatched = 0;
  for (int y = 150; y < 300; ++y) {
    for (int d = 1; d <= 6; ++d) {
      ++compared;
      if (img.pixel(320 - d, y).distance(img.pixel(320 + d - 1, y)) > 24) ++mismatched;
    }
  }
  EXPECT_LT(mismatched, compared / 20) << mismatched << " of " << compared;
}

// ---- Where the high-altitude pieces go ----
//
// At some climbs only the sky and one kind of piece show. Those pictures are
// checked against the placement rules worked out here once more: every piece
// shows where the rules put it, and the sky is bare everywhere else.

double positive_mod(double v, double m) { return v - m * std::floor(v / m); }

// The sky's own colour on row y of a 720-row view (a plain top-to-bottom blend).
Rgba8 bare_sky(const SceneryLook& look, int y) {
  const float t = (y + 0.5f) / 720.0f;
  return Rgba8::from(Color{look.sky_top.r + (look.sky_bottom.r - look.sky_top.r) * t,
                           look.sky_top.g + (look.sky_bottom.g - look.sky_top.g) * t,
                           look.sky_top.b + (look.sky_bottom.b - look.sky_top.b) * t, 1.0f});
}

int brightness(Rgba8 p) { return p.r + p.g + p.b; }

// Samples the view on a 6 px grid away from every rectangle in `pieces`
// (grown by 3 px) and expects the bare sky there; returns how many it saw.
long long expect_bare_sky_elsewhere(const Image& img, const SceneryLook& look,
                                    const std::vector<Rect>& pieces) {
  long long bare = 0;
  for (int y = 0; y < img.height; y += 6) {
    for (int x = 0; x < img.width; x += 6) {
      const Vec2 p{static_cast<float>(x), static_cast<float>(y)};
      bool near_piece = false;
      for (const Rect& r : pieces)
        near_piece = near_piece || Rect{r.x - 3, r.y - 3, r.w + 6, r.h + 6}.contains(p);
      if (near_piece) continue;
      ++bare;
      EXPECT_LE(img.pixel(x, y).distance(bare_sky(look, y)), 4)
          << "stray drawing at " << x << "," << y;
      if (img.pixel(x, y).distance(bare_sky(look, y)) > 4) return bare;  // one report is enough
    }
  }
  return bare;
}

TEST(SceneryPlacement, CloudBanksSitWhereTheirBandsSay) {
  // At a climb of 4000 the woodland has sunk away and neither stars, planet
  // nor butterflies show: everything over the sky is cloud.
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const double climb = 4000, distance = 1500;
  const SceneryLook look = FernhopScenery::look_at(climb, true);
  ASSERT_EQ(look.hills_opacity, 0.0f);
  ASSERT_EQ(look.trees_opacity, 0.0f);
  ASSERT_EQ(look.stars_opacity, 0.0f);
  ASSERT_FALSE(look.planet_shown);
  ASSERT_FLOAT_EQ(look.clouds_factor, 1.0f);
  const Image img = draw_sky(s, {1280, 720}, climb, distance, true);

  PropAtlas atlas{};
  Rect crop;
  ASSERT_TRUE(FernhopPropArt::find_key("cloud", &atlas, &crop));
  struct Band {
    Rect rect;
    float alpha;
  };
  std::vector<Band> bands;
  const struct {
    double spacing, fall, drift;
    float alpha;
  } layers[2] = {{350, 0.22, 0.065, 0.2f}, {440, 0.39, 0.113, 0.38f}};
  for (int layer = 0; layer < 2; ++layer) {
    const auto& L = layers[layer];
    const double motion = L.fall * climb;
    const long long top = static_cast<long long>(std::floor((-motion - 140) / L.spacing));
    for (long long n = top - 1; n <= top + 3; ++n) {
      const double seed = 43.0 * n + 191.0 * layer;
      const double w = 370 + positive_mod(19 * seed, 190);
      bands.push_back(
          {Rect{static_cast<float>(positive_mod(169 * seed - L.drift * distance, 2560) - 640),
                static_cast<float>(n * L.spacing + motion + 140), static_cast<float>(w),
                static_cast<float>(w * crop.h / crop.w)},
           L.alpha});
    }
  }
  // The heart of each visible band is lighter than the sky by about its
  // layer's share of white (clouds over clouds only get lighter).
  int checked = 0;
  std::vector<Rect> rects;
  for (const Band& b : bands) {
    rects.push_back(b.rect);
    const int x = static_cast<int>(b.rect.x + 0.5f * b.rect.w);
    const int y = static_cast<int>(b.rect.y + 0.6f * b.rect.h);
    if (x < 0 || x >= 1280 || y < 0 || y >= 720) continue;
    const int sky = brightness(bare_sky(look, y));
    const float lift = b.alpha * (3 * 245 - sky);
    if (lift < 20) continue;  // too faint against the pale horizon to tell
    ++checked;
    EXPECT_GT(brightness(img.pixel(x, y)), sky + 0.5f * lift)
        << "band at " << b.rect.x << "," << b.rect.y;
  }
  EXPECT_GE(checked, 2);
  EXPECT_GT(expect_bare_sky_elsewhere(img, look, rects), 5000);
}

TEST(SceneryPlacement, StarsAndPlanetSitWhereTheirRulesSay) {
  // At 13000 the clouds have thinned out and the woodland is gone: only the
  // 76 stars and the planet are drawn over the night sky.
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const double climb = 13000, distance = 61234;
  const SceneryLook look = FernhopScenery::look_at(climb, true);
  ASSERT_FLOAT_EQ(look.stars_opacity, 1.0f);
  ASSERT_TRUE(look.planet_shown);
  ASSERT_FALSE(look.clouds_shown);
  ASSERT_EQ(look.trees_opacity, 0.0f);
  ASSERT_EQ(look.hills_opacity, 0.0f);
  const Image img = draw_sky(s, {1280, 720}, climb, distance, true);

  PropAtlas atlas{};
  Rect crop;
  ASSERT_TRUE(FernhopPropArt::find_key("planet", &atlas, &crop));
  const float pw = 405.0f, ph = pw * crop.h / crop.w;
  const Rect planet{
      static_cast<float>(positive_mod(0.79 * 1280 - 0.01 * distance + pw, 1280 + 2 * pw) - pw),
      static_cast<float>(112 + 33 * std::sin(0.000075 * climb)), pw, ph};
  std::vector<Rect> pieces;
  int stars_seen = 0, stars_on_view = 0;
  for (int i = 0; i < 76; ++i) {
    const double seed = i + 1;
    const float x = static_cast<float>(positive_mod(317.37 * seed - 0.023 * distance, 1380) - 50);
    const float y = static_cast<float>(positive_mod(191.71 * seed + 0.032 * climb, 820) - 50);
    const float radius = 1.0f + 0.38f * (i % 4);
    const float reach = (i % 11 == 0 ? 2.5f : 1.0f) * radius + 1.0f;  // the cross of every 11th
    pieces.push_back(Rect{x - reach, y - reach, 2 * reach, 2 * reach});
    // Stars behind the planet are half hidden by it: not counted.
    if (x < 0 || x >= 1280 || y < 0 || y >= 720 || planet.contains(Vec2{x, y})) continue;
    ++stars_on_view;
    // A steady 0.68 of a warm white over the dark sky, on one of the pixels
    // round the centre (a small star on a pixel corner lights four of them
    // part way).
    int lit = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        lit = std::max(lit,
                       brightness(img.pixel(static_cast<int>(x) + dx, static_cast<int>(y) + dy)));
    if (lit > brightness(bare_sky(look, static_cast<int>(y))) + 150) ++stars_seen;
  }
  EXPECT_GT(stars_on_view, 40);
  EXPECT_EQ(stars_seen, stars_on_view);
  // Each star is no bigger than its radius: just outside it the sky is bare
  // (unless a neighbour or the planet is there).
  for (int i = 0; i < 76; ++i) {
    if (i % 11 == 0) continue;  // the crosses reach further
    const Rect& box = pieces[static_cast<std::size_t>(i)];
    const Vec2 c{box.x + box.w / 2, box.y + box.h / 2};
    const float ring = box.w / 2 + 0.8f;  // the radius plus 1.8 px
    for (int k = 0; k < 8; ++k) {
      const Vec2 q{c.x + ring * std::cos(k * 0.785398f), c.y + ring * std::sin(k * 0.785398f)};
      if (q.x < 0 || q.x >= 1280 || q.y < 0 || q.y >= 720 || planet.contains(q)) continue;
      bool other = false;
      for (std::size_t j = 0; j < pieces.size(); ++j)
        other = other || (j != static_cast<std::size_t>(i) && pieces[j].contains(q));
      if (other) continue;
      const Rgba8 p = img.pixel(static_cast<int>(q.x), static_cast<int>(q.y));
      EXPECT_LE(p.distance(bare_sky(look, static_cast<int>(q.y))), 12)
          << "star " << i << " spills past its radius at " << q.x << "," << q.y;
    }
  }

  pieces.push_back(planet);
  const Vec2 centre{planet.x + pw / 2, planet.y + ph / 2};
  ASSERT_TRUE(centre.x >= 0 && centre.x < 1280) << "pick a distance that shows the planet";
  const Rgba8 at_centre = img.pixel(static_cast<int>(centre.x), static_cast<int>(centre.y));
  EXPECT_GT(at_centre.distance(bare_sky(look, static_cast<int>(centre.y))), 30)
      << "the planet's body at " << centre.x << "," << centre.y;
  EXPECT_GT(expect_bare_sky_elsewhere(img, look, pieces), 15000);
}

TEST(SceneryDrawing, PreparingCutsTheStripsOnce) {
  Scene s{make_canvas(32, 32), {}};
  ASSERT_NE(s.canvas, nullptr);
  EXPECT_FALSE(s.scenery.prepared());
  s.scenery.prepare_scene(*s.canvas, "meadow");
  EXPECT_TRUE(s.scenery.prepared());
  s.scenery.prepare_scene(*s.canvas, "space");  // scenes of their own share the woodland
  EXPECT_TRUE(s.scenery.prepared());
}

// ---- Each trail map is its own place ----

// A whole ground-level race background for a scene, as the race view layers
// it (reduced motion, so nothing moves between two draws).
Image draw_place(Scene& s, std::string_view scene, double distance) {
  s.canvas->begin_frame(Color::rgb(255, 0, 255));
  s.scenery.draw_into(*s.canvas, scene, {1280, 720}, 0.0, distance, true, 0.0);
  s.scenery.draw_ground(*s.canvas, scene, {1280, 720}, distance);
  s.scenery.draw_foreground(*s.canvas, scene, {1280, 720}, 0.0, distance, true);
  Image out = s.canvas->read_pixels();
  s.canvas->end_frame();
  return out;
}

// The mean colour of a band of rows.
Rgba8 band_mean(const Image& img, int y0, int y1) {
  long long r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < img.width; x += 2) {
      const Rgba8 p = img.pixel(x, y);
      r += p.r;
      g += p.g;
      b += p.b;
      ++n;
    }
  }
  return Rgba8{static_cast<std::uint8_t>(r / n), static_cast<std::uint8_t>(g / n),
               static_cast<std::uint8_t>(b / n), 255};
}

TEST(SceneryPlaces, EachMapHasItsOwnSkyAtGroundLevelAndSharesTheHighSky) {
  const struct {
    const char* scene;
    const char* top;
    const char* bottom;
  } table[] = {
      {"meadow", "#a3d4db", "#f0edc9"},
      {"desert", "#f6c18e", "#fbe9b9"},     // the canyon card's warm sky
      {"mountains", "#8fb9e6", "#e6f0f7"},  // the pass card's cold sky
      {"city", "#a3d4db", "#f0edc9"},       // no look of its own: the meadow's
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.scene);
    const SceneryLook ground = FernhopScenery::look_at(0, false, row.scene);
    EXPECT_EQ(ground.sky_top.to_hex(), Color::from_hex(row.top).to_hex());
    EXPECT_EQ(ground.sky_bottom.to_hex(), Color::from_hex(row.bottom).to_hex());
    // High up every map reaches the same night.
    const SceneryLook space = FernhopScenery::look_at(20000, false, row.scene);
    EXPECT_EQ(space.sky_top.to_hex(), FernhopScenery::look_at(20000, false).sky_top.to_hex());
    // Every other rule is the climb's alone.
    const SceneryLook mid = FernhopScenery::look_at(3000, true, row.scene);
    const SceneryLook meadow_mid = FernhopScenery::look_at(3000, true);
    EXPECT_EQ(mid.hills_opacity, meadow_mid.hills_opacity);
    EXPECT_EQ(mid.clouds_factor, meadow_mid.clouds_factor);
  }
  // Butterflies belong to the meadow.
  EXPECT_TRUE(FernhopScenery::look_at(0, false, "meadow").butterflies_shown);
  EXPECT_FALSE(FernhopScenery::look_at(0, false, "desert").butterflies_shown);
  EXPECT_FALSE(FernhopScenery::look_at(0, false, "mountains").butterflies_shown);
}

TEST(SceneryPlaces, TheThreeMapsLookApartInSkyBackLayersAndGround) {
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const Image meadow = draw_place(s, "meadow", 900.0);
  const Image desert = draw_place(s, "desert", 900.0);
  const Image mountains = draw_place(s, "mountains", 900.0);
  // The drawn sky starts at each map's own colour.
  EXPECT_LE(desert.pixel(640, 0).distance(Rgba8::from(Color::from_hex("#f6c18e"))), 3);
  EXPECT_LE(mountains.pixel(640, 0).distance(Rgba8::from(Color::from_hex("#8fb9e6"))), 3);
  // Bands: the back layers (380..600), the ground surface (611..618) and the
  // earth under it (660..720). Each map differs from the other two in each.
  const struct {
    const char* what;
    int y0, y1;
    int apart;
  } bands[] = {
      {"back layers", 380, 600, 40}, {"ground surface", 611, 618, 60}, {"earth", 660, 720, 40}};
  for (const auto& band : bands) {
    SCOPED_TRACE(band.what);
    const Rgba8 m = band_mean(meadow, band.y0, band.y1);
    const Rgba8 d = band_mean(desert, band.y0, band.y1);
    const Rgba8 k = band_mean(mountains, band.y0, band.y1);
    EXPECT_GT(m.distance(d), band.apart);
    EXPECT_GT(m.distance(k), band.apart);
    EXPECT_GT(d.distance(k), band.apart);
  }
  // The meadow is green, the canyon sandy and warm, the pass snowy white on top.
  const Rgba8 meadow_ground = band_mean(meadow, 611, 618);
  const Rgba8 desert_ground = band_mean(desert, 611, 618);
  const Rgba8 snow = band_mean(mountains, 611, 618);
  EXPECT_GT(meadow_ground.g, meadow_ground.r + 30);
  EXPECT_GT(desert_ground.r, desert_ground.b + 60);
  EXPECT_GT(std::min({snow.r, snow.g, snow.b}), 215);
  // Below the ground tiles is the map's own earth, edge to edge.
  for (const auto& [img, scene] :
       {std::pair{&desert, "desert"}, std::pair{&mountains, "mountains"}}) {
    const Rgba8 earth = Rgba8::from(FernhopScenery::earth_color(scene));
    int off = 0;
    for (int x = 0; x < 1280; x += 8) off += img->pixel(x, 719).distance(earth) > 40 ? 1 : 0;
    EXPECT_LT(off, 16) << scene;
  }
}

TEST(SceneryPlaces, ChangingTheSceneCutsTheNewMapsStripsOnTheSameCanvas) {
  // The race view keeps one scenery for the whole run; a second race on
  // another map must not keep showing the first map's strips.
  Scene s{make_canvas(1280, 720), {}};
  ASSERT_NE(s.canvas, nullptr);
  const Image first = draw_place(s, "meadow", 0.0);
  const Image desert = draw_place(s, "desert", 0.0);
  Scene fresh{make_canvas(1280, 720), {}};
  const Image desert_fresh = draw_place(fresh, "desert", 0.0);
  EXPECT_EQ(compare_images(desert, desert_fresh, 0).differing_pixels, 0);
  EXPECT_GT(compare_images(first, desert, 8).differing_pixels, 500000);
  // And back.
  const Image again = draw_place(s, "meadow", 0.0);
  EXPECT_EQ(compare_images(first, again, 0).differing_pixels, 0);
}

TEST(SceneryGolden, GroundLevelAndSpaceBands) {
  // Small pictures of the whole scenery stack (reduced motion: steady stars,
  // no butterflies), at the two ends of the climb.
  Scene s{make_canvas(320, 180), {}};
  ASSERT_NE(s.canvas, nullptr);
  for (int climb : {0, 13000}) {
    s.canvas->begin_frame(Color::rgb(0, 0, 0));
    s.scenery.draw_into(*s.canvas, "meadow", {320, 180}, 0.0, 1500.0, true, -climb);
    s.canvas->push_transform(Transform::translation(0, climb * 0.25f));
    s.scenery.draw_ground(*s.canvas, {320, 180}, 1500.0);
    s.scenery.draw_foreground(*s.canvas, "meadow", {320, 180}, 0.0, 1500.0, true);
    s.canvas->pop_transform();
    test::expect_matches_golden(s.canvas->read_pixels(), "scenery_climb_" + std::to_string(climb),
                                8, 60);
    s.canvas->end_frame();
  }
}

}  // namespace
}  // namespace fernhop
