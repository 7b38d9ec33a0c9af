// A new look of the rabbit: the body sheet recoloured in memory, and the same
// made into a texture on the headless canvas (what a wardrobe dye drag pays
// for every colour it passes through).
//
//   build/bench/fernhop_view_bench --benchmark_filter=Fur
#include <benchmark/benchmark.h>

#include "platform/headless_canvas.h"
#include "view/fernhop_fur_recolor.h"

namespace fernhop {
namespace {

void BM_FurRecolorSheet(benchmark::State& state) {
  FernhopFurTextures textures;
  const FurSheetKeys& keys = textures.keys();
  if (keys.empty()) {
    state.SkipWithError("the rabbit body sheet could not be read");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    const FurLook look =
        FernhopFurRecolor::look_for(step % 5, true, Color::rgb(40 + step % 200, 120, 200));
    Image out = FernhopFurRecolor::recolor(keys, FernhopFurRecolor::palette_for(look));
    benchmark::DoNotOptimize(out.rgba.data());
    ++step;
  }
  state.counters["pixels"] = static_cast<double>(keys.width) * keys.height;
}
BENCHMARK(BM_FurRecolorSheet)->Unit(benchmark::kMillisecond);

void BM_FurNewLookTexture(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(320, 320);
  FernhopFurTextures textures;
  if (textures.keys().empty()) {
    state.SkipWithError("the rabbit body sheet could not be read");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    // A colour never seen before each time, as while dragging the dye picker.
    const FurLook look =
        FernhopFurRecolor::look_for(0, true, Color::rgb(step % 256, (step / 256) % 256, 128));
    benchmark::DoNotOptimize(textures.texture_for(*canvas, look));
    ++step;
  }
}
BENCHMARK(BM_FurNewLookTexture)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
