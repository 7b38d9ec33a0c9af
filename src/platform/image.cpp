/*
 * Moves RGBA8 pictures between image files and a plain byte vector, and compares two of them pixel
 * by pixel. Each pixel takes four bytes in r, g, b, a order, so pixel (x, y) starts at (y * width
 * + x) * 4; the accessors and both SDL conversions depend on that layout. Comparison runs through
 * the bounds-checked read and the largest-channel distance.
 */
#include "platform/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fernhop {

namespace {

std::uint8_t channel(float v) {
  // The negated test also catches NaN, which fails any comparison, so lround never sees one. In
  // range, 0.5 gives 127.5 and rounds to 128.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

}  // namespace

int Rgba8::distance(Rgba8 o) const {
  return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b), std::abs(a - o.a)});
}

Rgba8 Rgba8::from(Color c) { return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)}; }

Rgba8 Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Image::set_pixel(int x, int y, Rgba8 v) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  p[0] = v.r;
  p[1] = v.g;
  p[2] = v.b;
  p[3] = v.a;
}

bool Image::save_png(const std::string& path) const {
  // The fields are public and can disagree, so a byte vector shorter than the size claims is
  // refused before SDL reads past its end.
  if (empty() || rgba.size() < static_cast<std::size_t>(width) * height * 4) return false;
  // The surface only borrows our bytes for the duration of the write.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(rgba.data()), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return false;
  bool ok = IMG_SavePNG(surface, path.c_str()) == 0;
  SDL_FreeSurface(surface);
  return ok;
}

Image load_image(const std::string& path) {
  Image image;
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) return image;
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  if (!rgba) return image;
  image.width = rgba->w;
  image.height = rgba->h;
  image.rgba.resize(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
  SDL_LockSurface(rgba);
  for (int y = 0; y < rgba->h; ++y) {
    // SDL may pad each row, so the source steps by pitch while the destination stays tightly
    // packed.
    const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + y * rgba->pitch;
    std::copy(row, row + rgba->w * 4,
              image.rgba.data() + static_cast<std::size_t>(y) * rgba->w * 4);
  }
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  return image;
}

ImageDifference compare_images(const Image& a, const Image& b, int tolerance) {
  ImageDifference diff;
  if (a.width != b.width || a.height != b.height) {
    // A 4 x 4 picture against a 2 x 10 one reports 20, the larger area.
    diff.differing_pixels = std::max(static_cast<long long>(a.width) * a.height,
                                     static_cast<long long>(b.width) * b.height);
    diff.max_channel_difference = 255;
    return diff;
  }
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      int d = a.pixel(x, y).distance(b.pixel(x, y));
      // Recorded even within the tolerance, so callers can see how close a pass was.
      diff.max_channel_difference = std::max(diff.max_channel_difference, d);
      if (d > tolerance) ++diff.differing_pixels;
    }
  }
  return diff;
}

}  // namespace fernhop
