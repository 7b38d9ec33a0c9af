// A texture owned by an SdlCanvas. It frees its SDL texture when the last
// reference goes, unless the canvas (and so the renderer) went first.
#pragma once

#include <memory>

#include "platform/canvas.h"

struct SDL_Texture;

namespace fernhop {

class SdlTexture : public Texture {
 public:
  SdlTexture(SDL_Texture* texture, int width, int height, std::weak_ptr<int> owner)
      : _texture(texture), _width(width), _height(height), _owner(std::move(owner)) {}
  ~SdlTexture() override;
  SdlTexture(const SdlTexture&) = delete;
  SdlTexture& operator=(const SdlTexture&) = delete;

  int width() const override { return _width; }
  int height() const override { return _height; }
  SDL_Texture* sdl_texture() const { return _texture; }
  // True when this texture belongs to the canvas whose token is `owner`.
  bool owned_by(const int* owner) const {
    return !_owner.expired() && _owner.lock().get() == owner;
  }

 private:
  SDL_Texture* _texture;
  int _width;
  int _height;
  std::weak_ptr<int> _owner;
};

}  // namespace fernhop
