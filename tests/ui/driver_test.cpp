// The test driver acts through the real event path: what it can press, a
// player could press; what it reads is what the screen shows.
#include "ui_fixture.h"

namespace fernhop {
namespace {

class DriverTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    col = screen()->add<VBox>("Column");
    col->set_anchors_preset(AnchorPreset::center);
    title = col->add<Label>("FERNHOP");
    play = col->add<Button>("PLAY", "PlayButton");
    play->pressed.connect([this] { log.push_back("play"); });
    play->button_down.connect([this] { log.push_back("down"); });
    play->button_up.connect([this] { log.push_back("up"); });
    shop = col->add<Button>("SHOP");
    shop->pressed.connect([this] { log.push_back("shop"); });
  }
  VBox* col = nullptr;
  Label* title = nullptr;
  Button* play = nullptr;
  Button* shop = nullptr;
  std::vector<std::string> log;
};

TEST_F(DriverTest, PressGoesThroughPointerEventsAtTheButton) {
  ASSERT_TRUE(driver.press("PLAY")) << driver.last_error();
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "play"}));
  // The same button by name, by touch and by keyboard.
  ASSERT_TRUE(driver.press("PlayButton"));
  ASSERT_TRUE(driver.tap("PLAY"));
  ASSERT_TRUE(driver.press_with_keyboard("PLAY"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "play"), 4);
  ASSERT_TRUE(driver.controller(ControllerButton::a));
  EXPECT_EQ(std::count(log.begin(), log.end(), "play"), 5);
}

TEST_F(DriverTest, PressRefusesWhatAPlayerCouldNotPress) {
  shop->set_disabled(true);
  EXPECT_FALSE(driver.press("SHOP"));
  EXPECT_NE(driver.last_error().find("disabled"), std::string::npos);
  shop->set_disabled(false);
  shop->hide();
  EXPECT_FALSE(driver.press("SHOP"));
  shop->show();
  // A full-window layer that takes the pointer covers everything.
  ColorRect* shade = screen()->add<ColorRect>(Color{0, 0, 0, 0.5f}, "Shade");
  shade->set_mouse_filter(MouseFilter::stop);
  EXPECT_FALSE(driver.press("SHOP"));
  EXPECT_NE(driver.last_error().find("Shade"), std::string::npos);
  // One that ignores the mouse (the menu tint) does not.
  shade->set_mouse_filter(MouseFilter::ignore);
  EXPECT_TRUE(driver.press("SHOP"));
  EXPECT_FALSE(driver.press("NOT THERE"));
  EXPECT_EQ(log, std::vector<std::string>{"shop"});
}

TEST_F(DriverTest, ReleasingOutsideTheButtonDoesNotPressIt) {
  root.layout();
  const Rect r = play->rect();
  driver.drag({r.x + 5, r.y + 5}, {r.x + 5, r.bottom() + 200});
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up"}));
  // A key held down does not repeat the press.
  play->grab_focus();
  InputEvent e = key_event(Key::enter);
  root.handle_input(e);
  e.echo = true;
  root.handle_input(e);
  root.handle_input(e);
  EXPECT_EQ(std::count(log.begin(), log.end(), "play"), 1);
}

TEST_F(DriverTest, ReadsWhatIsShownInTreeOrderAndSkipsHiddenControls) {
  TextField* code = col->add<TextField>("ROOM CODE");
  CheckButton* tips = col->add<CheckButton>("Starting tips");
  OptionList* vis = col->add<OptionList>();
  vis->add_item("Public lobby", "public");
  vis->add_item("Code only", "code");
  shop->hide();
  EXPECT_EQ(driver.visible_texts(),
            (std::vector<std::string>{"FERNHOP", "PLAY", "Starting tips", "Public lobby"}));
  ASSERT_TRUE(driver.type("ROOM CODE", "ABCD"));
  EXPECT_EQ(driver.text_of("ROOM CODE"), "ABCD");  // still found by its placeholder
  EXPECT_EQ(code->text(), "ABCD");
  EXPECT_EQ(driver.find("ABCD"), code);
  EXPECT_EQ(driver.focused(), code);
  EXPECT_EQ(driver.find_containing("lobby"), vis);
  EXPECT_FALSE(tips->is_pressed());
  ASSERT_TRUE(driver.press("Starting tips"));
  EXPECT_TRUE(tips->is_pressed());
}

TEST_F(DriverTest, AButtonMayTearDownItsOwnScreenWhenPressed) {
  // A screen change from a press handler frees the pressed button itself.
  int rebuilt = 0;
  std::function<void()> build = [&] {
    col->clear_children();
    Button* again = col->add<Button>("AGAIN");
    again->pressed.connect([&] {
      ++rebuilt;
      build();
    });
    again->toggled.connect([](bool) {});
  };
  build();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(driver.press("AGAIN")) << i;
    driver.advance(0.016);
  }
  ASSERT_TRUE(driver.press_with_keyboard("AGAIN"));
  EXPECT_EQ(rebuilt, 4);
  EXPECT_EQ(driver.find_all("AGAIN").size(), 1u);
}

TEST_F(DriverTest, TooltipShowsAfterHoveringAndHidesOnLeave) {
  shop->set_tooltip("Spend your carrots");
  root.layout();
  const Rect r = shop->rect();
  driver.move_to({r.x + 10, r.y + 10});
  driver.advance(0.2);
  EXPECT_EQ(root.tooltip_text(), "");
  driver.advance(0.4);
  EXPECT_EQ(root.tooltip_text(), "Spend your carrots");
  render();  // draws without trouble
  driver.move_to({5, 5});
  driver.advance(1.0);
  EXPECT_EQ(root.tooltip_text(), "");
  // Focus from the keyboard shows it too, after the same delay.
  play->grab_focus();
  driver.key(Key::tab);
  ASSERT_EQ(root.focus_owner(), shop);
  driver.advance(0.2);
  EXPECT_EQ(root.tooltip_text(), "");
  driver.advance(0.4);
  EXPECT_EQ(root.tooltip_text(), "Spend your carrots");
  driver.key(Key::tab, KeyModifiers{true, false, false});
  driver.advance(1.0);
  EXPECT_EQ(root.tooltip_text(), "");
}

}  // namespace
}  // namespace fernhop
