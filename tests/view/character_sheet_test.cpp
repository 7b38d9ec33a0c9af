// The rasterised rabbit sheets against the tables that describe them: every
// crop lies inside its sheet and holds the drawing, the drawing stands on the
// crop's bottom edge and is not cut off by it, every anchor lies in its
// frame's cell, and garments land on the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view/fernhop_character_art.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;

constexpr int DRAWN_ALPHA = 40;

// Drawn pixels inside r (clipped to the image).
long long drawn_pixels(const Image& img, const Rect& r) {
  return test::drawn_pixels(img, r, DRAWN_ALPHA);
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

Rect grown(const Rect& r, float by) { return Rect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

struct Sheet {
  std::string name;
  std::string path;
  const std::array<Rect, 16>* crops;
  double min_fill;  // share of each crop the drawing covers at least
};

std::vector<Sheet> all_sheets() {
  // Garments are bands and ribbons: they cover less of their crops.
  return {{"body", std::string(Art::SHEET_PATH), &Art::REGIONS, 0.25},
          {"vest", Art::outfit_texture("explorer_vest"), &Art::VEST_REGIONS, 0.10},
          {"scarf", Art::outfit_texture("meadow_scarf"), &Art::SCARF_REGIONS, 0.10},
          {"coat", Art::outfit_texture("yellow_raincoat"), &Art::COAT_REGIONS, 0.10}};
}

TEST(CharacterSheetArt, EveryCropLiesInItsSheetAndHoldsTheDrawing) {
  for (const Sheet& sheet : all_sheets()) {
    const Image img = test::packaged_image(sheet.path);
    ASSERT_EQ(img.width, 1280) << sheet.path;
    ASSERT_EQ(img.height, 1280) << sheet.path;
    const Rect whole{0, 0, 1280, 1280};
    long long in_crops = 0;
    for (int f = 0; f < Art::FRAME_COUNT; ++f) {
      const Rect crop = (*sheet.crops)[f];
      EXPECT_TRUE(inside(crop, whole)) << sheet.name << " frame " << f;
      const long long drawn = drawn_pixels(img, crop);
      // A crop that misses its drawing fails.
      EXPECT_GT(drawn, static_cast<long long>(crop.w * crop.h * sheet.min_fill))
          << sheet.name << " frame " << f << " crop holds little of the drawing";
      in_crops += drawn;
      // Crops of different frames never overlap, so no frame shows a neighbour.
      for (int g = f + 1; g < Art::FRAME_COUNT; ++g) {
        EXPECT_FALSE(crop.intersects((*sheet.crops)[g]))
            << sheet.name << " frames " << f << "/" << g;
      }
    }
    // Nothing is drawn outside the crops (it would never be shown).
    EXPECT_EQ(drawn_pixels(img, whole), in_crops) << sheet.name;
  }
}

TEST(CharacterSheetArt, BodyStandsOnEachCropsBottomEdgeAndFillsItsSides) {
  const Image img = test::packaged_image(std::string(Art::SHEET_PATH));
  ASSERT_FALSE(img.empty());
  for (int f = 0; f < Art::FRAME_COUNT; ++f) {
    const Rect crop = Art::region_for(f);
    // Feet reach the bottom rows (the crop's bottom is the foot line).
    EXPECT_GT(drawn_pixels(img, Rect{crop.x, crop.bottom() - 4, crop.w, 4}), 8) << "frame " << f;
    // The drawing is not cut by the crop: a margin just outside stays empty.
    EXPECT_EQ(drawn_pixels(img, grown(crop, 3)), drawn_pixels(img, crop)) << "frame " << f;
    // It spans the crop: something in the outer tenth on the left and right.
    EXPECT_GT(drawn_pixels(img, Rect{crop.x, crop.y, crop.w / 10, crop.h}), 0) << "frame " << f;
    EXPECT_GT(drawn_pixels(img, Rect{crop.right() - crop.w / 10, crop.y, crop.w / 10, crop.h}), 0)
        << "frame " << f;
    EXPECT_GT(drawn_pixels(img, Rect{crop.x, crop.y, crop.w, crop.h / 10}), 0) << "frame " << f;
  }
}

TEST(CharacterSheetArt, AnchorsLieInTheirCellsOnTheDrawing) {
  const Image img = test::packaged_image(std::string(Art::SHEET_PATH));
  ASSERT_FALSE(img.empty());
  for (int f = 0; f < Art::FRAME_COUNT; ++f) {
    const Rect cell = Art::cell_for(f);
    for (const auto& [name, p] : {std::pair{"neck", Art::NECKS[f]}, std::pair{"hip", Art::HIPS[f]},
                                  std::pair{"eye", Art::EYES[f]}}) {
      EXPECT_TRUE(cell.contains(p)) << name << " of frame " << f;
      EXPECT_TRUE(Art::region_for(f).contains(p))
          << name << " of frame " << f << " outside the crop";
      // On the rabbit, not beside it.
      EXPECT_GT(drawn_pixels(img, Rect{p.x - 6, p.y - 6, 12, 12}), 0) << name << " of frame " << f;
    }
  }
}

TEST(CharacterSheetArt, GarmentsAreDrawnInsideTheCellAndOverTheBody) {
  const Image body = test::packaged_image(std::string(Art::SHEET_PATH));
  ASSERT_FALSE(body.empty());
  for (const char* outfit : {"explorer_vest", "meadow_scarf", "yellow_raincoat"}) {
    for (int f = 0; f < Art::FRAME_COUNT; ++f) {
      // Where the garment is drawn in the figure's cell: never cut by its edge.
      const Rect place = Art::outfit_placement(outfit, f);
      const Vec2 at = Art::pose_position(f);
      EXPECT_TRUE(
          inside(Rect{at.x + place.x, at.y + place.y, place.w, place.h}, Art::PREVIEW_BOUNDS))
          << outfit << " frame " << f;
      // The same rectangle on the body sheet lies mostly over the rabbit.
      const Rect crop_body = Art::region_for(f);
      const Rect on_sheet{crop_body.x + place.x, crop_body.y + place.y, place.w, place.h};
      EXPECT_GT(drawn_pixels(body, on_sheet), static_cast<long long>(place.w * place.h * 0.45))
          << outfit << " frame " << f << " hangs off the body";
    }
  }
}

}  // namespace
}  // namespace fernhop
