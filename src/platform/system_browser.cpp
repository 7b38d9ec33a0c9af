/*
 * Screens a web address by scheme and characters, then hands it to SDL to open; a rejected address
 * never reaches SDL.
 */
#include "platform/system_browser.h"

#include <SDL.h>

#include <string>

namespace fernhop {

bool is_openable_web_address(std::string_view url) {
  std::string_view rest;
  auto starts = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    rest = url.substr(scheme.size());
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  for (unsigned char c : rest)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

bool open_url_in_system_browser(std::string_view url) {
  if (!is_openable_web_address(url)) return false;
  // SDL needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  return SDL_OpenURL(text.c_str()) == 0;
}

}  // namespace fernhop
