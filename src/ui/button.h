// Buttons: plain, toggle, check box and switch. A press from the mouse or a
// touch fires on release over the button; Enter, Space or controller A fire
// at once on a focused button. Focused buttons show an outline.
#pragma once

#include <optional>

#include "ui/control.h"

namespace fernhop {

class Button : public Control {
 public:
  explicit Button(std::string text = {}, std::string name = {});

  const std::string& text() const { return _text; }
  void set_text(std::string text);
  void set_icon(AtlasRegion icon, Vec2 size);
  const AtlasRegion& icon() const { return _icon; }
  void set_look(const ButtonLook& look);
  const ButtonLook& look() const;
  void set_text_align(TextAlign a) { _align = a; }
  // Overlong text is cut with "…" to the button's width instead of widening
  // it (the full text is still what the button shows to the test driver).
  void set_ellipsis(bool on);
  bool ellipsis() const { return _ellipsis; }

  // Toggle buttons keep a pressed state that each press flips.
  void set_toggle_mode(bool on) { _toggle_mode = on; }
  bool toggle_mode() const { return _toggle_mode; }
  bool is_pressed() const { return _on; }
  // Sets the toggle state; `toggled` fires when it changes.
  void set_pressed(bool on);
  // Sets the toggle state without any event.
  void set_pressed_no_signal(bool on) { _on = on; }

  // Whether the pointer is held down on it right now.
  bool is_held() const { return _held; }

  Event<> pressed;
  Event<bool> toggled;
  Event<> button_down;  // pointer or key went down on it
  Event<> button_up;    // released, or the press was taken away

  // Presses it as a player would with the accept key (for screens and tests
  // that need a press without an input event).
  void activate();

  std::string shown_text() const override { return _text; }
  bool is_button() const override { return true; }
  bool _gui_input(const InputEvent& e) override;
  void _on_press_cancelled() override;
  void _draw(Canvas& canvas) override;
  void _draw_over(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override;
  TextStyle _text_style(Color c) const;
  // The panel style and text colour for the current state.
  const PanelStyle& _state_style() const;
  Color _state_text() const;
  void _draw_label(Canvas& canvas, const Rect& area, TextAlign align);

 private:
  std::string _text;
  AtlasRegion _icon;
  Vec2 _icon_size{0, 0};
  std::optional<ButtonLook> _look;
  TextAlign _align = TextAlign::center;
  bool _ellipsis = false;
  bool _toggle_mode = false;
  bool _on = false;
  bool _held = false;
  bool _inside = false;
  bool _key_held = false;
};

enum class CheckLook { box, switch_ };

// A toggle with its text: a tick box before it, or a sliding switch after it.
class CheckButton : public Button {
 public:
  explicit CheckButton(std::string text = {}, CheckLook look = CheckLook::box,
                       std::string name = {});
  CheckLook check_look() const { return _check; }
  void _draw(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override;

 private:
  CheckLook _check;
};

}  // namespace fernhop
