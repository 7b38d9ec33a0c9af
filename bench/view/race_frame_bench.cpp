// One full race frame as the race view layers it: sky and parallax strips,
// ground and decorations, 40 props, 8 rabbits and 20 outlined text readouts.
// Headless always runs; the on-screen case opens a window and skips itself
// when there is no display:
//
//   build/bench/fernhop_view_bench
//   Xvfb :92 & DISPLAY=:92 build/bench/fernhop_view_bench --benchmark_filter=OnScreen
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/bench_window.h"
#include "platform/game_window.h"
#include "platform/headless_canvas.h"
#include "view/fernhop_character_node.h"
#include "view/fernhop_prop_art.h"
#include "view/fernhop_scenery.h"

namespace fernhop {
namespace {

// One thing to draw. kind picks the branch in draw_props; type is read there for obstacles and
// platforms, item for obstacles and frogs, and the other kinds need just the rect.
struct Prop {
  enum Kind { obstacle, frog, owl, carrot, golden, boost, heart, platform } kind;
  std::string type;
  Rect rect;
  Dict item;
};

// Builds 10 + 4 + 2 + 10 + 4 + 4 + 3 + 3 = 40 props, the count the "40 props" label states, so
// change both together. Every rect lies inside the 1280 x 720 frame; the last obstacle, for one,
// spans x 1140 to 1196.
std::vector<Prop> make_props() {
  std::vector<Prop> props;
  const char* obstacles[] = {"rock",   "log",   "hedge",  "hay-bale", "mushroom",
                             "turtle", "snail", "cactus", "boulder",  "acorn"};
  for (int i = 0; i < 10; ++i) {
    Dict item;
    item.set("variant_id", i);
    props.push_back({Prop::obstacle, obstacles[i], Rect{60.0f + i * 120.0f, 550, 56, 60}, item});
  }
  for (int i = 0; i < 4; ++i) {
    Dict item;
    item.set("variant_id", i * 2 + 1);
    props.push_back({Prop::frog, "frog", Rect{120.0f + i * 280.0f, 560, 66, 50}, item});
  }
  for (int i = 0; i < 2; ++i)
    props.push_back({Prop::owl, "owl", Rect{300.0f + i * 500.0f, 430, 50, 44}, {}});
  for (int i = 0; i < 10; ++i)
    props.push_back({Prop::carrot, "", Rect{80.0f + i * 110.0f, 470, 44, 56}, {}});
  for (int i = 0; i < 4; ++i)
    props.push_back({Prop::golden, "", Rect{200.0f + i * 260.0f, 380, 44, 56}, {}});
  for (int i = 0; i < 4; ++i)
    props.push_back({Prop::boost, "", Rect{150.0f + i * 300.0f, 300, 54, 65}, {}});
  for (int i = 0; i < 3; ++i)
    props.push_back({Prop::heart, "", Rect{400.0f + i * 300.0f, 240, 48, 48}, {}});
  const char* platforms[] = {"canopy-platform", "cloud-platform", "star-platform"};
  for (int i = 0; i < 3; ++i)
    props.push_back({Prop::platform, platforms[i], Rect{100.0f + i * 400.0f, 330, 260, 64}, {}});
  return props;
}

void draw_props(Canvas& canvas, const std::vector<Prop>& props, std::int64_t tick) {
  for (const Prop& p : props) {
    switch (p.kind) {
      case Prop::obstacle:
        canvas.draw_region(FernhopPropArt::obstacle_texture(canvas, p.type, tick), p.rect,
                           FernhopPropArt::obstacle_tint(p.item));
        break;
      case Prop::frog: FernhopPropArt::draw_frog(canvas, p.item, p.rect, tick); break;
      case Prop::owl: canvas.draw_region(FernhopPropArt::owl_texture(canvas, tick), p.rect); break;
      case Prop::carrot:
        canvas.draw_region(FernhopPropArt::pickup_texture(canvas, 1), p.rect);
        break;
      case Prop::golden:
        // The glow goes first so the pickup covers its middle. 22 and 28 are half of the 44 x 56
        // rect and are fixed numbers, so a new size in make_props needs new ones here.
        canvas.fill_circle(Vec2{p.rect.x + 22, p.rect.y + 28}, 34, Color::rgb(255, 220, 90, 0.35f));
        canvas.draw_region(FernhopPropArt::pickup_texture(canvas, 2), p.rect);
        break;
      case Prop::boost:
        canvas.fill_circle(Vec2{p.rect.x + 27, p.rect.y + 32}, 35,
                           Color::rgb(160, 220, 255, 0.35f));
        canvas.draw_region(FernhopPropArt::boost_texture(canvas), p.rect);
        break;
      case Prop::heart: canvas.draw_region(FernhopPropArt::life_texture(canvas), p.rect); break;
      case Prop::platform:
        canvas.draw_region(FernhopPropArt::platform_texture(canvas, p.type), p.rect);
        break;
    }
  }
}

// Everything that lasts from one frame to the next. draw() takes time and scroll from tick alone
// and raises it at the end, so fast and slow machines draw the same sequence of frames.
struct RaceFrame {
  FernhopScenery scenery;
  std::vector<Prop> props = make_props();
  std::vector<std::unique_ptr<FernhopCharacterNode>> rabbits;
  std::vector<Value> skins;
  std::int64_t tick = 0;

  RaceFrame() {
    const char* breeds[] = {"cream", "cinnamon", "silver", "midnight",
                            "dutch", "cream",    "silver", "dutch"};
    const char* outfits[] = {"none", "explorer_vest", "meadow_scarf", "yellow_raincoat"};
    // skins[i] dresses rabbits[i], so both lists grow together. Outfits repeat every four: rabbits
    // 2 and 6 are both silver in a meadow_scarf, which leaves seven different looks among the
    // eight.
    for (int i = 0; i < 8; ++i) {
      Dict skin;
      skin.set("breed", breeds[i]);
      skin.set("outfit", outfits[i % 4]);
      if (i == 5) {
        skin.set("dye_enabled", true);
        skin.set("dye_color", "#9ad0ff");
      }
      skins.emplace_back(skin);
      rabbits.push_back(std::make_unique<FernhopCharacterNode>());
    }
  }

  // Which parts to draw (the breakdown cases turn all but one off).
  bool scenery_on = true, props_on = true, rabbits_on = true, text_on = true;

  void draw(Canvas& canvas) {
    const Vec2 size{1280, 720};
    // 60 ticks make a second: at tick 60 the time is 1.0 and the distance 252.
    const double time = tick / 60.0;
    const double distance = 4.2 * tick;
    canvas.begin_frame(Color::rgb(0, 0, 0));
    // Painted back to front: scenery, props, rabbits, text. The foreground is drawn with the
    // scenery, so props and rabbits lie over it.
    if (scenery_on) {
      scenery.prepare_scene(canvas, "meadow");
      scenery.draw_into(canvas, "meadow", size, time, distance, false, 0.0);
      scenery.draw_ground(canvas, size, distance);
      scenery.draw_foreground(canvas, "meadow", size, time, distance, false);
    }
    if (props_on) draw_props(canvas, props, tick);
    for (int i = 0; rabbits_on && i < 8; ++i) {
      const int frame = FernhopCharacterArt::frame_for(true, true, 0.0, time + 0.07 * i, true);
      // The y is 610 - 148.625 = 461.375, which puts the point 290/320 down the rect on y 610. A
      // step of 22 against a width of 164 makes neighbours overlap, later rabbits on top.
      const Rect dest{120.0f + 22.0f * i, 610.0f - 164.0f * 290.0f / 320.0f, 164, 164};
      rabbits[i]->set_character_state(dest, skins[i], frame, i == 0 ? 1.0 : 0.64, true);
      rabbits[i]->draw(canvas);
    }
    // 20 readouts drawn as the race view outlines them: four dark copies
    // under the text. Score and distance change every frame.
    TextStyle style;
    style.size = 22;
    // Needs the same size as style, or the copies would no longer line up with the text they
    // outline.
    const TextStyle dark{22, Color::rgb(20, 24, 30), 0, {}, false, TextAlign::left};
    for (int i = 0; text_on && i < 20; ++i) {
      // Only the first two strings change; the other 18 are the same in every frame. At tick 10
      // the two read "70" and "4.200000 m", as to_string writes six decimals.
      const std::string text = i == 0   ? std::to_string(tick * 7)
                               : i == 1 ? std::to_string(distance / 10) + " m"
                                        : "Runner " + std::to_string(i);
      const Vec2 at{20.0f + (i % 5) * 250.0f, 20.0f + (i / 5) * 40.0f};
      // The dark copies come first, or they would cover the text. Each readout costs five
      // draw_text calls, 100 a frame.
      for (Vec2 d : {Vec2{-2, 0}, Vec2{2, 0}, Vec2{0, -2}, Vec2{0, 3}})
        canvas.draw_text(text, at + d, dark);
      canvas.draw_text(text, at, style);
    }
    canvas.end_frame();
    ++tick;
  }
};

using bench::shared_window;

void BM_RaceFrameHeadless(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(1280, 720);
  if (!canvas) {
    state.SkipWithError("the headless renderer did not start");
    return;
  }
  RaceFrame frame;
  frame.draw(*canvas);  // first frame loads and recolours; not measured
  for (auto _ : state) frame.draw(*canvas);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceFrameHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

// The headless frame split by part (0 scenery, 1 props, 2 rabbits, 3 text).
void BM_RaceFramePartHeadless(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(1280, 720);
  if (!canvas) {
    state.SkipWithError("the headless renderer did not start");
    return;
  }
  RaceFrame frame;
  const int part = static_cast<int>(state.range(0));
  // part both picks the flag and indexes names, so the two must keep the same order and part must
  // stay within 0 to 3. Beginning and ending the frame is timed in every case, so the four times
  // added together count it four times.
  frame.scenery_on = part == 0;
  frame.props_on = part == 1;
  frame.rabbits_on = part == 2;
  frame.text_on = part == 3;
  const char* names[] = {"scenery", "40 props", "8 rabbits", "20 readouts"};
  state.SetLabel(names[part]);
  frame.draw(*canvas);
  for (auto _ : state) frame.draw(*canvas);
}
BENCHMARK(BM_RaceFramePartHeadless)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaceFrameOnScreen(benchmark::State& state) {
  std::string error;
  // shared_window keeps ownership and the window outlives this run, so it must not be deleted
  // here. It opens without vsync, so the display's refresh does not cap the frame rate.
  GameWindow* window = shared_window(error);
  if (!window) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  RaceFrame frame;
  frame.draw(window->canvas());
  for (auto _ : state) {
    // Polled inside the timed loop, so event handling is part of the figure.
    window->poll_events();
    frame.draw(window->canvas());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceFrameOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fernhop
