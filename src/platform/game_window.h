// The game's window: an SDL window with its renderer and the canvas over it,
// window modes, vsync, and the translation of SDL's events into InputEvents.
//
//   auto window = GameWindow::create({});
//   while (!window->close_requested()) {
//     for (const InputEvent& e : window->poll_events()) { ... }
//     Canvas& c = window->canvas();
//     c.begin_frame(Color::rgb(20, 30, 40));
//     ...
//     c.end_frame();  // presents
//   }
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/event.h"
#include "platform/input_event.h"
#include "platform/sdl_canvas.h"
#include "platform/view_mapping.h"

struct SDL_Window;
union SDL_Event;

namespace fernhop {

enum class WindowMode {
  windowed,
  borderless,  // full screen at the desktop's resolution (no mode switch)
  exclusive,   // full screen with the display switched to the window's size
};

struct WindowSettings {
  std::string title = "Fernhop";
  int width = 1280;
  int height = 720;
  WindowMode mode = WindowMode::windowed;
  bool vsync = true;
  bool resizable = true;
  Vec2 minimum_size{320.0f, 180.0f};  // the player cannot drag the window smaller
  Vec2 design_size{1280.0f, 720.0f};
  ScaleMode scale_mode = ScaleMode::fit;
  bool software_renderer = false;  // skip the GPU even when one is there
};

class GameWindow {
 public:
  // Null (with the reason in `error`) when there is no display to open on.
  static std::unique_ptr<GameWindow> create(const WindowSettings& settings,
                                            std::string* error = nullptr);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // The canvas that draws into this window; end_frame() presents.
  SdlCanvas& canvas();

  // Takes every pending SDL event and returns the translated ones in order.
  // Resizes update the canvas mapping before later pointer events are mapped.
  // Focus, close and resize also raise the events below.
  std::vector<InputEvent> poll_events();
  // Translates one SDL event as poll_events would (for callers with their
  // own event pump).
  bool translate(const SDL_Event& event, InputEvent& out);

  void set_mode(WindowMode mode);
  WindowMode mode() const { return _mode; }
  // Full screen becomes windowed; windowed becomes (borderless) full screen.
  void toggle_fullscreen();
  bool set_vsync(bool on);
  bool vsync() const { return _vsync; }
  // fit and stretch map the design size; window makes the canvas as large as
  // the window in points (one unit per point even on high-density displays).
  void set_scale_mode(ScaleMode mode);
  void set_title(const std::string& title);
  void set_size(int width, int height);

  Vec2 window_size() const;  // in window points
  Vec2 output_size() const;  // in pixels
  Vec2 window_to_canvas(Vec2 window_point) const;
  bool has_focus() const;
  bool close_requested() const { return _close_requested; }
  void clear_close_request() { _close_requested = false; }
  int controller_count() const;
  static bool has_touch_screen();
  // Whether a window could be shown at all: false with no display server or
  // with the dummy/offscreen video drivers (then the program is a server).
  static bool display_available();
  void start_text_input();
  void stop_text_input();
  std::string renderer_name() const;

  Event<bool> focus_changed;  // true when gained
  Event<> close_requested_event;
  Event<Vec2> resized;  // window points

 private:
  GameWindow() = default;
  void _refresh_mapping();

  struct Impl;
  std::unique_ptr<Impl> _impl;
  WindowMode _mode = WindowMode::windowed;
  bool _vsync = true;
  bool _close_requested = false;
};

}  // namespace fernhop
