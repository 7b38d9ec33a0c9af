// The course selection as a player meets it: the whole trail choice and its
// START on one 1280 x 720 screen, START still reachable in the smallest
// window, an Endless tab that says what it offers, and a mode toggle whose
// focused and selected choices are drawn differently (real pixels from the
// software renderer).
#include "core/text.h"
#include "shell_fixture.h"
#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

class CourseSelection : public ShellFixture {
 protected:
  // The colour just inside a control's left edge, level with its middle:
  // its fill, clear of the centred text and of the border.
  Rgba8 fill_of(Control* c) {
    const Rect r = c->canvas_rect();
    return canvas->pixel(static_cast<int>(r.x + 12.0f), static_cast<int>(r.y + r.h * 0.5f));
  }
  // The colour where a focus ring would be, just above a control's top
  // edge, a little in from its left end.
  Rgba8 ring_of(Control* c) {
    const Rect r = c->canvas_rect();
    return canvas->pixel(static_cast<int>(r.x + 40.0f), static_cast<int>(r.y - 5.5f));
  }
  static int distance(Rgba8 a, Rgba8 b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  }
  static bool inside(const Rect& outer, const Rect& r) {
    return r.x >= outer.x - 0.5f && r.y >= outer.y - 0.5f && r.right() <= outer.right() + 0.5f &&
           r.bottom() <= outer.bottom() + 0.5f;
  }
  std::string start_text(const std::string& map, const std::string& difficulty) const {
    return "START " + to_upper_ascii(map) + " \xC2\xB7 " + to_upper_ascii(difficulty);
  }
};

TEST_F(CourseSelection, TheWholeTrailChoiceFitsA1280By720Window) {
  start_in_window({1280, 720});
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  ASSERT_TRUE(press("TRAIL RUN"));
  const Rect window{0, 0, 1280, 720};
  // Nothing to scroll to: the maps, every difficulty and the buttons below
  // them are on screen as the screen opens.
  EXPECT_EQ(shell->frame().menu_scroll()->max_scroll().y, 0.0f);
  std::vector<std::string> wanted = {"TRAIL RUN", "ENDLESS",    "SELECTED",     "CUSTOMIZE RABBIT",
                                     "MAIN MENU", "CourseGoal", "CourseLoadout"};
  for (const CourseDifficultyRow& row : FernhopCourseCatalog::difficulty_rows())
    wanted.push_back(to_upper_ascii(row.name) + "\n");
  const CourseMapRow& first = FernhopCourseCatalog::map_rows().front();
  const std::string start = start_text(
      std::string(first.name), std::string(FernhopCourseCatalog::difficulty_rows()[1].name));
  wanted.push_back(start);
  for (const std::string& text : wanted) {
    Control* c = driver->find(text);
    if (!c) c = driver->find_containing(text);
    ASSERT_NE(c, nullptr) << text;
    EXPECT_TRUE(inside(window, c->canvas_rect())) << text << " at y " << c->canvas_rect().y;
  }
  EXPECT_EQ(driver->find_all("CHOOSE TRAIL").size(), FernhopCourseCatalog::map_rows().size() - 1);
  ASSERT_TRUE(press(start));
  EXPECT_TRUE(shell->session_visible());
  EXPECT_TRUE(shell->solo_session()->world().is_trail());
}

TEST_F(CourseSelection, ChooseTrailOpensTheTrailTabWhateverWasStoredLast) {
  start_in_window({1280, 720});
  // A fresh save holds the endless course: the title's button still means trails.
  ASSERT_EQ(shell->course_selection().get_string("course_mode", "endless"), "endless");
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  EXPECT_TRUE(driver->is_shown("Choose your trail"));
  EXPECT_EQ(shell->course_selection().get_string("course_mode"), "trail");
  EXPECT_EQ(shell->course_selection().get_string("map_id"),
            FernhopCourseCatalog::map_rows().front().id);

  // The endless tab chosen, then back to the title and in again: trails.
  ASSERT_TRUE(press("ENDLESS"));
  ASSERT_TRUE(press("MAIN MENU"));
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  EXPECT_TRUE(driver->is_shown("Choose your trail"));
  EXPECT_EQ(shell->course_selection().get_string("course_mode"), "trail");
}

TEST_F(CourseSelection, StartIsReachableInTheSmallestWindow) {
  const Vec2 least = ShellFrame::MINIMUM_WINDOW_SIZE;
  for (const char* mode : {"TRAIL RUN", "ENDLESS"}) {
    SCOPED_TRACE(mode);
    start_in_window(least);
    ASSERT_TRUE(press("CHOOSE TRAIL"));
    ASSERT_TRUE(press(mode));
    Control* start = driver->find_containing("START ");
    ASSERT_NE(start, nullptr);
    // Tabbing down to it, as a keyboard player would, brings it whole into view.
    ASSERT_TRUE(shell->ui().set_focus(start, true));
    frame();
    EXPECT_TRUE(inside(Rect{0, 0, least.x, least.y}, start->canvas_rect()))
        << "at y " << start->canvas_rect().y;
    EXPECT_LE(start->canvas_rect().right(), least.x);
    ASSERT_TRUE(driver->press_with_keyboard(start->shown_text()));
    frame();
    EXPECT_TRUE(shell->session_visible());
  }
}

TEST_F(CourseSelection, TheEndlessTabSaysWhatItOffers) {
  start_in_window({1280, 720});
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  ASSERT_TRUE(press("ENDLESS"));
  EXPECT_EQ(shell->course_selection().get_string("course_mode"), "endless");
  EXPECT_TRUE(driver->is_shown("Endless run"));
  EXPECT_FALSE(driver->is_shown("Choose your trail"));
  // No map to choose, and no words promising one.
  EXPECT_EQ(driver->find_containing("chosen map"), nullptr);
  EXPECT_EQ(driver->find_containing("Three distinct courses"), nullptr);
  EXPECT_TRUE(driver->find_all("CHOOSE TRAIL").empty());
  EXPECT_FALSE(driver->is_shown("SELECTED"));
  const CourseMapRow& meadow = FernhopCourseCatalog::endless_map_row();
  EXPECT_TRUE(driver->is_shown(std::string(meadow.name)));
  for (const CourseMapRow& row : FernhopCourseCatalog::map_rows())
    EXPECT_FALSE(driver->is_shown(std::string(row.name))) << row.name;
  EXPECT_EQ(driver->find_containing("RELAXED\n"), nullptr);
  const std::string start = start_text(std::string(meadow.name),
                                       std::string(FernhopCourseCatalog::endless_rules_row().name));
  ASSERT_TRUE(press(start));
  EXPECT_FALSE(shell->solo_session()->world().is_trail());
  // And back on the trail tab, its own heading returns.
  ASSERT_TRUE(press("PAUSE"));
  ASSERT_TRUE(press("MAIN MENU"));
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  ASSERT_TRUE(press("TRAIL RUN"));
  EXPECT_TRUE(driver->is_shown("Choose your trail"));
  EXPECT_FALSE(driver->is_shown("Endless run"));
}

TEST_F(CourseSelection, FocusAddsARingAndNeverLooksSelected) {
  start_in_window({1280, 720});
  ASSERT_TRUE(press("CHOOSE TRAIL"));
  ASSERT_TRUE(press("TRAIL RUN"));
  Control* selected = driver->find("TRAIL RUN");
  Control* other = driver->find("ENDLESS");
  ASSERT_NE(selected, nullptr);
  ASSERT_NE(other, nullptr);

  // Focus on neither toggle: the plain looks.
  ASSERT_TRUE(shell->ui().set_focus(driver->find("MAIN MENU"), true));
  frame();
  draw_frame();
  const Rgba8 selected_fill = fill_of(selected);
  const Rgba8 plain_fill = fill_of(other);
  const Rgba8 plain_ring = ring_of(other);
  ASSERT_GT(distance(selected_fill, plain_fill), 150) << "selected and not differ";

  // Focus on the choice that is not selected: its fill stays its own, far
  // from the selected one's, and a cream ring appears around it.
  ASSERT_TRUE(shell->ui().set_focus(other, true));
  frame();
  draw_frame();
  EXPECT_LT(distance(fill_of(other), plain_fill), 12);
  EXPECT_GT(distance(fill_of(other), selected_fill), 150);
  const Rgba8 cream{0xff, 0xf4, 0xdc, 255};
  EXPECT_LT(distance(ring_of(other), cream), 40);
  EXPECT_GT(distance(plain_ring, cream), 150);
  EXPECT_LT(distance(fill_of(selected), selected_fill), 12);

  // Focus on the selected one: still its fill, now with the ring.
  ASSERT_TRUE(shell->ui().set_focus(selected, true));
  frame();
  draw_frame();
  EXPECT_LT(distance(fill_of(selected), selected_fill), 12);
  EXPECT_LT(distance(ring_of(selected), cream), 40);
  EXPECT_LT(distance(fill_of(other), plain_fill), 12);
}

}  // namespace
}  // namespace fernhop
