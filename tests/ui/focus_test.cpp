// Keyboard and controller focus: Tab order, spatial arrows, what can and
// cannot hold focus, and focus leaving hidden or removed controls.
#include "ui_fixture.h"

namespace fernhop {
namespace {

// Moves focus by Tab, arrows, D-pad, stick and pointer, and checks where it lands or that it goes
// away. Tests of the general walk share the mixed column from build_menu, while those about
// geometry or focus modes lay out their own controls. Results are read from the root's focus
// owner, either directly or as a readable label, so a wrong step shows up by name.
class FocusTest : public UiFixture {
 protected:
  // A column: title label, two buttons side by side, a text field, a hidden
  // button, a disabled button, a slider and a last button.
  void build_menu() {
    VBox* col = screen()->add<VBox>("Column");
    col->set_anchors_preset(AnchorPreset::center);
    col->add<Label>("Menu");
    HBox* row = col->add<HBox>("Row");
    row->add<Button>("LEFT");
    row->add<Button>("RIGHT");
    col->add<TextField>("Name");
    col->add<Button>("HIDDEN")->hide();
    col->add<Button>("DISABLED")->set_disabled(true);
    col->add<Slider>(0.0, 1.0, 0.1, 0.5, "Volume");
    col->add<Button>("LAST");
  }
  // Sliders are reported by name, as they have no caption to show. Other controls give their shown
  // text, or their hint when that is empty, which is how the blank text field comes out as "Name".
  std::string focused_label() {
    Control* f = root.focus_owner();
    if (!f) return "<none>";
    if (dynamic_cast<Slider*>(f)) return f->name();
    return f->shown_text().empty() ? f->hint_text() : f->shown_text();
  }
};

TEST_F(FocusTest, TabWalksTreeOrderSkippingWhatCannotHoldFocusAndWraps) {
  build_menu();
  std::vector<std::string> seen;
  // Five controls can hold focus, so the sixth Tab has to wrap round to LEFT.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(driver.key(Key::tab));
    seen.push_back(focused_label());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"LEFT", "RIGHT", "Name", "Volume", "LAST", "LEFT"}));
  EXPECT_TRUE(root.focus_visible());

  seen.clear();
  // The first modifier is Shift, which walks backwards. Focus stands on LEFT after the wrap, so
  // the first step back wraps the other way, to LAST.
  for (int i = 0; i < 3; ++i) {
    driver.key(Key::tab, KeyModifiers{true, false, false});
    seen.push_back(focused_label());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"LAST", "Volume", "Name"}));
}

TEST_F(FocusTest, ArrowsMoveToSpatialNeighbours) {
  // A 3 x 3 grid of buttons "r0c0".."r2c2" with a wide button below.
  VBox* col = screen()->add<VBox>();
  col->set_anchors_preset(AnchorPreset::center);
  GridContainer* grid = col->add<GridContainer>(3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      Button* b = grid->add<Button>("r" + std::to_string(r) + "c" + std::to_string(c));
      b->set_custom_minimum_size({100, 50});
    }
  col->add<Button>("WIDE")->set_custom_minimum_size({340, 50});

  struct Case {
    const char* from;
    Key key;
    const char* to;
  };
  // Rows whose two names are equal are the edges of the grid: with no neighbour that way focus
  // stays put, where Tab would wrap. From WIDE, Up must choose the button above its middle, r2c1,
  // and not the first of that row.
  const Case cases[] = {
      {"r0c0", Key::right, "r0c1"}, {"r0c1", Key::right, "r0c2"}, {"r0c2", Key::right, "r0c2"},
      {"r0c1", Key::down, "r1c1"},  {"r1c1", Key::left, "r1c0"},  {"r1c0", Key::left, "r1c0"},
      {"r2c2", Key::up, "r1c2"},    {"r2c1", Key::down, "WIDE"},  {"WIDE", Key::up, "r2c1"},
      {"r0c0", Key::up, "r0c0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(driver.find(c.from)->grab_focus()) << c.from;
    driver.key(c.key);
    EXPECT_EQ(driver.focused_text(), c.to) << "from " << c.from;
  }
  // The D-pad and the left stick navigate the same way.
  driver.find("r1c1")->grab_focus();
  driver.controller(ControllerButton::dpad_right);
  EXPECT_EQ(driver.focused_text(), "r1c2");
  InputEvent stick;
  stick.type = InputEventType::controller_axis;
  // Axis 1 is the vertical one, and positive is down: 0.9 goes from r1c2 to r2c2, and -0.9 later
  // goes back up.
  stick.axis = 1;
  stick.axis_value = 0.9f;
  root.handle_input(stick);
  EXPECT_EQ(driver.focused_text(), "r2c2");
  // Held past the middle it does not repeat; released and pushed again it does.
  root.handle_input(stick);
  EXPECT_EQ(driver.focused_text(), "r2c2");
  // The return to 0 is what allows the next push to count as a new step.
  stick.axis_value = 0.0f;
  root.handle_input(stick);
  stick.axis_value = -0.9f;
  root.handle_input(stick);
  EXPECT_EQ(driver.focused_text(), "r1c2");
}

TEST_F(FocusTest, ExplicitNeighbourOverridesTheSpatialSearch) {
  HBox* row = screen()->add<HBox>();
  Button* a = row->add<Button>("A");
  row->add<Button>("B");
  Button* c = row->add<Button>("C");
  // The spatial search would stop at B, the nearest to the right, so landing on C shows that the
  // explicit link was used.
  a->set_focus_neighbor(FocusDirection::right, c);
  a->grab_focus();
  driver.key(Key::right);
  EXPECT_EQ(root.focus_owner(), c);
}

TEST_F(FocusTest, FirstArrowOrTabWithNothingFocusedTakesTheFirstControl) {
  build_menu();
  EXPECT_EQ(root.focus_owner(), nullptr);
  // With no owner there is no position to search from, so Down gives the first control that can
  // take focus instead of moving past it.
  driver.key(Key::down);
  EXPECT_EQ(focused_label(), "LEFT");
}

TEST_F(FocusTest, FocusLeavesControlsThatAreHiddenDisabledOrRemoved) {
  build_menu();
  struct Case {
    const char* what;
    std::function<void(Control*)> act;
  };
  const Case cases[] = {
      {"hidden", [](Control* c) { c->hide(); }},
      {"parent hidden", [](Control* c) { c->parent()->hide(); }},
      {"disabled", [](Control* c) { c->set_disabled(true); }},
      {"focus mode none", [](Control* c) { c->set_focus_mode(FocusMode::none); }},
      {"freed", [](Control* c) { c->queue_free(); }},
      {"removed", [](Control* c) { c->parent()->remove_child(c); }},
  };
  for (const Case& k : cases) {
    // Each case gets a holder of its own, because the actions are lasting: hiding the parent, for
    // one, would spoil a shared holder for the cases after it.
    VBox* holder = screen()->add<VBox>();
    Button* b = holder->add<Button>(std::string("TARGET ") + k.what);
    ASSERT_TRUE(b->grab_focus()) << k.what;
    EXPECT_TRUE(b->has_focus());
    // Starts out as the button, so that finding null later proves the signal fired and carried
    // null. Connecting after grab_focus keeps that first change out of the record.
    Control* focus_seen = b;
    auto id = root.focus_changed.connect([&](Control* c) { focus_seen = c; });
    k.act(b);
    EXPECT_EQ(root.focus_owner(), nullptr) << k.what;
    EXPECT_EQ(focus_seen, nullptr) << k.what;
    // The handler refers to a variable of this pass, so it must not stay connected into the next
    // one.
    root.focus_changed.disconnect(id);
    // A hidden or disabled control cannot take it back.
    if (root.is_alive(b)) {
      // Asked only while the root still knows the control, since the button may no longer exist
      // after being freed or removed.
      EXPECT_FALSE(b->grab_focus()) << k.what;
    }
  }
  // Tab still works afterwards.
  driver.key(Key::tab);
  // The menu was added before the holders, so it comes first in tree order, and LEFT is where a
  // walk with no starting point begins.
  EXPECT_EQ(focused_label(), "LEFT");
}

TEST_F(FocusTest, ClickOnlyControlsTakeFocusFromThePointerButNotFromKeys) {
  HBox* row = screen()->add<HBox>();
  Button* pause = row->add<Button>("PAUSE");
  pause->set_focus_mode(FocusMode::click);
  Button* play = row->add<Button>("PLAY");
  driver.key(Key::tab);
  EXPECT_EQ(root.focus_owner(), play);
  // PLAY is the only stop for Tab, so the walk wraps from it back to itself and still passes over
  // PAUSE.
  driver.key(Key::tab);
  EXPECT_EQ(root.focus_owner(), play);
  ASSERT_TRUE(driver.press("PAUSE"));
  EXPECT_EQ(root.focus_owner(), pause);
  // Focus from a click is quiet: no outline.
  EXPECT_FALSE(root.focus_visible());
}

TEST_F(FocusTest, FirstButtonCountsTogglesAndOptionListsButNotFieldsOrSliders) {
  VBox* col = screen()->add<VBox>();
  col->add<TextField>("Name");
  col->add<Slider>();
  col->add<NumberBox>();
  Button* hidden = col->add<Button>("HIDDEN");
  hidden->hide();
  col->add<Button>("OFF")->set_disabled(true);
  CheckButton* toggle = col->add<CheckButton>("Less motion", CheckLook::switch_);
  col->add<Button>("LATER");
  // The toggle is chosen over LATER because it comes first among those that qualify; the hidden
  // and disabled buttons before it do not count.
  EXPECT_EQ(root.first_button(col), toggle);

  VBox* col2 = screen()->add<VBox>();
  col2->add<TextField>("Code");
  OptionList* list = col2->add<OptionList>();
  list->add_item("Public lobby", "public");
  EXPECT_EQ(root.first_button(col2), list);
}

TEST_F(FocusTest, ArrowKeysAreLeftForTheGameWhenNothingCanBeFocused) {
  screen()->add<Label>("Just text");
  // key() returns whether the interface used the key. False for all three means that a screen of
  // plain text swallows none of them.
  EXPECT_FALSE(driver.key(Key::up));
  EXPECT_FALSE(driver.key(Key::escape));
  EXPECT_FALSE(driver.key(Key::space));
}

}  // namespace
}  // namespace fernhop
