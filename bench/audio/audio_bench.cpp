// Synthesis speed against real time, and what a frame of the sound node costs
// while it builds its buffers.
//
//   cmake --build build --target fernhop_audio_bench && build/bench/fernhop_audio_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "audio/fernhop_audio.h"

namespace fernhop {
namespace {

// Every buffer the game makes: the eleven cues and each (voice, pitch) of the
// scores.
std::vector<SynthJob> all_jobs() {
  std::vector<SynthJob> jobs;
  for (const std::string& name : cue_names()) jobs.push_back(make_cue_job(name));
  std::set<std::string> seen;
  for (const char* context : {"menu", "race"}) {
    for (const ScoreNote& n : build_score(context)) {
      if (seen.insert(note_key(n.voice, n.note)).second)
        jobs.push_back(make_note_job(n.voice, n.note));
    }
  }
  return jobs;
}

void BM_SynthesiseEveryBuffer(benchmark::State& state) {
  const std::vector<SynthJob> jobs = all_jobs();
  std::int64_t samples = 0;
  for (auto _ : state) {
    for (SynthJob job : jobs) {
      while (!job.done()) samples += job.synthesize(BUILD_CHUNK_SAMPLES);
      benchmark::DoNotOptimize(job.samples.data());
    }
  }
  state.counters["buffers"] = static_cast<double>(jobs.size());
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  // How many seconds of sound one second of synthesis makes.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(samples) / SAMPLE_RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthesiseEveryBuffer)->Unit(benchmark::kMillisecond);

void BM_SynthesisePerVoice(benchmark::State& state) {
  static const char* voices[] = {"felt", "bass", "wood", "round", "pluck"};
  const char* voice = voices[state.range(0)];
  std::int64_t samples = 0;
  for (auto _ : state) {
    SynthJob job = make_note_job(voice, 60);
    while (!job.done()) samples += job.synthesize(BUILD_CHUNK_SAMPLES);
    benchmark::DoNotOptimize(job.samples.data());
  }
  state.SetLabel(voice);
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthesisePerVoice)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Ten seconds of game from a cold start at 60 frames a second: the warm-up,
// the music prefetch and the first loop of the tune, on the real clock so the
// 1.6 ms budget is in force. Reports the longest and the mean frame.
void BM_FrameUpdatesFromColdStart(benchmark::State& state) {
  using Steady = std::chrono::steady_clock;
  double longest_us = 0.0;
  double total_us = 0.0;
  double frames = 0.0;
  int longest_samples = 0;
  std::vector<double> times;
  for (auto _ : state) {
    FernhopAudioOptions options;
    options.sink = std::make_unique<CaptureSink>();
    FernhopAudio audio(std::move(options));
    audio.notice_gesture();
    for (int i = 0; i < 600; ++i) {
      if (i == 300) audio.set_context("race");
      if (i % 20 == 0) audio.cue(i % 40 == 0 ? "jump" : "carrot");
      const auto start = Steady::now();
      audio.update(1.0 / 60.0);
      const double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
      if (us > longest_us) {
        longest_us = us;
        longest_samples = audio.last_build_samples();
      }
      total_us += us;
      frames += 1;
      times.push_back(us);
    }
    benchmark::DoNotOptimize(audio.cached_count());
  }
  std::sort(times.begin(), times.end());
  state.counters["p99_frame_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
  state.counters["longest_frame_us"] = longest_us;
  state.counters["samples_in_longest"] = longest_samples;
  state.counters["mean_frame_us"] = total_us / std::max(1.0, frames);
}
BENCHMARK(BM_FrameUpdatesFromColdStart)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace fernhop
