// Layout of nested containers: minimum sizes, expand and stretch, alignment,
// separation, margins, anchors and wrapped text, recomputed on resize.
#include <cmath>

#include "ui_fixture.h"

namespace fernhop {
namespace {

class LayoutTest : public UiFixture {
 protected:
  ColorRect* block(Control* parent, float w, float h, const char* name) {
    ColorRect* c = parent->add<ColorRect>(Color{1, 1, 1, 1}, name);
    c->set_custom_minimum_size({w, h});
    return c;
  }
};

TEST_F(LayoutTest, NestedContainersFollowTheWindowAtTwoSizes) {
  // margin(34 / 28) > vbox(sep 16) > [header 40 tall, hbox(sep 10) > [side 200 fixed, main
  // expanding x2, extra expanding x1], footer centred 100 wide]
  MarginContainer* frame = screen()->add<MarginContainer>(Margins{34, 28, 34, 28});
  VBox* body = frame->add<VBox>();
  body->set_separation(16);
  ColorRect* header = block(body, 0, 40, "header");
  HBox* row = body->add<HBox>();
  row->set_separation(10);
  row->set_expand_v(true);
  ColorRect* side = block(row, 200, 50, "side");
  ColorRect* main = block(row, 0, 50, "main");
  main->set_expand_h(true);
  main->set_stretch_ratio(2);
  ColorRect* extra = block(row, 0, 50, "extra");
  extra->set_expand_h(true);
  ColorRect* footer = block(body, 100, 30, "footer");
  footer->set_h_align(SizeAlign::center);

  for (Vec2 size : {Vec2{1280, 720}, Vec2{800, 600}}) {
    root.set_size(size);
    root.layout();
    const float inner_w = size.x - 68, inner_h = size.y - 56;
    EXPECT_EQ(header->rect(), (Rect{34, 28, inner_w, 40}));
    // The row takes everything the header, footer and separations leave.
    const float row_h = inner_h - 40 - 30 - 2 * 16;
    EXPECT_EQ(row->rect(), (Rect{34, 28 + 40 + 16, inner_w, row_h}));
    const float share = inner_w - 200 - 2 * 10;
    EXPECT_EQ(side->rect().w, 200);
    EXPECT_NEAR(main->rect().w, share * 2 / 3, 1.0f);
    EXPECT_NEAR(extra->rect().w, share / 3, 1.0f);
    EXPECT_NEAR(extra->rect().right(), size.x - 34, 1.0f);
    EXPECT_EQ(main->rect().h, row_h);
    EXPECT_EQ(footer->rect(),
              (Rect{std::round(34 + (inner_w - 100) / 2), size.y - 28 - 30, 100, 30}));
  }
}

TEST_F(LayoutTest, MinimumSizesAddUpThroughNesting) {
  PanelContainer* panel = screen()->add<PanelContainer>();
  panel->set_style(_panel_style(Color{0, 0, 0, 1}, Color{1, 1, 1, 1}, 12, 2));
  VBox* v = panel->add<VBox>();
  v->set_separation(8);
  HBox* h = v->add<HBox>();
  h->set_separation(6);
  block(h, 50, 20, "a");
  block(h, 70, 30, "b");
  block(v, 90, 10, "c");
  v->add<ColorRect>()->hide();  // hidden children take no room or separation
  // The one flat style: content margins 12/12 and 8/8, shadow size 8.
  EXPECT_EQ(panel->style().content, (Margins{12, 8, 12, 8}));
  EXPECT_EQ(panel->style().shadow_size, 8.0f);
  EXPECT_EQ(h->minimum_size(), (Vec2{126, 30}));
  EXPECT_EQ(v->minimum_size(), (Vec2{126, 48}));
  EXPECT_EQ(panel->minimum_size(), (Vec2{150, 64}));
}

TEST_F(LayoutTest, GridColumnsTakeTheWidestCellAndExpandingColumnsShareTheRest) {
  GridContainer* g = screen()->add<GridContainer>(3);
  g->set_separation(4, 6);
  ColorRect* cells[5];
  const float widths[5] = {30, 60, 20, 50, 10};
  for (int i = 0; i < 5; ++i) cells[i] = block(g, widths[i], 10.0f + i, "cell");
  cells[1]->set_expand_h(true);
  g->set_anchors(0, 0, 0, 0);
  g->set_offsets(10, 10, 510, 10);  // 500 wide
  root.layout();
  // Columns: max(30, 50) = 50, max(60, 10) = 60 expanding, 20.
  EXPECT_EQ(cells[0]->rect().w, 50);
  EXPECT_EQ(cells[3]->rect().x, cells[0]->rect().x);
  EXPECT_EQ(cells[1]->rect().w, 500 - 50 - 20 - 8);
  EXPECT_EQ(cells[2]->rect().right(), 510);
  // Rows: max(10, 11, 12) then max(13, 14), 6 apart.
  EXPECT_EQ(cells[3]->rect().y, 10 + 12 + 6);
  EXPECT_EQ(g->rect().h, 12 + 6 + 14);
}

TEST_F(LayoutTest, WrappedTextGrowsDownWhenTheWindowNarrows) {
  VBox* col = screen()->add<VBox>();
  Label* copy = col->add<Label>(
      "Read the trail, time your hops, and reach the finish. Every map has a different rhythm.");
  copy->set_wrap(true);
  ColorRect* below = block(col, 10, 10, "below");
  root.set_size({1280, 720});
  root.layout();
  const float one_line = copy->rect().h;
  EXPECT_EQ(copy->lines().size(), 1u);
  root.set_size({300, 720});
  root.layout();
  EXPECT_GT(copy->lines().size(), 2u);
  EXPECT_NEAR(copy->rect().h, one_line * static_cast<float>(copy->lines().size()), 1.0f);
  // Whatever follows moves down with it.
  EXPECT_EQ(below->rect().y, copy->rect().bottom() + col->separation());
  for (const std::string& line : copy->lines())
    EXPECT_LE(canvas->measure_text(line, copy->text_style()).x, 300.0f) << line;
}

TEST_F(LayoutTest, AnchorsPlaceControlsInCornersAndCentres) {
  struct Case {
    AnchorPreset preset;
    Rect expected;  // for a 100 x 40 control, margin 8, in 1280 x 720
  };
  const Case cases[] = {
      {AnchorPreset::top_left, {8, 8, 100, 40}},
      {AnchorPreset::top_right, {1280 - 8 - 100, 8, 100, 40}},
      {AnchorPreset::bottom_right, {1280 - 8 - 100, 720 - 8 - 40, 100, 40}},
      {AnchorPreset::bottom_left, {8, 720 - 8 - 40, 100, 40}},
      {AnchorPreset::center, {590, 340, 100, 40}},
      {AnchorPreset::center_top, {590, 8, 100, 40}},
      {AnchorPreset::top_wide, {8, 8, 1280 - 16, 40}},
  };
  for (const Case& c : cases) {
    ColorRect* r = block(screen(), 100, 40, "anchored");
    r->set_anchors_preset(c.preset, 8);
    root.layout();
    EXPECT_EQ(r->rect(), c.expected) << static_cast<int>(c.preset);
    r->queue_free();
  }
  // A strip 600 wide centred at the top, 8 to 48 px from the edge.
  ColorRect* strip = block(screen(), 0, 0, "strip");
  strip->set_anchors(0.5f, 0, 0.5f, 0);
  strip->set_offsets(-300, 8, 300, 48);
  root.set_size({1000, 600});
  root.layout();
  EXPECT_EQ(strip->rect(), (Rect{200, 8, 600, 40}));
}

TEST_F(LayoutTest, BoxAlignmentAndCentringPlaceLeftoverSpace) {
  HBox* row = screen()->add<HBox>();
  row->set_separation(0);
  row->set_alignment(BoxAlignment::end);
  ColorRect* a = block(row, 100, 20, "a");
  root.layout();
  EXPECT_EQ(a->rect().right(), 1280);

  CenterContainer* center = screen()->add<CenterContainer>();
  ColorRect* b = block(center, 200, 100, "b");
  root.layout();
  EXPECT_EQ(b->rect(), (Rect{540, 310, 200, 100}));
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

class ScaledViewTest : public UiFixture {};

TEST_F(ScaledViewTest, DesignSpaceFitsAndCentresAndButtonsStillTakeClicks) {
  ScaledView* view = screen()->add<ScaledView>(Vec2{1280, 720});
  Button* play = view->add<Button>("PLAY");
  play->set_anchors(0, 0, 0, 0);
  play->set_offsets(100, 500, 400, 600);  // design units
  Button* quit = view->add<Button>("QUIT");
  quit->set_anchors_preset(AnchorPreset::bottom_right, 20);
  quit->set_custom_minimum_size({120, 50});
  int plays = 0;
  play->pressed.connect([&] { ++plays; });

  struct Case {
    Vec2 window;
    float scale;
    Vec2 offset;
  };
  const Case cases[] = {
      {{1280, 720}, 1.0f, {0, 0}},
      {{640, 720}, 0.5f, {0, 180}},   // narrow: bars above and below
      {{1920, 720}, 1.0f, {320, 0}},  // wide: bars left and right
      {{1000, 400}, 400.0f / 720.0f, {(1000 - 1280 * 400.0f / 720.0f) / 2, 0}},
  };
  for (const Case& c : cases) {
    root.set_size(c.window);
    root.layout();
    EXPECT_FLOAT_EQ(view->scale(), c.scale);
    EXPECT_EQ(play->rect(), (Rect{100, 500, 300, 100}));  // unchanged in design units
    const Rect on_screen = play->canvas_rect();
    EXPECT_NEAR(on_screen.x, c.offset.x + 100 * c.scale, 0.01f);
    EXPECT_NEAR(on_screen.y, c.offset.y + 500 * c.scale, 0.01f);
    EXPECT_NEAR(on_screen.w, 300 * c.scale, 0.01f);
    // The driver clicks where the button is drawn; the press arrives.
    const int before = plays;
    ASSERT_TRUE(driver.press("PLAY")) << driver.last_error();
    EXPECT_EQ(plays, before + 1);
    // Just outside its drawn rectangle nothing is hit.
    EXPECT_EQ(root.control_at({on_screen.right() + 2, on_screen.y + 2}), nullptr);
    // Focus moves by where things are drawn: QUIT lies to the right.
    play->grab_focus();
    driver.key(Key::right);
    EXPECT_EQ(root.focus_owner(), quit);
  }
}

TEST_F(ScaledViewTest, DrawsScaledIntoThePicture) {
  root.set_size({640, 360});
  ScaledView* view = screen()->add<ScaledView>(Vec2{1280, 720});
  ColorRect* block = view->add<ColorRect>(Color{1, 0, 0, 1});
  block->set_anchors(0, 0, 0, 0);
  block->set_offsets(200, 200, 400, 400);
  render();
  // Design (200..400) appears at canvas (100..200) when the view is half size.
  EXPECT_EQ(canvas->pixel(150, 150).r, 255);
  EXPECT_NE(canvas->pixel(250, 150).r, 255);
  EXPECT_NE(canvas->pixel(90, 150).r, 255);
}

}  // namespace
}  // namespace fernhop
