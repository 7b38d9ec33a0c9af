#include <SDL.h>

#include "ui/control.h"

namespace fernhop {
namespace {

// SDL's clipboard when a video subsystem runs (SDL itself keeps a private
// copy on drivers without a system clipboard); our own copy otherwise, so
// copy and paste still work inside the game.
class SdlClipboard : public ClipboardHook {
 public:
  std::string get_text() override {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return _local;
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  void set_text(const std::string& text) override {
    _local = text;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_SetClipboardText(text.c_str());
  }

 private:
  std::string _local;
};

}  // namespace

std::shared_ptr<ClipboardHook> make_sdl_clipboard() { return std::make_shared<SdlClipboard>(); }

}  // namespace fernhop
