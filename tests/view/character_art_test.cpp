// The character sheet's rules: which frame a runner's motion shows, where a
// crop stands in its cell, and where garments go.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_character_art.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;

// One row of the frame table. A negative vy means rising, and time is in seconds and drives the
// run and idle cycles.
struct FrameCase {
  const char* what;
  bool racing;
  bool grounded;
  double vy;
  double time;
  bool alive;
  int expected;
};

TEST(CharacterArtFrameChoice, FollowsTheMotionRulesAtTheirBoundaries) {
  // The rows follow the order of the decision: a dead runner first, then an airborne one by vy,
  // then a grounded one by racing and time. The run cycle shows 16 frames a second and wraps after
  // 8, so 0.49 s gives 7.84, frame 7, and 0.2 s gives 3.2, frame 3. A time of -0.0625 s is step
  // -1, which wraps to 7. For the blink, 6.7 s is 3.3 s into the second 3.4 s cycle, where the
  // eyes are closed.
  const FrameCase cases[] = {
      {"dead beats everything", true, false, -900.0, 0.0, false, Art::FRAME_HURT},
      {"dead while standing", false, true, 0.0, 3.3, false, Art::FRAME_HURT},
      {"rising fast", true, false, -250.01, 0.0, true, Art::FRAME_JUMP_LAUNCH},
      {"exactly -250 is the apex", true, false, -250.0, 0.0, true, Art::FRAME_JUMP_APEX},
      {"slow rise", true, false, -10.0, 0.0, true, Art::FRAME_JUMP_APEX},
      {"just under 120", true, false, 119.99, 0.0, true, Art::FRAME_JUMP_APEX},
      {"exactly 120 falls", true, false, 120.0, 0.0, true, Art::FRAME_FALL},
      {"airborne while not racing still jumps", false, false, 500.0, 0.0, true, Art::FRAME_FALL},
      {"standing at 3.2", false, true, 0.0, 3.2, true, Art::FRAME_IDLE_A},
      {"standing at 3.3 blinks", false, true, 0.0, 3.3, true, Art::FRAME_IDLE_B},
      {"blink edge 3.23 is still open", false, true, 0.0, 3.23, true, Art::FRAME_IDLE_A},
      {"blink repeats every 3.4 s", false, true, 0.0, 3.4 + 3.3, true, Art::FRAME_IDLE_B},
      {"after the blink", false, true, 0.0, 3.4 + 0.01, true, Art::FRAME_IDLE_A},
      {"vy does not matter on the ground", false, true, -900.0, 1.0, true, Art::FRAME_IDLE_A},
      {"run start", true, true, 0.0, 0.0, true, 0},
      {"run frame 1 at 1/16 s", true, true, 0.0, 0.0625, true, 1},
      {"just before frame 2", true, true, 0.0, 0.1249, true, 1},
      {"run frame 7", true, true, 0.0, 0.49, true, 7},
      {"a stride is 0.5 s", true, true, 0.0, 0.5, true, 0},
      {"long race wraps", true, true, 0.0, 100.0 + 3.0 / 16.0 + 0.001, true, 3},
      {"run ignores vy", true, true, 400.0, 0.2, true, 3},
      {"a negative clock stays in the cycle", true, true, 0.0, -0.0625, true, 7},
      {"a broken clock stays in the cycle", true, true, 0.0, std::nan(""), true, 0},
  };
  for (const FrameCase& c : cases) {
    EXPECT_EQ(Art::frame_for(c.racing, c.grounded, c.vy, c.time, c.alive), c.expected) << c.what;
  }
}

TEST(CharacterArtFrameChoice, RunCycleVisitsEveryRunFrameOncePerStride) {
  int seen[Art::FRAME_RUN_COUNT] = {};
  // Thirty ticks shared by 8 run frames is 3.75 ticks a frame, so each frame should be seen 3 or 4
  // times.
  for (int tick = 0; tick < 30; ++tick) {  // half a second at 60 ticks
    const int f = Art::frame_for(true, true, 0.0, (tick + 0.5) / 60.0, true);
    // These two checks stop the test before a frame outside the run cycle could index past the end
    // of seen.
    ASSERT_GE(f, Art::FRAME_RUN_START);
    ASSERT_LT(f, Art::FRAME_RUN_START + Art::FRAME_RUN_COUNT);
    ++seen[f - Art::FRAME_RUN_START];
  }
  for (int i = 0; i < Art::FRAME_RUN_COUNT; ++i) {
    EXPECT_GE(seen[i], 3) << "run frame " << i;
    EXPECT_LE(seen[i], 4) << "run frame " << i;
  }
}

TEST(CharacterArtSheet, CropsAreClampedAndStandOnTheFootLine) {
  // An index past either end takes the nearest frame, so 20 reads as 15 and -3 as 0.
  EXPECT_EQ(Art::region_for(20), Art::region_for(15));
  EXPECT_EQ(Art::region_for(-3), Art::region_for(0));
  EXPECT_EQ(Art::region_for(0), (Rect{17, 59, 290, 193}));
  EXPECT_EQ(Art::region_for(8), (Rect{46, 633, 253, 272}));
  for (int f = 0; f < Art::FRAME_COUNT; ++f) {
    const Rect crop = Art::region_for(f);
    const Vec2 at = Art::pose_position(f);
    // Only the run frames, 0 to 7, have a lift that raises them off the foot line; the other poses
    // stand right on it.
    const float lift = f < 8 ? Art::RUN_LIFT[f] : 0.0f;
    // Cells are 320 px wide, so a centred crop has its middle at 160 whatever its own width.
    EXPECT_FLOAT_EQ(at.x + crop.w / 2.0f, 160.0f) << "frame " << f << " is centred";
    EXPECT_FLOAT_EQ(at.y + crop.h, Art::FOOT_ANCHOR_Y - lift) << "frame " << f;
    EXPECT_GE(at.y, 0.0f) << "frame " << f << " fits in its cell";
  }
  // Frame 5 is 202 px tall and lifted by 15, which puts its top at 290 - 202 - 15 = 73.
  EXPECT_FLOAT_EQ(Art::pose_position(5).y, 290.0f - 202.0f - 15.0f);
  // The sheet has four cells to a row: frame 6 is column 2 of row 1, and frame 15 is column 3 of
  // row 3.
  EXPECT_EQ(Art::cell_for(6), (Rect{640, 320, 320, 320}));
  EXPECT_EQ(Art::cell_for(15), (Rect{960, 960, 320, 320}));
}

TEST(CharacterArtSheet, BreedsByIdWithCreamForAnythingElse) {
  EXPECT_EQ(Art::breed_index("cream"), 0);
  EXPECT_EQ(Art::breed_index("dutch"), 4);
  EXPECT_EQ(Art::breed_index("midnight"), 3);
  // Ids are matched by exact case, so "Dutch" falls back to index 0 like an unknown or empty id.
  EXPECT_EQ(Art::breed_index("Dutch"), 0);
  EXPECT_EQ(Art::breed_index("lop"), 0);
  EXPECT_EQ(Art::breed_index(""), 0);
}

// Where the neck point lands in the garment, in the garment's own fractions.
Vec2 anchor_in_garment(const std::string& outfit, int frame) {
  // This undoes the placement. The neck is in sheet pixels while the garment is placed relative to
  // the body crop, so the crop's corner comes off first, then the garment's; dividing by the drawn
  // size leaves a fraction to compare with the anchor table.
  const Rect place = Art::outfit_placement(outfit, frame);
  const Rect body = Art::region_for(frame);
  Vec2 neck = Art::neck_for(frame);
  if (outfit != "meadow_scarf") neck.y -= 10.0f;  // the collar sits 10 px up
  return Vec2{(neck.x - body.x - place.x) / place.w, (neck.y - body.y - place.y) / place.h};
}

TEST(CharacterArtGarments, AnchorPointSitsOnTheNeckInEveryFrame) {
  const struct {
    const char* outfit;
    const std::array<Vec2, 16>& anchors;
  } outfits[] = {{"explorer_vest", Art::VEST_NECKS},
                 {"meadow_scarf", Art::SCARF_NECKS},
                 {"yellow_raincoat", Art::COAT_NECKS}};
  for (const auto& o : outfits) {
    for (int f = 0; f < Art::FRAME_COUNT; ++f) {
      // Going back from the placed rectangle to the anchor catches an error in size or in
      // position, since either one moves the fraction.
      const Vec2 got = anchor_in_garment(o.outfit, f);
      EXPECT_NEAR(got.x, o.anchors[f].x, 1e-4) << o.outfit << " frame " << f;
      EXPECT_NEAR(got.y, o.anchors[f].y, 1e-4) << o.outfit << " frame " << f;
    }
  }
}

TEST(CharacterArtGarments, DrawnSizesFollowEachOutfitsRule) {
  // The vest is stretched in width and squeezed in height: its 142 x 74 crop is drawn at 173.24 x
  // 53.28.
  const Rect vest0 = Art::outfit_placement("explorer_vest", 0);
  EXPECT_NEAR(vest0.w, 142 * 1.22, 1e-3);
  EXPECT_NEAR(vest0.h, 74 * 0.72, 1e-3);
  // Frame 0 vest: neck (230, 184) raised 10, anchor (0.86, 0.28), body crop at (17, 59).
  EXPECT_NEAR(vest0.x, 230 - 142 * 1.22 * 0.86 - 17, 1e-3);
  // The neck's 184 raised by 10 is 174. Taking off 53.28 * 0.28 = 14.92 and the crop's top, 59,
  // leaves about 100.08.
  EXPECT_NEAR(vest0.y, 174 - 74 * 0.72 * 0.28 - 59, 1e-3);

  // The coat takes the vest's two factors and then grows by 1.05 and 1.08, so 108 x 132 becomes
  // about 138.35 x 102.64.
  const Rect coat10 = Art::outfit_placement("yellow_raincoat", 10);
  EXPECT_NEAR(coat10.w, 108 * 1.22 * 1.05, 1e-3);
  EXPECT_NEAR(coat10.h, 132 * 0.72 * 1.08, 1e-3);

  // The scarf keeps its proportions, with 0.4 on both sides: 200 x 212 becomes 80 x 84.8. Its left
  // edge is 858 - 62.4 - 697 = 98.6, and its neck point is not raised.
  const Rect scarf10 = Art::outfit_placement("meadow_scarf", 10);
  EXPECT_NEAR(scarf10.w, 200 * 0.4, 1e-3);
  EXPECT_NEAR(scarf10.h, 212 * 0.4, 1e-3);
  EXPECT_NEAR(scarf10.x, 858 - 80 * 0.78 - 697, 1e-3);

  // Frames outside the sheet are clamped like the body's.
  EXPECT_EQ(Art::outfit_placement("meadow_scarf", 99), Art::outfit_placement("meadow_scarf", 15));
  EXPECT_EQ(Art::outfit_region("meadow_scarf", -1), Art::SCARF_REGIONS[0]);
}

TEST(CharacterArtGarments, EveryCatalogOutfitHasRaceArt) {
  EXPECT_EQ(Art::outfit_texture("explorer_vest"), "assets/rabbit_customization/explorer_vest.png");
  EXPECT_EQ(Art::outfit_texture("meadow_scarf"), "assets/rabbit_customization/meadow_scarf.png");
  EXPECT_EQ(Art::outfit_texture("yellow_raincoat"),
            "assets/rabbit_customization/yellow_raincoat.png");
  EXPECT_EQ(Art::outfit_region("yellow_raincoat", 10), (Rect{715, 627, 220, 210}));
  // The suit is cut as the vest is: the vest's crops, size and anchors.
  EXPECT_EQ(Art::outfit_texture("sunday_suit"), "assets/rabbit_customization/sunday_suit.png");
  // The sample takes in both ends of the sheet, 0 and 15, and two poses from outside the run
  // cycle, 8 and 10.
  for (int frame : {0, 8, 10, 15}) {
    EXPECT_EQ(Art::outfit_region("sunday_suit", frame), Art::VEST_REGIONS[frame]);
    EXPECT_EQ(Art::outfit_placement("sunday_suit", frame),
              Art::outfit_placement("explorer_vest", frame));
  }
  // Every outfit the wardrobe sells is drawn in the race.
  for (const Value& row : FernhopCosmeticCatalog::entries_for("outfit")) {
    // The ids come from the catalog itself, so an outfit added there without a race texture fails
    // here. The "none" entry is skipped because it has nothing to draw.
    const std::string id = row.as_dict().get_string("id");
    if (id == "none") continue;
    EXPECT_NE(Art::outfit_texture(id), "") << id;
  }
  // Wrong case and an id that is no outfit count as unknown, the same as "none" and the empty id.
  // Since the placement still returns the vest's rectangle, a caller has to look at the texture or
  // the region to learn that there is nothing to draw.
  for (const char* none : {"none", "", "Explorer_Vest", "tailored_top_hat"}) {
    EXPECT_EQ(Art::outfit_texture(none), "") << none;
    EXPECT_EQ(Art::outfit_region(none, 3), Rect{}) << none;
    // Placed like the vest, so a caller that asks anyway gets a sane rectangle.
    EXPECT_EQ(Art::outfit_placement(none, 3), Art::outfit_placement("explorer_vest", 3)) << none;
  }
}

}  // namespace
}  // namespace fernhop
