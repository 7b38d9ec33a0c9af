// Fur recolouring: breeds change fur, ears and eyes to their colours, the dye
// replaces only the fur, every breed's markings stay visible, and blended edge
// pixels keep their blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "view/fernhop_character_art.h"
#include "view/fernhop_fur_recolor.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;
using Recolor = FernhopFurRecolor;

Rgba8 opaque(Color c) { return Rgba8::from(c.with_alpha(1.0f)); }

// Sheet positions painted in exactly one key colour (fully opaque), a few per key.
std::map<FurKey, std::vector<int>> key_pixels(const Image& sheet) {
  std::map<FurKey, std::vector<int>> out;
  for (int k = 0; k < FUR_KEY_COUNT; ++k) {
    const Rgba8 want = opaque(Recolor::KEY_COLORS[k]);
    std::vector<int>& found = out[static_cast<FurKey>(k)];
    for (int i = 0; i < sheet.width * sheet.height && found.size() < 40; i += 7) {
      const Rgba8 p = sheet.pixel(i % sheet.width, i / sheet.width);
      if (p == want) found.push_back(i);
    }
  }
  return out;
}

class CharacterRecolorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sheet_ = new Image(test::packaged_image(std::string(Art::SHEET_PATH)));
    keys_ = new FurSheetKeys(Recolor::analyse(*sheet_));
    spots_ = new std::map<FurKey, std::vector<int>>(key_pixels(*sheet_));
  }
  static void TearDownTestSuite() {
    delete sheet_;
    delete keys_;
    delete spots_;
  }
  static Rgba8 at(const Image& img, int index) {
    return img.pixel(index % img.width, index / img.width);
  }

  // Every sampled pixel of `key` in `img` has colour `want` (within a level).
  static void expect_key_is(const Image& img, FurKey key, Color want, const char* what) {
    const auto& spots = spots_->at(key);
    ASSERT_FALSE(spots.empty()) << "the sheet has no pixels of key " << static_cast<int>(key);
    for (int i : spots) {
      EXPECT_LE(at(img, i).distance(opaque(want)), 1) << what << " at pixel " << i;
    }
  }

  static Image* sheet_;
  static FurSheetKeys* keys_;
  static std::map<FurKey, std::vector<int>>* spots_;
};

Image* CharacterRecolorTest::sheet_ = nullptr;
FurSheetKeys* CharacterRecolorTest::keys_ = nullptr;
std::map<FurKey, std::vector<int>>* CharacterRecolorTest::spots_ = nullptr;

TEST_F(CharacterRecolorTest, SheetIsPaintedInEveryKey) {
  ASSERT_FALSE(keys_->empty());
  for (int k = 0; k < FUR_KEY_COUNT; ++k) {
    EXPECT_FALSE(spots_->at(static_cast<FurKey>(k)).empty()) << "key " << k;
  }
}

TEST_F(CharacterRecolorTest, EachBreedPaintsFurEarsAndEyesInItsColours) {
  for (int breed = 0; breed < 5; ++breed) {
    const FurLook look = Recolor::look_for(breed, false, Color{});
    const Image img = Recolor::recolor(*keys_, Recolor::palette_for(look));
    ASSERT_EQ(img.width, sheet_->width);
    const char* id = Art::BREED_IDS[breed].data();
    expect_key_is(img, FurKey::fur, Art::FUR_COLORS[breed], id);
    expect_key_is(img, FurKey::ear, Art::EAR_COLORS[breed], id);
    expect_key_is(img, FurKey::eye, Art::EYE_COLORS[breed], id);
    // The outline and the eye highlights never change.
    expect_key_is(img, FurKey::outline, Recolor::KEY_COLORS[0], id);
    expect_key_is(img, FurKey::highlight, Recolor::KEY_COLORS[1], id);
    // Transparent stays transparent and alpha is kept everywhere.
    for (int i = 0; i < img.width * img.height; i += 997) {
      EXPECT_EQ(at(img, i).a, at(*sheet_, i).a) << id << " pixel " << i;
    }
  }
}

TEST_F(CharacterRecolorTest, DyeReplacesOnlyTheFur) {
  const Color dye = Color::from_hex("#3fa7d6");
  for (int breed = 0; breed < 5; ++breed) {
    const FurPalette plain = Recolor::palette_for(Recolor::look_for(breed, false, dye));
    const FurPalette dyed = Recolor::palette_for(Recolor::look_for(breed, true, dye));
    const Image a = Recolor::recolor(*keys_, plain);
    const Image b = Recolor::recolor(*keys_, dyed);
    const char* id = Art::BREED_IDS[breed].data();
    expect_key_is(b, FurKey::fur, dye, id);
    for (FurKey kept : {FurKey::ear, FurKey::eye, FurKey::blaze, FurKey::points, FurKey::outline}) {
      for (int i : spots_->at(kept)) {
        EXPECT_EQ(at(a, i), at(b, i))
            << id << " key " << static_cast<int>(kept) << " changed by the dye";
      }
    }
    // Fur shade and fur light follow the dye too.
    for (FurKey follows : {FurKey::fur_shade, FurKey::fur_light}) {
      const int i = spots_->at(follows).front();
      EXPECT_GT(at(a, i).distance(at(b, i)), 20) << id << " key " << static_cast<int>(follows);
    }
  }
}

TEST_F(CharacterRecolorTest, MarkingsOfEveryBreedStayVisible) {
  const Color dyes[] = {Color{}, Color::from_hex("#d099dd"), Color::from_hex("#202020")};
  for (int breed = 0; breed < 5; ++breed) {
    for (int d = 0; d < 3; ++d) {
      const FurLook look = Recolor::look_for(breed, d > 0, dyes[d]);
      const FurPalette p = Recolor::palette_for(look);
      const Rgba8 fur = opaque(p[static_cast<int>(FurKey::fur)]);
      const Rgba8 blaze = opaque(p[static_cast<int>(FurKey::blaze)]);
      const Rgba8 points = opaque(p[static_cast<int>(FurKey::points)]);
      // At least one marking stands well apart from the fur around it.
      EXPECT_GT(std::max(fur.distance(blaze), fur.distance(points)), 40)
          << Art::BREED_IDS[breed] << " look " << d;
    }
  }
  // The dutch breed's blaze is bright on its dark fur.
  const FurPalette dutch = Recolor::palette_for(Recolor::look_for(4, false, Color{}));
  EXPECT_GT(opaque(dutch[static_cast<int>(FurKey::blaze)]).distance(opaque(Art::FUR_COLORS[4])),
            120);
}

TEST(CharacterRecolorBlends, EdgePixelsKeepTheirMixOfTwoKeys) {
  // A tiny sheet: pure fur, pure outline, half fur half outline, a faint
  // fur pixel, and a transparent one.
  const Color fur = Recolor::KEY_COLORS[static_cast<int>(FurKey::fur)];
  const Color outline = Recolor::KEY_COLORS[static_cast<int>(FurKey::outline)];
  const Color half{(fur.r + outline.r) / 2, (fur.g + outline.g) / 2, (fur.b + outline.b) / 2, 1};
  Image tiny;
  tiny.width = 5;
  tiny.height = 1;
  tiny.rgba.assign(5 * 4, 0);
  tiny.set_pixel(0, 0, opaque(fur));
  tiny.set_pixel(1, 0, opaque(outline));
  tiny.set_pixel(2, 0, opaque(half));
  Rgba8 faint = opaque(fur);
  faint.a = 30;
  tiny.set_pixel(3, 0, faint);

  FurLook look = Recolor::look_for(3, true, Color::from_hex("#00ff00"));
  const Image out = Recolor::recolor(Recolor::analyse(tiny), Recolor::palette_for(look));
  EXPECT_EQ(out.pixel(0, 0), opaque(Color::from_hex("#00ff00")));
  EXPECT_EQ(out.pixel(1, 0), opaque(outline));
  const Rgba8 mid = out.pixel(2, 0);
  const Rgba8 want = opaque(Color{outline.r / 2, (1.0f + outline.g) / 2, outline.b / 2, 1});
  EXPECT_LE(mid.distance(want), 2) << int(mid.r) << "," << int(mid.g) << "," << int(mid.b);
  EXPECT_EQ(out.pixel(3, 0).a, 30);
  EXPECT_EQ(out.pixel(3, 0).g, 255);
  EXPECT_EQ(out.pixel(4, 0).a, 0);

  // An empty or short picture gives an empty result rather than a crash.
  Image broken;
  broken.width = 10;
  broken.height = 10;
  EXPECT_TRUE(Recolor::analyse(broken).empty());
  EXPECT_TRUE(Recolor::recolor(FurSheetKeys{}, Recolor::palette_for(look)).empty());
}

TEST(CharacterRecolorTextures, OneTexturePerLookAndCanvas) {
  FernhopFurTextures cache;
  auto canvas = test::make_canvas(64, 64);
  ASSERT_NE(canvas, nullptr);
  const FurLook cream = Recolor::look_for(0, false, Color{});
  const FurLook dutch = Recolor::look_for(4, false, Color{});
  const TextureRef a = cache.texture_for(*canvas, cream);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width(), 1280);
  EXPECT_EQ(cache.texture_for(*canvas, cream), a) << "made once, then reused";
  const TextureRef b = cache.texture_for(*canvas, dutch);
  EXPECT_NE(b, a);
  EXPECT_EQ(cache.cached_looks(), 2u);
  // Dyes are looks of their own; more looks than the cache holds drop the
  // one drawn longest ago.
  for (int i = 0; i < static_cast<int>(FernhopFurTextures::MAX_LOOKS); ++i) {
    cache.texture_for(*canvas, cream);  // keep cream fresh
    cache.texture_for(*canvas, Recolor::look_for(1, true, Color::rgb(10 * i, 80, 200)));
  }
  EXPECT_EQ(cache.cached_looks(), FernhopFurTextures::MAX_LOOKS);
  EXPECT_EQ(cache.texture_for(*canvas, cream), a) << "a look in use stays";
  EXPECT_NE(cache.texture_for(*canvas, dutch), b) << "the stale look was made again";

  // Another canvas cannot draw this canvas's textures: the cache starts over.
  auto other = test::make_canvas(64, 64);
  ASSERT_NE(other, nullptr);
  const TextureRef c = cache.texture_for(*other, cream);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(cache.cached_looks(), 1u);

  // A sheet that cannot be read gives no texture (and no crash).
  FernhopFurTextures missing("assets/endless_rebuild/no_such_sheet.png");
  EXPECT_EQ(missing.texture_for(*canvas, cream), nullptr);
  EXPECT_TRUE(missing.keys().empty());
}

TEST(CharacterRecolorLooks, UnknownBreedIndexesFallBackToCream) {
  for (int breed : {-1, 5, 99}) {
    const FurLook look = Recolor::look_for(breed, false, Color{});
    EXPECT_EQ(look.breed, 0);
    EXPECT_EQ(look.fur_color, Art::FUR_COLORS[0]);
    EXPECT_EQ(look.ear_color, Art::EAR_COLORS[0]);
  }
  const FurLook dyed = Recolor::look_for(2, true, Color::from_hex("#112233"));
  EXPECT_EQ(dyed.fur_color, Color::from_hex("#112233"));
  EXPECT_EQ(dyed.ear_color, Art::EAR_COLORS[2]);
  EXPECT_EQ(dyed.eye_color, Art::EYE_COLORS[2]);
}

}  // namespace
}  // namespace fernhop
