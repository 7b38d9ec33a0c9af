// WAV files written and read back from a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "audio/fernhop_synth.h"
#include "audio/wav_file.h"

namespace fernhop {
namespace {

// Checks that WAV files written to disk read back unchanged, and that damaged input or an unusable
// path is reported as failure. Each test gets its own temporary directory, which is removed with
// its contents afterwards.
class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fernhop-wav-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern needs a writable buffer and holds the real
    // directory name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(WavFiles, CueBuffersSurviveTheRoundTrip) {
  const auto samples = render_job(make_cue_job("hurt"));
  const std::string path = (dir / "hurt.wav").string();
  ASSERT_TRUE(write_wav_file(path, samples, SAMPLE_RATE));
  // A 44-byte header, then two bytes per mono sample: 100 samples would make 244 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * samples.size());
  WavData back;
  ASSERT_TRUE(read_wav_file(path, back));
  EXPECT_EQ(back.sample_rate, 22050);
  EXPECT_EQ(back.channels, 1);
  EXPECT_EQ(back.samples, samples);
}

TEST_F(WavFiles, DamagedOrMissingFilesAreRefused) {
  const auto samples = render_job(make_cue_job("ui"));
  const std::string good = (dir / "ui.wav").string();
  ASSERT_TRUE(write_wav_file(good, samples, SAMPLE_RATE));
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  struct Case {
    const char* name;
    std::string content;
  };
  std::string not_pcm = bytes;
  // The tag follows the 12-byte RIFF header and the 8-byte fmt chunk header; it is little-endian,
  // so this changes its low byte.
  not_pcm[20] = 3;  // IEEE float format tag
  const Case cases[] = {
      {"empty", ""},
      {"not riff", "RIFX" + bytes.substr(4)},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"float samples", not_pcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "bad.wav").string();
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the read below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    WavData out;
    std::string error;
    EXPECT_FALSE(read_wav_file(path, out, &error));
    EXPECT_FALSE(error.empty());
  }
  WavData out;
  EXPECT_FALSE(read_wav_file((dir / "missing.wav").string(), out));
  EXPECT_FALSE(write_wav_file((dir / "no" / "such" / "dir.wav").string(), samples, SAMPLE_RATE));
}

}  // namespace
}  // namespace fernhop
