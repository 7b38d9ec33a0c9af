/*
 * Shows a panel above the rest of the interface, either beside an anchor or centred, and blocks
 * presses from reaching what lies beneath. Both ways of opening record the placement and then run
 * _open, which remembers the focused control, raises and lays out the popup and moves focus
 * inside. close() reverses this and emits its event last. Dialog fills the panel with a title, a
 * text and a row of buttons, and prefers that row for the first focus.
 */
#include "ui/popup.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

Popup::Popup(std::string name) : Control(std::move(name)) {
  set_mouse_filter(MouseFilter::stop);
  _panel = add<PanelContainer>("PopupPanel");
  set_visible(false);
}

void Popup::set_panel_width(float w) {
  _panel_width = w;
  _queue_layout();
}

void Popup::_open() {
  UiRoot* r = root();
  if (!r) return;
  // Reopening a visible popup must not replace the saved focus, which still names the control to
  // return to on close.
  if (!is_visible()) {
    Control* f = r->focus_owner();
    _restore_focus = (f && !(f == this || is_ancestor_of(f))) ? f : nullptr;
    _restore_visible = r->focus_visible();
  }
  // Popups are opaque so nothing beneath shows through their content.
  if (!_panel->has_own_style()) _panel->set_style(r->theme().popup_style);
  // Newest popup on top.
  if (parent()) parent()->move_child(this, parent()->child_count());
  show();
  // Laid out now rather than later, because the hover refresh below depends on the new positions.
  r->layout();
  r->refresh_hover();
  _focus_first();
}

void Popup::_focus_first() {
  UiRoot* r = root();
  if (!r) return;
  if (Control* b = r->first_button(_panel)) {
    r->set_focus(b, true);
    return;
  }
  // A panel without buttons falls back to the first entry of the root's focus chain.
  const auto chain = r->focus_chain();
  if (!chain.empty()) r->set_focus(chain.front(), true);
}

void Popup::popup_at(const Rect& anchor) {
  // Placement is set before _open(), which runs the layout straight away.
  _centered = false;
  _anchor = anchor;
  _queue_layout();
  _open();
}

void Popup::popup_centered() {
  _centered = true;
  _queue_layout();
  _open();
}

void Popup::close() {
  // Closing a hidden popup does nothing, so closed fires once for each opening.
  if (!is_visible()) return;
  UiRoot* r = root();
  hide();
  Control* back = _restore_focus;
  _restore_focus = nullptr;
  // The saved control may have been deleted or become unable to take focus while the popup was
  // open.
  if (r && r->is_alive(back) && back->can_take_focus(false)) r->set_focus(back, _restore_visible);
  if (r) r->refresh_hover();
  closed.emit();
}

void Popup::_layout_children() {
  const Rect& r = rect();
  const float margin = 16.0f;
  const float max_w = std::max(0.0f, r.w - 2 * margin);
  float w = std::max(_panel->minimum_size().x, _panel_width);
  w = std::min(w, max_w);
  // An anchored panel is at least as wide as its anchor, as far as the window allows.
  if (!_centered) w = std::max(w, std::min(_anchor.w, max_w));
  // The height is asked for once the width is final, since wrapped text grows taller as it
  // narrows.
  const float h = std::min(_panel->minimum_height_for_width(w), std::max(0.0f, r.h - 2 * margin));
  float x, y;
  if (_centered) {
    x = r.x + (r.w - w) * 0.5f;
    y = r.y + (r.h - h) * 0.5f;
  } else {
    x = _anchor.x;
    y = _anchor.bottom() + 4.0f;
    // Moves above the anchor when below is too tight and above has room. In a window 720 high, an
    // anchor from 600 to 640 and a panel of 200 would end at 844, past 704, so y becomes 600 - 4 -
    // 200 = 396. If neither side fits, the clamp below decides.
    if (y + h > r.bottom() - margin && _anchor.y - 4.0f - h >= r.y + margin)
      y = _anchor.y - 4.0f - h;
    // The inner max keeps the upper bound from dropping below the lower one in a tiny window,
    // which std::clamp does not allow.
    x = std::clamp(x, r.x + margin, std::max(r.x + margin, r.right() - margin - w));
    y = std::clamp(y, r.y + margin, std::max(r.y + margin, r.bottom() - margin - h));
  }
  _panel->_apply_rect(Rect{std::round(x), std::round(y), std::round(w), std::round(h)});
}

bool Popup::_gui_input(const InputEvent& e) {
  if (e.type == InputEventType::mouse_down || e.type == InputEventType::touch_down) {
    if (!_panel->rect().contains(e.position) && _outside_closes) {
      close();
      cancelled.emit();
    }
    return true;  // nothing beneath a modal popup is reachable
  }
  // Repeats of a held Escape are ignored, so one long press cannot go on to close a popup
  // underneath. This path does not consult _outside_closes.
  const bool cancel = (e.type == InputEventType::key_down && e.key == Key::escape && !e.echo) ||
                      (e.type == InputEventType::controller_button_down &&
                       e.controller_button == ControllerButton::b);
  if (cancel) {
    // closed is emitted inside close(), so listeners get it before cancelled.
    close();
    cancelled.emit();
    return true;
  }
  return false;
}

void Popup::_draw(Canvas& canvas) {
  if (_dim.a > 0.0f) canvas.fill_rect(rect(), _dim);
}

// ---------------------------------------------------------------- dialog

Dialog::Dialog(std::string title, std::string text, std::string name) : Popup(std::move(name)) {
  set_close_on_outside_click(false);
  set_dim(Color{0.0f, 0.0f, 0.0f, 0.5f});
  set_panel_width(480.0f);
  VBox* box = panel()->add<VBox>("DialogBox");
  box->set_separation(14.0f);
  _title = box->add<Label>(std::move(title), "DialogTitle");
  _title->set_font_size(26.0f);
  _title->set_bold(true);
  _title->set_wrap(true);
  _text = box->add<Label>(std::move(text), "DialogText");
  _text->set_wrap(true);
  _row = box->add<HBox>("DialogButtons");
  _row->set_alignment(BoxAlignment::center);
  _ok = _row->add<Button>("OK", "DialogOk");
  _ok->set_custom_minimum_size({120.0f, 46.0f});
  _ok->pressed.connect([this] {
    // Handlers of confirmed run while the dialog is still open; closed follows.
    confirmed.emit();
    close();
  });
  _title->set_visible(!_title->text().empty());
}

void Dialog::set_title(std::string title) {
  // The emptiness test has to come before the move, which may leave title empty.
  _title->set_visible(!title.empty());
  _title->set_text(std::move(title));
}

void Dialog::set_text(std::string text) { _text->set_text(std::move(text)); }

Button* Dialog::add_button(std::string text, std::string action, bool closes) {
  Button* b = _row->add<Button>(std::move(text));
  b->set_custom_minimum_size({120.0f, 46.0f});
  b->pressed.connect([this, action = std::move(action), closes] {
    // The root is fetched before the event because a handler may remove the dialog, and is then
    // asked whether it is still alive.
    UiRoot* r = root();
    custom_action.emit(action);
    if (closes && r && r->is_alive(this)) close();
  });
  return b;
}

Button* Dialog::add_cancel_button(std::string text) {
  Button* b = _row->add<Button>(std::move(text));
  b->set_custom_minimum_size({120.0f, 46.0f});
  b->pressed.connect([this] {
    close();
    cancelled.emit();
  });
  return b;
}

void Dialog::_focus_first() {
  UiRoot* r = root();
  if (!r) return;
  // Starts in the button row, so a button placed elsewhere in the panel does not get focus first.
  if (Control* b = r->first_button(_row)) {
    r->set_focus(b, true);
    return;
  }
  Popup::_focus_first();
}

}  // namespace fernhop
