// Window shapes: the race picture keeps its proportions in any window (bars
// on the spare sides, drawn for real with the software renderer), and at the
// smallest window the game allows no panel of any screen is cut off.
#include <cmath>
#include <functional>

#include "shell/fernhop_client_app.h"
#include "shell_fixture.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

class WindowShapes : public ShellFixture {
 protected:
  // A fresh game in a window of this size, drawn into a canvas of that size.
  void open(Vec2 size) {
    start_in_window(size);
    window = Rect{0, 0, size.x, size.y};
  }
  static bool inside(const Rect& outer, const Rect& r) {
    const float slack = 0.5f;
    return r.x >= outer.x - slack && r.y >= outer.y - slack && r.right() <= outer.right() + slack &&
           r.bottom() <= outer.bottom() + slack;
  }
  static std::string describe(const Control* c) {
    const std::string text = c->shown_text();
    const std::string name = c->name().empty() ? "panel" : c->name();
    return name + (text.empty() ? "" : " \"" + text + "\"");
  }
  // Every visible control of the overlay's panel that is not wholly inside
  // the window, with nothing scrolled.
  std::vector<std::string> cut_parts_of(const std::string& overlay) {
    std::vector<std::string> cut;
    Control* layer = driver->find(overlay);
    EXPECT_NE(layer, nullptr) << overlay;
    if (!layer || !layer->is_visible_in_tree()) return {overlay + " not shown"};
    Control* column = driver->find(overlay + "Column");
    EXPECT_NE(column, nullptr);
    if (!column) return {overlay + " has no column"};
    Control* panel = column->parent();
    if (!inside(window, panel->canvas_rect())) cut.push_back(describe(panel));
    walk(column, [&](Control* c) {
      if (!inside(window, c->canvas_rect())) cut.push_back(describe(c));
    });
    return cut;
  }
  // Visits every visible descendant of `c`.
  static void walk(Control* c, const std::function<void(Control*)>& visit) {
    for (std::size_t i = 0; i < c->child_count(); ++i) {
      Control* child = c->child(i);
      if (!child->is_visible()) continue;
      visit(child);
      walk(child, visit);
    }
  }
  // Visible controls of a menu that stick out at the sides (menus scroll
  // up and down only, so a part beyond the window's width is lost).
  std::vector<std::string> cut_at_the_sides() {
    std::vector<std::string> cut;
    walk(shell->frame().body(), [&](Control* c) {
      const Rect r = c->canvas_rect();
      if (r.w <= 0.0f) return;
      if (r.x < window.x - 0.5f || r.right() > window.right() + 0.5f) cut.push_back(describe(c));
    });
    return cut;
  }
  // Presses a control after scrolling it into view, and checks that it was
  // then wholly inside the window.
  bool press_whole(std::string_view text) {
    Control* c = driver->find(text);
    EXPECT_NE(c, nullptr) << text;
    if (!c) return false;
    shell->ui().scroll_into_view(c);
    shell->ui().layout();
    EXPECT_TRUE(inside(window, c->canvas_rect()))
        << text << " at " << c->canvas_rect().y << " + " << c->canvas_rect().h;
    return press(text);
  }

  Rect window;
};

TEST_F(WindowShapes, TheRacePictureKeepsItsProportionsWithBarsOnTheSpareSides) {
  struct Case {
    Vec2 window;
    bool bars_above_and_below;
    bool bars_at_the_sides;
  } cases[] = {
      {{1280, 720}, false, false},
      {{1920, 1080}, false, false},
      {{600, 800}, true, false},
      {{1390, 480}, false, true},
      {ShellFrame::MINIMUM_WINDOW_SIZE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << " x " << c.window.y);
    open(c.window);
    ASSERT_TRUE(press("PLAY"));
    frames(30);
    FernhopArena* arena = shell->arena();
    ASSERT_NE(arena, nullptr);
    const Transform t = arena->design_transform();
    // One scale for both axes: the rabbit and the HUD text keep their shape.
    EXPECT_FLOAT_EQ(t.a, t.d);
    EXPECT_EQ(t.b, 0.0f);
    EXPECT_EQ(t.c, 0.0f);
    const Rect picture = arena->picture_rect();
    const Rect stage = arena->canvas_rect();
    EXPECT_NEAR(picture.w / picture.h, 1280.0f / 720.0f, 0.01f);
    EXPECT_TRUE(inside(stage, picture));
    // The picture fills the arena one way.
    EXPECT_TRUE(std::fabs(picture.w - stage.w) < 1.0f || std::fabs(picture.h - stage.h) < 1.0f);
    // The mapping takes the design's corners to the picture's.
    const Vec2 far = t.apply({1280.0f, 720.0f});
    EXPECT_NEAR(far.x, picture.right(), 0.5f);
    EXPECT_NEAR(far.y, picture.bottom(), 0.5f);

    draw_frame();
    const Rgba8 bar = Rgba8{0x10, 0x1c, 0x16, 255};
    auto is_bar = [&](float x, float y) {
      const Rgba8 p = canvas->pixel(static_cast<int>(x), static_cast<int>(y));
      return p.r == bar.r && p.g == bar.g && p.b == bar.b;
    };
    const float mid_x = picture.x + picture.w * 0.5f;
    const float mid_y = picture.y + picture.h * 0.45f;
    EXPECT_FALSE(is_bar(mid_x, mid_y)) << "the course is drawn inside the picture";
    if (c.bars_above_and_below) {
      ASSERT_GT(picture.y, 4.0f);
      EXPECT_TRUE(is_bar(mid_x, picture.y - 2.0f));
      EXPECT_TRUE(is_bar(mid_x, picture.bottom() + 2.0f));
    }
    if (c.bars_at_the_sides) {
      ASSERT_GT(picture.x, 4.0f);
      EXPECT_TRUE(is_bar(picture.x - 2.0f, stage.y + stage.h - 2.0f));
      EXPECT_TRUE(is_bar(picture.right() + 2.0f, stage.y + stage.h - 2.0f));
    }
    if (!c.bars_above_and_below && !c.bars_at_the_sides) {
      EXPECT_EQ(picture.x, stage.x);
      EXPECT_EQ(picture.y, stage.y);
    }
  }
}

TEST_F(WindowShapes, TheWindowCannotBeMadeSmallerThanTheLayoutsAllow) {
  const Vec2 least = ShellFrame::MINIMUM_WINDOW_SIZE;
  const std::string fits =
      std::to_string(static_cast<int>(least.x)) + "x" + std::to_string(static_cast<int>(least.y));
  const std::string narrower = std::to_string(static_cast<int>(least.x) - 1) + "x" +
                               std::to_string(static_cast<int>(least.y));
  const std::string shorter = std::to_string(static_cast<int>(least.x)) + "x" +
                              std::to_string(static_cast<int>(least.y) - 1);
  ClientAppOptions ok = parse_client_arguments({"--size", fits});
  EXPECT_TRUE(ok.error.empty()) << ok.error;
  EXPECT_EQ(ok.width, static_cast<int>(least.x));
  EXPECT_EQ(ok.height, static_cast<int>(least.y));
  for (const std::string& size : {narrower, shorter}) {
    ClientAppOptions refused = parse_client_arguments({"--size", size});
    EXPECT_NE(refused.error.find("at least " + fits), std::string::npos) << size;
  }
  // The two odd shapes players try still open as asked.
  for (const std::string& size : {std::string("600x800"), std::string("1390x480")})
    EXPECT_TRUE(parse_client_arguments({"--size", size}).error.empty()) << size;
}

TEST_F(WindowShapes, NoPanelIsCutOffAtTheSmallestWindow) {
  const Vec2 least = ShellFrame::MINIMUM_WINDOW_SIZE;
  // Each odd shape at the limit too: the least width with a tall window and
  // the least height with a wide one.
  const Vec2 sizes[] = {least, {least.x, 800.0f}, {1390.0f, least.y}};
  for (const Vec2 size : sizes) {
    SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
    open(size);
    // The title's buttons.
    for (const char* text : {"PLAY", "CHOOSE TRAIL", "SHOP", "CUSTOMIZE", "SETTINGS", "ONLINE",
                             "HOW TO PLAY", "JOURNAL", "QUIT", "VELTO ACCOUNT"}) {
      Control* b = driver->find(text);
      ASSERT_NE(b, nullptr) << text;
      EXPECT_TRUE(inside(window, b->canvas_rect())) << text;
    }
    // Menus: nothing lost at the sides, and the last button can be brought
    // wholly into view.
    const std::pair<const char*, const char*> menus[] = {
        {"SETTINGS", "DONE"},        {"VELTO ACCOUNT", "BACK"},
        {"ONLINE", "BACK TO MENU"},  {"HOW TO PLAY", "BACK TO MENU"},
        {"JOURNAL", "BACK TO MENU"}, {"CHOOSE TRAIL", "MAIN MENU"},
    };
    for (const auto& [opener, last] : menus) {
      SCOPED_TRACE(opener);
      ASSERT_TRUE(press(opener));
      frame();
      EXPECT_EQ(cut_at_the_sides(), std::vector<std::string>{});
      ASSERT_TRUE(press_whole(last));
      frame();
      EXPECT_EQ(shell->menu_screen(), "home");
    }
    // The wardrobe's two views draw a fixed design scaled to the window:
    // every button of it is on screen.
    for (const char* opener : {"SHOP", "CUSTOMIZE"}) {
      SCOPED_TRACE(opener);
      ASSERT_TRUE(press(opener));
      int buttons = 0;
      walk(shell->ui().content(), [&](Control* c) {
        if (!dynamic_cast<Button*>(c) || !c->is_visible_in_tree()) return;
        ++buttons;
        EXPECT_TRUE(inside(window, c->canvas_rect())) << describe(c);
      });
      EXPECT_GT(buttons, 3);
      ASSERT_TRUE(press("BACK"));
      frame();
      ASSERT_EQ(shell->menu_screen(), "home");
    }
    // The race's panels.
    ASSERT_TRUE(press("PLAY"));
    frames(60);
    ASSERT_TRUE(press("PAUSE"));
    EXPECT_EQ(cut_parts_of("PauseOverlay"), std::vector<std::string>{});
    ASSERT_TRUE(press("KEEP RUNNING"));
    for (int i = 0; i < 60 * 240 && !shell->solo_session()->finished(); ++i) frame();
    seconds(1.0);
    ASSERT_TRUE(shell->results_shown());
    EXPECT_EQ(cut_parts_of("ResultsOverlay"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fernhop
