// fernhop-sound: renders the game's sound to WAV files for listening.
//
//   fernhop-sound --out DIR [--music-level X] [--fps N]
//
// Writes cue_<name>.wav for each effect cue (the buffer itself, as
// synthesised) and music_<context>.wav with one 32-beat loop of the menu,
// race, results and pause tunes, played through the sound node frame by frame
// on a manual clock: the voices, volumes and note timing are the game's own.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/fernhop_audio.h"
#include "audio/wav_file.h"
#include "core/main_loop.h"
#include "tool_args.h"

namespace {

using namespace fernhop;

struct Stats {
  double peak = 0.0;
  double rms = 0.0;
};

Stats measure(const std::vector<std::int16_t>& samples) {
  Stats s;
  double sum = 0.0;
  for (std::int16_t v : samples) {
    const double x = v / 32768.0;
    s.peak = std::max(s.peak, std::fabs(x));
    sum += x * x;
  }
  if (!samples.empty()) s.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return s;
}

bool write(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::string error;
  if (!write_wav_file(path.string(), samples, SAMPLE_RATE, &error)) {
    std::fprintf(stderr, "fernhop-sound: %s\n", error.c_str());
    return false;
  }
  const Stats s = measure(samples);
  std::printf("%-28s %7.3f s  peak %.3f  rms %.3f\n", path.filename().string().c_str(),
              static_cast<double>(samples.size()) / SAMPLE_RATE, s.peak, s.rms);
  return true;
}

// One loop of a context's tune, from the frame its first notes sound.
std::vector<std::int16_t> render_loop(const std::string& context, double music_level, int fps) {
  ManualClock clock;
  FernhopAudioOptions options;
  options.clock = &clock;
  options.sink = std::make_unique<CaptureSink>();
  FernhopAudio audio(std::move(options));
  auto* capture = static_cast<CaptureSink*>(audio.sink());
  audio.set_levels(music_level, 0.0);
  audio.set_context(context);
  audio.notice_gesture();

  const double frame = 1.0 / fps;
  const std::int64_t frame_us = static_cast<std::int64_t>(std::llround(1e6 / fps));
  const std::size_t loop_samples = static_cast<std::size_t>(
      std::llround(LOOP_BEATS * 60.0 / context_tempo(context) * SAMPLE_RATE));
  std::size_t start = 0;
  bool started = false;
  // Ten seconds is far more than the fade and the opening notes need.
  for (int i = 0; i < fps * 10 && !started; ++i) {
    const std::size_t before = capture->samples().size();
    clock.advance_us(frame_us);
    audio.update(frame);
    if (audio.context() == context && audio.music_started()) {
      started = true;
      start = before;
    }
  }
  if (!started) return {};
  while (capture->samples().size() < start + loop_samples) {
    clock.advance_us(frame_us);
    audio.update(frame);
  }
  const auto& all = capture->samples();
  return std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                   all.begin() + static_cast<std::ptrdiff_t>(start + loop_samples));
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  double music_level = 1.0;
  std::int64_t fps = 60;
  tools::ToolArgs args("fernhop-sound", "--out DIR [--music-level 0..1] [--fps N]",
                       "Writes cue_<name>.wav for every effect cue and music_<context>.wav with\n"
                       "one loop of each context's tune, synthesised as the game plays them.");
  args.text("--out", "DIR", &out, "folder to write the WAV files into (made if missing)");
  args.real("--music-level", "X", &music_level, 0.01, 1.0, "music level of the loops (default 1)");
  args.integer("--fps", "N", &fps, 10, 1000,
               "frames per second the loops are rendered at (default 60)");
  if (const auto stop = args.parse(argc, argv)) return *stop;
  if (out.empty()) return args.fail("--out DIR is required");
  const std::filesystem::path out_dir = out;
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "fernhop-sound: cannot create %s: %s\n", out.c_str(),
                 ec.message().c_str());
    return 1;
  }

  bool ok = true;
  for (const std::string& name : cue_names())
    ok = write(out_dir / ("cue_" + name + ".wav"), render_job(make_cue_job(name))) && ok;
  for (const char* context : {"menu", "race", "results", "pause"}) {
    std::vector<std::int16_t> loop = render_loop(context, music_level, static_cast<int>(fps));
    if (loop.empty()) {
      std::fprintf(stderr, "fernhop-sound: the %s tune never started\n", context);
      ok = false;
      continue;
    }
    ok = write(out_dir / ("music_" + std::string(context) + ".wav"), loop) && ok;
  }
  return ok ? 0 : 1;
}
