// `show_error` and its three places: the session notice, the title notice
// strip (each hidden after 7 seconds if it still shows the same text), and a
// line appended to any other screen.
#include "shell_fixture.h"

namespace fernhop {
namespace {

class ShellMessages : public ShellFixture {};

TEST_F(ShellMessages, ASecondTitleNoticeReplacesTheFirstAndOutlivesItsTimer) {
  start();
  shell->show_error("First notice.");
  frame();
  EXPECT_TRUE(driver->is_shown("First notice."));
  seconds(4.0);
  shell->show_error("Second notice.");
  frame();
  EXPECT_FALSE(driver->is_shown("First notice."));
  // The first message's 7 seconds are up: the second stays.
  seconds(3.5);
  EXPECT_TRUE(driver->is_shown("Second notice."));
  seconds(4.0);
  EXPECT_FALSE(driver->is_shown("Second notice."));
  EXPECT_FALSE(shell->frame().title_notice()->is_visible());
}

TEST_F(ShellMessages, SessionNoticesFollowTheSameRuleInsideARun) {
  start();
  press("PLAY");
  shell->show_error("Lost the trail.");
  frame();
  EXPECT_TRUE(driver->is_shown("Lost the trail."));
  EXPECT_FALSE(shell->frame().title_notice()->is_visible());
  seconds(5.0);
  shell->show_error("Found it again.");
  seconds(2.5);
  EXPECT_TRUE(driver->is_shown("Found it again."));
  seconds(5.0);
  EXPECT_FALSE(driver->is_shown("Found it again."));
}

TEST_F(ShellMessages, OtherMenusGetTheMessageAppendedBelowTheirControlsUntilTheyChange) {
  start();
  press("SETTINGS");
  shell->show_error("Could not reach the meadow.");
  shell->show_error("Still no meadow.");
  frame();
  const std::vector<std::string> texts = driver->visible_texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 2], "Could not reach the meadow.");
  EXPECT_EQ(texts.back(), "Still no meadow.");
  Control* line = driver->find("Still no meadow.");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(dynamic_cast<Label*>(line)->color(), shell_colors::ERROR_TEXT);
  EXPECT_GT(line->rect().y, driver->find("DONE")->rect().y);
  // It does not time out like a notice.
  seconds(8.0);
  EXPECT_TRUE(driver->is_shown("Still no meadow."));
  press("DONE");
  press("SETTINGS");
  EXPECT_FALSE(driver->is_shown("Still no meadow."));
}

TEST_F(ShellMessages, NoticesAre600PixelsWideAndNeverWiderThanTheWindow) {
  // The strip and the session panel are 600 px where the window has room;
  // in a phone-sized window they shrink to fit, so no words are cut off.
  auto check = [this](const char* control, float window, float width) {
    SCOPED_TRACE(std::string(control) + " at " + std::to_string(window));
    Control* c = driver->find(control);
    ASSERT_NE(c, nullptr);
    const Rect r = c->canvas_rect();
    EXPECT_NEAR(r.w, width, 0.5f);
    EXPECT_NEAR(r.x + r.w * 0.5f, window * 0.5f, 0.5f);
    EXPECT_LE(r.bottom(), 720.0f);
  };
  start({390.0f, 720.0f});
  shell->show_error(FernhopShell::SAVE_BLOCKED_MESSAGE);
  frame();
  check("TitleNotice", 390.0f, 358.0f);
  shell->set_viewport_size({1280.0f, 720.0f});
  frame();
  check("TitleNotice", 1280.0f, 600.0f);
  press("PLAY");
  shell->show_error(FernhopShell::SAVE_BLOCKED_MESSAGE);
  frame();
  check("SessionNotice", 1280.0f, 600.0f);
  shell->set_viewport_size({390.0f, 720.0f});
  frame();
  check("SessionNotice", 390.0f, 358.0f);
  // The wrapped lines all fit inside the panel.
  EXPECT_LE(driver->find("SessionNoticeText")->canvas_rect().bottom(),
            driver->find("SessionNotice")->canvas_rect().bottom());
}

TEST_F(ShellMessages, ATimerOutlivingItsScreenTouchesNothing) {
  start();
  press("PLAY");
  shell->show_error("Gone soon.");
  frame();
  shell->leave_session();
  frame();
  // The session notice is gone; its timer fires on a freed control's memory
  // unless it checks first (the sanitizer run catches that).
  seconds(7.5);
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_FALSE(driver->is_shown("Gone soon."));
}

}  // namespace
}  // namespace fernhop
