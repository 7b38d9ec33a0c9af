// Popups and dialogs live in the root's overlay layer. While one is shown it
// is modal: it takes every pointer event and keeps focus inside itself.
// Escape or controller B closes it; focus returns to where it was.
#pragma once

#include "ui/button.h"
#include "ui/containers.h"
#include "ui/label.h"

namespace fernhop {

class Popup : public Control {
 public:
  explicit Popup(std::string name = {});
  // Where the content goes.
  PanelContainer* panel() const { return _panel; }
  // Shows the panel just below `anchor` (above it when there is no room).
  void popup_at(const Rect& anchor);
  // Shows the panel centred in the window.
  void popup_centered();
  // Hides it; `closed` fires and focus goes back to where it was.
  void close();
  bool is_open() const { return is_visible(); }
  void set_close_on_outside_click(bool c) { _outside_closes = c; }
  void set_dim(Color c) { _dim = c; }
  // Preferred width of the panel (it still never gets narrower than its
  // content nor wider than the window allows).
  void set_panel_width(float w);

  Event<> closed;
  // Closed by Escape, controller B or a click outside.
  Event<> cancelled;

  bool _is_modal() const override { return true; }
  bool _gui_input(const InputEvent& e) override;
  void _draw(Canvas& canvas) override;

 protected:
  void _layout_children() override;
  virtual void _focus_first();
  void _open();

 private:
  PanelContainer* _panel;
  bool _centered = true;
  Rect _anchor;
  bool _outside_closes = true;
  Color _dim{0, 0, 0, 0};
  float _panel_width = 0.0f;
  Control* _restore_focus = nullptr;
  bool _restore_visible = false;
};

// A modal message with a title, wrapped text and buttons of its own. The
// default "OK" button confirms and closes; it can be hidden.
class Dialog : public Popup {
 public:
  explicit Dialog(std::string title = {}, std::string text = {}, std::string name = {});
  void set_title(std::string title);
  void set_text(std::string text);
  Label* title_label() const { return _title; }
  Label* text_label() const { return _text; }
  Button* ok_button() const { return _ok; }
  // A button that reports `action` through `custom_action`; `closes` hides
  // the dialog after reporting.
  Button* add_button(std::string text, std::string action, bool closes = false);
  // A button that closes the dialog as a cancel.
  Button* add_cancel_button(std::string text);
  HBox* button_row() const { return _row; }

  Event<> confirmed;
  Event<const std::string&> custom_action;

 protected:
  void _focus_first() override;

 private:
  Label* _title;
  Label* _text;
  HBox* _row;
  Button* _ok;
};

}  // namespace fernhop
