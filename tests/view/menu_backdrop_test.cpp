/*
 * Runs the woodland backdrop in a small headless screen and checks its fill, its scrolling, its
 * still picture under reduced motion and its indifference to scene and pointer. Updates of the
 * root drive the backdrop's clock and distance. Each capture redraws the tree over magenta, so a
 * pixel that is still magenta counts as unpainted.
 */
#include "view/fernhop_menu_backdrop.h"

#include <gtest/gtest.h>

#include "ui/control.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

struct BackdropScreen {
  BackdropScreen() : root(Vec2{320, 180}) {
    canvas = test::make_canvas(320, 180);
    root.set_canvas(canvas.get());
    backdrop = root.content()->add<FernhopMenuBackdrop>();
  }
  Image frame() {
    canvas->begin_frame(Color::rgb(255, 0, 255));
    root.draw(*canvas);
    Image img = canvas->read_pixels();
    canvas->end_frame();
    return img;
  }
  // Declared before root because members are destroyed in reverse order: root is handed a raw
  // pointer to the canvas, which has to outlive it.
  std::unique_ptr<HeadlessCanvas> canvas;
  UiRoot root;
  FernhopMenuBackdrop* backdrop = nullptr;
};

TEST(MenuBackdrop, FillsItsControlAndScrollsAtFiftyTwoPixelsPerSecond) {
  BackdropScreen screen;
  ASSERT_NE(screen.canvas, nullptr);
  const Image first = screen.frame();
  EXPECT_EQ(screen.backdrop->rect(), (Rect{0, 0, 320, 180}));
  for (int x = 0; x < 320; x += 9) {
    ASSERT_NE(first.pixel(x, 2), (Rgba8{255, 0, 255, 255})) << "sky missing at " << x;
    ASSERT_NE(first.pixel(x, 175), (Rgba8{255, 0, 255, 255})) << "ground missing at " << x;
  }
  for (int i = 0; i < 30; ++i) screen.root.update(1.0 / 30.0);
  EXPECT_NEAR(screen.backdrop->clock(), 1.0, 1e-9);
  EXPECT_NEAR(screen.backdrop->distance(), 52.0, 1e-6);
  EXPECT_GT(compare_images(first, screen.frame(), 4).differing_pixels, 500) << "the woodland moved";
}

TEST(MenuBackdrop, ReducedMotionIsAStillPicture) {
  BackdropScreen screen;
  ASSERT_NE(screen.canvas, nullptr);
  for (int i = 0; i < 10; ++i) screen.root.update(0.1);
  ASSERT_GT(screen.backdrop->clock(), 0.0);
  screen.backdrop->set_preferences(true);
  EXPECT_EQ(screen.backdrop->clock(), 0.0) << "still means the opening picture";
  const Image a = screen.frame();
  for (int i = 0; i < 40; ++i) screen.root.update(0.1);
  EXPECT_EQ(screen.backdrop->clock(), 0.0);
  EXPECT_EQ(compare_images(a, screen.frame(), 0).differing_pixels, 0);
  // Neither the second run before reduced motion nor the four seconds during it come back, so the
  // clock reads 0.5 after the single update below.
  screen.backdrop->set_preferences(false);
  screen.root.update(0.5);
  EXPECT_NEAR(screen.backdrop->clock(), 0.5, 1e-9);
}

TEST(MenuBackdrop, AlwaysShowsTheMeadowAndIgnoresThePointer) {
  BackdropScreen screen;
  ASSERT_NE(screen.canvas, nullptr);
  const Image before = screen.frame();
  screen.backdrop->set_scene(Value("space"));
  screen.backdrop->set_scene(Value(42));
  EXPECT_STREQ(screen.backdrop->scene(), "meadow");
  EXPECT_EQ(compare_images(before, screen.frame(), 0).differing_pixels, 0);
  EXPECT_EQ(screen.backdrop->mouse_filter(), MouseFilter::ignore);
  // The point lies inside the backdrop, so null shows that hit testing passes through it.
  EXPECT_EQ(screen.root.control_at(Vec2{100, 100}), nullptr);
}

}  // namespace
}  // namespace fernhop
