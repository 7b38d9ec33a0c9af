// Where finished buffers turn into sound: playback voices with a volume in
// dB, the mix of a pool of them, and the outputs the mix is written to (the
// SDL audio device, or a capture for offline rendering).
//
// The mix is made on the main thread, a frame's worth at a time, and queued
// to the device (SDL_QueueAudio): nothing is shared with SDL's audio thread,
// so nothing needs a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fernhop {

// A finished 16-bit mono buffer at SAMPLE_RATE.
using AudioBuffer = std::vector<std::int16_t>;
using AudioBufferPtr = std::shared_ptr<const AudioBuffer>;

// Linear gain of a volume in dB; SILENT_DB and below are silence.
double db_to_gain(double db);

// One playback voice: plays a buffer once from its start.
class AudioVoice {
 public:
  explicit AudioVoice(std::string name = {}) : _name(std::move(name)) {}

  const std::string& name() const { return _name; }
  void play(AudioBufferPtr buffer, std::string key = {});
  void stop();
  bool playing() const { return _buffer != nullptr; }
  // Key of the buffer being played ("cue:jump", "pluck:72"); empty when idle.
  const std::string& key() const { return _key; }
  int position() const { return _position; }

  void set_volume_db(double db);
  double volume_db() const { return _volume_db; }

  // The gain of the note this voice plays (music voices only).
  double note_gain = 0.0;

  // Adds this voice's next `count` samples (scaled by its volume) to `out`
  // and advances; goes idle at the buffer's end.
  void mix_into(float* out, int count);

 private:
  std::string _name;
  AudioBufferPtr _buffer;
  std::string _key;
  int _position = 0;
  double _volume_db = 0.0;
  float _gain = 1.0f;
};

// Something the mix is written to.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // How many samples to write now to keep the output fed, given the length
  // of the frame that just ran.
  virtual int wanted_samples(double frame_seconds) = 0;
  virtual void write(const std::int16_t* samples, int count) = 0;
};

// The SDL audio device: mono signed 16-bit at SAMPLE_RATE, fed by queueing.
class SdlAudioSink final : public AudioSink {
 public:
  // Null, with the reason in `error`, when no audio device opens.
  static std::unique_ptr<SdlAudioSink> open(std::string* error = nullptr);
  ~SdlAudioSink() override;
  SdlAudioSink(const SdlAudioSink&) = delete;
  SdlAudioSink& operator=(const SdlAudioSink&) = delete;

  int wanted_samples(double frame_seconds) override;
  void write(const std::int16_t* samples, int count) override;
  int queued_samples() const;
  std::string driver_name() const;

  // Samples kept queued ahead of the device: about three frames at 60 Hz,
  // short enough that a jump sounds with the press, long enough that an
  // ordinary frame hitch does not run the queue dry.
  static constexpr int LEAD_SAMPLES = 1024;

 private:
  SdlAudioSink() = default;
  std::uint32_t _device = 0;
};

// Keeps everything written, pulling exactly the frame's length in samples:
// what the speakers would have played, frame by frame.
class CaptureSink final : public AudioSink {
 public:
  int wanted_samples(double frame_seconds) override;
  void write(const std::int16_t* samples, int count) override;

  const AudioBuffer& samples() const { return _samples; }
  AudioBuffer& samples() { return _samples; }

 private:
  AudioBuffer _samples;
  double _carry = 0.0;
};

}  // namespace fernhop
