/*
 * Tracks, for each named action, its bindings, the physical sources now holding it down and two
 * per-frame edge flags. An event is reduced to a binding, then to a source that also carries the
 * controller id, and each action with a matching binding gets an edge from it. An action is held
 * while at least one source is down, so a second bound key adds no press and the release comes
 * with the last source let go. The flags last until next_frame, which has to run once per frame
 * after they are read. PointerHold applies the same before-and-after comparison to the mouse and
 * fingers.
 */
#include "platform/input_actions.h"

#include <SDL.h>

#include <algorithm>

#include "platform/sdl_keys.h"

namespace fernhop {

namespace {

// These words are stored in saved bindings as well as shown in labels, so mouse_from_name has to
// accept the same spellings.
const char* mouse_name(MouseButton b) {
  switch (b) {
    case MouseButton::left: return "left";
    case MouseButton::middle: return "middle";
    case MouseButton::right: return "right";
    case MouseButton::none: break;
  }
  return "";
}

MouseButton mouse_from_name(std::string_view name) {
  if (name == "left") return MouseButton::left;
  if (name == "middle") return MouseButton::middle;
  if (name == "right") return MouseButton::right;
  return MouseButton::none;
}

ControllerButton controller_from_name(std::string_view name) {
  // Starts at 1 to skip `none` and stops at right_stick, the last enumerator; a button added after
  // it would not be found until this bound moves.
  for (int i = 1; i <= static_cast<int>(ControllerButton::right_stick); ++i) {
    auto b = static_cast<ControllerButton>(i);
    if (controller_button_name(b) == name) return b;
  }
  return ControllerButton::none;
}

std::string binding_to_text(const InputBinding& b) {
  switch (b.kind) {
    case BindingKind::key: return "key:" + keycode_name(b.keycode);
    case BindingKind::mouse_button: return std::string("mouse:") + mouse_name(b.mouse);
    case BindingKind::controller_button: return "controller:" + controller_button_name(b.button);
  }
  return "";
}

bool binding_from_text(std::string_view text, InputBinding& out) {
  // Only the first colon splits, so a key that is itself a colon survives: "key::" gives kind
  // "key" and name ":".
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = text.substr(0, colon);
  std::string name(text.substr(colon + 1));
  if (kind == "key") {
    // SDL wants a null-terminated string, which is why the name was copied out of the view.
    SDL_Keycode code = SDL_GetKeyFromName(name.c_str());
    if (code == SDLK_UNKNOWN) return false;
    out = InputBinding::key(code);
    return true;
  }
  if (kind == "mouse") {
    MouseButton m = mouse_from_name(name);
    if (m == MouseButton::none) return false;
    out = InputBinding::mouse_button(m);
    return true;
  }
  if (kind == "controller") {
    ControllerButton c = controller_from_name(name);
    if (c == ControllerButton::none) return false;
    out = InputBinding::controller(c);
    return true;
  }
  return false;
}

}  // namespace

// ---- InputBinding ----------------------------------------------------------

InputBinding InputBinding::key(std::int32_t keycode) {
  InputBinding b;
  b.kind = BindingKind::key;
  b.keycode = keycode;
  return b;
}

InputBinding InputBinding::key(Key k) { return key(keycode_of(k)); }

InputBinding InputBinding::mouse_button(MouseButton m) {
  InputBinding b;
  b.kind = BindingKind::mouse_button;
  b.mouse = m;
  return b;
}

InputBinding InputBinding::controller(ControllerButton c) {
  InputBinding b;
  b.kind = BindingKind::controller_button;
  b.button = c;
  return b;
}

bool InputBinding::from_event(const InputEvent& e, InputBinding& out) {
  switch (e.type) {
    case InputEventType::key_down:
    case InputEventType::key_up: {
      // The raw keycode wins because it tells apart keys that all arrive as Key::other; the enum
      // serves events that carry no keycode.
      std::int32_t code = e.keycode != 0 ? e.keycode : keycode_of(e.key);
      if (code == 0) return false;
      out = key(code);
      return true;
    }
    case InputEventType::mouse_down:
    case InputEventType::mouse_up:
      if (e.mouse_button == MouseButton::none) return false;
      out = mouse_button(e.mouse_button);
      return true;
    case InputEventType::controller_button_down:
    case InputEventType::controller_button_up:
      if (e.controller_button == ControllerButton::none) return false;
      out = controller(e.controller_button);
      return true;
    default: return false;
  }
}

std::string InputBinding::label() const {
  switch (kind) {
    case BindingKind::key: return keycode_name(keycode);
    case BindingKind::mouse_button: {
      std::string n = mouse_name(mouse);
      // mouse_name yields lower-case ASCII, so this shift turns "left" into "Left"; the check
      // covers the empty name of `none`.
      if (!n.empty()) n[0] = static_cast<char>(n[0] - 'a' + 'A');
      return n + " Click";
    }
    case BindingKind::controller_button: return "Controller " + controller_button_name(button);
  }
  return "";
}

// ---- InputActions ----------------------------------------------------------

InputActions::InputActions() { reset_to_defaults(); }

std::vector<std::string> InputActions::default_action_names() {
  return {ACTION_JUMP, ACTION_FULLSCREEN, ACTION_START_RACE, ACTION_UI_CANCEL};
}

std::vector<InputBinding> InputActions::default_bindings(std::string_view action) {
  using B = InputBinding;
  // The texts the player reads name Space, W, Up and controller A for jumping
  // and F for full screen; mouse and touch jumps belong to the race view.
  if (action == ACTION_JUMP)
    return {B::key(SDLK_SPACE), B::key(SDLK_w), B::key(SDLK_UP),
            B::controller(ControllerButton::a)};
  if (action == ACTION_FULLSCREEN) return {B::key(SDLK_f), B::key(SDLK_F11)};
  if (action == ACTION_START_RACE)
    return {B::key(SDLK_RETURN), B::key(SDLK_KP_ENTER), B::controller(ControllerButton::start)};
  if (action == ACTION_UI_CANCEL) return {B::key(SDLK_ESCAPE), B::controller(ControllerButton::b)};
  return {};
}

void InputActions::reset_to_defaults() {
  // Starts from nothing, so actions added later and any held sources disappear too, without a
  // release edge.
  _actions.clear();
  for (const std::string& name : default_action_names()) {
    _actions[name].bindings = default_bindings(name);
  }
}

const InputActions::State* InputActions::_state(std::string_view action) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = _actions.find(action);
  return it == _actions.end() ? nullptr : &it->second;
}

InputActions::State* InputActions::_state(std::string_view action) {
  auto it = _actions.find(action);
  return it == _actions.end() ? nullptr : &it->second;
}

bool InputActions::has_action(std::string_view action) const { return _state(action) != nullptr; }

void InputActions::add_action(std::string_view action) {
  if (!has_action(action)) _actions.emplace(std::string(action), State{});
}

const std::vector<InputBinding>& InputActions::bindings(std::string_view action) const {
  // Gives unknown actions something that outlives the call, since the result is a reference.
  static const std::vector<InputBinding> none;
  const State* s = _state(action);
  return s ? s->bindings : none;
}

bool InputActions::bind(std::string_view action, const InputBinding& binding) {
  State* s = _state(action);
  if (!s) return false;
  // Keeping bindings unique means one unbind removes a binding completely.
  if (std::find(s->bindings.begin(), s->bindings.end(), binding) == s->bindings.end())
    s->bindings.push_back(binding);
  return true;
}

bool InputActions::unbind(std::string_view action, const InputBinding& binding) {
  State* s = _state(action);
  if (!s) return false;
  auto it = std::find(s->bindings.begin(), s->bindings.end(), binding);
  if (it == s->bindings.end()) return false;
  s->bindings.erase(it);
  // A source of the removed binding no longer holds the action.
  s->held.erase(std::remove_if(s->held.begin(), s->held.end(),
                               [&](const Source& src) { return _binding_matches(binding, src); }),
                s->held.end());
  return true;
}

bool InputActions::set_bindings(std::string_view action, std::vector<InputBinding> list) {
  State* s = _state(action);
  if (!s) return false;
  // The flag must be set before the held list is cleared, or a poller would see the action stop
  // without a release.
  if (!s->held.empty()) s->just_released = true;
  s->held.clear();
  // The list parameter is a copy, so passing in the result of bindings() for this same action
  // still works after this clear.
  s->bindings.clear();
  // Going through bind drops duplicates and keeps the given order.
  for (const InputBinding& b : list) bind(action, b);
  return true;
}

bool InputActions::rebind_from_event(std::string_view action, const InputEvent& event) {
  InputBinding b;
  // Both checks come before any change, so a refused event leaves all bindings as they were.
  if (!has_action(action) || !InputBinding::from_event(event, b)) return false;
  for (auto& [name, state] : _actions) {
    // unbind edits the vectors inside a state and never the map itself, so the loop's iterator
    // stays valid.
    if (name != action) unbind(name, b);
  }
  return set_bindings(action, {b});
}

bool InputActions::_source_of(const InputEvent& e, Source& source, bool& down) {
  InputBinding b;
  if (!InputBinding::from_event(e, b)) return false;
  switch (b.kind) {
    case BindingKind::key: source = {b.kind, b.keycode, 0}; break;
    case BindingKind::mouse_button: source = {b.kind, static_cast<std::int32_t>(b.mouse), 0}; break;
    case BindingKind::controller_button:
      // The controller id makes the same button on two pads two separate sources; keys and mouse
      // buttons use device 0.
      source = {b.kind, static_cast<std::int32_t>(b.button), e.controller_id};
      break;
  }
  down = e.type == InputEventType::key_down || e.type == InputEventType::mouse_down ||
         e.type == InputEventType::controller_button_down;
  return true;
}

// The device is deliberately left out: a controller binding accepts its button from any pad, and
// the id matters only when held sources are told apart.
bool InputActions::_binding_matches(const InputBinding& b, const Source& s) {
  if (b.kind != s.kind) return false;
  switch (b.kind) {
    case BindingKind::key: return b.keycode == s.code;
    case BindingKind::mouse_button: return static_cast<std::int32_t>(b.mouse) == s.code;
    case BindingKind::controller_button: return static_cast<std::int32_t>(b.button) == s.code;
  }
  return false;
}

ActionEdge InputActions::_edge(const State& s, const Source& src, bool down, bool echo) {
  bool bound = std::any_of(s.bindings.begin(), s.bindings.end(),
                           [&](const InputBinding& b) { return _binding_matches(b, src); });
  if (!bound) return ActionEdge::none;
  // A source already in the held list turns a further down into an echo, even when the event has
  // no echo flag. An up is reported as released without checking the list; handle makes that check
  // itself.
  bool already = std::find(s.held.begin(), s.held.end(), src) != s.held.end();
  if (down) {
    // An echo flag, or a down for something already held, is auto-repeat.
    if (echo || already) return ActionEdge::echo;
    return ActionEdge::pressed;
  }
  return ActionEdge::released;
}

// Judges the event against the state as it stands, so ask before passing the same event to handle.
// For a fresh Space press the answer is pressed before handle and echo after it, because Space is
// then in the held list.
ActionEdge InputActions::edge_of(const InputEvent& event, std::string_view action) const {
  const State* s = _state(action);
  Source src{};
  bool down = false;
  if (!s || !_source_of(event, src, down)) return ActionEdge::none;
  return _edge(*s, src, down, event.echo);
}

std::vector<std::pair<std::string, ActionEdge>> InputActions::handle(const InputEvent& event) {
  std::vector<std::pair<std::string, ActionEdge>> changed;
  if (event.type == InputEventType::focus_lost) {
    // The names are gathered first because release_all empties the lists this test reads.
    for (auto& [name, s] : _actions) {
      if (!s.held.empty()) changed.emplace_back(name, ActionEdge::released);
    }
    release_all();
    return changed;
  }
  if (event.type == InputEventType::controller_removed) {
    for (auto& [name, s] : _actions) {
      bool was = !s.held.empty();
      s.held.erase(std::remove_if(s.held.begin(), s.held.end(),
                                  [&](const Source& src) {
                                    return src.kind == BindingKind::controller_button &&
                                           src.device == event.controller_id;
                                  }),
                   s.held.end());
      // If jump is held by both Space and a button on the removed pad, only the pad's source goes
      // and no release is reported.
      if (was && s.held.empty()) {
        s.just_released = true;
        changed.emplace_back(name, ActionEdge::released);
      }
    }
    return changed;
  }
  Source src{};
  bool down = false;
  if (!_source_of(event, src, down)) return changed;
  // Actions may share a binding, so one event can change several of them.
  for (auto& [name, s] : _actions) {
    ActionEdge edge = _edge(s, src, down, event.echo);
    if (edge == ActionEdge::pressed) {
      // Space down then W down on jump: the first finds the list empty and reports a press, the
      // second only adds a source. Letting go of Space leaves W, and letting go of W empties the
      // list and reports the release.
      bool was = !s.held.empty();
      s.held.push_back(src);
      if (!was) {
        s.just_pressed = true;
        changed.emplace_back(name, ActionEdge::pressed);
      }
    } else if (edge == ActionEdge::released) {
      auto it = std::find(s.held.begin(), s.held.end(), src);
      if (it == s.held.end()) continue;  // a release of something we never saw go down
      s.held.erase(it);
      if (s.held.empty()) {
        s.just_released = true;
        changed.emplace_back(name, ActionEdge::released);
      }
    }
  }
  return changed;
}

void InputActions::next_frame() {
  // A quick tap can set both flags within one frame, and both stay set until this runs.
  for (auto& [name, s] : _actions) {
    s.just_pressed = false;
    s.just_released = false;
  }
}

void InputActions::release_all() {
  for (auto& [name, s] : _actions) {
    if (!s.held.empty()) s.just_released = true;
    s.held.clear();
  }
}

bool InputActions::pressed(std::string_view action) const {
  const State* s = _state(action);
  return s && !s->held.empty();
}

bool InputActions::just_pressed(std::string_view action) const {
  const State* s = _state(action);
  return s && s->just_pressed;
}

bool InputActions::just_released(std::string_view action) const {
  const State* s = _state(action);
  return s && s->just_released;
}

Value InputActions::to_value() const {
  Dict out;
  for (const auto& [name, s] : _actions) {
    Array list;
    for (const InputBinding& b : s.bindings) list.emplace_back(binding_to_text(b));
    out.set(name, Value(std::move(list)));
  }
  return Value(std::move(out));
}

void InputActions::from_value(const Value& value) {
  for (const auto& [name, entry] : value.as_dict()) {
    // Only actions that already exist are loaded, so add_action has to come before this for custom
    // ones.
    if (!has_action(name) || !entry.is_array()) continue;
    std::vector<InputBinding> list;
    for (const Value& v : entry.as_array()) {
      InputBinding b;
      if (binding_from_text(v.string_ref(), b)) list.push_back(b);
    }
    // An empty array is honoured and leaves the action with no bindings.
    set_bindings(name, std::move(list));
  }
}

// ---- PointerHold -----------------------------------------------------------

PointerHold::Change PointerHold::handle(const InputEvent& e, const Rect& area) {
  // Comparing held() before and after means a second finger, or a mouse press during a touch,
  // reports nothing until the last pointer lifts.
  bool was = held();
  switch (e.type) {
    case InputEventType::mouse_down:
      if (e.from_touch || e.mouse_button != MouseButton::left || !area.contains(e.position)) break;
      _mouse = true;
      break;
    case InputEventType::mouse_up:
      if (e.from_touch || e.mouse_button != MouseButton::left) break;
      _mouse = false;
      break;
    case InputEventType::touch_down:
      if (!area.contains(e.position)) break;
      // A repeated down for one finger is stored once, so a single touch_up is enough to end it.
      if (std::find(_fingers.begin(), _fingers.end(), e.touch_id) == _fingers.end())
        _fingers.push_back(e.touch_id);
      break;
    case InputEventType::touch_up: {
      auto it = std::find(_fingers.begin(), _fingers.end(), e.touch_id);
      // A finger that went down outside the area was never stored, and its release changes
      // nothing.
      if (it != _fingers.end()) _fingers.erase(it);
      break;
    }
    case InputEventType::focus_lost: reset(); break;
    default: break;
  }
  bool now = held();
  if (now && !was) return Change::pressed;
  if (!now && was) return Change::released;
  return Change::none;
}

void PointerHold::reset() {
  _mouse = false;
  _fingers.clear();
}

}  // namespace fernhop
