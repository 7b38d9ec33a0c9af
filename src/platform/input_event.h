// Input as the game sees it, independent of SDL: the window turns each SDL
// event into one of these (positions already mapped into canvas space), and
// screens, controls and the race view read only these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/canvas.h"

namespace fernhop {

enum class InputEventType {
  key_down,
  key_up,
  text_input,  // typed text (UTF-8) for text fields
  mouse_down,
  mouse_up,
  mouse_motion,
  mouse_wheel,
  touch_down,
  touch_up,
  touch_motion,
  controller_button_down,
  controller_button_up,
  controller_axis,
  controller_added,
  controller_removed,
  focus_lost,  // the window lost keyboard focus
  focus_gained,
  window_resized,
  quit_requested,
};

// Keys the game distinguishes; everything else arrives as `Key::other` with
// the raw SDL keycode kept in `keycode`.
// clang-format off
enum class Key {
  other,
  space, enter, escape, tab, backspace, del,
  left, right, up, down, home, end, page_up, page_down,
  a, c, d, f, s, v, w, x, z,
  f11,
};
// clang-format on

enum class MouseButton { none, left, middle, right };

// clang-format off
enum class ControllerButton {
  none, a, b, x, y, back, start, guide, left_shoulder, right_shoulder,
  dpad_up, dpad_down, dpad_left, dpad_right, left_stick, right_stick,
};
// clang-format on

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

struct InputEvent {
  InputEventType type = InputEventType::key_down;
  Key key = Key::other;
  std::int32_t keycode = 0;  // raw SDL keycode, for bindings of any key
  bool echo = false;         // a key auto-repeat, not a new press
  KeyModifiers mods;
  std::string text;  // text_input
  MouseButton mouse_button = MouseButton::none;
  Vec2 position;              // mouse / touch, in canvas coordinates
  Vec2 wheel;                 // mouse_wheel steps
  std::int64_t touch_id = 0;  // finger id for touch events
  std::int32_t controller_id = 0;
  ControllerButton controller_button = ControllerButton::none;
  int axis = 0;             // controller axis index
  float axis_value = 0.0f;  // -1 .. 1
  Vec2 window_size;         // window_resized: new size in window pixels
  // Mouse events that the system made up from a touch (the touch itself also
  // arrives as touch_*): controls may take them as clicks, while the race view
  // reads the touch and skips these so one tap is not two presses.
  bool from_touch = false;
};

}  // namespace fernhop
