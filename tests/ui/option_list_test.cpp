// Option lists: drop-down lists chosen by pointer or keys, cycling lists
// stepped by Left/Right, the D-pad or a press.
#include "ui_fixture.h"

namespace fernhop {
namespace {

// Drives option lists in both modes with pointer, keyboard and controller input. The helper puts a
// three-item list above a CREATE button and logs the index from every item_selected signal in
// picked, so a test can tell a user's choice, which is logged, from a selection made in code,
// which is not. Each test gets a fresh fixture and an empty log, so comparing the whole vector
// checks order and count as well as values. Later tests cover the popup's lifetime and a list
// taller than the window.
class OptionListTest : public UiFixture {
 protected:
  OptionList* make(OptionMode mode) {
    VBox* col = screen()->add<VBox>();
    col->set_anchors_preset(AnchorPreset::center);
    OptionList* list = col->add<OptionList>(mode, "Visibility");
    list->add_item("Public lobby", "public");
    list->add_item("Code only", "code");
    list->add_item("Friends", "friends");
    // The signal carries the item's index, not its id: 0 is public, 1 is code, 2 is friends.
    list->item_selected.connect([this](int i) { picked.push_back(i); });
    col->add<Button>("CREATE");
    return list;
  }
  std::vector<int> picked;
};

TEST_F(OptionListTest, DropDownOpensAListAndTakesTheChoice) {
  OptionList* list = make(OptionMode::drop_down);
  EXPECT_EQ(list->selected_id(), "public");
  ASSERT_TRUE(driver.press("Public lobby"));
  ASSERT_TRUE(list->is_open());
  // The open list holds every item; the current one has focus.
  EXPECT_EQ(driver.focused_text(), "Public lobby");
  // The closed list shows "Public lobby", so a match for "Code only" can come only from the open
  // popup.
  EXPECT_EQ(driver.find_all("Code only").size(), 1u);
  ASSERT_TRUE(driver.press("Code only")) << driver.last_error();
  EXPECT_FALSE(list->is_open());
  EXPECT_EQ(list->selected_id(), "code");
  EXPECT_EQ(list->shown_text(), "Code only");
  EXPECT_EQ(picked, std::vector<int>{1});
  EXPECT_EQ(root.focus_owner(), list);
}

TEST_F(OptionListTest, DropDownWorksFromTheKeyboardAndEscapeKeepsTheChoice) {
  OptionList* list = make(OptionMode::drop_down);
  ASSERT_TRUE(list->grab_focus());
  driver.key(Key::enter);
  ASSERT_TRUE(list->is_open());
  // Focus starts on the current item, index 0, so two presses of Down reach index 2, "Friends".
  driver.key(Key::down);
  driver.key(Key::down);
  EXPECT_EQ(driver.focused_text(), "Friends");
  driver.key(Key::enter);
  EXPECT_EQ(list->selected_id(), "friends");
  // Enter reopens the list at "Friends" and Up moves focus to "Code only". Escape then closes it
  // without committing, so picked still holds the single 2.
  driver.key(Key::enter);
  driver.key(Key::up);
  driver.key(Key::escape);
  EXPECT_FALSE(list->is_open());
  EXPECT_EQ(list->selected_id(), "friends");
  EXPECT_EQ(picked, std::vector<int>{2});
}

TEST_F(OptionListTest, CyclingListStepsAndWrapsAround) {
  OptionList* list = make(OptionMode::cycle);
  ASSERT_TRUE(list->grab_focus());
  driver.key(Key::right);
  driver.controller(ControllerButton::dpad_right);
  driver.key(Key::right);
  driver.key(Key::left);
  // From index 0: Right gives 1, the D-pad gives 2, Right wraps to 0 and Left wraps back to 2.
  EXPECT_EQ(picked, (std::vector<int>{1, 2, 0, 2}));
  ASSERT_TRUE(driver.press("Friends"));  // a press steps forward
  EXPECT_EQ(list->selected_id(), "public");
  // Up and Down still move focus.
  driver.key(Key::down);
  EXPECT_EQ(driver.focused_text(), "CREATE");
}

TEST_F(OptionListTest, SelectingByIdAndClearing) {
  OptionList* list = make(OptionMode::drop_down);
  EXPECT_TRUE(list->select_id("friends"));
  // An unknown id returns false and leaves the earlier selection in place.
  EXPECT_FALSE(list->select_id("nobody"));
  EXPECT_EQ(list->selected_text(), "Friends");
  EXPECT_TRUE(picked.empty());  // selecting in code raises no event
  list->clear_items();
  EXPECT_EQ(list->selected(), -1);
  EXPECT_EQ(list->selected_id(), "");
}

TEST_F(OptionListTest, TheOpenListGoesAwayWithItsScreen) {
  OptionList* list = make(OptionMode::drop_down);
  ASSERT_TRUE(driver.press("Public lobby"));
  Popup* popup = list->list_popup();
  ASSERT_TRUE(root.is_alive(popup));
  // After this call popup may dangle, so it is handed to is_alive but not dereferenced again.
  screen()->clear_children();
  driver.advance(0.016);
  EXPECT_FALSE(root.is_alive(popup));
  EXPECT_EQ(root.modal(), nullptr);
  EXPECT_TRUE(driver.visible_texts().empty());
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(OptionListTest, ALongListScrollsInsideTheWindowAndFollowsTheKeys) {
  root.set_size({800, 300});
  VBox* col = screen()->add<VBox>();
  OptionList* list = col->add<OptionList>(OptionMode::drop_down, "Runners");
  // The 39 items run from "2 runners" to "40 runners". Item 0 is current at first, so 20 presses
  // of Down land on index 20, "22 runners".
  for (int i = 2; i <= 40; ++i) list->add_item(std::to_string(i) + " runners");
  ASSERT_TRUE(driver.press("2 runners"));
  Popup* popup = list->list_popup();
  ASSERT_TRUE(popup && popup->is_open());
  root.layout();
  EXPECT_LE(popup->panel()->rect().bottom(), 300.0f);
  for (int i = 0; i < 20; ++i) driver.key(Key::down);
  EXPECT_EQ(driver.focused_text(), "22 runners");
  const Rect shown = root.focus_owner()->visible_rect();
  // visible_rect matches canvas_rect only when no enclosing clip cuts the focused item.
  EXPECT_EQ(shown, root.focus_owner()->canvas_rect());  // wholly in view
  driver.key(Key::enter);
  EXPECT_EQ(list->selected_text(), "22 runners");
}

}  // namespace
}  // namespace fernhop
