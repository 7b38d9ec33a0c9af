// A sound node on SDL's real "disk" audio driver (everything played lands in
// a raw file in a temporary directory), driven frame by frame on a manual
// clock.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/fernhop_audio.h"
#include "core/main_loop.h"

namespace fernhop::test {

class DiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fernhop-audio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    raw_path = (dir / "played.raw").string();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw_path.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "0", 1);
    // The disk driver announces itself on every open; the tests know.
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    clock.advance_ms(1000);  // cue times well clear of zero
  }

  void TearDown() override {
    audio.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  FernhopAudio& make(bool inert = false) {
    FernhopAudioOptions options;
    options.clock = &clock;
    options.inert = inert;
    audio = std::make_unique<FernhopAudio>(std::move(options));
    return *audio;
  }

  // One frame of `ms` milliseconds.
  void frame(int ms = 16) {
    clock.advance_ms(ms);
    audio->update(ms / 1000.0);
  }
  void frames(int count, int ms = 16) {
    for (int i = 0; i < count; ++i) frame(ms);
  }
  // Frames until nothing is left to synthesise (and the warm-up is done).
  void settle() {
    for (int i = 0; i < 400 && (audio->queued_count() > 0 || i < 12); ++i) frame();
  }

  int effects_playing(const std::string& key) const {
    int n = 0;
    for (const AudioVoice& v : audio->effect_voices())
      if (v.playing() && v.key() == key) ++n;
    return n;
  }
  int music_playing() const {
    int n = 0;
    for (const AudioVoice& v : audio->music_voices())
      if (v.playing()) ++n;
    return n;
  }

  // Everything the device played, once the node has closed it.
  std::vector<std::int16_t> played_samples() {
    audio.reset();
    std::ifstream file(raw_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                             static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return samples;
  }

  std::filesystem::path dir;
  std::string raw_path;
  ManualClock clock;
  std::unique_ptr<FernhopAudio> audio;
};

}  // namespace fernhop::test
