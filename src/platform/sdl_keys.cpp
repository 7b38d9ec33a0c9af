/*
 * Translates keys and controller buttons between SDL's values and the game's own through two
 * constant tables. Each table lookup scans from the top and returns a fixed value when nothing
 * matches, so one new row serves both directions. Key names for display come from SDL itself and
 * need no row.
 */
#include "platform/sdl_keys.h"

#include <SDL.h>

namespace fernhop {

namespace {

struct KeyPair {
  Key key;
  SDL_Keycode code;
};
constexpr KeyPair KEYS[] = {
    {Key::space, SDLK_SPACE},
    {Key::enter, SDLK_RETURN},
    {Key::escape, SDLK_ESCAPE},
    {Key::tab, SDLK_TAB},
    {Key::backspace, SDLK_BACKSPACE},
    {Key::del, SDLK_DELETE},
    {Key::left, SDLK_LEFT},
    {Key::right, SDLK_RIGHT},
    {Key::up, SDLK_UP},
    {Key::down, SDLK_DOWN},
    {Key::home, SDLK_HOME},
    {Key::end, SDLK_END},
    {Key::page_up, SDLK_PAGEUP},
    {Key::page_down, SDLK_PAGEDOWN},
    {Key::a, SDLK_a},
    {Key::c, SDLK_c},
    {Key::d, SDLK_d},
    {Key::f, SDLK_f},
    {Key::s, SDLK_s},
    {Key::v, SDLK_v},
    {Key::w, SDLK_w},
    {Key::x, SDLK_x},
    {Key::z, SDLK_z},
    {Key::f11, SDLK_F11},
};

// The name is the label controller_button_name() hands out, so a button's text and its SDL value
// stay in one row.
struct ButtonPair {
  ControllerButton button;
  SDL_GameControllerButton sdl;
  const char* name;
};
constexpr ButtonPair BUTTONS[] = {
    {ControllerButton::a, SDL_CONTROLLER_BUTTON_A, "A"},
    {ControllerButton::b, SDL_CONTROLLER_BUTTON_B, "B"},
    {ControllerButton::x, SDL_CONTROLLER_BUTTON_X, "X"},
    {ControllerButton::y, SDL_CONTROLLER_BUTTON_Y, "Y"},
    {ControllerButton::back, SDL_CONTROLLER_BUTTON_BACK, "Back"},
    {ControllerButton::start, SDL_CONTROLLER_BUTTON_START, "Start"},
    {ControllerButton::guide, SDL_CONTROLLER_BUTTON_GUIDE, "Guide"},
    {ControllerButton::left_shoulder, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "LB"},
    {ControllerButton::right_shoulder, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "RB"},
    {ControllerButton::dpad_up, SDL_CONTROLLER_BUTTON_DPAD_UP, "D-pad Up"},
    {ControllerButton::dpad_down, SDL_CONTROLLER_BUTTON_DPAD_DOWN, "D-pad Down"},
    {ControllerButton::dpad_left, SDL_CONTROLLER_BUTTON_DPAD_LEFT, "D-pad Left"},
    {ControllerButton::dpad_right, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "D-pad Right"},
    {ControllerButton::left_stick, SDL_CONTROLLER_BUTTON_LEFTSTICK, "Left Stick"},
    {ControllerButton::right_stick, SDL_CONTROLLER_BUTTON_RIGHTSTICK, "Right Stick"},
};

}  // namespace

Key key_from_keycode(std::int32_t keycode) {
  if (keycode == SDLK_KP_ENTER) return Key::enter;  // both Enter keys start a race
  for (const KeyPair& k : KEYS)
    if (k.code == keycode) return k.key;
  return Key::other;
}

// Not an exact inverse of key_from_keycode(): SDLK_KP_ENTER becomes Key::enter, which comes back
// as SDLK_RETURN, the only enter row in KEYS.
std::int32_t keycode_of(Key key) {
  for (const KeyPair& k : KEYS)
    if (k.key == key) return k.code;
  // Zero equals SDLK_UNKNOWN, so it cannot be mistaken for a real key.
  return 0;
}

ControllerButton controller_button_from_sdl(int sdl_button) {
  for (const ButtonPair& b : BUTTONS)
    if (b.sdl == sdl_button) return b.button;
  // An SDL button without a row, -1 included, lands here, so callers need no range check before
  // the call.
  return ControllerButton::none;
}

int sdl_controller_button(ControllerButton button) {
  for (const ButtonPair& b : BUTTONS)
    if (b.button == button) return b.sdl;
  return -1;
}

std::string controller_button_name(ControllerButton button) {
  for (const ButtonPair& b : BUTTONS)
    if (b.button == button) return b.name;
  return "";
}

std::string keycode_name(std::int32_t keycode) {
  // SDL may reuse the returned buffer on a later call, so the text is copied into a string at
  // once.
  const char* name = SDL_GetKeyName(keycode);
  return name ? name : "";
}

}  // namespace fernhop
