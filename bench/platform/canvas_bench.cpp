// Drawing costs on both backends. Headless always runs; the on-screen cases
// open a real window and skip themselves when there is no display:
//
//   build/bench/fernhop_platform_bench
//   Xvfb :91 & DISPLAY=:91 build/bench/fernhop_platform_bench --benchmark_filter=Window
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/bench_window.h"
#include "platform/game_window.h"
#include "platform/headless_canvas.h"

namespace fernhop {
namespace {

using bench::shared_window;

// Times sprites, text and a mixed race-like frame through one set of drawing routines that run on
// either a headless canvas or the shared window. This function picks the target: a headless canvas
// is handed to the caller's unique_ptr, which must outlive the returned pointer, while the
// window's canvas is only borrowed. Without a window it marks the run as skipped and returns null,
// and the caller must then return before drawing. Textures are made before the timed loops, and
// each pass draws one whole frame between begin_frame and end_frame.
SdlCanvas* canvas_for(benchmark::State& state, bool on_screen,
                      std::unique_ptr<HeadlessCanvas>& headless) {
  if (!on_screen) {
    headless = HeadlessCanvas::create(1280, 720);
    return headless.get();
  }
  std::string error;
  GameWindow* w = shared_window(error);
  if (!w) {
    state.SkipWithError(("no window: " + error).c_str());
    return nullptr;
  }
  w->poll_events();
  state.SetLabel(w->renderer_name());
  return &w->canvas();
}

// Fills four bytes per pixel, row by row, with colour ramps in the first two channels and full or
// zero alpha.
TextureRef make_sprite(Canvas& c, int size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      int dx = x - size / 2, dy = y - size / 2;
      // A disc of radius size / 2, compared squared to avoid a root. For size 64 the limit is
      // 1024: the corner (0, 0) gives 2048 and is transparent, the centre gives 0 and is opaque.
      bool inside = dx * dx + dy * dy < size * size / 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / size);
      p[1] = static_cast<std::uint8_t>(y * 255 / size);
      p[2] = 160;
      p[3] = inside ? 255 : 0;
    }
  }
  return c.create_texture(size, size, px);
}

void quads(benchmark::State& state, bool on_screen, bool tinted) {
  // Declared before the sprite, so it is destroyed after it and a headless canvas is still there
  // when the texture reference goes.
  std::unique_ptr<HeadlessCanvas> keep;
  SdlCanvas* c = canvas_for(state, on_screen, keep);
  if (!c) return;
  TextureRef sprite = make_sprite(*c, 64);
  // The software renderer blends an untinted texture on a faster path.
  Color tint = tinted ? Color{1.0f, 0.9f, 0.8f, 0.75f} : Color{};
  for (auto _ : state) {
    c->begin_frame(Color::rgb(30, 60, 90));
    for (int i = 0; i < 2000; ++i) {
      // 1216 and 656 are 1280 and 720 less the 64-pixel sprite, so each quad lies wholly inside
      // the frame. The multipliers scatter them: i = 13 gives x = 1261 % 1216 = 45.
      float x = static_cast<float>((i * 97) % 1216);
      float y = static_cast<float>((i * 57) % 656);
      c->draw_texture(sprite, {}, {x, y, 64, 64}, tint);
    }
    c->end_frame();
  }
  // Must be kept equal to the draw count of the loop above.
  state.counters["quads_per_frame"] = 2000;
}

void texts(benchmark::State& state, bool on_screen) {
  std::unique_ptr<HeadlessCanvas> keep;
  SdlCanvas* c = canvas_for(state, on_screen, keep);
  if (!c) return;
  std::vector<std::string> lines;
  // The strings are made once and stay the same in every frame, so no string building is timed,
  // unlike in race_like_frame.
  for (int i = 0; i < 200; ++i) lines.push_back("CARROTS " + std::to_string(i * 7));
  TextStyle style;
  style.size = 22;
  style.outline = 2;
  for (auto _ : state) {
    c->begin_frame(Color::rgb(30, 60, 90));
    for (int i = 0; i < 200; ++i) {
      // Eight columns by 25 rows; the last line, i = 199, starts at (1120, 672).
      c->draw_text(lines[i], {static_cast<float>((i % 8) * 160), static_cast<float>((i / 8) * 28)},
                   style);
    }
    c->end_frame();
  }
  state.counters["text_renders"] = static_cast<double>(c->stats().text_renders);
}

// Roughly what a race frame asks of the canvas: sky gradient, three parallax
// strips, ground, 40 props, 8 rabbits and 20 outlined readouts, some of which
// change every frame (the score and the distance).
void race_like_frame(benchmark::State& state, bool on_screen) {
  std::unique_ptr<HeadlessCanvas> keep;
  SdlCanvas* c = canvas_for(state, on_screen, keep);
  if (!c) return;
  TextureRef strip = make_sprite(*c, 256);
  TextureRef prop = make_sprite(*c, 96);
  TextureRef rabbit = make_sprite(*c, 128);
  TextStyle hud;
  hud.size = 20;
  hud.outline = 2;
  int frame = 0;
  for (auto _ : state) {
    c->begin_frame(Color::rgb(0, 0, 0));
    c->fill_gradient_rect({0, 0, 1280, 720}, Color::rgb(120, 180, 230), Color::rgb(240, 220, 180));
    for (int layer = 0; layer < 3; ++layer) {
      // Farther layers in the loop scroll faster: at frame 100 the shifts are 100, 200 and 300 %
      // 256 = 44. The last tile ends at 1536 - shift, never below 1281, so the 1280-pixel width
      // stays covered to its right edge.
      float shift = static_cast<float>((frame * (layer + 1)) % 256);
      for (int k = -1; k < 6; ++k) {
        c->draw_texture(strip, {}, {k * 256 - shift, 300.0f + layer * 60, 256, 256},
                        Color{1, 1, 1, 0.9f});
      }
    }
    c->fill_rect({0, 610, 1280, 110}, Color::rgb(90, 160, 70));
    for (int i = 0; i < 40; ++i) {
      // Wrapping at 1300 and then subtracting 20 puts the left edge between -20 and 1279, so props
      // slide past both sides of the frame.
      c->draw_texture(prop, {},
                      {static_cast<float>((i * 131 + frame * 4) % 1300) - 20, 540, 72, 72});
    }
    for (int i = 0; i < 8; ++i) {
      // The pivot is the middle of the 128-pixel sprite. Rabbit 0 is upright and opaque; the
      // others turn by 0.05 more each and are drawn at 0.6 alpha.
      Transform t =
          Transform::about_pivot({190.0f + i * 40, 566}, {64, 64}, 0.05f * i, {0.6f, 0.6f});
      c->draw_texture_transformed(rabbit, {}, {0, 0, 128, 128}, t, Color{1, 1, 1, i ? 0.6f : 1.0f});
    }
    for (int i = 0; i < 20; ++i) {
      // Only the first two strings depend on the frame (frame 3 gives SCORE 30 and SCORE 31); the
      // other 18 repeat. Building the strings is timed too.
      std::string text =
          i < 2 ? "SCORE " + std::to_string(frame * 10 + i) : "LABEL " + std::to_string(i);
      c->draw_text(text, {20.0f + (i % 4) * 300, 20.0f + (i / 4) * 26}, hud);
    }
    c->end_frame();
    ++frame;
  }
}

// The benchmark macro is given functions that take only the state, so these wrappers fix the
// backend and tint choices.
void BM_Headless2000BlendedQuads(benchmark::State& s) { quads(s, false, false); }
void BM_Headless2000TintedQuads(benchmark::State& s) { quads(s, false, true); }
void BM_Headless200Texts(benchmark::State& s) { texts(s, false); }
void BM_HeadlessRaceLikeFrame(benchmark::State& s) { race_like_frame(s, false); }
void BM_Window2000BlendedQuads(benchmark::State& s) { quads(s, true, false); }
void BM_Window2000TintedQuads(benchmark::State& s) { quads(s, true, true); }
void BM_Window200Texts(benchmark::State& s) { texts(s, true); }
void BM_WindowRaceLikeFrame(benchmark::State& s) { race_like_frame(s, true); }

BENCHMARK(BM_Headless2000BlendedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Headless2000TintedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Headless200Texts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessRaceLikeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2000BlendedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window2000TintedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window200Texts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowRaceLikeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
