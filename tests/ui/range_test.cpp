// Sliders and number boxes: clamping, snapping to steps from the minimum,
// keyboard and controller stepping, pointer drags and typed numbers.
#include <cmath>

#include "ui_fixture.h"

namespace fernhop {
namespace {

// Checks that sliders and number boxes share the same value rules: clamp to the range, then snap
// to steps counted from the minimum. The first test sets values directly on sliders that are in no
// screen; the others send keys, controller buttons, drags, clicks and typed text through the
// driver. Signals are recorded in vectors or counters to show that input which leaves the value
// unchanged raises no value_changed event.
TEST(RangeSnap, ClampsAndSnapsToStepsCountedFromTheMinimum) {
  struct Case {
    double min, max, step, in, out;
  };
  // Steps count from min, not from zero. With 45..600 step 15, 52 is 7/15 of a step up and falls
  // back to 45, while 53 is 8/15 and rises to 60. With 0..10 step 3, the maximum itself is off the
  // grid, so 10 becomes 9. A step of 0 turns snapping off.
  const Case cases[] = {
      {0.0, 1.0, 0.05, 0.35, 0.35},
      {0.0, 1.0, 0.05, 0.362, 0.35},
      {0.0, 1.0, 0.05, -3.0, 0.0},
      {0.0, 1.0, 0.05, 7.0, 1.0},
      {2, 40, 1, 41, 40},
      {2, 40, 1, 1, 2},
      {45, 600, 15, 300, 300},
      {45, 600, 15, 301, 300},
      {45, 600, 15, 1000, 600},
      {45, 600, 15, 52, 45},
      {45, 600, 15, 53, 60},
      {0, 10, 3, 10, 9},
      {0.0, 1.0, 0.0, 0.123, 0.123},
  };
  for (const Case& c : cases) {
    Slider s(c.min, c.max, c.step, c.min);
    s.set_value(c.in);
    EXPECT_DOUBLE_EQ(s.value(), c.out)
        << c.min << ".." << c.max << " step " << c.step << " in " << c.in;
  }
  Slider nan_input(0.0, 1.0, 0.1, 0.5);
  // NaN compares false with everything, so it can slip through a plain clamp; here it must end at
  // the minimum, not stay at 0.5.
  nan_input.set_value(std::nan(""));
  EXPECT_DOUBLE_EQ(nan_input.value(), 0.0);
}

class RangeTest : public UiFixture {};

TEST_F(RangeTest, SliderStepsWithKeysAndPadAndStopsAtTheEnds) {
  Slider* s = screen()->add<Slider>(0.0, 1.0, 0.05, 0.35, "Music");
  s->set_anchors_preset(AnchorPreset::center);
  s->set_custom_minimum_size({300, 34});
  std::vector<double> values;
  s->value_changed.connect([&](double v) { values.push_back(v); });
  ASSERT_TRUE(s->grab_focus());
  driver.key(Key::right);
  driver.controller(ControllerButton::dpad_right);
  driver.key(Key::left);
  // The vector comparison is exact, so rounding error built up by repeated steps would fail here.
  EXPECT_EQ(values, (std::vector<double>{0.4, 0.45, 0.4}));
  driver.key(Key::end);
  EXPECT_DOUBLE_EQ(s->value(), 1.0);
  values.clear();
  driver.key(Key::right);  // already at the top: no event
  EXPECT_TRUE(values.empty());
  driver.key(Key::home);
  EXPECT_DOUBLE_EQ(s->value(), 0.0);
  // Up and Down are not the slider's: they move focus.
  EXPECT_TRUE(driver.key(Key::down));
  EXPECT_DOUBLE_EQ(s->value(), 0.0);
}

TEST_F(RangeTest, SliderDragFollowsThePointerAndReportsWhetherItChanged) {
  Slider* s = screen()->add<Slider>(0.0, 1.0, 0.05, 0.5, "Effects");
  s->set_anchors_preset(AnchorPreset::center);
  // The track is inset 12 px at both ends, leaving 400 px for the range 0..1. One step of 0.05 is
  // therefore 20 px.
  s->set_custom_minimum_size({424, 34});  // a 400 px track
  root.layout();
  std::vector<bool> ended;
  s->drag_ended.connect([&](bool changed) { ended.push_back(changed); });
  const Rect r = s->rect();
  const float y = r.y + r.h / 2;
  // The drag starts at 200 px, where the handle sits for 0.5, and ends at 100 px, which is 0.25.
  driver.drag({r.x + 12 + 200, y}, {r.x + 12 + 100, y});
  EXPECT_DOUBLE_EQ(s->value(), 0.25);
  // One pixel is worth 0.0025, so 0.2525 snaps back to 0.25 and drag_ended reports false.
  driver.drag({r.x + 12 + 100, y}, {r.x + 12 + 101, y});
  driver.drag({r.x + 12 + 101, y}, {r.x - 80, y});  // past the left end
  EXPECT_DOUBLE_EQ(s->value(), 0.0);
  EXPECT_EQ(ended, (std::vector<bool>{true, false, true}));
}

TEST_F(RangeTest, NumberBoxStepsClampsAndTakesTypedNumbers) {
  NumberBox* n = screen()->add<NumberBox>(45, 600, 15, 300, "RoundTime");
  n->set_anchors_preset(AnchorPreset::center);
  n->set_custom_minimum_size({220, 46});
  ASSERT_TRUE(n->grab_focus());
  EXPECT_EQ(n->shown_text(), "300");
  driver.key(Key::right);
  EXPECT_EQ(n->value(), 315);
  driver.controller(ControllerButton::dpad_left);
  driver.controller(ControllerButton::dpad_left);
  EXPECT_EQ(n->value(), 285);

  struct Case {
    const char* typed;
    Key finish;
    double value;
  };
  // The cases run in order on one box, so a rejected entry shows the value left by the case before
  // it. 9999 clamps to 600 and 3 to 45; 101 is 3.73 steps above 45 and snaps to 105. Escape drops
  // 200, and ".." holds no number, so both leave 105.
  const Case cases[] = {
      {"120", Key::enter, 120}, {"9999", Key::enter, 600}, {"3", Key::enter, 45},
      {"101", Key::enter, 105}, {"200", Key::escape, 105}, {"..", Key::enter, 105},
  };
  for (const Case& c : cases) {
    driver.type_text(c.typed);
    EXPECT_TRUE(n->is_editing()) << c.typed;
    EXPECT_EQ(n->shown_text(), c.typed);
    driver.key(c.finish);
    EXPECT_FALSE(n->is_editing());
    EXPECT_EQ(n->value(), c.value) << c.typed;
  }
  // Leaving the box commits what was typed.
  driver.type_text("450");
  root.release_focus();
  EXPECT_EQ(n->value(), 450);
}

TEST_F(RangeTest, NumberBoxEndsStepByClickAndStopAtTheLimits) {
  NumberBox* n = screen()->add<NumberBox>(2, 40, 1, 39, "MaxRunners");
  n->set_anchors_preset(AnchorPreset::center);
  n->set_custom_minimum_size({220, 46});
  root.layout();
  int events = 0;
  n->value_changed.connect([&](double) { ++events; });
  const Rect r = n->rect();
  const Vec2 plus{r.right() - 20, r.y + r.h / 2}, minus{r.x + 20, r.y + r.h / 2};
  driver.click_at(plus);
  // The first click goes from 39 to 40; this one is already at the limit and must raise no event.
  driver.click_at(plus);
  EXPECT_EQ(n->value(), 40);
  EXPECT_EQ(events, 1);
  // 38 clicks take 40 down to 2, and the remaining 12 must leave it there.
  for (int i = 0; i < 50; ++i) driver.click_at(minus);
  EXPECT_EQ(n->value(), 2);
  EXPECT_EQ(n->shown_text(), "2");
}

TEST_F(RangeTest, FractionalStepsShowTheirDecimals) {
  NumberBox* n = screen()->add<NumberBox>(0.0, 1.0, 0.05, 0.35);
  n->set_suffix(" x");
  // Two decimals come with a step of 0.05, and the suffix is part of the shown text.
  EXPECT_EQ(n->shown_text(), "0.35 x");
}

}  // namespace
}  // namespace fernhop
