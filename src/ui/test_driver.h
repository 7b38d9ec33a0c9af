// Drives a UiRoot the way a player would, with no display: finds controls by
// what they show (or their name), presses them by sending pointer, key or
// controller events through `UiRoot::handle_input`, types into fields and
// reads what is on screen. Screens' tests use it instead of coordinates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/control.h"

namespace fernhop {

class UiTestDriver {
 public:
  explicit UiTestDriver(UiRoot& root) : _root(root) {}

  // ---- Finding ----
  // The first visible control whose shown text is `text`; else one named
  // `text`; else one whose hint (placeholder) is `text`. Inside an open modal
  // popup only its controls count, as only they can be reached.
  Control* find(std::string_view text) const;
  template <typename T>
  T* find_as(std::string_view text) const {
    return dynamic_cast<T*>(find(text));
  }
  // Every visible control showing `text` exactly.
  std::vector<Control*> find_all(std::string_view text) const;
  // The first visible control whose shown text contains `part`.
  Control* find_containing(std::string_view part) const;
  bool is_shown(std::string_view text) const { return find(text) != nullptr; }
  // Shown texts of every visible control, in tree order (empty ones skipped).
  std::vector<std::string> visible_texts() const;
  std::string text_of(std::string_view text_or_name) const;
  Control* focused() const { return _root.focus_owner(); }
  std::string focused_text() const;

  // ---- Acting ----
  // Clicks the control at the middle of its visible part (scrolling it into
  // view first, as a player would). False, with `last_error`, when it cannot
  // be reached: not found, hidden, disabled or covered by another control.
  bool press(std::string_view text_or_name);
  bool press(Control* control);
  // The same with a touch.
  bool tap(std::string_view text_or_name);
  // Focuses it and presses Enter.
  bool press_with_keyboard(std::string_view text_or_name);
  // Clicks into the field, then types `text` one character at a time.
  bool type(std::string_view field, std::string_view text);
  // Types into whatever has focus.
  void type_text(std::string_view text);
  // A key press and release.
  bool key(Key k, KeyModifiers mods = {});
  bool controller(ControllerButton b);
  bool click_at(Vec2 p, MouseButton button = MouseButton::left);
  bool move_to(Vec2 p);
  // Pointer down at `from`, moves in steps, up at `to`.
  bool drag(Vec2 from, Vec2 to, int steps = 4);
  bool wheel(Vec2 at, float steps_y);
  // Advances the root's clock (tooltips, deferred calls).
  void advance(double seconds) { _root.update(seconds); }

  const std::string& last_error() const { return _error; }

 private:
  bool _reach(Control* c, Vec2& point, std::string_view what);
  bool _send(InputEvent e) { return _root.handle_input(e); }
  UiRoot& _root;
  std::string _error;
};

}  // namespace fernhop
