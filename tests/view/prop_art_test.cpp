#include "view/fernhop_prop_art.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "view_test_support.h"

namespace fernhop {
namespace {

using test::make_canvas;
using test::packaged_image;

// ---- The atlases and their crop tables ----

TEST(PropAtlases, EveryCropLiesInsideItsBuiltSheetAndHoldsDrawnPixels) {
  for (const PropAtlasInfo& atlas : FernhopPropArt::atlases()) {
    const Image sheet = packaged_image(std::string(atlas.path));
    ASSERT_FALSE(sheet.empty()) << atlas.path;
    EXPECT_EQ(sheet.width, atlas.width) << atlas.path << ": the SVG's size changed";
    EXPECT_EQ(sheet.height, atlas.height) << atlas.path;
    for (const PropCrop& crop : atlas.crops) {
      const Rect& r = crop.rect;
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.right() <= sheet.width && r.bottom() <= sheet.height)
          << crop.key << " leaves " << atlas.path;
      const long long drawn = test::drawn_pixels(sheet, r, 33);  // alpha above 32
      // A real picture fills a good part of its crop, not a stray stroke.
      EXPECT_GT(drawn, static_cast<long long>(r.w * r.h * 0.2)) << crop.key << " is (nearly) empty";
    }
  }
}

TEST(PropAtlases, CropsOfOneSheetDoNotOverlapAndKeysAreUnique) {
  std::set<std::string_view> keys;
  for (const PropAtlasInfo& atlas : FernhopPropArt::atlases()) {
    for (std::size_t i = 0; i < atlas.crops.size(); ++i) {
      EXPECT_TRUE(keys.insert(atlas.crops[i].key).second) << "duplicate key " << atlas.crops[i].key;
      for (std::size_t j = i + 1; j < atlas.crops.size(); ++j) {
        EXPECT_FALSE(atlas.crops[i].rect.intersects(atlas.crops[j].rect))
            << atlas.crops[i].key << " overlaps " << atlas.crops[j].key;
      }
    }
  }
  // Every key the race view and the menus name.
  for (const char* key :
       {"log", "rock", "hay-bale", "hedge", "carrot", "golden-carrot", "heart", "ground", "daisies",
        "leaf", "butterfly-open", "butterfly-folded", "owl-up", "owl-out", "owl-down", "owl-fold",
        "frog-0", "frog-1", "frog-2", "frog-3", "turtle", "snail", "mushroom", "pinecone", "acorn",
        "boulder", "berry", "puff", "canopy-platform", "cloud-platform", "star-platform",
        "frog-spot", "lure", "cloud", "planet", "boost",
        // The trail maps' own hazards, grounds and decorations.
        "cactus", "snowman", "ice-spike", "scorpion", "ground-desert", "ground-mountains",
        "desert-stones", "desert-shell", "snow-drift", "snow-pebbles"}) {
    EXPECT_TRUE(FernhopPropArt::find_key(key, nullptr, nullptr)) << key;
  }
  EXPECT_EQ(keys.size(), 46u);
}

TEST(PropAtlases, FixedCropsKeepTheirPublishedRectangles) {
  // Other code places art by these four; moving them breaks that art.
  struct Case {
    const char* key;
    PropAtlas atlas;
    Rect rect;
  } cases[] = {
      {"rock", PropAtlas::woodland_props, {350, 125, 273, 190}},
      {"carrot", PropAtlas::woodland_props, {73, 670, 227, 304}},
      {"frog-0", PropAtlas::meadow_variety, {40, 111, 241, 208}},
      {"boost", PropAtlas::sky, {727, 658, 451, 551}},
  };
  for (const Case& c : cases) {
    PropAtlas atlas{};
    Rect rect;
    ASSERT_TRUE(FernhopPropArt::find_key(c.key, &atlas, &rect)) << c.key;
    EXPECT_EQ(atlas, c.atlas) << c.key;
    EXPECT_EQ(rect, c.rect) << c.key;
  }
}

TEST(PropAtlases, EveryScenesStripsAreOpaqueAlongTheirBottomSoNoSkyShowsAtTheGround) {
  for (const char* scene : {"meadow", "desert", "mountains"}) {
    const SceneLayerSheet& layers = FernhopPropArt::layer_sheet(scene);
    SCOPED_TRACE(layers.path);
    const Image sheet = packaged_image(std::string(layers.path));
    ASSERT_EQ(sheet.width, 1536);
    ASSERT_EQ(sheet.height, 1024);
    const struct {
      Rect strip;
      float content_top;
    } strips[] = {{FernhopPropArt::DISTANT_HILLS_STRIP, layers.far_content_top},
                  {FernhopPropArt::TREES_STRIP, layers.near_content_top}};
    for (const auto& [strip, content_top] : strips) {
      const int bottom = static_cast<int>(strip.bottom()) - 1;
      for (int y = bottom - 30; y <= bottom; ++y) {
        for (int x = 0; x < sheet.width; ++x) {
          ASSERT_EQ(sheet.pixel(x, y).a, 255) << "hole at (" << x << ", " << y << ")";
        }
      }
      // The tops stay clear for the sky, and the rows the scenery skips as
      // empty really are: a drawing there would be cut off.
      const int skipped = static_cast<int>(strip.y + content_top);
      for (int y = static_cast<int>(strip.y); y < skipped; ++y) {
        for (int x = 0; x < sheet.width; x += 3)
          ASSERT_EQ(sheet.pixel(x, y).a, 0) << "drawn at (" << x << ", " << y << ")";
      }
      // ...and the first kept rows hold some of the drawing.
      EXPECT_GT(test::drawn_pixels(sheet, Rect{0, strip.y + content_top, strip.w, 24.0f}, 33), 0);
    }
  }
  // Scenes without their own strips use the woodland.
  EXPECT_EQ(FernhopPropArt::layer_sheet("space").path, FernhopPropArt::WOODLAND_LAYERS_PATH);
  EXPECT_EQ(FernhopPropArt::layer_sheet("").path, FernhopPropArt::WOODLAND_LAYERS_PATH);
}

TEST(PropAtlases, EveryGroundTileRepeatsWithoutASeamAndIsSolidBelowItsSurface) {
  // Ground tiles sit side by side unmirrored, so the crop's two edges must
  // continue each other; below the surface line (14 px down the crop, the
  // ground line) no earth may show through.
  for (const char* scene : {"meadow", "desert", "mountains"}) {
    const std::string_view key = FernhopPropArt::ground_key(scene);
    SCOPED_TRACE(key);
    PropAtlas atlas{};
    Rect ground;
    ASSERT_TRUE(FernhopPropArt::find_key(key, &atlas, &ground));
    const Image sheet = packaged_image(std::string(FernhopPropArt::atlas_info(atlas).path));
    ASSERT_FALSE(sheet.empty());
    const int left = static_cast<int>(ground.x), right = static_cast<int>(ground.right()) - 1;
    int mismatched = 0;
    for (int y = static_cast<int>(ground.y); y < static_cast<int>(ground.bottom()); ++y) {
      if (sheet.pixel(left, y).distance(sheet.pixel(right, y)) > 24) ++mismatched;
    }
    EXPECT_LE(mismatched, 4) << "rows where the left and right edges differ";
    const Rect below{ground.x, ground.y + 15.0f, ground.w, ground.h - 15.0f};
    EXPECT_EQ(test::drawn_pixels(sheet, below, 255),
              static_cast<long long>(below.w) * static_cast<long long>(below.h));
  }
}

// ---- Which image each thing uses ----

TEST(PropArtRules, EachTrailMapHasItsOwnGroundDecorationsAndLedges) {
  struct Case {
    const char* scene;
    const char* ground;
    const char* even;
    const char* odd;
  } cases[] = {
      {"meadow", "ground", "daisies", "leaf"},
      {"desert", "ground-desert", "desert-stones", "desert-shell"},
      {"mountains", "ground-mountains", "snow-drift", "snow-pebbles"},
      {"moon", "ground", "daisies", "leaf"},  // scenes without their own look
      {"", "ground", "daisies", "leaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    EXPECT_EQ(FernhopPropArt::ground_key(c.scene), c.ground);
    EXPECT_EQ(FernhopPropArt::decoration_key(c.scene, 4), c.even);
    EXPECT_EQ(FernhopPropArt::decoration_key(c.scene, -3), c.odd);
    // A raised ledge is a slab of the map's own ground; the sky platforms
    // keep their art everywhere.
    EXPECT_EQ(FernhopPropArt::platform_key("jump-platform", c.scene), c.ground);
    EXPECT_EQ(FernhopPropArt::platform_key("moving-platform", c.scene), c.ground);
    EXPECT_EQ(FernhopPropArt::platform_key("cloud-platform", c.scene), "cloud-platform");
    EXPECT_EQ(FernhopPropArt::platform_key("star-platform", c.scene), "star-platform");
  }
  // The scene-less calls are the meadow's.
  EXPECT_EQ(FernhopPropArt::decoration_key(0), "daisies");
  EXPECT_EQ(FernhopPropArt::platform_key("jump-platform"), "ground");
}

TEST(PropArtRules, ObstacleTypesFindTheirImagesAndFallBackToRock) {
  struct Case {
    const char* type;
    const char* key;
  } cases[] = {
      {"cactus", "cactus"},
      {"snowman", "snowman"},
      {"", "rock"},
      {"acorn", "acorn"},
      {"ice-spike", "ice-spike"},
      {"scorpion", "scorpion"},
      {"barrel", "rock"},         // obstacle types no course uses still fall back
      {"ground-desert", "rock"},  // the trail atlas's other keys are not obstacles
      {"boulder", "boulder"},
      {"puff", "puff"},
      {"frog", "frog-0"},
      {"owl", "owl-out"},
      {"log", "log"},
      {"hay-bale", "hay-bale"},
      {"hedge", "hedge"},
      {"rock", "rock"},
      {"frog-2", "frog-2"},  // a meadow key by name
      {"carrot", "rock"},    // woodland keys other than the four obstacles are not obstacles
      {"lure", "rock"},      // nor are sky keys
      {"Acorn", "rock"},     // keys are case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(FernhopPropArt::texture_key_for(c.type), c.key) << c.type;
}

TEST(PropArtRules, FramesByTick) {
  struct Case {
    std::int64_t tick;
    const char* frog;
    const char* owl;
  } cases[] = {
      {0, "frog-0", "owl-up"},    {5, "frog-0", "owl-up"},   {6, "frog-0", "owl-out"},
      {9, "frog-0", "owl-out"},   {10, "frog-1", "owl-out"}, {12, "frog-1", "owl-down"},
      {18, "frog-1", "owl-fold"}, {24, "frog-2", "owl-up"},  {39, "frog-3", "owl-down"},
      {40, "frog-0", "owl-down"}, {48, "frog-0", "owl-up"},  {-1, "frog-3", "owl-fold"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FernhopPropArt::obstacle_key("frog", c.tick), c.frog) << c.tick;
    EXPECT_EQ(FernhopPropArt::owl_key(c.tick), c.owl) << c.tick;
    EXPECT_EQ(FernhopPropArt::obstacle_key("mushroom", c.tick), "mushroom");
  }
}

TEST(PropArtRules, PickupsPlatformsDecorationsAndButterflies) {
  EXPECT_EQ(FernhopPropArt::pickup_key(0), "carrot");
  EXPECT_EQ(FernhopPropArt::pickup_key(1), "carrot");
  EXPECT_EQ(FernhopPropArt::pickup_key(2), "golden-carrot");
  EXPECT_EQ(FernhopPropArt::platform_key("canopy-platform"), "canopy-platform");
  EXPECT_EQ(FernhopPropArt::platform_key("cloud-platform"), "cloud-platform");
  EXPECT_EQ(FernhopPropArt::platform_key("star-platform"), "star-platform");
  EXPECT_EQ(FernhopPropArt::platform_key("ledge"), "ground");
  EXPECT_EQ(FernhopPropArt::decoration_key(0), "daisies");
  EXPECT_EQ(FernhopPropArt::decoration_key(3), "leaf");
  EXPECT_EQ(FernhopPropArt::decoration_key(-1), "leaf");
  EXPECT_EQ(FernhopPropArt::decoration_key(-2), "daisies");
  EXPECT_EQ(FernhopPropArt::butterfly_key(0.0), "butterfly-open");
  EXPECT_EQ(FernhopPropArt::butterfly_key(0.14), "butterfly-open");  // 7 x 0.14 = 0.98
  EXPECT_EQ(FernhopPropArt::butterfly_key(1.0 / 7.0 + 1e-6), "butterfly-folded");
  EXPECT_EQ(FernhopPropArt::butterfly_key(2.0 / 7.0 + 1e-6), "butterfly-open");
  EXPECT_EQ(FernhopPropArt::butterfly_key(-0.01), "butterfly-folded");  // floor(-0.07) = -1, odd
  EXPECT_EQ(FernhopPropArt::CHECKPOINT, "daisies");
  EXPECT_EQ(FernhopPropArt::FINISH, "daisies");
}

TEST(PropArtRules, FrogVariantsHopOutOfStep) {
  EXPECT_EQ(FernhopPropArt::frog_frame(0, 0), 0);
  EXPECT_EQ(FernhopPropArt::frog_frame(3, 0), 2);
  for (std::int64_t tick = -200; tick < 2000; ++tick) {
    ASSERT_NE(FernhopPropArt::frog_frame(0, tick), FernhopPropArt::frog_frame(3, tick)) << tick;
  }
  // Each frame lasts 13 ticks.
  EXPECT_EQ(FernhopPropArt::frog_frame(0, 12), 0);
  EXPECT_EQ(FernhopPropArt::frog_frame(0, 13), 1);
  EXPECT_EQ(FernhopPropArt::frog_frame(0, 52), 0);
}

TEST(PropArtRules, VariantsAndTintsComeFromVariantIdModEight) {
  struct Case {
    Value variant;
    int expected;
  } cases[] = {{Value(), 0},   {Value(0), 0},  {Value(3), 3},
               {Value(11), 3}, {Value(-1), 7}, {Value("5"), 0}};
  for (const Case& c : cases) {
    Dict item;
    if (!c.variant.is_null()) item.set("variant_id", c.variant);
    EXPECT_EQ(FernhopPropArt::obstacle_variant(item), c.expected) << to_json(c.variant);
    EXPECT_EQ(FernhopPropArt::obstacle_tint(item), FernhopPropArt::OBSTACLE_TINTS[c.expected]);
  }
  EXPECT_EQ(FernhopPropArt::OBSTACLE_TINTS[0], Color::from_hex("#ffffff"));
  EXPECT_EQ(FernhopPropArt::OBSTACLE_TINTS[7], Color::from_hex("#d5dfc7"));
}

TEST(PropArtRules, CropsAreClippedToTheSheet) {
  struct Case {
    Rect crop;
    Rect clipped;
  } cases[] = {
      {{10, 10, 50, 50}, {10, 10, 50, 50}}, {{-10, 90, 40, 40}, {0, 90, 30, 10}},
      {{95, -5, 20, 20}, {95, 0, 5, 15}},   {{120, 10, 10, 10}, {0, 0, 0, 0}},
      {{10, 10, 0, 10}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(FernhopPropArt::clip_crop(c.crop, 100, 100), c.clipped);
}

// ---- Regions from a real canvas ----

TEST(PropArtRegions, RegionsAreCutOnceFromTheCanvasCacheAndRecutForANewCanvas) {
  auto canvas = make_canvas(64, 64);
  ASSERT_NE(canvas, nullptr);
  const AtlasRegion rock = FernhopPropArt::texture_for(*canvas, "barrel");
  ASSERT_TRUE(rock.valid());
  EXPECT_EQ(rock.source, (Rect{350, 125, 273, 190}));
  EXPECT_EQ(rock.texture->width(), 1536);
  const AtlasRegion again = FernhopPropArt::region(*canvas, "rock");
  EXPECT_EQ(again.texture, rock.texture);
  EXPECT_EQ(FernhopPropArt::region(*canvas, "hedge").texture, rock.texture)
      << "one sheet, one texture";
  EXPECT_NE(FernhopPropArt::boost_texture(*canvas).texture, rock.texture);
  EXPECT_FALSE(FernhopPropArt::region(*canvas, "no-such-key").valid());

  auto other = make_canvas(64, 64);
  const AtlasRegion from_other = FernhopPropArt::region(*other, "rock");
  ASSERT_TRUE(from_other.valid());
  EXPECT_NE(from_other.texture, rock.texture) << "a region must belong to the canvas that draws it";
}

TEST(PropArtRegions, FrogIsTintedByVariantWithSpotsOnItsBack) {
  auto canvas = make_canvas(300, 220);
  ASSERT_NE(canvas, nullptr);
  // Rect at the frogs' reference size: factor 1, frame drawn 1:1.
  const Rect rect{0, 0, 285, 216};
  for (int variant : {0, 2, 5}) {
    canvas->begin_frame(Color::rgb(0, 0, 0));
    Dict item;
    item.set("variant_id", variant + 8);             // mod 8
    const std::int64_t tick = 13 * 4 - 9 * variant;  // frame 0 for this variant
    ASSERT_EQ(FernhopPropArt::frog_frame(variant, tick), 0);
    FernhopPropArt::draw_frog(*canvas, item, rect, tick);
    // Frame 0 is 241 x 208, centred and standing on the bottom edge.
    const float left = (285 - 241) / 2.0f, top = 216 - 208;
    const Rgba8 body = canvas->pixel(static_cast<int>(left + 110), static_cast<int>(top + 150));
    const Rgba8 body_tint = Rgba8::from(FernhopPropArt::FROG_BODY_TINTS[variant]);
    EXPECT_LE(body.distance(body_tint), 40) << "variant " << variant;
    const Vec2 spot = FernhopPropArt::FROG_SPOT_CENTRES[0][0];
    const Rgba8 at_spot =
        canvas->pixel(static_cast<int>(left + spot.x), static_cast<int>(top + spot.y));
    const Rgba8 spot_tint = Rgba8::from(FernhopPropArt::FROG_SPOT_TINTS[(3 * variant + 1) % 8]);
    EXPECT_LE(at_spot.distance(spot_tint), 40) << "variant " << variant;
    canvas->end_frame();
  }
}

TEST(PropArtRegions, AGreenFrogStandsClearOfTheGreenBushesBehindIt) {
  // At race size the green frog used to melt into the woodland's bushes:
  // most of its edge was green on green. Its heavier outline must give a
  // good share of its pixels a strong contrast with the bush colour.
  auto canvas = make_canvas(120, 80);
  ASSERT_NE(canvas, nullptr);
  const Rgba8 bush{0x7f, 0xb6, 0x7a, 255};
  for (std::int64_t tick : {0, 13, 26, 39}) {  // the four frames of variant 0
    SCOPED_TRACE(tick);
    canvas->begin_frame(Color::rgb(bush.r, bush.g, bush.b));
    Dict frog;
    frog.set("variant_id", 0);
    FernhopPropArt::draw_frog(*canvas, frog, Rect{10, 8, 100, 64}, tick);  // its race size
    const Image img = canvas->read_pixels();
    canvas->end_frame();
    long long drawn = 0, contrasting = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const int d = img.pixel(x, y).distance(bush);
        if (d <= 12) continue;
        ++drawn;
        if (d > 120) ++contrasting;
      }
    }
    ASSERT_GT(drawn, 1200);
    EXPECT_GT(static_cast<double>(contrasting), 0.3 * static_cast<double>(drawn))
        << contrasting << " of " << drawn;
  }
}

TEST(PropArtRegions, CropsMatchTheirGoldenPictures) {
  // One hazard, one pickup and the first frog frame as the canvas draws them.
  auto canvas = make_canvas(240, 80);
  ASSERT_NE(canvas, nullptr);
  canvas->begin_frame(Color::rgb(90, 110, 120));
  canvas->draw_region(FernhopPropArt::texture_for(*canvas, "rock"), Rect{4, 10, 80, 56});
  canvas->draw_region(FernhopPropArt::pickup_texture(*canvas, 2), Rect{96, 6, 50, 67});
  Dict frog;
  frog.set("variant_id", 1);
  FernhopPropArt::draw_frog(*canvas, frog, Rect{156, 10, 80, 61}, 0);
  test::expect_matches_golden(canvas->read_pixels(), "props_rock_golden_carrot_frog", 8, 40);
  canvas->end_frame();
}

}  // namespace
}  // namespace fernhop
