/*
 * Chooses between SDL's clipboard and a local string on each call, depending on whether the video
 * subsystem is running at that moment.
 */
#include "platform/clipboard.h"

#include <SDL.h>

namespace fernhop {
namespace {

class SdlClipboard : public Clipboard {
 public:
  std::string get_text() override {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return _local;
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    // SDL hands over an allocated copy that the caller must free, hence the std::string taken
    // first.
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

std::shared_ptr<Clipboard> make_sdl_clipboard() { return std::make_shared<SdlClipboard>(); }

}  // namespace fernhop
