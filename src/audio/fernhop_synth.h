// The sound of the game as numbers: voices, tones, the eleven effect cues and
// the looping score. Everything here is pure computation (no device, no
// clock), so the node that plays it, the offline renderer and the tests all
// hear exactly the same samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop {

inline constexpr int SAMPLE_RATE = 22050;
inline constexpr int MUSIC_VOICES = 12;
inline constexpr int EFFECT_VOICES = 6;
inline constexpr int MAX_STREAMS = 80;
inline constexpr int BUILD_BUDGET_USEC = 1600;
inline constexpr int MAX_BUILD_SAMPLES = 4096;
inline constexpr int BUILD_CHUNK_SAMPLES = 128;
inline constexpr double PREFETCH_BEATS = 4.0;
inline constexpr double SILENT_DB = -80.0;
inline constexpr double LOOP_BEATS = 32.0;
// Every buffer sample is clamped to this before it becomes 16-bit, so a
// stack of loud tones flattens a little instead of wrapping around.
inline constexpr double SAMPLE_CLAMP = 0.94;

// One sounding component of a buffer.
struct Tone {
  double frequency = 440.0;  // start frequency, Hz
  double slope = 0.0;        // Hz per second (a linear glide)
  double offset = 0.0;       // seconds from the buffer's start
  double length = 0.1;       // seconds
  double gain = 1.0;
  std::string voice = "pluck";
};

double midi_frequency(double pitch);

// A tone on a MIDI pitch, optionally gliding to `end_pitch` over its length.
Tone make_tone(int pitch, double offset, double length, double gain, std::string_view voice);
Tone make_glide(int pitch, int end_pitch, double offset, double length, double gain,
                std::string_view voice);

// The tone's value (before the 16-bit conversion) at `t` seconds after its
// offset; 0 outside [0, length).
double _voice_sample(const Tone& tone, double t);

// Samples of a buffer `seconds` long (ceil of seconds x SAMPLE_RATE).
int buffer_samples(double seconds);

// A buffer being built a chunk at a time.
struct SynthJob {
  std::string key;
  int total_samples = 0;
  int next_sample = 0;
  std::vector<std::int16_t> samples;
  std::vector<Tone> tones;

  bool done() const { return next_sample >= total_samples; }
  // Synthesises up to `count` more samples (never past the end); returns how
  // many it made.
  int synthesize(int count);
};

SynthJob make_job(std::string key, double length_seconds, std::vector<Tone> tones);
// Builds a whole job at once (offline rendering, tests).
std::vector<std::int16_t> render_job(SynthJob job);

// ---- Effect cues ----

// The eleven cue names, in warm-up order.
const std::vector<std::string>& cue_names();
// The cue a caller's name stands for after trimming, lower-casing and the
// aliases ("click" is "ui", "heart" is "life" ...); empty for anything else.
std::string normalize_cue(std::string_view name);
// The sound cue of a race-view gameplay cue ("pickup" plays "carrot" ...).
std::string gameplay_cue_sound(std::string_view kind);
bool is_cue(std::string_view name);
std::string cue_key(std::string_view cue);  // "cue:" + name
// The buffer of a cue; an empty job (no samples) for an unknown name.
SynthJob make_cue_job(std::string_view cue);
// Milliseconds a cue must rest before it plays again.
int cue_rate_limit_ms(std::string_view cue);

// ---- Music ----

struct ScoreNote {
  double beat = 0.0;
  int note = 60;  // MIDI pitch
  std::string voice;
  double gain = 0.0;
};

// One of "menu", "race", "results", "pause", "silent"; aliases and unknown
// names fold into these.
std::string normalize_context(std::string_view context);
double context_tempo(std::string_view context);
double context_gain(std::string_view context);
// The 32-beat loop of a context, sorted by beat.
std::vector<ScoreNote> build_score(std::string_view context);

double note_length(std::string_view voice);
std::string note_key(std::string_view voice, int pitch);  // "pluck:72"
SynthJob make_note_job(std::string_view voice, int pitch);

}  // namespace fernhop
