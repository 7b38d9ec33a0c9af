// Named input actions with their bindings, and the per-frame state of each:
// held, pressed this frame, released this frame. Auto-repeat echoes are never
// presses: an event flagged `echo`, or a second down of something already
// held, changes nothing.
//
// Screens read actions event by event (`edge_of`) so they can honour "only
// when no control consumed the event"; the race view can also poll the frame
// state (`pressed`, `just_pressed`, `just_released`).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "platform/input_event.h"

namespace fernhop {

inline constexpr const char* ACTION_JUMP = "jump";
inline constexpr const char* ACTION_FULLSCREEN = "fullscreen";
inline constexpr const char* ACTION_START_RACE = "start_race";
inline constexpr const char* ACTION_UI_CANCEL = "ui_cancel";

enum class BindingKind { key, mouse_button, controller_button };

struct InputBinding {
  BindingKind kind = BindingKind::key;
  std::int32_t keycode = 0;  // key: the SDL keycode
  MouseButton mouse = MouseButton::none;
  ControllerButton button = ControllerButton::none;

  static InputBinding key(std::int32_t keycode);
  static InputBinding key(Key key);
  static InputBinding mouse_button(MouseButton b);
  static InputBinding controller(ControllerButton b);
  bool operator==(const InputBinding&) const = default;

  // The binding an input event would make, for "press a key to rebind".
  // False for events that are not a key, mouse button or controller button.
  static bool from_event(const InputEvent& e, InputBinding& out);
  // Short player-facing name: "Space", "W", "Up", "F", "Escape", "Controller A".
  std::string label() const;
};

// What one event does to one action.
enum class ActionEdge { none, pressed, released, echo };

class InputActions {
 public:
  // Starts with the four actions and their default bindings.
  InputActions();

  static std::vector<std::string> default_action_names();
  static std::vector<InputBinding> default_bindings(std::string_view action);
  void reset_to_defaults();

  bool has_action(std::string_view action) const;
  void add_action(std::string_view action);
  const std::vector<InputBinding>& bindings(std::string_view action) const;
  // Adds a binding (once); false for an unknown action.
  bool bind(std::string_view action, const InputBinding& binding);
  bool unbind(std::string_view action, const InputBinding& binding);
  // Replaces every binding of the action; held state of the action is released.
  bool set_bindings(std::string_view action, std::vector<InputBinding> bindings);
  // Binds what `event` names (key, mouse or controller button) to the action
  // alone, taking it away from any other action that had it. False when the
  // event names nothing bindable or the action is unknown.
  bool rebind_from_event(std::string_view action, const InputEvent& event);

  // How this event affects the action, without changing any state.
  ActionEdge edge_of(const InputEvent& event, std::string_view action) const;
  bool is_action(const InputEvent& event, std::string_view action) const {
    ActionEdge e = edge_of(event, action);
    return e == ActionEdge::pressed || e == ActionEdge::released;
  }

  // Feeds one event into the frame state. Focus loss releases everything (a
  // key let go in another window never arrives), as does a removed controller
  // for its own buttons. Returns the edge for each action the event changed.
  std::vector<std::pair<std::string, ActionEdge>> handle(const InputEvent& event);
  // Starts a new frame: just-pressed and just-released flags clear.
  void next_frame();
  // Lets go of everything held (edges for held actions become releases).
  void release_all();

  bool pressed(std::string_view action) const;
  bool just_pressed(std::string_view action) const;
  bool just_released(std::string_view action) const;

  // Bindings as a dictionary for a settings file, and back. Unknown actions
  // and malformed entries are skipped; actions missing from the record keep
  // their current bindings.
  Value to_value() const;
  void from_value(const Value& value);

 private:
  struct Source {
    BindingKind kind;
    std::int32_t code;    // keycode, mouse button or controller button
    std::int32_t device;  // controller id; 0 otherwise
    bool operator==(const Source&) const = default;
  };
  struct State {
    std::vector<InputBinding> bindings;
    std::vector<Source> held;
    bool just_pressed = false;
    bool just_released = false;
  };
  static bool _source_of(const InputEvent& e, Source& source, bool& down);
  static bool _binding_matches(const InputBinding& b, const Source& s);
  // What a down (or up) of `src` does to one action's state.
  static ActionEdge _edge(const State& s, const Source& src, bool down, bool echo);
  const State* _state(std::string_view action) const;
  State* _state(std::string_view action);

  std::map<std::string, State, std::less<>> _actions;
};

// Tracks a held pointer (left mouse button or any finger) that began inside
// an area, for the race view's click-or-tap jump. A press counts only inside
// the area; a release counts anywhere, so a hold that slides off still ends.
// The mouse events the system makes from touches are skipped.
class PointerHold {
 public:
  enum class Change { none, pressed, released };
  Change handle(const InputEvent& event, const Rect& area);
  bool held() const { return _mouse || !_fingers.empty(); }
  void reset();

 private:
  bool _mouse = false;
  std::vector<std::int64_t> _fingers;
};

}  // namespace fernhop
