// Modal dialogs and popups: custom buttons, blocking what lies beneath,
// closing, and giving focus back.
#include "ui_fixture.h"

namespace fernhop {
namespace {

// Puts a closed dialog in the overlay above a small centred menu, then drives both through
// pointer, key, controller and window events. The handlers connected in SetUp record presses of
// the button beneath, closings and custom actions, so a test can tell an input that was swallowed
// from one that got through. Tests open the dialog themselves, since some need focus placed or
// buttons added first.
class DialogTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    VBox* col = screen()->add<VBox>();
    col->set_anchors_preset(AnchorPreset::center);
    behind = col->add<Button>("SETTINGS");
    behind->pressed.connect([this] { ++behind_presses; });
    col->add<Button>("ONLINE");
    dialog = root.overlay()->add<Dialog>("Your saved progress", "Choose which progress to keep.");
    dialog->custom_action.connect([this](const std::string& a) { actions.push_back(a); });
    dialog->closed.connect([this] { ++closes; });
  }
  Button* behind = nullptr;
  Dialog* dialog = nullptr;
  int behind_presses = 0;
  int closes = 0;
  // Holds the second argument of add_button for each custom button pressed, in the order of the
  // presses.
  std::vector<std::string> actions;
};

TEST_F(DialogTest, CustomButtonsReportTheirActionsAndOnlyClosingOnesClose) {
  dialog->ok_button()->hide();
  dialog->add_button("Use cloud save", "use_cloud");
  // The third argument makes a button close the dialog after reporting its action. "Use cloud
  // save" goes without it, so the dialog must still be open after that press.
  dialog->add_button("Keep this device", "keep_local", true);
  dialog->popup_centered();
  EXPECT_TRUE(driver.is_shown("Choose which progress to keep."));
  ASSERT_TRUE(driver.press("Use cloud save")) << driver.last_error();
  EXPECT_TRUE(dialog->is_open());
  ASSERT_TRUE(driver.press("Keep this device")) << driver.last_error();
  EXPECT_FALSE(dialog->is_open());
  EXPECT_EQ(actions, (std::vector<std::string>{"use_cloud", "keep_local"}));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(driver.is_shown("Choose which progress to keep."));
}

TEST_F(DialogTest, WhileOpenNothingBeneathCanBeClickedOrFocused) {
  dialog->popup_centered();
  // Found only inside the dialog now; beneath it the pointer cannot reach.
  EXPECT_EQ(driver.find("SETTINGS"), nullptr);
  const Rect r = behind->rect();
  // Clicks by position, because the lookup by name has just been shown to find nothing beneath the
  // dialog.
  driver.click_at({r.x + r.w / 2, r.y + r.h / 2});
  EXPECT_EQ(behind_presses, 0);
  EXPECT_TRUE(dialog->is_open());  // a dialog does not close on outside clicks
  EXPECT_FALSE(behind->grab_focus());
  // Tab cycles inside the dialog only.
  dialog->add_button("Later", "later");
  for (int i = 0; i < 4; ++i) {
    driver.key(Key::tab);
    // Focus dropping to nothing would be a failure too, so an owner is required before asking
    // where it lies.
    ASSERT_NE(root.focus_owner(), nullptr);
    EXPECT_TRUE(dialog->is_ancestor_of(root.focus_owner()));
  }
}

TEST_F(DialogTest, EscapeAndControllerBCloseAndFocusReturns) {
  // Both passes share one dialog, so the second also shows that it opens again properly after
  // being cancelled.
  for (bool use_pad : {false, true}) {
    ASSERT_TRUE(behind->grab_focus());
    dialog->popup_centered();
    EXPECT_EQ(driver.focused_text(), "OK");  // the dialog's first button
    int cancels = 0;
    auto id = dialog->cancelled.connect([&] { ++cancels; });
    if (use_pad)
      driver.controller(ControllerButton::b);
    else
      driver.key(Key::escape);
    // The handler refers to this pass's own counter, so it must be disconnected before that
    // counter goes out of scope.
    dialog->cancelled.disconnect(id);
    EXPECT_FALSE(dialog->is_open());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(root.focus_owner(), behind);
  }
}

TEST_F(DialogTest, OkConfirmsAndCloses) {
  int confirms = 0;
  dialog->confirmed.connect([&] { ++confirms; });
  dialog->popup_centered();
  ASSERT_TRUE(driver.press_with_keyboard("OK"));
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(dialog->is_open());
  // Afterwards the screen beneath works again.
  ASSERT_TRUE(driver.press("SETTINGS"));
  EXPECT_EQ(behind_presses, 1);
}

TEST_F(DialogTest, DialogIsCentredAndFitsANarrowWindow) {
  // The run of 60 letters has no space in it, so where it is wider than the label, wrapping must
  // break inside the word.
  dialog->set_text(std::string(40, 'a') + " " + std::string(60, 'b'));
  for (Vec2 size : {Vec2{1280, 720}, Vec2{360, 640}}) {
    root.set_size(size);
    dialog->popup_centered();
    // The rectangles read below are only current once layout has run for the new window size.
    root.layout();
    const Rect p = dialog->panel()->rect();
    EXPECT_NEAR(p.x + p.w / 2, size.x / 2, 1.0f);
    EXPECT_NEAR(p.y + p.h / 2, size.y / 2, 1.0f);
    // In the 360 wide window the panel may be at most 360 - 32 = 328 wide.
    EXPECT_LE(p.w, size.x - 32);
    for (const std::string& line : dialog->text_label()->lines())
      EXPECT_LE(canvas->measure_text(line, dialog->text_label()->text_style()).x,
                dialog->text_label()->rect().w + 0.5f);
    dialog->close();
  }
}

TEST_F(DialogTest, PopupClosesOnAClickOutsideItsPanel) {
  Popup* pop = root.overlay()->add<Popup>();
  pop->panel()->add<Button>("INSIDE");
  bool cancelled = false;
  pop->cancelled.connect([&] { cancelled = true; });
  // popup_at is given the button's rectangle, so the column must be laid out first.
  root.layout();
  pop->popup_at(behind->rect());
  // Placed just below the control it belongs to.
  EXPECT_EQ(pop->panel()->rect().y, behind->rect().bottom() + 4);
  driver.click_at({5, 5});
  EXPECT_FALSE(pop->is_open());
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(behind_presses, 0);  // the click closed the popup and went no further
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(DialogTest, KeysNeverReachAFocusLeftBeneathAPopup) {
  ASSERT_TRUE(behind->grab_focus());
  dialog->show();  // shown without popup_centered: focus was not moved
  driver.key(Key::enter);
  EXPECT_EQ(behind_presses, 0);
  driver.key(Key::escape);
  EXPECT_FALSE(dialog->is_open());
  // The same key that did nothing under the dialog now presses the button, so focus was still
  // there and only the open dialog held the key back.
  driver.key(Key::enter);
  EXPECT_EQ(behind_presses, 1);
}

TEST_F(DialogTest, LosingWindowFocusEndsAHeldPress) {
  int ups = 0;
  behind->button_up.connect([&] { ++ups; });
  root.layout();
  const Rect r = behind->rect();
  // The events are built by hand so that the loss of window focus can fall between the press and
  // the release.
  InputEvent e;
  e.type = InputEventType::mouse_down;
  e.mouse_button = MouseButton::left;
  e.position = {r.x + 5, r.y + 5};
  root.handle_input(e);
  EXPECT_TRUE(behind->is_held());
  InputEvent lost;
  lost.type = InputEventType::focus_lost;
  root.handle_input(lost);
  EXPECT_FALSE(behind->is_held());
  EXPECT_EQ(ups, 1);
  // The release keeps the position of the press, inside the button, where it would normally
  // complete a click. The lost focus has already ended the hold, so button_up has fired but no
  // press may follow.
  e.type = InputEventType::mouse_up;
  root.handle_input(e);
  EXPECT_EQ(behind_presses, 0);
}

}  // namespace
}  // namespace fernhop
