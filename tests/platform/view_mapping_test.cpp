// Where the design space lands on outputs of every shape, and the way back.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/view_mapping.h"

namespace fernhop {
namespace {

// Checks the arithmetic that places a design space on an output, and its inverse.
// ViewMapping::compute settles the logical size and the view rectangle from the scale mode, and
// to_output and to_logical carry points between the two spaces. The Transform helpers do the same
// job for an arbitrary target rectangle.
TEST(ViewMapping, FitCentresAndLetterboxes) {
  struct Case {
    float w, h;
    Rect view;
  } cases[] = {
      {1280, 720, {0, 0, 1280, 720}},       {1920, 1080, {0, 0, 1920, 1080}},
      {1000, 1000, {0, 218, 1000, 562.5f}}, {2560, 720, {640, 0, 1280, 720}},
      {640, 480, {0, 60, 640, 360}},        {399, 720, {0, 247, 399, 224.4375f}},
  };
  for (const Case& c : cases) {
    // Fit uses the smaller axis ratio and drops the fraction of the bar: 1000 x 1000 gives scale
    // 0.78125, height 562.5 and a bar of 218.75, placed at 218.
    ViewMapping m = ViewMapping::compute({1280, 720}, {c.w, c.h}, ScaleMode::fit);
    Rect v = m.view_rect();
    EXPECT_NEAR(v.x, c.view.x, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(v.y, c.view.y, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(v.w, c.view.w, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(v.h, c.view.h, 1e-3) << c.w << "x" << c.h;
    EXPECT_EQ(m.logical_size, (Vec2{1280, 720}));
    // Round trip of a few points.
    for (Vec2 p : {Vec2{0, 0}, Vec2{640, 360}, Vec2{1280, 720}, Vec2{-50, 800}}) {
      Vec2 back = m.to_logical(m.to_output(p));
      EXPECT_NEAR(back.x, p.x, 1e-2);
      EXPECT_NEAR(back.y, p.y, 1e-2);
    }
    // covers takes output coordinates, so this point lies on a bar or off the output.
    EXPECT_FALSE(m.covers({v.x - 1, v.y - 1}));
    EXPECT_TRUE(m.covers({v.x + 1, v.y + 1}));
  }
}

TEST(ViewMapping, StretchAndWindowModes) {
  ViewMapping s = ViewMapping::compute({1280, 720}, {640, 720}, ScaleMode::stretch);
  // The axes scale apart: x by 640 / 1280 = 0.5, so 320 maps back to 640, and y by 1.
  EXPECT_EQ(s.to_logical({320, 360}), (Vec2{640, 360}));
  EXPECT_EQ(s.view_rect(), (Rect{0, 0, 640, 720}));
  ViewMapping w = ViewMapping::compute({1280, 720}, {1099, 800}, ScaleMode::window);
  // Window mode ignores the design size and maps points one to one.
  EXPECT_EQ(w.logical_size, (Vec2{1099, 800}));
  EXPECT_EQ(w.to_logical({10, 20}), (Vec2{10, 20}));
  // Degenerate outputs (a minimised window) never divide by zero.
  ViewMapping z = ViewMapping::compute({1280, 720}, {0, 0}, ScaleMode::fit);
  Vec2 p = z.to_logical({0, 0});
  // Only finiteness is promised here, not a particular point.
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(ViewMapping, FitAndStretchTransformsForScreens) {
  // A 1280 x 720 title design inside a 400 x 600 area starting at (100, 50).
  Transform f = fit_transform({1280, 720}, {100, 50, 400, 600});
  // The scale is 400 / 1280 = 0.3125, so the design is 225 high and spans y from 237.5 to 462.5.
  Vec2 tl = f.apply({0, 0});
  Vec2 br = f.apply({1280, 720});
  EXPECT_NEAR(tl.x, 100, 1e-3);
  EXPECT_NEAR(br.x, 500, 1e-3);
  EXPECT_NEAR((tl.y + br.y) / 2, 350, 1e-3);  // centred vertically
  EXPECT_NEAR(br.y - tl.y, 225, 1e-3);
  Transform s = stretch_transform({1280, 720}, {0, 0, 640, 1440});
  EXPECT_EQ(s.apply({1280, 720}), (Vec2{640, 1440}));
  Transform inv = inverse(s);
  Vec2 back = inv.apply({320, 720});
  EXPECT_NEAR(back.x, 640, 1e-3);
  EXPECT_NEAR(back.y, 360, 1e-3);
  Transform rot = Transform::about_pivot({5, 7}, {1, 2}, 0.7f, {2, 3});
  Vec2 q = inverse(rot).apply(rot.apply({11, -4}));
  EXPECT_NEAR(q.x, 11, 1e-3);
  EXPECT_NEAR(q.y, -4, 1e-3);
}

}  // namespace
}  // namespace fernhop
