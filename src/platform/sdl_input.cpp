/*
 * Turns raw SDL events into the engine's input events, with pointer positions converted to logical
 * canvas coordinates. The owner supplies the view mapping and window size through set_mapping
 * before pointer events are translated, and again whenever either changes, since translation only
 * reads them. Open game controllers sit in a table keyed by SDL instance id; startup scanning and
 * arrival events both fill it through one helper, and removal events and the destructor close the
 * handles.
 */
#include "platform/sdl_input.h"

#include <SDL.h>

#include "platform/sdl_keys.h"

namespace fernhop {

namespace {

// Extra buttons, such as the side ones, become none, and translate drops their events.
MouseButton mouse_button_from_sdl(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::left;
    case SDL_BUTTON_MIDDLE: return MouseButton::middle;
    case SDL_BUTTON_RIGHT: return MouseButton::right;
    default: return MouseButton::none;
  }
}

KeyModifiers mods_from_sdl(Uint16 mod) {
  KeyModifiers m;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.ctrl = (mod & (KMOD_CTRL | KMOD_GUI)) != 0;  // Cmd on one platform is Ctrl on the others
  m.alt = (mod & KMOD_ALT) != 0;
  return m;
}

}  // namespace

// The table owns its handles, so this object must go before SDL's controller subsystem is shut
// down.
SdlInputTranslator::~SdlInputTranslator() {
  for (auto& [id, controller] : _controllers) SDL_GameControllerClose(controller);
}

void SdlInputTranslator::set_mapping(const ViewMapping& mapping, Vec2 window_points) {
  _mapping = mapping;
  _window_points = window_points;
}

// Scales window points to output pixels before undoing the view mapping, as the two differ on
// high-density displays: with a window 800 points wide and an output of 1600 pixels, x = 100
// becomes 200. A zero window size falls back to a factor of 1 rather than dividing by zero.
Vec2 SdlInputTranslator::window_to_canvas(Vec2 p) const {
  float sx = _window_points.x > 0 ? _mapping.output_size.x / _window_points.x : 1.0f;
  float sy = _window_points.y > 0 ? _mapping.output_size.y / _window_points.y : 1.0f;
  return _mapping.to_logical({p.x * sx, p.y * sy});
}

// Returns true only when a controller is newly opened. The table is keyed by instance id because
// device indices shift as devices come and go.
bool SdlInputTranslator::_open_controller(int device_index, std::int32_t& instance_id) {
  if (!SDL_IsGameController(device_index)) return false;
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  if (id < 0) return false;
  instance_id = id;
  if (_controllers.count(id)) return false;  // already open: SDL repeats arrivals at start
  SDL_GameController* c = SDL_GameControllerOpen(device_index);
  if (!c) return false;
  _controllers[id] = c;
  return true;
}

// Controllers opened here yield no controller_added from translate: SDL's later arrival event
// finds the id already in the table.
void SdlInputTranslator::open_present_controllers() {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    std::int32_t id = 0;
    _open_controller(i, id);
  }
}

// An empty result means the event has no counterpart here or was deliberately dropped.
std::optional<InputEvent> SdlInputTranslator::translate(const SDL_Event& e) {
  InputEvent out;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out.type = e.type == SDL_KEYDOWN ? InputEventType::key_down : InputEventType::key_up;
      out.keycode = e.key.keysym.sym;
      out.key = key_from_keycode(e.key.keysym.sym);
      out.echo = e.key.repeat != 0;
      out.mods = mods_from_sdl(e.key.keysym.mod);
      return out;
    case SDL_TEXTINPUT:
      out.type = InputEventType::text_input;
      out.text = e.text.text;
      return out;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out.type =
          e.type == SDL_MOUSEBUTTONDOWN ? InputEventType::mouse_down : InputEventType::mouse_up;
      out.mouse_button = mouse_button_from_sdl(e.button.button);
      if (out.mouse_button == MouseButton::none) return std::nullopt;
      out.position =
          window_to_canvas({static_cast<float>(e.button.x), static_cast<float>(e.button.y)});
      // SDL can synthesise mouse events from touches; the flag lets receivers avoid handling one
      // tap twice.
      out.from_touch = e.button.which == SDL_TOUCH_MOUSEID;
      return out;
    case SDL_MOUSEMOTION:
      out.type = InputEventType::mouse_motion;
      out.position =
          window_to_canvas({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
      out.from_touch = e.motion.which == SDL_TOUCH_MOUSEID;
      return out;
    case SDL_MOUSEWHEEL: {
      out.type = InputEventType::mouse_wheel;
      // With flipped scrolling SDL reports negated amounts, so a reported -1 becomes 1 again.
      float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      out.wheel = {e.wheel.preciseX * flip, e.wheel.preciseY * flip};
      out.position = window_to_canvas(
          {static_cast<float>(e.wheel.mouseX), static_cast<float>(e.wheel.mouseY)});
      out.from_touch = e.wheel.which == SDL_TOUCH_MOUSEID;
      return out;
    }
    // Fractions are first turned into window points so that window_to_canvas applies the same
    // scaling as for the mouse: 0.5 across 800 points gives 400.
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
      out.type = e.type == SDL_FINGERDOWN ? InputEventType::touch_down
                 : e.type == SDL_FINGERUP ? InputEventType::touch_up
                                          : InputEventType::touch_motion;
      // Finger positions are fractions of the window.
      out.position =
          window_to_canvas({e.tfinger.x * _window_points.x, e.tfinger.y * _window_points.y});
      out.touch_id = static_cast<std::int64_t>(e.tfinger.fingerId);
      return out;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      out.type = e.type == SDL_CONTROLLERBUTTONDOWN ? InputEventType::controller_button_down
                                                    : InputEventType::controller_button_up;
      out.controller_id = e.cbutton.which;
      out.controller_button = controller_button_from_sdl(e.cbutton.button);
      if (out.controller_button == ControllerButton::none) return std::nullopt;
      return out;
    case SDL_CONTROLLERAXISMOTION:
      out.type = InputEventType::controller_axis;
      out.controller_id = e.caxis.which;
      out.axis = e.caxis.axis;
      // The signed 16-bit range is lopsided, so each side has its own divisor: -32768 gives
      // exactly -1 and 32767 exactly 1.
      out.axis_value = e.caxis.value < 0 ? e.caxis.value / 32768.0f : e.caxis.value / 32767.0f;
      return out;
    case SDL_CONTROLLERDEVICEADDED: {
      std::int32_t id = 0;
      // For arrivals `which` is a device index, while for removals it is the instance id.
      if (!_open_controller(e.cdevice.which, id)) return std::nullopt;
      out.type = InputEventType::controller_added;
      out.controller_id = id;
      return out;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      auto it = _controllers.find(e.cdevice.which);
      if (it == _controllers.end()) return std::nullopt;
      SDL_GameControllerClose(it->second);
      _controllers.erase(it);
      out.type = InputEventType::controller_removed;
      out.controller_id = e.cdevice.which;
      return out;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST: out.type = InputEventType::focus_lost; return out;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.type = InputEventType::focus_gained; return out;
        // Reports the new size in window points; the stored mapping stays as it was until
        // set_mapping is called.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out.type = InputEventType::window_resized;
          out.window_size = {static_cast<float>(e.window.data1),
                             static_cast<float>(e.window.data2)};
          return out;
        // Closing the last window usually makes SDL send SDL_QUIT as well, so receivers should
        // tolerate two quit requests.
        case SDL_WINDOWEVENT_CLOSE: out.type = InputEventType::quit_requested; return out;
        default: return std::nullopt;
      }
    case SDL_QUIT: out.type = InputEventType::quit_requested; return out;
    default: return std::nullopt;
  }
}

}  // namespace fernhop
