/*
 * Plays finished buffers through voices and hands the mixed samples to a device or a capture. A
 * voice adds its samples to a float buffer owned by the caller, who then converts the sum and
 * writes it to a sink. Each frame the caller asks the sink for wanted_samples first, then writes
 * up to that many. The device sink answers by how full its queue is, the capture sink by elapsed
 * time alone.
 */
#include "audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "audio/fernhop_synth.h"

namespace fernhop {

// Amplitude, not power, hence the division by 20: 0 dB gives 1.0 and -20 dB gives 0.1.
double db_to_gain(double db) {
  if (db <= SILENT_DB) return 0.0;
  return std::pow(10.0, db / 20.0);
}

// An empty buffer stops the voice instead of starting it, so a playing voice has at least one
// sample. Playing over a busy voice cuts the old sound off at once.
void AudioVoice::play(AudioBufferPtr buffer, std::string key) {
  if (!buffer || buffer->empty()) {
    stop();
    return;
  }
  _buffer = std::move(buffer);
  _key = std::move(key);
  _position = 0;
}

void AudioVoice::stop() {
  _buffer.reset();
  _key.clear();
  _position = 0;
}

void AudioVoice::set_volume_db(double db) {
  _volume_db = db;
  _gain = static_cast<float>(db_to_gain(db));
}

// Sums stay in 16-bit units but are not clamped here; the caller does that once all voices are in.
// With 1000 samples, position 900 and count 256, only 100 are added and the voice goes idle.
void AudioVoice::mix_into(float* out, int count) {
  if (!_buffer) return;
  const int size = static_cast<int>(_buffer->size());
  const int n = std::min(count, size - _position);
  const std::int16_t* src = _buffer->data() + _position;
  // A silent voice skips the adding but still advances, so it ends on time and resumes in the
  // right place if its volume comes back.
  if (_gain > 0.0f) {
    for (int i = 0; i < n; ++i) out[i] += _gain * static_cast<float>(src[i]);
  }
  _position += n;
  if (_position >= size) stop();
}

// ---- SDL device ----

std::unique_ptr<SdlAudioSink> SdlAudioSink::open(std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<SdlAudioSink> {
    if (error) *error = why + ": " + SDL_GetError();
    return nullptr;
  };
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("cannot start the audio system");
  SDL_AudioSpec want{};
  want.freq = SAMPLE_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  want.callback = nullptr;  // fed with SDL_QueueAudio from the main loop
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware wants, so the
  // queue always takes our own format.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    // The message is built before the subsystem is shut down, so that SDL_GetError still describes
    // the failed open.
    auto result = fail("cannot open an audio device");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return result;
  }
  std::unique_ptr<SdlAudioSink> sink(new SdlAudioSink());
  sink->_device = device;
  // SDL opens devices paused; nothing queued would sound without this.
  SDL_PauseAudioDevice(device, 0);
  return sink;
}

SdlAudioSink::~SdlAudioSink() {
  if (_device != 0) {
    SDL_CloseAudioDevice(_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

int SdlAudioSink::queued_samples() const {
  return static_cast<int>(SDL_GetQueuedAudioSize(_device) / sizeof(std::int16_t));
}

int SdlAudioSink::wanted_samples(double frame_seconds) {
  // After a long frame keep a little more in hand than the frame itself took.
  const int frame = static_cast<int>(std::min(frame_seconds, 0.25) * SAMPLE_RATE);
  // The lead is at least LEAD_SAMPLES, or one and a half frames if that is more. A frame of 1000
  // samples asks for a lead of 1500; with 400 already queued, 1100 are wanted.
  const int lead = std::max(LEAD_SAMPLES, frame + frame / 2);
  return std::max(0, lead - queued_samples());
}

void SdlAudioSink::write(const std::int16_t* samples, int count) {
  if (count <= 0) return;
  SDL_QueueAudio(_device, samples, static_cast<Uint32>(count) * sizeof(std::int16_t));
}

std::string SdlAudioSink::driver_name() const {
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}

// ---- Capture ----

int CaptureSink::wanted_samples(double frame_seconds) {
  // The fraction of a sample is carried over so that rounding does not drift: frames worth 367.5
  // samples yield 367, then 368.
  _carry += std::max(0.0, frame_seconds) * SAMPLE_RATE;
  const int n = static_cast<int>(std::floor(_carry));
  _carry -= n;
  return n;
}

void CaptureSink::write(const std::int16_t* samples, int count) {
  _samples.insert(_samples.end(), samples, samples + count);
}

}  // namespace fernhop
