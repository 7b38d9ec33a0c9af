// Scroll areas: following keyboard focus, the wheel, and presses on controls
// that start out of view.
#include "ui_fixture.h"

namespace fernhop {
namespace {

// Exercises scroll areas through focus moves, the wheel, bar drags and raw touch events. The first
// fixture holds a column of twenty buttons taller than its area; the later one starts empty, so
// its tests can build areas that overflow in either direction. Control rectangles already include
// the scroll offset, so they can be compared directly with the viewport and used as input
// positions. They are valid only after a layout, which is why setup ends with one and tests that
// change the tree call it again before reading them.
class ScrollTest : public UiFixture {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the lines below already use screen() and root.
    UiFixture::SetUp();
    area = screen()->add<ScrollArea>("Menu");
    area->set_anchors(0, 0, 0, 0);
    area->set_offsets(100, 100, 500, 400);  // 400 x 300
    area->set_horizontal_mode(ScrollMode::disabled);
    list = area->add<VBox>();
    list->set_separation(10);
    // Buttons are 50 px tall and 10 px apart, so item i starts at y 100 + 60 * i when unscrolled.
    // Item 19 ends 1190 px below the top of the content, against 300 px of view.
    for (int i = 0; i < 20; ++i) {
      Button* b = list->add<Button>("ITEM " + std::to_string(i));
      b->set_custom_minimum_size({0, 50});
      buttons.push_back(b);
    }
    root.layout();
  }
  // Checks the vertical axis only; a control that just touches an edge still counts as visible.
  bool fully_visible(Control* c) {
    const Rect v = area->viewport();
    const Rect r = c->rect();
    return r.y >= v.y && r.bottom() <= v.bottom();
  }
  ScrollArea* area = nullptr;
  VBox* list = nullptr;
  std::vector<Button*> buttons;
};

TEST_F(ScrollTest, ContentFitsTheWidthAndScrollsDown) {
  EXPECT_TRUE(area->vertical_bar_shown());
  // The bar takes its room from the content instead of covering it.
  EXPECT_EQ(list->rect().w, 400 - root.theme().scrollbar_width);
  // 1000 px of buttons plus 190 px of gaps, less the 300 px view, leaves 890.
  EXPECT_EQ(area->max_scroll().y, 20 * 50 + 19 * 10 - 300);
}

TEST_F(ScrollTest, FocusMovedByKeysIsScrolledIntoView) {
  buttons[0]->grab_focus();
  for (int i = 1; i < 20; ++i) {
    // Down and Tab alternate, odd items by Down and even ones by Tab, so both ways of moving focus
    // must scroll.
    driver.key(i % 2 ? Key::down : Key::tab);
    ASSERT_EQ(root.focus_owner(), buttons[i]);
    EXPECT_TRUE(fully_visible(buttons[i])) << i;
  }
  EXPECT_EQ(area->scroll().y, area->max_scroll().y);
  // Wrapping round with Tab goes back to the top.
  driver.key(Key::tab);
  EXPECT_EQ(root.focus_owner(), buttons[0]);
  EXPECT_EQ(area->scroll().y, 0);
  // Up from the middle keeps the focused control in view too.
  buttons[12]->grab_focus();
  for (int i = 11; i >= 5; --i) {
    driver.key(Key::up);
    EXPECT_TRUE(fully_visible(buttons[i])) << i;
  }
}

TEST_F(ScrollTest, FollowingCanBeTurnedOff) {
  area->set_follow_focus(false);
  // Item 15 lies 900 px down the content, so with following on, this would have to scroll.
  buttons[15]->grab_focus();
  EXPECT_EQ(area->scroll().y, 0);
}

TEST_F(ScrollTest, WheelScrollsUntilTheEndThenPassesOn) {
  const Vec2 inside{300, 250};
  EXPECT_TRUE(driver.wheel(inside, -1));
  // A wheel value of -1 scrolls down, and one notch is 60 px.
  EXPECT_EQ(area->scroll().y, 60);
  // 30 notches ask for 1800 px more, far past the limit of 890, so the offset must stop at the
  // end.
  for (int i = 0; i < 30; ++i) driver.wheel(inside, -1);
  EXPECT_EQ(area->scroll().y, area->max_scroll().y);
  // Rectangles move with the content, so hit tests stay true.
  const Rect last = buttons[19]->rect();
  EXPECT_EQ(last.bottom(), area->rect().bottom());
  EXPECT_EQ(root.control_at({last.x + 5, last.y + 5}), buttons[19]);
  EXPECT_EQ(root.control_at({300, 50}), nullptr);  // outside the area
  area->scroll_to_top();
  EXPECT_EQ(area->scroll().y, 0);
}

TEST_F(ScrollTest, PressingAControlOutOfViewScrollsToItFirst) {
  int pressed = 0;
  buttons[17]->pressed.connect([&] { ++pressed; });
  // Confirms that item 17 starts hidden, so the press has to scroll to reach it.
  EXPECT_FALSE(fully_visible(buttons[17]));
  ASSERT_TRUE(driver.press("ITEM 17")) << driver.last_error();
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(fully_visible(buttons[17]));
}

TEST_F(ScrollTest, ClippedPartsDoNotTakeClicks) {
  // Item 5 starts at y 100 + 5 * 60 = 400: just below the area's bottom.
  const Rect r = buttons[5]->rect();
  EXPECT_GE(r.y, area->rect().bottom());
  // The point is inside the button's own rectangle but outside the area, so hit testing must
  // respect the clip.
  EXPECT_EQ(root.control_at({r.x + 10, r.y + 10}), nullptr);
}

TEST_F(ScrollTest, DisabledVerticalScrollingFitsTheContentInstead) {
  area->set_vertical_mode(ScrollMode::disabled);
  root.layout();
  EXPECT_FALSE(area->vertical_bar_shown());
  EXPECT_EQ(area->max_scroll().y, 0);
  // Content that cannot scroll has to fit, so the area asks for the column's whole minimum height.
  EXPECT_EQ(area->minimum_size().y, list->minimum_size().y);
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(ScrollTest, AFingerDraggingAButtonScrollsInsteadOfPressingIt) {
  int pressed = 0;
  int released = 0;
  buttons[2]->pressed.connect([&] { ++pressed; });
  buttons[2]->button_up.connect([&] { ++released; });
  const Rect r = buttons[2]->rect();
  InputEvent e;
  e.type = InputEventType::touch_down;
  e.position = {r.x + 20, r.y + 20};
  root.handle_input(e);
  e.type = InputEventType::touch_motion;
  // The finger moves up from y 240 to 140 in steps of 10. The content must follow for the full 100
  // px, with nothing lost to the distance needed to recognise a drag.
  for (int dy = 10; dy <= 100; dy += 10) {
    e.position = {r.x + 20, r.y + 20 - static_cast<float>(dy)};
    root.handle_input(e);
  }
  // The event keeps its last position, so the finger lifts where the drag ended.
  e.type = InputEventType::touch_up;
  root.handle_input(e);
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(released, 1);  // the button heard its press end
  EXPECT_EQ(area->scroll().y, 100);
  // A short wobble is still a tap.
  ASSERT_TRUE(driver.tap("ITEM 3"));
  EXPECT_EQ(area->scroll().y, 100);
}

TEST_F(ScrollTest, SlidersInsideKeepTheirOwnDrags) {
  Slider* s = list->add<Slider>(0.0, 1.0, 0.0, 0.5, "Level");
  // Moving the slider to the top puts it in view. The layout after it is needed before its
  // rectangle can be used for touch positions.
  list->move_child(s, 0);
  root.layout();
  const Rect r = s->rect();
  InputEvent e;
  e.type = InputEventType::touch_down;
  e.position = {r.x + r.w / 2, r.y + r.h / 2};
  root.handle_input(e);
  e.type = InputEventType::touch_motion;
  // 12 px in is the left end of the track, so the value must reach 0. The finger also moves 40 px
  // down, and the slider must keep the drag regardless.
  e.position = {r.x + 12, r.y + r.h / 2 + 40};
  root.handle_input(e);
  e.type = InputEventType::touch_up;
  root.handle_input(e);
  EXPECT_EQ(area->scroll().y, 0);
  EXPECT_DOUBLE_EQ(s->value(), 0.0);
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

// Uses the plain fixture, since each test here builds its own area and content.
class WideScrollTest : public UiFixture {};

TEST_F(WideScrollTest, BarsAppearOnlyForTheAxesThatOverflowAndTakeRoomFromEachOther) {
  struct Case {
    Vec2 content;
    ScrollMode v_mode;
    bool v, h;
  };
  // A 400 x 300 area with a 10 px bar.
  const ScrollMode autom = ScrollMode::automatic;
  // In the last case the forced vertical bar leaves 390 px for content 395 wide, so a horizontal
  // bar appears, which in turn leaves 290 px for 295 of height.
  const Case cases[] = {
      {{300, 200}, autom, false, false},
      {{300, 600}, autom, true, false},
      {{700, 200}, autom, false, true},
      {{700, 600}, autom, true, true},
      {{395, 295}, autom, false, false},
      // Fits until the vertical bar takes 10 px: then both bars are needed.
      {{395, 295}, ScrollMode::always, true, true},
  };
  for (const Case& c : cases) {
    ScrollArea* area = screen()->add<ScrollArea>();
    area->set_anchors(0, 0, 0, 0);
    area->set_offsets(100, 100, 500, 400);
    area->set_vertical_mode(c.v_mode);
    ColorRect* content = area->add<ColorRect>(Color{1, 1, 1, 1});
    content->set_custom_minimum_size(c.content);
    root.layout();
    EXPECT_EQ(area->vertical_bar_shown(), c.v) << c.content.x << "x" << c.content.y;
    EXPECT_EQ(area->horizontal_bar_shown(), c.h) << c.content.x << "x" << c.content.y;
    const Rect v = area->viewport();
    EXPECT_EQ(v.w, 400 - (c.v ? 10 : 0));
    EXPECT_EQ(v.h, 300 - (c.h ? 10 : 0));
    // The range is measured against the reduced viewport: content 700 wide beside a vertical bar
    // gives 700 - 390 = 310, not 300.
    EXPECT_EQ(area->max_scroll().x, std::max(0.0f, c.content.x - v.w));
    area->queue_free();
    // No time passes here; the step follows the queued free so that the next case does not share
    // the screen with this area.
    driver.advance(0);
  }
}

TEST_F(WideScrollTest, DraggingTheBottomBarScrollsSideways) {
  ScrollArea* area = screen()->add<ScrollArea>();
  area->set_anchors(0, 0, 0, 0);
  area->set_offsets(100, 100, 500, 400);
  area->set_vertical_mode(ScrollMode::disabled);
  HBox* row = area->add<HBox>();
  for (int i = 0; i < 10; ++i)
    row->add<Button>("CARD " + std::to_string(i))->set_custom_minimum_size({150, 80});
  root.layout();
  ASSERT_TRUE(area->horizontal_bar_shown());
  // The area ends at y 400 and the bar is 10 px thick, so this is the bar's centre line.
  const float y = 400 - 5;
  driver.drag({110, y}, {490, y}, 8);
  EXPECT_EQ(area->scroll().x, area->max_scroll().x);
  // With nothing to scroll vertically, the wheel drives the horizontal offset. A value of 1 moves
  // back towards the start by one 60 px notch.
  driver.wheel({300, 200}, 1);  // the wheel scrolls sideways here
  EXPECT_EQ(area->scroll().x, area->max_scroll().x - 60);
  // Focus follows sideways too.
  driver.find("CARD 0")->grab_focus();
  EXPECT_EQ(area->scroll().x, 0);
}

}  // namespace
}  // namespace fernhop
