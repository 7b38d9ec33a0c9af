// One real window shared by every on-screen benchmark of an executable
// (opening one per case would measure the window system, not drawing).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/game_window.h"

namespace fernhop::bench {

// The window, or null with `error` saying why there is none (no display).
inline GameWindow* shared_window(std::string& error) {
  static std::unique_ptr<GameWindow> window;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::string(driver) == "dummy") {
      failure = "no display (SDL_VIDEODRIVER=dummy)";
    } else {
      WindowSettings s;
      s.vsync = false;  // measure drawing, not the display's refresh
      window = GameWindow::create(s, &failure);
    }
  }
  error = failure;
  return window.get();
}

}  // namespace fernhop::bench
