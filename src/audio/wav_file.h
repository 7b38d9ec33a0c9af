// Plain PCM WAV files of our buffers (mono, signed 16-bit), for the offline
// renderer and for listening to what the game plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernhop {

// Writes the whole file; false (with the reason in `error`) when it cannot.
bool write_wav_file(const std::string& path, const std::vector<std::int16_t>& samples,
                    int sample_rate, std::string* error = nullptr);

struct WavData {
  int sample_rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved when channels > 1
};
// Reads a 16-bit PCM WAV file; false for anything else or a damaged file.
bool read_wav_file(const std::string& path, WavData& out, std::string* error = nullptr);

}  // namespace fernhop
