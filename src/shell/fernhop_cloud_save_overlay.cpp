/*
 * Shows the cloud client's state as a button and a choice dialog on a UiRoot separate from the
 * shell's. Three signals of the client drive it: a status change refreshes the button and rebuilds
 * an open dialog, and the other two open and close the dialog. Button texts come from the client,
 * are mapped to action names here, and the chosen action goes back to it through dialog_action.
 * The approval action is the exception, since the overlay handles it by opening the page itself.
 */
#include "shell/fernhop_cloud_save_overlay.h"

#include "core/text.h"

namespace fernhop {
namespace {

// Button texts and the dialog actions they stand for.
std::string action_for(const std::string& text) {
  // The comparison is exact, so a text reworded in the client has to be changed here too; a text
  // with no match becomes "later".
  if (text == "Use cloud & reload") return "cloud";
  if (text == "Keep this device save") return "device";
  if (text == "Start a fresh save") return "fresh";
  if (text == "Link VELTO account") return "link";
  if (text == "Open approval page") return "approval";
  return "later";
}

}  // namespace

FernhopCloudSaveOverlay::FernhopCloudSaveOverlay(VeltoCloudSaveClient& cloud, Vec2 viewport,
                                                 Canvas* canvas,
                                                 std::function<bool(const std::string&)> open_url)
    : _cloud(cloud), _open_url(std::move(open_url)), _ui(viewport) {
  if (canvas) _ui.set_canvas(canvas);
  _button = _ui.content()->add<Button>("Cloud save", "CloudSaveButton");
  // With both anchors in the top-right corner, the offsets make a button 170 wide (-200 to -30)
  // and 36 high (84 to 120).
  _button->set_anchors_preset(AnchorPreset::top_right);
  // Below the title screen's account button, which holds the very corner.
  _button->set_offsets(-200.0f, 84.0f, -30.0f, 120.0f);
  _button->set_focus_mode(FocusMode::click);
  _button->pressed.connect([this] { show_dialog(); });
  _status_connection = _cloud.status_changed.connect([this](const std::string&) {
    _refresh_button();
    // Rebuilds only a dialog that is already open, so a status change alone does not pop one up.
    if (dialog_open()) show_dialog();
  });
  _dialog_connection = _cloud.dialog_requested.connect([this] { show_dialog(); });
  _close_connection = _cloud.dialog_closed.connect([this] { close_dialog(); });
  _refresh_button();
}

FernhopCloudSaveOverlay::~FernhopCloudSaveOverlay() {
  // The client outlives the overlay and the handlers capture `this`, so they must be gone before
  // the members are destroyed.
  _cloud.status_changed.disconnect(_status_connection);
  _cloud.dialog_requested.disconnect(_dialog_connection);
  _cloud.dialog_closed.disconnect(_close_connection);
}

void FernhopCloudSaveOverlay::_refresh_button() {
  _button->set_text(_cloud.button_text());
  _button->set_tooltip(_cloud.get_status());
}

void FernhopCloudSaveOverlay::show_dialog() {
  // Built afresh each time: which buttons apply changes with the state.
  if (_dialog) _dialog->queue_free();
  _dialog =
      _ui.overlay()->add<Dialog>("Your saved progress", _cloud.dialog_text(), "CloudSaveDialog");
  _dialog->text_label()->set_wrap(true);
  _dialog->set_panel_width(620.0f);
  _dialog->ok_button()->set_visible(false);
  _dialog->set_close_on_outside_click(false);
  for (const std::string& text : _cloud.dialog_buttons()) {
    const std::string action = action_for(text);
    _dialog->add_button(text, action, action == "later");
  }
  _dialog->custom_action.connect([this](const std::string& action) {
    if (action == "approval") {
      VeltoAccountClient* account = _cloud.account();
      // Opens nothing without an account client, an https address or an opener. Either way the
      // handler returns without calling dialog_action for this choice.
      if (account && starts_with(account->approval_url, "https://") && _open_url)
        _open_url(account->approval_url);
      return;
    }
    // The dialog may be rebuilt by what the action does: act after this event.
    _ui.call_deferred([this, action] { _cloud.dialog_action(action); });
  });
  _dialog->popup_centered();
  _refresh_button();
}

void FernhopCloudSaveOverlay::close_dialog() {
  if (_dialog) _dialog->close();
  _refresh_button();
}

void FernhopCloudSaveOverlay::set_viewport_size(Vec2 size) { _ui.set_size(size); }

bool FernhopCloudSaveOverlay::handle_input(const InputEvent& event) {
  // With no dialog open, keys and controller buttons are left to the game. Pointer events still go
  // on to the UI, which keeps the status button clickable.
  if (!dialog_open() && (event.type == InputEventType::key_down ||
                         event.type == InputEventType::controller_button_down))
    return false;
  return _ui.handle_input(event);
}

void FernhopCloudSaveOverlay::draw(Canvas& canvas) { _ui.draw(canvas); }

}  // namespace fernhop
