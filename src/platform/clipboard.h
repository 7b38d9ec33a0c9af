// Text in and out of the system clipboard, for the UI's text fields. The SDL
// one talks to SDL's clipboard when a video subsystem runs (SDL itself keeps a
// private copy on drivers without a system clipboard) and to its own copy
// otherwise, so copy and paste still work inside the game.
#pragma once

#include <memory>
#include <string>

namespace fernhop {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::string get_text() = 0;
  virtual void set_text(const std::string& text) = 0;
};

std::shared_ptr<Clipboard> make_sdl_clipboard();

}  // namespace fernhop
