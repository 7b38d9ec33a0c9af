/*
 * Checks the rabbit mascot at three levels: the pose and clock it holds, the static rules that
 * turn pose, time and size into a frame and a layout, and the pixels that reach a canvas. The
 * clock links them: _process advances it, choosing a pose or turning on reduced motion sets it
 * back to zero, and both the frame and the bob follow from it. The rules take the time as an
 * argument, so their cases need no mascot.
 */
#include "view/fernhop_mascot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ui/control.h"
#include "view/fernhop_character_art.h"
#include "view/fernhop_character_node.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using Art = FernhopCharacterArt;

TEST(MascotPose, PreviewPoseIsClampedAndRestartsTheClock) {
  FernhopMascot mascot;
  // The 64-bit extremes prove that clamping to 0..2 comes before any narrowing: cut to 32 bits
  // first, INT64_MAX would become -1 and end up as pose 0.
  struct Case {
    std::int64_t requested;
    int pose;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-3, 0}, {INT64_MAX, 2}, {INT64_MIN, 0}};
  for (const Case& c : cases) {
    // Runs the clock up before each case, since a clock already at zero would hide a missing
    // restart.
    mascot._process(0.8);
    ASSERT_GT(mascot.clock(), 0.0);
    mascot.set_preview_pose(c.requested);
    EXPECT_EQ(mascot.preview_pose(), c.pose) << c.requested;
    EXPECT_EQ(mascot.clock(), 0.0);
  }
  mascot.set_preview_pose(7);
  EXPECT_EQ(mascot.current_frame(), Art::FRAME_JUMP_LAUNCH) << "7 shows the hop";
}

// Unreduced, pose 0 shows floor(16 t) mod 8: 0.45 s gives 7.2 and so frame 7, while 0.5 s gives 8
// and wraps to 0. The hop goes by its share of 1.5 s: 0.47 s is 0.313 and still launches, 0.49 s
// is 0.327 and has reached the apex. Reduced motion gives the apex at 1.0 s, where the moving hop
// already falls.
TEST(MascotPose, FramesForEachPoseOverTime) {
  struct Case {
    int pose;
    double clock;
    bool reduced;
    int frame;
  } cases[] = {
      {0, 0.0, false, 0},
      {0, 0.07, false, 1},  // 16 frames per second
      {0, 0.5, false, 0},   // one stride per half second
      {0, 0.45, false, 7},
      {0, 0.3, true, Art::FRAME_IDLE_A},
      {1, 0.0, false, Art::FRAME_IDLE_A},
      {1, 3.3, false, Art::FRAME_IDLE_B},  // the blink
      {1, 3.2, false, Art::FRAME_IDLE_A},
      {2, 0.0, false, Art::FRAME_JUMP_LAUNCH},
      {2, 0.47, false, Art::FRAME_JUMP_LAUNCH},  // 31 % of 1.5 s
      {2, 0.49, false, Art::FRAME_JUMP_APEX},
      {2, 0.98, false, Art::FRAME_JUMP_APEX},
      {2, 1.0, false, Art::FRAME_FALL},
      {2, 1.49, false, Art::FRAME_FALL},
      {2, 1.5, false, Art::FRAME_JUMP_LAUNCH},  // the loop starts again
      {2, 1.0, true, Art::FRAME_JUMP_APEX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FernhopMascot::frame_for_pose(c.pose, c.clock, c.reduced), c.frame)
        << "pose " << c.pose << " at " << c.clock << (c.reduced ? " reduced" : "");
  }
}

TEST(MascotPose, ReducedMotionStopsTheClock) {
  FernhopMascot mascot;
  mascot._process(1.0);
  mascot.set_preferences(true);
  EXPECT_EQ(mascot.clock(), 0.0);
  mascot._process(1.0);
  EXPECT_EQ(mascot.clock(), 0.0);
  // Time passed under reduced motion is not made up: the clock resumes from 0, so it reads 0.25
  // below and not 1.25.
  mascot.set_preferences(false);
  mascot._process(0.25);
  EXPECT_DOUBLE_EQ(mascot.clock(), 0.25);
}

TEST(MascotLayout, FitsTheCellOnItsFootLineBesideOrWithoutTheLure) {
  const float lure_aspect = 420.0f / 580.0f;
  // The scale is the smallest of three widths, divided by 320: a share of the control's width
  // (0.69 beside the lure, 0.94 alone), 0.9 of its height, and 430. At 300 x 700 without the lure
  // that is min(282, 630, 430) = 282.
  struct Case {
    Vec2 size;
    bool lure;
    float scale;
  } cases[] = {
      {{600, 400}, true, std::min(414.0f, 360.0f) / 320.0f},   // 0.69 x 600 = 414 vs 0.9 x 400
      {{600, 400}, false, std::min(430.0f, 360.0f) / 320.0f},  // 0.94 x 600 capped at 430
      {{300, 700}, false, 282.0f / 320.0f},
      {{1200, 900}, true, 430.0f / 320.0f},
  };
  for (const Case& c : cases) {
    const MascotLayout l = FernhopMascot::layout_for(c.size, c.lure, lure_aspect, 0.0, false);
    SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y << (c.lure ? " lure" : ""));
    EXPECT_FLOAT_EQ(l.scale, c.scale);
    EXPECT_FLOAT_EQ(l.cell.w, 320 * c.scale);
    // At 600 x 400 the scale is 1.125, so the cell's top is 396 - 290 x 1.125 = 69.75.
    EXPECT_NEAR(l.cell.y + 290 * c.scale, c.size.y - 4, 1e-3) << "foot line 4 px above the bottom";
    if (c.lure) {
      EXPECT_FLOAT_EQ(l.cell.x, 4);
      ASSERT_TRUE(l.lure);
      EXPECT_FLOAT_EQ(l.lure_rect.x, 0.66f * c.size.x);
      EXPECT_FLOAT_EQ(l.lure_rect.h, 0.75f * c.size.y);
      EXPECT_NEAR(l.lure_rect.w, 0.75f * c.size.y * lure_aspect, 1e-3);
      EXPECT_NEAR(l.lure_rect.bottom(), c.size.y - 4, 1e-3);
    } else {
      EXPECT_NEAR(l.cell.x + l.cell.w / 2, c.size.x / 2, 1e-3);
      EXPECT_FALSE(l.lure);
    }
  }
  // The bob: 5 sin(2.6 t), none under reduced motion.
  const float t = 0.6f;
  const MascotLayout still = FernhopMascot::layout_for({600, 400}, false, 0, 0.0, false);
  const MascotLayout bobbing = FernhopMascot::layout_for({600, 400}, false, 0, t, false);
  EXPECT_NEAR(bobbing.cell.y - still.cell.y, 5 * std::sin(2.6f * t), 1e-4);
  EXPECT_FLOAT_EQ(FernhopMascot::layout_for({600, 400}, false, 0, t, true).cell.y, still.cell.y);
  EXPECT_EQ(FernhopMascot::layout_for({0, 400}, true, lure_aspect, 0, false).scale, 0.0f);
}

TEST(MascotDrawing, DrawsTheFigureAndTheLureOnlyWhenAsked) {
  auto canvas = test::make_canvas(400, 240);
  ASSERT_NE(canvas, nullptr);
  UiRoot root(Vec2{400, 240});
  root.set_canvas(canvas.get());
  auto* mascot = root.content()->add<FernhopMascot>();
  mascot->set_anchors_preset(AnchorPreset::full_rect);
  mascot->set_preferences(true);
  auto frame = [&] {
    canvas->begin_frame(Color::rgb(255, 0, 255));
    root.draw(*canvas);
    Image img = canvas->read_pixels();
    canvas->end_frame();
    return img;
  };
  auto painted_in = [](const Image& img, Rect r) {
    long long n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x)
        n += img.pixel(x, y) == Rgba8{255, 0, 255, 255} ? 0 : 1;
    return n;
  };
  const Image plain = frame();
  // The lure's rectangle starts at (264, 56); the zone is inset from it by 10 and 20 px.
  const Rect lure_zone{0.66f * 400 + 10, 240 - 4 - 0.75f * 240 + 20, 100, 120};
  EXPECT_GT(painted_in(plain, Rect{100, 60, 200, 170}), 2000) << "the rabbit";
  EXPECT_EQ(painted_in(plain, Rect{330, 40, 70, 60}), 0);
  mascot->set_show_lure(true);
  const Image with_lure = frame();
  EXPECT_GT(painted_in(with_lure, lure_zone), 3000) << "the lure";
  // The height limits the rabbit to 216 px with or without the lure, so its cell keeps its size
  // and slides from x = 92 to x = 4.
  EXPECT_GT(painted_in(with_lure, Rect{4, 60, 150, 170}), 2000) << "the rabbit moved left";
  EXPECT_EQ(mascot->mouse_filter(), MouseFilter::ignore);

  // The figure wears the mascot's skin and shows the pose's frame.
  EXPECT_EQ(mascot->figure().fur_parameters().breed, 0) << "the default skin at start";
  Dict skin;
  skin.set("breed", "midnight");
  mascot->set_skin(Value(skin));
  mascot->set_preview_pose(2);
  const Image midnight = frame();
  EXPECT_EQ(mascot->figure().fur_parameters().breed, 3);
  EXPECT_EQ(mascot->figure().pose_frame(), Art::FRAME_JUMP_APEX)
      << "reduced motion hops at the apex";
  EXPECT_GT(compare_images(with_lure, midnight, 8).differing_pixels, 1000);
}

}  // namespace
}  // namespace fernhop
