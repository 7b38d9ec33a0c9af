/*
 * Opens and owns the SDL window, renderer, canvas and input translator, and keeps the last two
 * agreeing on how window points map to canvas units. Changes of size, mode or scaling go through
 * _refresh_mapping, which updates the canvas and then gives its mapping to the translator. SDL
 * events pass through translate, which raises the window's own events before handing the result to
 * the caller. Construction and teardown depend on order, because the canvas needs the renderer and
 * the renderer needs the window.
 */
#include "platform/game_window.h"

#include <SDL.h>

#include <algorithm>
#include <string>

#include "platform/sdl_input.h"

namespace fernhop {

namespace {

// The window's canvas presents what was drawn at the end of each frame.
class WindowCanvas : public SdlCanvas {
 public:
  WindowCanvas(SDL_Renderer* r, Vec2 design, ScaleMode mode) : SdlCanvas(r, design, mode) {}
  void end_frame() override {
    // The base class finishes the frame first, so that its drawing is in the renderer before the
    // picture is presented.
    SdlCanvas::end_frame();
    if (renderer()) SDL_RenderPresent(renderer());
  }
  void output_changed() { refresh_output_size(); }
  void shut_down() { release_resources(); }
};

// The same mask starts and quits the subsystems; SDL counts the starts, so the two must match.
constexpr Uint32 SUBSYSTEMS = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

}  // namespace

// Holds the SDL side out of the header. `design` and `scale_mode` keep what the caller asked for,
// because ScaleMode::window overwrites the canvas's own values and a later switch back to fit or
// stretch needs the originals.
struct GameWindow::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<WindowCanvas> canvas;
  std::unique_ptr<SdlInputTranslator> input = std::make_unique<SdlInputTranslator>();
  bool controllers = false;
  bool text_input = false;
  Vec2 design{1280.0f, 720.0f};
  ScaleMode scale_mode = ScaleMode::fit;
};

std::unique_ptr<GameWindow> GameWindow::create(const WindowSettings& s, std::string* error) {
  // Serves only the failure before the object exists; later failures must tear down a half-built
  // window as well.
  auto fail = [&](const std::string& why) -> std::unique_ptr<GameWindow> {
    if (error) *error = why + ": " + SDL_GetError();
    return nullptr;
  };
  if (SDL_InitSubSystem(SUBSYSTEMS) != 0) return fail("cannot start the video system");
  // A race needs nothing from the screen saver; touches also arrive as clicks
  // for the controls (flagged, so the race view does not count them twice).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  std::unique_ptr<GameWindow> w(new GameWindow());
  w->_impl = std::make_unique<Impl>();
  // Failure here is not fatal: the window opens without controllers, and the flag stops the
  // destructor from quitting a subsystem that never started.
  w->_impl->controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;

  // High-density output is allowed, so the renderer may have more pixels than the window has
  // points. That is why window_size and output_size are separate.
  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (s.resizable ? SDL_WINDOW_RESIZABLE : 0);
  w->_impl->window =
      SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       std::max(1, s.width), std::max(1, s.height), flags);
  if (!w->_impl->window) {
    // The reason is copied before the reset, since the SDL calls made during teardown may change
    // what SDL_GetError returns.
    std::string why = std::string("cannot open a window: ") + SDL_GetError();
    w.reset();
    if (error) *error = why;
    return nullptr;
  }
  SDL_SetWindowMinimumSize(w->_impl->window, std::max(1, static_cast<int>(s.minimum_size.x)),
                           std::max(1, static_cast<int>(s.minimum_size.y)));
  Uint32 rflags = s.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  if (!s.software_renderer) {
    w->_impl->renderer =
        SDL_CreateRenderer(w->_impl->window, -1, rflags | SDL_RENDERER_ACCELERATED);
  }
  // Reached both when software rendering was requested and when no accelerated renderer could be
  // made, so a missing GPU alone does not stop the window from opening.
  if (!w->_impl->renderer) {
    w->_impl->renderer = SDL_CreateRenderer(w->_impl->window, -1, rflags | SDL_RENDERER_SOFTWARE);
  }
  if (!w->_impl->renderer) {
    std::string why = std::string("cannot create a renderer: ") + SDL_GetError();
    w.reset();
    if (error) *error = why;
    return nullptr;
  }
  w->_vsync = s.vsync;
  // The canvas must exist before set_mode below, which dereferences it through _refresh_mapping.
  w->_impl->canvas =
      std::make_unique<WindowCanvas>(w->_impl->renderer, s.design_size, s.scale_mode);
  w->_impl->design = s.design_size;
  w->_impl->scale_mode = s.scale_mode;
  if (w->_impl->controllers) w->_impl->input->open_present_controllers();
  // Text input is on, as SDL starts it on desktops, so text fields work
  // without asking; stop_text_input() turns it off where it would bring up an
  // on-screen keyboard.
  SDL_StartTextInput();
  w->_impl->text_input = true;
  w->set_mode(s.mode);
  w->_refresh_mapping();
  return w;
}

// Also cleans up after a failed create, so each part is checked before it is released.
GameWindow::~GameWindow() {
  if (!_impl) return;
  // Canvas resources are released while the renderer that made them is still alive.
  if (_impl->canvas) _impl->canvas->shut_down();
  _impl->canvas.reset();
  _impl->input.reset();  // closes the controllers while their subsystem is up
  if (_impl->renderer) SDL_DestroyRenderer(_impl->renderer);
  if (_impl->window) SDL_DestroyWindow(_impl->window);
  if (_impl->controllers) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SUBSYSTEMS);
}

SdlCanvas& GameWindow::canvas() { return *_impl->canvas; }

// In ScaleMode::window, an 800 x 600 point window with two pixels per point gets an 800 x 600 unit
// canvas stretched over 1600 x 1200 pixels. In the other modes the design size stays fixed
// whatever the window's size.
void GameWindow::_refresh_mapping() {
  WindowCanvas& c = *_impl->canvas;
  if (_impl->scale_mode == ScaleMode::window) {
    // One unit per window point, not per pixel: on a high-density display a
    // layout sized by the window's width must see the width the player sees.
    c.set_design_size(window_size());
    c.set_scale_mode(ScaleMode::stretch);
  } else {
    c.set_design_size(_impl->design);
    c.set_scale_mode(_impl->scale_mode);
  }
  // The output size is read again before mapping() is taken, so the translator does not receive a
  // mapping for the old size.
  c.output_changed();
  _impl->input->set_mapping(c.mapping(), window_size());
}

bool GameWindow::translate(const SDL_Event& event, InputEvent& out) {
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    // Done before translating, so this event and those after it use the new mapping.
    _refresh_mapping();
  }
  std::optional<InputEvent> e = _impl->input->translate(event);
  // On a false return `out` is left untouched.
  if (!e) return false;
  // Closing the last window also makes SDL post a quit: one request is enough
  // until the shell clears it.
  if (e->type == InputEventType::quit_requested && _close_requested) return false;
  out = std::move(*e);
  switch (out.type) {
    case InputEventType::focus_lost: focus_changed.emit(false); break;
    case InputEventType::focus_gained: focus_changed.emit(true); break;
    case InputEventType::quit_requested:
      // Set before the event is raised, so a listener that calls clear_close_request() to keep the
      // window open has the last word.
      _close_requested = true;
      close_requested_event.emit();
      break;
    case InputEventType::window_resized: resized.emit(out.window_size); break;
    default: break;
  }
  return true;
}

std::vector<InputEvent> GameWindow::poll_events() {
  std::vector<InputEvent> events;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // A fresh event each time, because the previous one was moved into the list.
    InputEvent out;
    if (translate(e, out)) events.push_back(std::move(out));
  }
  return events;
}

void GameWindow::set_mode(WindowMode mode) {
  Uint32 flag = mode == WindowMode::borderless  ? SDL_WINDOW_FULLSCREEN_DESKTOP
                : mode == WindowMode::exclusive ? SDL_WINDOW_FULLSCREEN
                                                : 0;
  // A refused switch keeps the old _mode, so mode() reports what is really in effect.
  if (SDL_SetWindowFullscreen(_impl->window, flag) == 0) _mode = mode;
  _refresh_mapping();
}

// Leaving exclusive mode this way does not remember it: the next toggle goes to borderless.
void GameWindow::toggle_fullscreen() {
  set_mode(_mode == WindowMode::windowed ? WindowMode::borderless : WindowMode::windowed);
}

// When the renderer refuses, vsync() keeps reporting the earlier setting.
bool GameWindow::set_vsync(bool on) {
  if (SDL_RenderSetVSync(_impl->renderer, on ? 1 : 0) != 0) return false;
  _vsync = on;
  return true;
}

void GameWindow::set_scale_mode(ScaleMode mode) {
  _impl->scale_mode = mode;
  _refresh_mapping();
}

void GameWindow::set_title(const std::string& title) {
  SDL_SetWindowTitle(_impl->window, title.c_str());
}

void GameWindow::set_size(int width, int height) {
  // Sizes below 1 are raised to 1, so a request for 0 x 720 becomes 1 x 720.
  SDL_SetWindowSize(_impl->window, std::max(1, width), std::max(1, height));
  _refresh_mapping();
}

Vec2 GameWindow::window_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(_impl->window, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

Vec2 GameWindow::output_size() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(_impl->renderer, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

Vec2 GameWindow::window_to_canvas(Vec2 p) const { return _impl->input->window_to_canvas(p); }

bool GameWindow::has_focus() const {
  return (SDL_GetWindowFlags(_impl->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

int GameWindow::controller_count() const { return _impl->input->controller_count(); }

bool GameWindow::has_touch_screen() {
  int n = SDL_GetNumTouchDevices();
  for (int i = 0; i < n; ++i) {
    SDL_TouchID id = SDL_GetTouchDevice(i);
    // Direct devices are touch screens; trackpads report as indirect and do not count.
    if (SDL_GetTouchDeviceType(id) == SDL_TOUCH_DEVICE_DIRECT) return true;
  }
  return false;
}

// Starts video only for the question and quits it again. SDL's counting means that a window
// already open keeps its subsystem.
bool GameWindow::display_available() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  // Copied because the driver's name belongs to SDL and is still compared after the call.
  std::string name = driver ? driver : "";
  bool shown =
      name != "dummy" && name != "offscreen" && name != "evdev" && SDL_GetNumVideoDisplays() > 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return shown;
}

// The flag makes repeated starts or stops harmless and leaves SDL alone when nothing changes.
void GameWindow::start_text_input() {
  if (!_impl->text_input) SDL_StartTextInput();
  _impl->text_input = true;
}

void GameWindow::stop_text_input() {
  if (_impl->text_input) SDL_StopTextInput();
  _impl->text_input = false;
}

std::string GameWindow::renderer_name() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(_impl->renderer, &info) != 0 || !info.name) return "";
  return info.name;
}

}  // namespace fernhop
