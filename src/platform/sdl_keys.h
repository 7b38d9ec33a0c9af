// The game's key names against SDL keycodes, both ways.
#pragma once

#include <cstdint>
#include <string>

#include "platform/input_event.h"

namespace fernhop {

Key key_from_keycode(std::int32_t keycode);
std::int32_t keycode_of(Key key);  // 0 for Key::other
ControllerButton controller_button_from_sdl(int sdl_button);
int sdl_controller_button(ControllerButton b);           // -1 for none
std::string controller_button_name(ControllerButton b);  // "A", "Start", ...
std::string keycode_name(std::int32_t keycode);          // "Space", "W", "Up"

}  // namespace fernhop
