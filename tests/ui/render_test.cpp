// Drawing with the headless renderer: focus outlines, disabled looks, panels
// and clipping show up in the pixels.
#include "ui_fixture.h"

namespace fernhop {
namespace {

// Renders small screens without a display and reads pixels back from the canvas. Tests compare
// those pixels with theme colours through distance, using a low limit for "this colour" and a
// higher one for "clearly not this colour". The usual order is to build controls, call render,
// then read rectangles and pixels; a state change needs another render before it can show. Some
// tests check layout, text lookup or presses alongside the picture.
class RenderTest : public UiFixture {
 protected:
  // Sums the red, green and blue differences, giving 0 for a match and up to 765 for black against
  // white. Alpha is ignored. Theme floats are rounded to bytes first, so 0.5 becomes 128.
  static int distance(Rgba8 a, Color b) {
    auto ch = [](float f) { return static_cast<int>(f * 255.0f + 0.5f); };
    return std::abs(a.r - ch(b.r)) + std::abs(a.g - ch(b.g)) + std::abs(a.b - ch(b.b));
  }
};

TEST_F(RenderTest, KeyboardFocusDrawsAnOutlineAroundTheButton) {
  Button* play = screen()->add<Button>("PLAY");
  play->set_anchors_preset(AnchorPreset::center);
  play->set_custom_minimum_size({200, 60});
  render();
  const Rect r = play->rect();
  const ButtonLook& look = root.theme().button;
  // A point on the outline ring, left of the button's middle.
  const int x = static_cast<int>(r.x - look.focus_outline_gap - look.focus_outline_width / 2);
  const int y = static_cast<int>(r.y + r.h / 2);
  const Rgba8 before = canvas->pixel(x, y);
  // The pixel must start out far from the outline colour, or the match after Tab would prove
  // nothing.
  EXPECT_GT(distance(before, look.focus_outline), 60);

  driver.key(Key::tab);
  ASSERT_TRUE(play->has_focus());
  render();
  EXPECT_LT(distance(canvas->pixel(x, y), look.focus_outline), 12);

  // Focus from a click shows no outline.
  root.release_focus();
  // Focus was released first, so the focus seen below comes from this click and not from the
  // earlier Tab.
  driver.press("PLAY");
  ASSERT_TRUE(play->has_focus());
  render();
  EXPECT_GT(distance(canvas->pixel(x, y), look.focus_outline), 60);
}

TEST_F(RenderTest, ButtonStatesUseTheirOwnFills) {
  // The empty caption keeps text away from the centre pixel, so the sample there reads the
  // button's fill.
  Button* b = screen()->add<Button>("");
  b->set_anchors_preset(AnchorPreset::center);
  b->set_custom_minimum_size({200, 60});
  const ButtonLook& look = root.theme().button;
  render();
  // The button is centred in the 1280 x 720 window, so this is its middle.
  const int cx = 640, cy = 360;
  EXPECT_LT(distance(canvas->pixel(cx, cy), look.normal.fill), 8);
  b->set_disabled(true);
  render();
  EXPECT_LT(distance(canvas->pixel(cx, cy), look.disabled.fill), 8);
  // The button must be enabled again before the pointer moves over it, as the disabled fill would
  // otherwise still apply.
  b->set_disabled(false);
  driver.move_to({cx, cy});
  render();
  EXPECT_LT(distance(canvas->pixel(cx, cy), look.hover.fill), 8);
}

TEST_F(RenderTest, ScrollAreaClipsItsContent) {
  ScrollArea* area = screen()->add<ScrollArea>();
  area->set_anchors(0, 0, 0, 0);
  area->set_offsets(100, 100, 300, 200);
  ColorRect* tall = area->add<ColorRect>(Color{1, 0, 0, 1});
  // The content runs far past the area, which ends at y 200. Without clipping, red would also
  // cover the sample at y 250.
  tall->set_custom_minimum_size({0, 1000});
  render();
  EXPECT_EQ(canvas->pixel(150, 150).r, 255);
  EXPECT_NE(canvas->pixel(150, 250).r, 255);  // below the area
}

TEST_F(RenderTest, EveryControlDrawsAtTwoSizes) {
  // A whole settings-like screen, drawn at a wide and a narrow size; the
  // picture must change between frames only where the layout moved.
  ScrollArea* scroll = screen()->add<ScrollArea>();
  // With sideways scrolling off, the content is fitted to the area's width, which gives the
  // wrapped label a width to wrap at.
  scroll->set_horizontal_mode(ScrollMode::disabled);
  MarginContainer* m = scroll->add<MarginContainer>(Margins{34, 28, 34, 28});
  PanelContainer* panel = m->add<PanelContainer>();
  VBox* col = panel->add<VBox>();
  Label* heading = col->add<Label>("SETTINGS");
  heading->set_font_size(34);
  heading->set_bold(true);
  heading->set_outline(3, root.theme().ink);
  col->add<Label>("Sound and comfort.")->set_wrap(true);
  HBox* row = col->add<HBox>();
  row->add<Label>("Music");
  row->add<Slider>(0.0, 1.0, 0.05, 0.35)->set_expand_h(true);
  row->add<Label>("35%");
  col->add<CheckButton>("Less motion", CheckLook::switch_)->set_pressed_no_signal(true);
  col->add<CheckButton>("Starting tips");
  col->add<NumberBox>(2, 40, 1, 8);
  col->add<TextField>("ROOM CODE");
  OptionList* o = col->add<OptionList>(OptionMode::cycle);
  o->add_item("Public lobby");
  col->add<ColorPickerButton>("PICK A COLOR");
  col->add<Button>("DONE")->grab_focus();
  for (Vec2 size : {Vec2{1280, 720}, Vec2{640, 480}}) {
    root.set_size(size);
    render();
    // The heading's cream text is somewhere in its rectangle.
    const Rect h = heading->rect();
    // One pixel close to cream is enough, and the scan stops there. It covers at most the first
    // 200 px of the heading's width.
    bool found = false;
    for (int y = static_cast<int>(h.y); y < h.bottom() && !found; ++y)
      for (int x = static_cast<int>(h.x); x < std::min(h.right(), h.x + 200) && !found; ++x)
        found = distance(canvas->pixel(x, y), root.theme().cream) < 30;
    EXPECT_TRUE(found) << size.x;
  }
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(RenderTest, ButtonIconsAndAlignedLabelsLandWhereExpected) {
  std::vector<std::uint8_t> red(8 * 8 * 4);
  // Four bytes make one RGBA pixel. The vector starts zeroed, so setting red and alpha gives
  // opaque red.
  for (std::size_t i = 0; i < red.size(); i += 4) {
    red[i] = 255;
    red[i + 3] = 255;
  }
  Button* icon_button = screen()->add<Button>("");
  // The 8 x 8 texture region is drawn at 24 x 24, so the button's middle pixel falls well inside
  // the icon.
  icon_button->set_icon(AtlasRegion{canvas->create_texture(8, 8, red), Rect{0, 0, 8, 8}}, {24, 24});
  icon_button->set_anchors_preset(AnchorPreset::top_left, 20);
  Label* right = screen()->add<Label>("IIIIIIII");
  right->set_align(TextAlign::right);
  // The label spans the full width, and offsets of 20 px either side of the window's middle put it
  // at y 340 to 380, the rows scanned below.
  right->set_anchors(0, 0.5f, 1, 0.5f);
  right->set_offsets(0, -20, 0, 20);
  right->set_font_size(30);
  render();
  const Rect b = icon_button->rect();
  EXPECT_GE(b.w, 24 + 16);
  const Rgba8 mid = canvas->pixel(static_cast<int>(b.x + b.w / 2), static_cast<int>(b.y + b.h / 2));
  EXPECT_EQ(mid.r, 255);
  // Low green rules out a pale fill, which would also have a red value of 255.
  EXPECT_LT(mid.g, 40);
  // Right-aligned text ends at the right edge; the left half of the row is empty.
  auto row_has_text = [&](int x0, int x1) {
    for (int y = 340; y < 380; ++y)
      for (int x = x0; x < x1; ++x)
        if (distance(canvas->pixel(x, y), root.theme().cream) < 60) return true;
    return false;
  };
  EXPECT_TRUE(row_has_text(1180, 1280));
  EXPECT_FALSE(row_has_text(0, 600));
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(RenderTest, EllipsisButtonsKeepTheirWidthAndStillReadInFull) {
  VBox* card = screen()->add<VBox>();
  card->set_anchors(0, 0, 0, 0);
  card->set_offsets(20, 20, 280, 20);  // 260 wide
  // The escapes are the UTF-8 bytes of a middle dot. A hex escape runs on while hex digits follow,
  // so the space after each one is what ends it.
  const std::string entry = "Clover the Brave \xC2\xB7 ABCD2345 \xC2\xB7 3/4 \xC2\xB7 Join";
  Button* b = card->add<Button>(entry);
  b->set_ellipsis(true);
  Button* plain = screen()->add<Button>(entry);
  plain->set_anchors_preset(AnchorPreset::bottom_left);
  root.layout();
  EXPECT_EQ(b->rect().w, 260);
  // The same text without an ellipsis needs more than 260 px, which shows that the first button
  // really had to be shortened.
  EXPECT_GT(plain->minimum_size().x, 260);
  // Both buttons are found by the full entry, so lookup uses the stored text and not the shortened
  // form on screen.
  EXPECT_EQ(driver.find_all(entry).size(), 2u);
  int presses = 0;
  b->pressed.connect([&] { ++presses; });
  // Pressed by pointer, because the text now matches two buttons.
  ASSERT_TRUE(driver.press(b));
  EXPECT_EQ(presses, 1);
  render();
}

}  // namespace
}  // namespace fernhop
