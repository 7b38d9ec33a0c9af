// A canvas that draws into memory with SDL's software renderer: no window,
// no display (works with SDL_VIDEODRIVER=dummy). Tests, the shot tool and
// golden images draw through it and read the pixels back.
//
//   auto canvas = HeadlessCanvas::create(1280, 720);
//   canvas->begin_frame(Color::rgb(20, 30, 40));
//   canvas->fill_rect({10, 10, 100, 50}, Color::rgb(255, 0, 0));
//   canvas->end_frame();
//   canvas->save_png("/tmp/shot.png");
#pragma once

#include <memory>
#include <string>

#include "platform/sdl_canvas.h"

struct SDL_Surface;

namespace fernhop {

class HeadlessCanvas : public SdlCanvas {
 public:
  // A canvas of width x height logical units drawn one unit per pixel. Null
  // when the size is not positive or memory for it cannot be had.
  static std::unique_ptr<HeadlessCanvas> create(int width, int height);
  // A `design`-sized logical space mapped onto a picture of pixel_width x
  // pixel_height pixels the way `mode` says (fit letterboxes, stretch fills).
  static std::unique_ptr<HeadlessCanvas> create_scaled(Vec2 design, int pixel_width,
                                                       int pixel_height,
                                                       ScaleMode mode = ScaleMode::fit);
  ~HeadlessCanvas() override;

  int pixel_width() const;
  int pixel_height() const;
  // One output pixel as it stands now (pending drawing is flushed first).
  Rgba8 pixel(int x, int y);
  Image read_pixels() override;
  bool save_png(const std::string& path);

 private:
  HeadlessCanvas(SDL_Surface* surface, SDL_Renderer* renderer, Vec2 design, ScaleMode mode);
  SDL_Surface* _surface;
  SDL_Renderer* _owned_renderer;
};

}  // namespace fernhop
