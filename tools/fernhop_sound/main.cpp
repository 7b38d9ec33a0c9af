// fernhop-sound: renders the game's sound to WAV files for listening.
//
//   fernhop-sound [--out DIR] [--music-level X] [--fps N]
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

int usage() {
  std::fprintf(stderr, "usage: fernhop-sound [--out DIR] [--music-level 0..1] [--fps N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = "sound";
  double music_level = 1.0;
  int fps = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--out" || arg == "--music-level" || arg == "--fps") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--out") out = value;
      if (arg == "--music-level") music_level = std::atof(value.c_str());
      if (arg == "--fps") fps = std::atoi(value.c_str());
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      return usage();
    }
  }
  if (fps < 10 || fps > 1000 || !(music_level > 0.0) || music_level > 1.0) return usage();
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "fernhop-sound: cannot create %s: %s\n", out.string().c_str(),
                 ec.message().c_str());
    return 1;
  }

  bool ok = true;
  for (const std::string& name : cue_names())
    ok = write(out / ("cue_" + name + ".wav"), render_job(make_cue_job(name))) && ok;
  for (const char* context : {"menu", "race", "results", "pause"}) {
    std::vector<std::int16_t> loop = render_loop(context, music_level, fps);
    if (loop.empty()) {
      std::fprintf(stderr, "fernhop-sound: the %s tune never started\n", context);
      ok = false;
      continue;
    }
    ok = write(out / ("music_" + std::string(context) + ".wav"), loop) && ok;
  }
  return ok ? 0 : 1;
}
