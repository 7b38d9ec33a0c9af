/*
 * Draws into a surface in memory through SDL's software renderer and reads the pixels back. The
 * canvas owns both the surface and the renderer, and every read first pushes pending drawing
 * through two queues, the canvas's own and SDL's. save_png goes through read_pixels and so gets
 * the same treatment.
 */
#include "platform/headless_canvas.h"

#include <SDL.h>

namespace fernhop {

// The logical and pixel sizes are equal, so stretch works out to a scale of exactly 1.
std::unique_ptr<HeadlessCanvas> HeadlessCanvas::create(int width, int height) {
  return create_scaled({static_cast<float>(width), static_cast<float>(height)}, width, height,
                       ScaleMode::stretch);
}

std::unique_ptr<HeadlessCanvas> HeadlessCanvas::create_scaled(Vec2 design, int pixel_width,
                                                              int pixel_height, ScaleMode mode) {
  // At the upper limit, 16384 x 16384 pixels at 4 bytes each already take 1 GiB.
  if (pixel_width <= 0 || pixel_height <= 0 || pixel_width > 16384 || pixel_height > 16384) {
    return nullptr;
  }
  // ARGB8888: the software renderer's fast path (other layouts convert per blit).
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, pixel_width, pixel_height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return nullptr;
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  if (!renderer) {
    SDL_FreeSurface(surface);
    return nullptr;
  }
  return std::unique_ptr<HeadlessCanvas>(new HeadlessCanvas(surface, renderer, design, mode));
}

HeadlessCanvas::HeadlessCanvas(SDL_Surface* surface, SDL_Renderer* renderer, Vec2 design,
                               ScaleMode mode)
    : SdlCanvas(renderer, design, mode), _surface(surface), _owned_renderer(renderer) {}

HeadlessCanvas::~HeadlessCanvas() {
  flush();
  // Textures and cached text must go before the renderer that made them.
  clear_text_cache();
  release_resources();
  // The renderer draws into the surface, so it has to go first.
  SDL_DestroyRenderer(_owned_renderer);
  SDL_FreeSurface(_surface);
}

int HeadlessCanvas::pixel_width() const { return _surface->w; }
int HeadlessCanvas::pixel_height() const { return _surface->h; }

Image HeadlessCanvas::read_pixels() {
  flush();
  if (renderer()) SDL_RenderFlush(renderer());  // SDL may hold commands back in its own queue
  Image image;
  image.width = _surface->w;
  image.height = _surface->h;
  // The cast makes the whole product size_t, so it cannot overflow int.
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  SDL_LockSurface(_surface);
  // RGBA32 means the bytes lie in the order r, g, b, a on any machine, as Image expects.
  SDL_ConvertPixels(_surface->w, _surface->h, _surface->format->format, _surface->pixels,
                    _surface->pitch, SDL_PIXELFORMAT_RGBA32, image.rgba.data(), image.width * 4);
  SDL_UnlockSurface(_surface);
  return image;
}

Rgba8 HeadlessCanvas::pixel(int x, int y) {
  flush();
  if (renderer()) SDL_RenderFlush(renderer());
  // Coordinates outside the picture give a default Rgba8 instead of reading past the surface.
  if (x < 0 || y < 0 || x >= _surface->w || y >= _surface->h) return {};
  SDL_LockSurface(_surface);
  // Rows are `pitch` bytes apart, which may be more than width * 4. With a pitch of 400, pixel (3,
  // 2) starts at byte 2 * 400 + 3 * 4 = 812.
  Uint32 v = *reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(_surface->pixels) +
                                              y * _surface->pitch + x * 4);
  SDL_UnlockSurface(_surface);
  Uint8 r, g, b, a;
  SDL_GetRGBA(v, _surface->format, &r, &g, &b, &a);
  return {r, g, b, a};
}

bool HeadlessCanvas::save_png(const std::string& path) { return read_pixels().save_png(path); }

}  // namespace fernhop
