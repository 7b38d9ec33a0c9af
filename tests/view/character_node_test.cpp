// The rabbit figure: frames, skins, outfits, the crash tumble, reduced motion
// and what it actually draws on the headless canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "view/fernhop_character_art.h"
#include "view/fernhop_character_node.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;
using Node = FernhopCharacterNode;

// The race view's rectangle for a runner whose 48 x 44 body top-left is (x, y).
Rect runner_rect(float x, float y) {
  // The foot line sits 290/320 down the cell, so at size 164 it is 148.625 below the rectangle's
  // top. For y = 566 the feet are at 610 and the top is 610 - 148.625 = 461.375. The tests below
  // that expect 610 as the ground depend on this sum.
  return Rect{x - 38.0f, (y + 44.0f) - 164.0f * 290.0f / 320.0f, 164, 164};
}

Value skin(std::initializer_list<Dict::Entry> entries) { return Value(Dict(entries)); }

// No state is set here, so these checks pin what a newly built node holds before its first update.
TEST(CharacterNodeSkin, StartsAsTheDefaultRabbitStanding) {
  Node node;
  EXPECT_EQ(node.current_frame(), Art::FRAME_IDLE_A);
  EXPECT_EQ(node.outfit(), "none");
  EXPECT_FALSE(node.outfit_sprite().visible);
  EXPECT_EQ(node.fur_parameters().breed, 0);
  EXPECT_FALSE(node.fur_parameters().dyed);
  EXPECT_EQ(node.fur_parameters().fur_color, Art::FUR_COLORS[0]);
  EXPECT_EQ(node.body_sprite().region, Art::region_for(Art::FRAME_IDLE_A));
  EXPECT_EQ(node.fur_parameters().neck, Art::NECKS[Art::FRAME_IDLE_A]);
}

TEST(CharacterNodeSkin, LooksFollowBreedDyeAndOutfit) {
  const struct {
    const char* what;
    Value skin;
    // Index into the breed tables FUR_COLORS, EAR_COLORS and EYE_COLORS; anything the node does
    // not recognise must come out as 0.
    int breed;
    bool dyed;
    Color fur;
    bool outfit_shown;
  } cases[] = {
      {"midnight", skin({{"breed", "midnight"}}), 3, false, Art::FUR_COLORS[3], false},
      {"unknown breed is cream", skin({{"breed", "lionhead"}}), 0, false, Art::FUR_COLORS[0],
       false},
      {"breed is cleaned like the catalog does", skin({{"breed", "  Dutch "}}), 4, false,
       Art::FUR_COLORS[4], false},
      {"dyed silver", skin({{"breed", "silver"}, {"dye_enabled", true}, {"dye_color", "#3366cc"}}),
       2, true, Color::from_hex("#3366cc"), false},
      {"dye colour without dyeing", skin({{"breed", "silver"}, {"dye_color", "#3366cc"}}), 2, false,
       Art::FUR_COLORS[2], false},
      {"vest", skin({{"outfit", "explorer_vest"}}), 0, false, Art::FUR_COLORS[0], true},
      {"raincoat", skin({{"outfit", "yellow_raincoat"}}), 0, false, Art::FUR_COLORS[0], true},
      {"sunday suit", skin({{"outfit", "sunday_suit"}}), 0, false, Art::FUR_COLORS[0], true},
      {"not an outfit at all", skin({{"outfit", "cape"}}), 0, false, Art::FUR_COLORS[0], false},
      {"not a dictionary", Value("dutch"), 0, false, Art::FUR_COLORS[0], false},
  };
  for (const auto& c : cases) {
    // A new node per case, so a look that failed to apply cannot be hidden by the one before it.
    Node node;
    node.set_character_state(runner_rect(190, 566), c.skin, 3, 1.0, true);
    const FernhopFurParameters& fur = node.fur_parameters();
    EXPECT_EQ(fur.breed, c.breed) << c.what;
    EXPECT_EQ(fur.dyed, c.dyed) << c.what;
    // Compared as hex text, which also makes a failure message show readable colours.
    EXPECT_EQ(fur.fur_color.to_hex(), c.fur.to_hex()) << c.what;
    // Ears and eyes always follow the breed, dye or not.
    EXPECT_EQ(fur.ear_color, Art::EAR_COLORS[c.breed]) << c.what;
    EXPECT_EQ(fur.eye_color, Art::EYE_COLORS[c.breed]) << c.what;
    EXPECT_EQ(node.outfit_sprite().visible, c.outfit_shown) << c.what;
    // The fallback to cream or to no outfit must not be written back: "cape" and even the plain
    // string "dutch" are still returned unchanged.
    EXPECT_EQ(node.skin(), c.skin) << c.what << ": the record is kept as given";
  }
}

TEST(CharacterNodeSkin, AppliedOnlyWhenTheRecordChanges) {
  Node node;
  // The later counts are relative to this value, so the test does not depend on where the revision
  // starts.
  const int start = node.skin_revision();
  const Rect where = runner_rect(190, 566);
  node.set_character_state(where, Value(Dict{}), 0, 1.0, true);
  EXPECT_EQ(node.skin_revision(), start) << "the empty record is what the node started with";

  Value look = skin({{"breed", "cinnamon"}, {"outfit", "meadow_scarf"}});
  node.set_character_state(where, look, 0, 1.0, true);
  // Breed and outfit change together in one record, and that counts as one revision, not two.
  EXPECT_EQ(node.skin_revision(), start + 1);
  for (int frame = 0; frame < 16; ++frame) {
    // The copy is a different object with equal content, so the check has to be by value. The
    // frame moves on as well, which must not count as a change of skin.
    node.set_character_state(where, look.copy(), frame, 1.0, true);  // an equal copy each update
  }
  EXPECT_EQ(node.skin_revision(), start + 1);

  // The node keeps its own copy: changing the caller's record is a change.
  look["breed"] = "dutch";
  EXPECT_EQ(node.fur_parameters().breed, 1);
  // If the node shared the caller's dictionary, the edit above would also alter its stored record,
  // the comparison would find no difference, and the count would stay at start + 1.
  node.set_character_state(where, look, 0, 1.0, true);
  EXPECT_EQ(node.skin_revision(), start + 2);
  EXPECT_EQ(node.fur_parameters().breed, 4);

  // Two records that clean to the same skin still differ as given.
  node.set_character_state(where, skin({{"breed", "DUTCH"}, {"outfit", "meadow_scarf"}}), 0, 1.0,
                           true);
  // The comparison is on the raw record, before the breed name is cleaned: "DUTCH" gives the same
  // rabbit as "dutch" but still moves the revision.
  EXPECT_EQ(node.skin_revision(), start + 3);
}

TEST(CharacterNodeFrames, SetsCropAnchorsAndPoseForTheClampedFrame) {
  Node node;
  const Rect dest{100, 200, 164, 164};
  // Two requests lie outside the sheet's 16 frames: 20 must become 15, and -4 must become 0.
  for (int requested : {0, 5, 10, 14, 20, -4}) {
    node.set_character_state(dest, Value(Dict{}), requested, 0.64, true);
    const int f = std::clamp(requested, 0, 15);
    EXPECT_EQ(node.pose_frame(), f);
    EXPECT_EQ(node.current_frame(), f);
    EXPECT_EQ(node.body_sprite().region, Art::region_for(f));
    EXPECT_EQ(node.body_sprite().position, Art::pose_position(f));
    // The fur parameters carry the same crop and anchors as the frame being shown. If they lagged
    // behind the body sprite, they would describe another pose.
    EXPECT_EQ(node.fur_parameters().pose_region, Art::region_for(f));
    EXPECT_EQ(node.fur_parameters().neck, Art::NECKS[f]);
    EXPECT_EQ(node.fur_parameters().hip, Art::HIPS[f]);
    EXPECT_EQ(node.fur_parameters().eye, Art::EYES[f]);
    // While the runner lives, the node's origin is the rectangle's top-left corner. The tumble
    // tests further down expect the foot point instead.
    EXPECT_EQ(node.position(), (Vec2{100, 200}));
    // Sheet cells are 320 wide, so a rectangle of 164 gives a scale of 0.5125.
    EXPECT_FLOAT_EQ(node.scale().x, 164.0f / 320.0f);
    EXPECT_FLOAT_EQ(node.rotation(), 0.0f);
    EXPECT_FLOAT_EQ(node.body_sprite().opacity, 0.64f);
  }
  node.set_character_state(dest, Value(Dict{}), 2, 7.0, true);
  // Opacity is clamped to 0..1, so 7.0 draws as fully opaque and -1.0 as invisible.
  EXPECT_FLOAT_EQ(node.body_sprite().opacity, 1.0f);
  node.set_character_state(dest, Value(Dict{}), 2, -1.0, true);
  // Checked on the outfit sprite although no outfit is worn: the opacity reaches both layers,
  // hidden or not.
  EXPECT_FLOAT_EQ(node.outfit_sprite().opacity, 0.0f);
}

TEST(CharacterNodeFrames, FeetMeetTheRunnersFeetInEveryStandingFrame) {
  Node node;
  const Rect dest = runner_rect(190, 566);  // body bottom at the ground, 610
  for (int f : {Art::FRAME_IDLE_A, Art::FRAME_IDLE_B, Art::FRAME_LAND, Art::FRAME_HURT, 2}) {
    node.set_character_state(dest, Value(Dict{}), f, 1.0, true);
    const Rect r = node.body_sprite().region;
    // Takes the middle of the crop's bottom edge through the node's transform. It should land on
    // cell point (160, 290): x = 152 + 160 * 0.5125 = 234 and y = 461.375 + 290 * 0.5125 = 610.
    // Crops differ in size between frames, so a wrong pose position shows up here as a foot that
    // jumps.
    const Vec2 bottom = node.transform().apply(node.body_sprite().position + Vec2{r.w / 2, r.h});
    EXPECT_NEAR(bottom.y, 610.0f, 0.01f) << "frame " << f;
    EXPECT_NEAR(bottom.x, 190.0f - 38.0f + 82.0f, 0.01f) << "frame " << f;
  }
}

TEST(CharacterNodeOutfit, GarmentSitsOnTheNeckPointInEveryFrame) {
  for (const char* outfit : {"explorer_vest", "meadow_scarf", "yellow_raincoat"}) {
    Node node;
    const Rect dest{40, 60, 320, 320};  // one cell pixel per unit
    for (int f = 0; f < 16; ++f) {
      node.set_character_state(dest, skin({{"outfit", outfit}}), f, 1.0, true);
      const FernhopCharacterSprite& g = node.outfit_sprite();
      ASSERT_TRUE(g.visible);
      EXPECT_EQ(g.region, Art::outfit_region(outfit, f));
      const Rect place = Art::outfit_placement(outfit, f);
      // The sprite's scale has to bring the garment's own crop to the placement size, whatever
      // size it has on its sheet.
      EXPECT_NEAR(g.region.w * g.scale.x, place.w, 1e-3);
      EXPECT_NEAR(g.region.h * g.scale.y, place.h, 1e-3);
      // The anchor of the garment, in node space, is the neck point (plus the
      // collar) moved from the sheet into the drawn cell.
      const FernhopOutfitArt* art = Art::outfit_art(outfit);
      const Vec2 anchor = (*art->anchors)[f];
      // Anchors are fractions of the garment's rectangle, not pixels. An anchor of (0.5, 0.25) on
      // an 80 x 40 placement would lie 40 right and 10 down from its corner.
      const Vec2 garment_anchor = g.position + Vec2{place.w * anchor.x, place.h * anchor.y};
      const Rect crop = Art::region_for(f);
      // Neck points are stored in sheet coordinates. Subtracting the crop's corner makes them
      // relative to the crop, and adding the pose position puts them where that crop is drawn in
      // the cell.
      const Vec2 neck =
          Art::NECKS[f] + art->collar_offset - Vec2{crop.x, crop.y} + Art::pose_position(f);
      EXPECT_NEAR(garment_anchor.x, neck.x, 1e-3) << outfit << " frame " << f;
      EXPECT_NEAR(garment_anchor.y, neck.y, 1e-3) << outfit << " frame " << f;
    }
    // Taking the outfit off hides the layer.
    node.set_character_state(dest, skin({{"outfit", "none"}}), 4, 1.0, true);
    EXPECT_FALSE(node.outfit_sprite().visible);
  }
}

// ---- The crash tumble ---------------------------------------------------------

class CharacterNodeTumble : public ::testing::Test {
 protected:
  static constexpr float GROUND = 610.0f;
  // A rabbit that crashed in the air, 60 px above the ground.
  void crash(Node& node, bool reduced = false, float body_top = 506.0f) {
    // The fatal flag, surface height and motion setting go in first, because the dead state on the
    // next call is what starts the tumble with them. With the default body top of 506 the feet are
    // at 550, which is 60 above GROUND.
    node.set_impact_presentation(true, GROUND, reduced);
    node.set_character_state(runner_rect(190, body_top), Value(Dict{}), Art::FRAME_HURT, 1.0,
                             false);
  }
  // Maps the cell's foot point (160, 290) into r. For runner_rect(190, 506) that is x = 152 + 82 =
  // 234 and y = 401.375 + 148.625 = 550.
  static Vec2 foot_of(const Rect& r) { return Vec2{r.x + 160 * r.w / 320, r.y + 290 * r.h / 320}; }
};

TEST_F(CharacterNodeTumble, StartsAtTheFootPointAndLandsOnTheSurface) {
  Node node;
  crash(node);
  const Vec2 origin = foot_of(runner_rect(190, 506));
  ASSERT_TRUE(node.impact_active());
  EXPECT_EQ(node.impact_origin(), origin);
  // During the tumble the node's position is the foot point, not the rectangle's corner, and the
  // body sprite is offset to match.
  EXPECT_EQ(node.position(), origin);
  EXPECT_EQ(node.current_frame(), Art::FRAME_HURT);
  // The body hangs from the foot point, so tilt and squash pivot there.
  const Rect r = node.body_sprite().region;
  const Vec2 feet = node.transform().apply(node.body_sprite().position + Vec2{r.w / 2, r.h});
  EXPECT_NEAR(feet.x, origin.x, 0.01);
  EXPECT_NEAR(feet.y, origin.y, 0.01);

  // Hops up first, then drops onto the ground by 0.36 s, sliding back.
  float highest = origin.y, last_x = origin.x;
  bool tilted = false;
  for (int tick = 1; tick <= 21; ++tick) {  // 0.35 s
    node.advance_presentation(1.0 / 60.0);
    highest = std::min(highest, node.position().y);
    // Equal values are allowed: the body may pause, but it must not move back to the right.
    EXPECT_LE(node.position().x, last_x) << "tick " << tick;
    last_x = node.position().x;
    // The tilt comes and goes, so one tick that leans clearly is enough; the rotation is back at
    // zero by the end.
    tilted = tilted || node.rotation() < -0.05f;
    EXPECT_EQ(node.current_frame(), Art::FRAME_HURT) << "tick " << tick;
  }
  EXPECT_LT(highest, origin.y - 2.0f) << "a short hop before the drop";
  EXPECT_TRUE(tilted);
  // Takes the age from 0.35 to 0.37 s, just past the landing at 0.36 s, where the frame changes
  // from hurt to land.
  node.advance_presentation(0.02);  // 0.37 s
  EXPECT_EQ(node.current_frame(), Art::FRAME_LAND);
  EXPECT_NEAR(node.position().y, GROUND, 0.6f);
  // The whole slide is 22 to the left, from 234 to 212, and is complete on landing.
  EXPECT_NEAR(node.position().x, origin.x - 22.0f, 0.01f);

  // Squashes as it lands, then settles; the age stops at 0.58 s.
  node.advance_presentation(0.08);  // 0.45 s: middle of the squash
  const float base = 164.0f / 320.0f;
  // With a base scale of 0.5125 the body must be wider than about 0.543 and, on the next line,
  // lower than about 0.487.
  EXPECT_GT(node.scale().x, base * 1.06f);
  EXPECT_LT(node.scale().y, base * 0.95f);
  // One more second in small steps, far beyond the 0.13 s that remain, so the age has to stop at
  // its limit and not run on.
  for (int i = 0; i < 20; ++i) node.advance_presentation(0.05);
  EXPECT_DOUBLE_EQ(node.impact_age(), 0.58);
  EXPECT_NEAR(node.scale().x, base, 1e-4);
  EXPECT_NEAR(node.rotation(), 0.0f, 1e-6);
  EXPECT_EQ(node.current_frame(), Art::FRAME_LAND);
  EXPECT_NEAR(node.position().y, GROUND, 1e-3);

  // Further dead updates hold the landed pose; it does not start again.
  node.set_character_state(runner_rect(190, 506), Value(Dict{}), Art::FRAME_HURT, 1.0, false);
  EXPECT_DOUBLE_EQ(node.impact_age(), 0.58);
  EXPECT_EQ(node.current_frame(), Art::FRAME_LAND);
}

TEST_F(CharacterNodeTumble, OriginBelowTheSurfaceStartsOnIt) {
  Node node;
  // Feet at 700 + 44 = 744 lie below the surface at 610, so the origin is raised to 610; otherwise
  // the tumble would begin under the ground.
  crash(node, false, 700.0f);  // the runner fell into a gap
  EXPECT_FLOAT_EQ(node.impact_origin().y, GROUND);
  EXPECT_FLOAT_EQ(node.position().y, GROUND);
}

TEST_F(CharacterNodeTumble, ReducedMotionDropsStraightToTheSurface) {
  Node node;
  crash(node, true);
  EXPECT_TRUE(node.reduced_motion());
  // Already on the surface at age zero, before any advance: the fall from 550 to 610 is skipped,
  // not shortened.
  EXPECT_FLOAT_EQ(node.position().y, GROUND);
  const float x0 = node.position().x;
  // 34 ticks are about 0.567 s, nearly the full 0.58 s, so the times of the usual hop, slide and
  // squash are all covered.
  for (int tick = 1; tick <= 34; ++tick) {
    node.advance_presentation(1.0 / 60.0);
    EXPECT_FLOAT_EQ(node.position().y, GROUND);
    EXPECT_FLOAT_EQ(node.position().x, x0) << "no slide";
    EXPECT_FLOAT_EQ(node.rotation(), 0.0f) << "no tilt";
    EXPECT_FLOAT_EQ(node.scale().x, 164.0f / 320.0f) << "no squash";
    // The age is read from the node, not worked out from the tick, because tick 9 falls right on
    // 0.15 s and rounding could put it on either side. With reduced motion the landed frame comes
    // at 0.15 s instead of 0.36 s.
    EXPECT_EQ(node.current_frame(), node.impact_age() < 0.15 ? Art::FRAME_HURT : Art::FRAME_LAND)
        << "tick " << tick;
  }
}

TEST_F(CharacterNodeTumble, ComingBackToLifeOrAResetEndsIt) {
  Node node;
  crash(node);
  for (int i = 0; i < 10; ++i) node.advance_presentation(1.0 / 60.0);
  // Makes sure the body is tilted at this moment; otherwise the zero rotation expected below would
  // prove nothing.
  ASSERT_LT(node.rotation(), 0.0f);
  const Rect dest = runner_rect(190, 566);
  node.set_character_state(dest, Value(Dict{}), 2, 1.0, true);
  EXPECT_FALSE(node.impact_active());
  EXPECT_EQ(node.position(), (Vec2{dest.x, dest.y}));
  EXPECT_EQ(node.rotation(), 0.0f);
  EXPECT_EQ(node.current_frame(), 2);
  // Position and sprite offset have to switch back together. With only one restored, the living
  // rabbit would be drawn away from its rectangle.
  EXPECT_EQ(node.body_sprite().position, Art::pose_position(2));

  // A second death tumbles again from the new place.
  crash(node);
  EXPECT_TRUE(node.impact_active());
  EXPECT_DOUBLE_EQ(node.impact_age(), 0.0);
  node.advance_presentation(0.2);
  // The reset works while the runner is still dead, with no living update needed.
  node.reset_presentation();
  EXPECT_FALSE(node.impact_active());
  EXPECT_DOUBLE_EQ(node.impact_age(), 0.0);
  EXPECT_EQ(node.rotation(), 0.0f);
  node.advance_presentation(0.2);  // nothing runs
  EXPECT_DOUBLE_EQ(node.impact_age(), 0.0);
}

TEST_F(CharacterNodeTumble, NoTumbleWithoutAFatalCollision) {
  Node node;
  node.set_impact_presentation(false, GROUND, false);
  node.set_character_state(runner_rect(190, 566), Value(Dict{}), Art::FRAME_IDLE_A, 1.0, false);
  EXPECT_FALSE(node.impact_active());
  EXPECT_EQ(node.current_frame(), Art::FRAME_IDLE_A);
  // Turning the presentation off mid-tumble cancels it.
  crash(node);
  ASSERT_TRUE(node.impact_active());
  // Takes effect at once, without waiting for the next character state.
  node.set_impact_presentation(false, GROUND, false);
  EXPECT_FALSE(node.impact_active());
}

// ---- Drawing ---------------------------------------------------------------------

struct Coverage {
  long long pixels = 0;
  // Channel sums while the pixels are being counted, then their averages; they stay zero when
  // nothing was drawn.
  double r = 0, g = 0, b = 0;
};

// Counts the pixels in the area that differ from the background by more than 24 and averages their
// colour. The threshold leaves out faint edge pixels that are almost pure background.
Coverage coverage(HeadlessCanvas& canvas, const Rect& area, Rgba8 background) {
  Coverage c;
  const Image img = canvas.read_pixels();
  for (int y = static_cast<int>(area.y); y < static_cast<int>(area.bottom()); ++y) {
    for (int x = static_cast<int>(area.x); x < static_cast<int>(area.right()); ++x) {
      const Rgba8 p = img.pixel(x, y);
      if (p.distance(background) > 24) {
        ++c.pixels;
        c.r += p.r;
        c.g += p.g;
        c.b += p.b;
      }
    }
  }
  if (c.pixels > 0) {
    c.r /= c.pixels;
    c.g /= c.pixels;
    c.b /= c.pixels;
  }
  return c;
}

TEST(CharacterNodeDrawing, DrawsTheBodyInsideItsRectangleInTheBreedsColours) {
  auto canvas = test::make_canvas(400, 400);
  ASSERT_NE(canvas, nullptr);
  const Color sky = Color::rgb(90, 150, 220);
  const Rect dest{40, 40, 320, 320};
  auto draw = [&](const Value& look, int frame, double alpha) {
    Node node;
    node.set_character_state(dest, look, frame, alpha, true);
    canvas->begin_frame(sky);
    node.draw(*canvas);
    canvas->end_frame();
    return coverage(*canvas, Rect{0, 0, 400, 400}, Rgba8::from(sky));
  };
  const Coverage cream = draw(skin({{"breed", "cream"}}), Art::FRAME_IDLE_A, 1.0);
  const Coverage midnight = draw(skin({{"breed", "midnight"}}), Art::FRAME_IDLE_A, 1.0);
  // Guards the colour checks below, since averages over a few stray pixels would say little.
  ASSERT_GT(cream.pixels, 20000);
  // Everything drawn lies inside the destination's crop area.
  const Vec2 at = Art::pose_position(Art::FRAME_IDLE_A);
  const Rect crop = Art::region_for(Art::FRAME_IDLE_A);
  // At 320 the scale is 1, so crop sizes are canvas pixels. One pixel is added on each side for
  // smoothed edges.
  const Rect drawn_area{dest.x + at.x - 1, dest.y + at.y - 1, crop.w + 2, crop.h + 2};
  // The canvas still holds the midnight rabbit, the last one drawn, so this must run before the
  // next draw call. Equal counts for this area and the whole canvas mean nothing lies outside.
  EXPECT_EQ(coverage(*canvas, drawn_area, Rgba8::from(sky)).pixels, midnight.pixels);
  EXPECT_GT(cream.r + cream.g + cream.b, midnight.r + midnight.g + midnight.b + 150)
      << "midnight fur is much darker than cream";
  // Dyed green: the fur turns green.
  const Coverage green =
      draw(skin({{"breed", "cream"}, {"dye_enabled", true}, {"dye_color", "#20c040"}}),
           Art::FRAME_IDLE_A, 1.0);
  EXPECT_GT(green.g, green.r + 40);
  // A remote runner's opacity shows the sky through.
  const Coverage faded = draw(skin({{"breed", "midnight"}}), Art::FRAME_IDLE_A, 0.3);
  // At opacity 0.3 the sky adds about 0.7 * 220 = 154 of blue, far more than the dark fur has.
  EXPECT_GT(faded.b, midnight.b + 40);
}

TEST(CharacterNodeDrawing, OutfitIsDrawnOverTheNeckAndOnlyWithArt) {
  auto canvas = test::make_canvas(400, 400);
  ASSERT_NE(canvas, nullptr);
  const Color sky = Color::rgb(90, 150, 220);
  const Rect dest{40, 40, 320, 320};
  auto render = [&](const char* outfit) {
    Node node;
    node.set_character_state(dest, skin({{"breed", "silver"}, {"outfit", outfit}}), 0, 1.0, true);
    canvas->begin_frame(sky);
    node.draw(*canvas);
    canvas->end_frame();
    // The pair holds a copy of the sprite, which matters because the node is destroyed when the
    // lambda returns.
    return std::pair{canvas->read_pixels(), node.outfit_sprite()};
  };
  const auto [bare, bare_sprite] = render("none");
  const auto [cape, cape_sprite] = render("cape");
  EXPECT_EQ(compare_images(bare, cape, 0).differing_pixels, 0) << "no race art, no layer";
  // Each garment changes the picture only inside its own rectangle, and
  // there in its own colour: the raincoat's yellow, the Sunday suit's navy.
  const struct {
    const char* outfit;
    Rgba8 cloth;
  } garments[] = {
      {"yellow_raincoat", Rgba8{0xf0, 0xbe, 0x45, 255}},
      {"sunday_suit", Rgba8{0x34, 0x46, 0x6f, 255}},
  };
  for (const auto& garment : garments) {
    SCOPED_TRACE(garment.outfit);
    const auto [worn, sprite] = render(garment.outfit);
    ASSERT_TRUE(sprite.visible);
    // The placement in canvas pixels, again at scale 1, with two pixels of room on each side for
    // smoothed edges.
    const Rect g{dest.x + sprite.position.x - 2, dest.y + sprite.position.y - 2,
                 sprite.region.w * sprite.scale.x + 4, sprite.region.h * sprite.scale.y + 4};
    long long cloth = 0, changed_outside = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        const Rgba8 p = worn.pixel(x, y);
        // Only pixels that the garment changed are counted, so fur that happens to resemble the
        // cloth does not add to the total.
        if (p == bare.pixel(x, y)) continue;
        if (!g.contains(Vec2{float(x), float(y)})) {
          ++changed_outside;
        } else if (p.distance(garment.cloth) < 24) {
          ++cloth;
        }
      }
    }
    EXPECT_GT(cloth, 400);
    EXPECT_EQ(changed_outside, 0);
  }
}

TEST(CharacterNodeDrawing, TheTwoDarkBreedsAreToldApartAtRaceSize) {
  // Midnight and dutch have nearly the same dark fur; at race size they read
  // as one rabbit unless their markings differ. In every run frame and
  // standing, a good share of the figure must differ clearly between them.
  auto canvas = test::make_canvas(180, 180);
  ASSERT_NE(canvas, nullptr);
  const Color sky = Color::rgb(150, 200, 235);
  // A margin of 8 on each side fills the 180 pixel canvas exactly.
  const Rect dest{8, 8, 164, 164};  // the race view's figure size
  auto render = [&](const char* breed, int frame) {
    Node node;
    node.set_character_state(dest, skin({{"breed", breed}}), frame, 1.0, true);
    canvas->begin_frame(sky);
    node.draw(*canvas);
    Image out = canvas->read_pixels();
    canvas->end_frame();
    return out;
  };
  for (int frame : {0, 1, 2, 3, 4, 5, 6, 7, Art::FRAME_IDLE_A, Art::FRAME_JUMP_APEX}) {
    SCOPED_TRACE(frame);
    const Image midnight = render("midnight", frame);
    const Image dutch = render("dutch", frame);
    long long figure = 0, apart = 0;
    for (int y = 0; y < 180; ++y) {
      for (int x = 0; x < 180; ++x) {
        const Rgba8 m = midnight.pixel(x, y);
        // The midnight rabbit alone decides what belongs to the figure; dutch is then compared at
        // the same spots.
        if (m.distance(Rgba8::from(sky)) <= 24) continue;
        ++figure;
        if (m.distance(dutch.pixel(x, y)) > 60) ++apart;
      }
    }
    ASSERT_GT(figure, 1500);
    // More than a tenth of the figure has to differ by over 60. A figure of 4000 pixels, for
    // example, needs more than 400.
    EXPECT_GT(static_cast<double>(apart), 0.1 * static_cast<double>(figure));
  }
}

TEST(CharacterNodeDrawing, RaceSizeLineUpMatchesItsGoldenPicture) {
  // Three looks at the race view's figure size: recolouring, crops, garment
  // placement and the remote runner's opacity in one small picture.
  auto canvas = test::make_canvas(420, 180);
  ASSERT_NE(canvas, nullptr);
  // One frame holds all three figures; beginning a new one per figure would clear those already
  // drawn.
  canvas->begin_frame(Color::rgb(0x9c, 0xd3, 0xf0));
  canvas->fill_rect(Rect{0, 160, 420, 20}, Color::rgb(0x6f, 0xb0, 0x4e));
  const struct {
    Value look;
    int frame;
    double alpha;
  } figures[] = {
      {skin({{"breed", "cream"}, {"outfit", "meadow_scarf"}}), 0, 1.0},
      {skin({{"breed", "dutch"}, {"outfit", "explorer_vest"}}), Art::FRAME_IDLE_A, 1.0},
      {skin({{"breed", "midnight"},
             {"dye_enabled", true},
             {"dye_color", "#e0a040"},
             {"outfit", "yellow_raincoat"}}),
       Art::FRAME_JUMP_LAUNCH, 0.64},
  };
  float left = 10.0f;
  for (const auto& f : figures) {
    Node node;
    // The top is 160 - 148.625 = 11.375, which puts the foot line on the upper edge of the green
    // strip.
    node.set_character_state(Rect{left, 160.0f - 164.0f * 290.0f / 320.0f, 164, 164}, f.look,
                             f.frame, f.alpha, true);
    node.draw(*canvas);
    // The rectangles start at 10, 140 and 270 but are 164 wide, so neighbours overlap and the
    // drawing order is part of the picture.
    left += 130.0f;
  }
  canvas->end_frame();
  // The whole canvas is compared, so a change to the looks, frames, spacing or backdrop above also
  // changes what the golden picture must show.
  test::expect_matches_golden(canvas->read_pixels(), "character_lineup", 8, 60);
}

}  // namespace
}  // namespace fernhop
