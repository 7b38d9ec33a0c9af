// A picture in memory: RGBA8 pixels, row-major, top row first. What the
// headless canvas reads back, what screenshots and golden images compare, and
// what code that recolours art on the CPU loads and hands back as a texture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace fernhop {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
  // Largest difference over the four channels.
  int distance(Rgba8 o) const;
  static Rgba8 from(Color c);
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  bool empty() const { return width <= 0 || height <= 0; }
  // Transparent black outside the picture.
  Rgba8 pixel(int x, int y) const;
  void set_pixel(int x, int y, Rgba8 p);

  // Writes a PNG file; false (nothing written) when the picture is empty or
  // the file cannot be written.
  bool save_png(const std::string& path) const;
};

// Reads a PNG (or any format SDL_image reads, SVG included) into RGBA8. An
// empty image when the file is missing or unreadable.
Image load_image(const std::string& path);

// Per-channel comparison with a tolerance (renderers differ by a level or
// two). Counts pixels whose largest channel difference exceeds `tolerance`;
// a size mismatch counts every pixel of the larger picture.
struct ImageDifference {
  long long differing_pixels = 0;
  int max_channel_difference = 0;
};
ImageDifference compare_images(const Image& a, const Image& b, int tolerance);

}  // namespace fernhop
