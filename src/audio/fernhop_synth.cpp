#include "audio/fernhop_synth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text.h"

namespace fernhop {
namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

// One tone of a cue as the table lists it: pitch, offset, length, gain, voice
// and, for a glide, the pitch it ends on (-1: no glide).
struct CueTone {
  int pitch;
  double offset;
  double length;
  double gain;
  const char* voice;
  int glide_to = -1;
};

struct CueDef {
  const char* name;
  double length;
  std::vector<CueTone> tones;
};

const std::vector<CueDef>& cue_table() {
  static const std::vector<CueDef> table = {
      {"ui", 0.105, {{77, 0, 0.1, 0.38, "pluck"}, {65, 0.012, 0.07, 0.12, "wood"}}},
      {"jump", 0.18, {{55, 0, 0.16, 0.55, "round", 67}, {74, 0.036, 0.1, 0.13, "pluck"}}},
      {"carrot", 0.19, {{81, 0, 0.15, 0.43, "pluck"}, {88, 0.035, 0.14, 0.14, "pluck"}}},
      {"land", 0.13, {{40, 0, 0.11, 0.42, "wood"}, {53, 0.008, 0.07, 0.14, "wood"}}},
      {"countdown", 0.25, {{65, 0, 0.24, 0.52, "pluck"}, {53, 0, 0.18, 0.17, "wood"}}},
      {"go",
       0.47,
       {{65, 0, 0.3, 0.23, "pluck"},
        {69, 0.035, 0.32, 0.26, "pluck"},
        {72, 0.07, 0.35, 0.33, "pluck"},
        {77, 0.1, 0.36, 0.25, "pluck"}}},
      {"hurt", 0.24, {{48, 0, 0.22, 0.52, "round", 40}, {55, 0.015, 0.15, 0.18, "wood"}}},
      {"golden",
       0.54,
       {{77, 0, 0.25, 0.37, "pluck"},
        {81, 0.075, 0.28, 0.37, "pluck"},
        {84, 0.15, 0.32, 0.32, "pluck"},
        {89, 0.225, 0.3, 0.2, "pluck"}}},
      {"life",
       0.68,
       {{69, 0, 0.3, 0.31, "pluck"},
        {72, 0.09, 0.32, 0.31, "pluck"},
        {77, 0.18, 0.45, 0.34, "felt"},
        {81, 0.2, 0.43, 0.21, "felt"}}},
      {"results",
       0.98,
       {{72, 0, 0.24, 0.29, "pluck"},
        {69, 0.15, 0.25, 0.29, "pluck"},
        {77, 0.3, 0.58, 0.34, "felt"},
        {65, 0.3, 0.64, 0.25, "felt"},
        {72, 0.32, 0.6, 0.19, "felt"}}},
      {"error", 0.22, {{60, 0, 0.14, 0.28, "wood"}, {57, 0.085, 0.13, 0.22, "wood"}}},
  };
  return table;
}

const CueDef* find_cue(std::string_view name) {
  for (const CueDef& def : cue_table())
    if (name == def.name) return &def;
  return nullptr;
}

// The harmony: four chords (F, A minor, B flat, C), played twice through the
// eight bars, and the bass root of each bar.
constexpr std::array<std::array<int, 3>, 4> CHORDS = {{
    {53, 57, 60},
    {57, 60, 64},
    {53, 58, 62},
    {55, 60, 64},
}};
constexpr std::array<int, 8> BASS_ROOTS = {41, 45, 46, 48, 41, 45, 46, 48};
constexpr std::array<double, 7> MELODY_OFFSETS = {0.0, 0.5, 1.25, 2.0, 2.5, 3.0, 3.5};
constexpr int REST = -1;

// The tune. Strong steps (0 and 3) sit on a tone of the bar's chord, save the
// passing D that opens bar 7; the first four bars ask a question that ends
// open on the C chord, the last four answer it, climbing to G in bar 4 and
// falling back so that bar 7's closing G leads up into the C that opens the
// loop again.
constexpr std::array<std::array<int, 7>, 8> MELODY = {{
    {72, 69, 72, 77, 76, 74, 72},      // F: the motif, C-A-C up to F
    {76, 72, 69, 72, 74, 76, REST},    // Am
    {74, 77, 74, 70, 72, 74, 77},      // Bb
    {76, 74, 72, 67, 72, 76, REST},    // C: an open, half-way ending
    {72, 69, 72, 77, 79, 77, 76},      // F: the motif again, reaching higher
    {76, 74, 72, 76, 74, 72, REST},    // Am
    {74, 70, 74, 77, 74, 72, 70},      // Bb
    {74, 76, 74, 72, 67, REST, REST},  // C: G up to the next loop's C
}};

}  // namespace

double midi_frequency(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

Tone make_tone(int pitch, double offset, double length, double gain, std::string_view voice) {
  Tone tone;
  tone.frequency = midi_frequency(pitch);
  tone.slope = 0.0;
  tone.offset = offset;
  tone.length = length;
  tone.gain = gain;
  tone.voice = std::string(voice);
  return tone;
}

Tone make_glide(int pitch, int end_pitch, double offset, double length, double gain,
                std::string_view voice) {
  Tone tone = make_tone(pitch, offset, length, gain, voice);
  if (length > 0.0) tone.slope = (midi_frequency(end_pitch) - tone.frequency) / length;
  return tone;
}

namespace {

// A tone's voice, looked up from its name once per chunk rather than once per
// sample; any name not listed plays as a pluck.
enum class Voice { pluck, felt, bass, wood, round };

Voice voice_of(const std::string& name) {
  if (name == "felt") return Voice::felt;
  if (name == "bass") return Voice::bass;
  if (name == "wood") return Voice::wood;
  if (name == "round") return Voice::round;
  return Voice::pluck;
}

double voice_sample(const Tone& tone, Voice voice, double t) {
  if (!(t >= 0.0) || t >= tone.length || tone.length <= 0.0) return 0.0;
  const bool felt = voice == Voice::felt;
  const double attack_time = felt ? 0.045 : 0.006;
  const double release_time = felt ? 0.28 : 0.055;
  const double p = t / tone.length;
  const double attack = std::min(t / attack_time, 1.0);
  const double release = std::min((tone.length - t) / release_time, 1.0);
  const double phase = TWO_PI * (tone.frequency * t + tone.slope * t * t / 2.0);
  const double q = 1.0 - p;
  double wave;
  if (felt) {
    wave = (0.64 * std::sin(phase) + 0.22 * std::sin(1.003 * phase) + 0.09 * std::sin(2 * phase)) *
           (1.0 - 0.55 * p);
  } else if (voice == Voice::bass) {
    wave = (0.84 * std::sin(phase) + 0.07 * std::sin(3 * phase) + 0.025 * std::sin(5 * phase)) *
           std::pow(q, 1.65);
  } else if (voice == Voice::wood) {
    wave = (0.64 * std::sin(phase) + 0.23 * std::sin(1.46 * phase)) * q * q * q;
  } else if (voice == Voice::round) {
    wave = (0.8 * std::sin(phase) + 0.12 * std::sin(2 * phase)) * std::pow(q, 1.4);
  } else {
    // The pluck is most of what we build: its powers are spelled out as
    // products, which is several times quicker than pow().
    const double q2 = q * q;
    wave = 0.65 * std::sin(phase) * q * std::sqrt(q) + 0.2 * std::sin(2.002 * phase) * q2 * q +
           0.055 * std::sin(3.997 * phase) * q2 * q2 * q;
  }
  return wave * attack * release * tone.gain;
}

}  // namespace

double _voice_sample(const Tone& tone, double t) {
  return voice_sample(tone, voice_of(tone.voice), t);
}

int buffer_samples(double seconds) {
  if (!(seconds > 0.0)) return 0;
  // Lengths are given in decimal seconds: 0.54 s is 11907 samples, even though
  // 0.54 x 22050 lands a hair above that in binary.
  return static_cast<int>(std::ceil(seconds * SAMPLE_RATE - 1e-7));
}

int SynthJob::synthesize(int count) {
  const int n = std::max(0, std::min(count, total_samples - next_sample));
  if (n == 0) return 0;
  std::vector<Voice> voices;
  voices.reserve(tones.size());
  for (const Tone& tone : tones) voices.push_back(voice_of(tone.voice));
  for (int i = 0; i < n; ++i) {
    const int index = next_sample + i;
    const double t = static_cast<double>(index) / SAMPLE_RATE;
    double sum = 0.0;
    for (std::size_t k = 0; k < tones.size(); ++k)
      sum += voice_sample(tones[k], voices[k], t - tones[k].offset);
    sum = std::clamp(sum, -SAMPLE_CLAMP, SAMPLE_CLAMP);
    samples[static_cast<std::size_t>(index)] =
        static_cast<std::int16_t>(std::lround(sum * 32767.0));
  }
  next_sample += n;
  return n;
}

SynthJob make_job(std::string key, double length_seconds, std::vector<Tone> tones) {
  SynthJob job;
  job.key = std::move(key);
  job.total_samples = buffer_samples(length_seconds);
  job.samples.assign(static_cast<std::size_t>(job.total_samples), 0);
  job.tones = std::move(tones);
  return job;
}

std::vector<std::int16_t> render_job(SynthJob job) {
  job.synthesize(job.total_samples);
  return std::move(job.samples);
}

const std::vector<std::string>& cue_names() {
  static const std::vector<std::string> names = {"ui",        "jump",    "carrot", "land",
                                                 "countdown", "go",      "hurt",   "golden",
                                                 "life",      "results", "error"};
  return names;
}

std::string normalize_cue(std::string_view name) {
  std::string cue = to_lower_ascii(trim_view(name));
  if (cue == "click" || cue == "select" || cue == "button") return "ui";
  if (cue == "gold" || cue == "golden_carrot") return "golden";
  if (cue == "extra_life" || cue == "heart") return "life";
  if (cue == "damage") return "hurt";
  if (cue == "finish" || cue == "success") return "results";
  return find_cue(cue) ? cue : std::string();
}

std::string gameplay_cue_sound(std::string_view kind) {
  if (kind == "pickup") return "carrot";
  if (kind == "bonus") return "golden";
  if (kind == "impact") return "hurt";
  if (kind == "scene") return "go";
  return std::string(kind);
}

bool is_cue(std::string_view name) { return find_cue(name) != nullptr; }

std::string cue_key(std::string_view cue) { return "cue:" + std::string(cue); }

SynthJob make_cue_job(std::string_view cue) {
  const CueDef* def = find_cue(cue);
  if (!def) return make_job(cue_key(cue), 0.0, {});
  std::vector<Tone> tones;
  for (const CueTone& t : def->tones) {
    tones.push_back(t.glide_to >= 0
                        ? make_glide(t.pitch, t.glide_to, t.offset, t.length, t.gain, t.voice)
                        : make_tone(t.pitch, t.offset, t.length, t.gain, t.voice));
  }
  return make_job(cue_key(cue), def->length, std::move(tones));
}

int cue_rate_limit_ms(std::string_view cue) {
  // Carrots come in rows and landings in bounces: a longer rest keeps a
  // quick run of them from buzzing.
  return cue == "carrot" || cue == "land" ? 70 : 40;
}

std::string normalize_context(std::string_view context) {
  std::string name = to_lower_ascii(trim_view(context));
  if (name == "lobby" || name == "settings" || name == "wardrobe") return "menu";
  if (name == "paused") return "pause";
  if (name == "menu" || name == "race" || name == "results" || name == "pause" || name == "silent")
    return name;
  return "menu";
}

double context_tempo(std::string_view context) {
  if (context == "race") return 116.0;
  if (context == "results" || context == "pause") return 88.0;
  return 98.0;
}

double context_gain(std::string_view context) { return context == "pause" ? 0.25 : 0.7; }

std::vector<ScoreNote> build_score(std::string_view context) {
  const bool race = context == "race";
  std::vector<ScoreNote> notes;
  notes.reserve(120);
  for (int bar = 0; bar < 8; ++bar) {
    const double start = 4.0 * bar;
    const auto& chord = CHORDS[static_cast<std::size_t>(bar % 4)];
    for (int tone : chord) notes.push_back({start, tone, "felt", 0.22});
    const int root = BASS_ROOTS[static_cast<std::size_t>(bar)];
    notes.push_back({start, root, "bass", 0.43});
    notes.push_back({start + 2.0, root + 12, "bass", 0.3});
    const auto& line = MELODY[static_cast<std::size_t>(bar)];
    for (std::size_t step = 0; step < line.size(); ++step) {
      if (line[step] == REST) continue;
      notes.push_back(
          {start + MELODY_OFFSETS[step], line[step], "pluck", step % 2 == 0 ? 0.42 : 0.32});
    }
    if (race) {
      notes.push_back({start + 1.0, chord[1] + 12, "pluck", 0.15});
      notes.push_back({start + 3.25, chord[2] + 12, "pluck", 0.12});
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const ScoreNote& a, const ScoreNote& b) { return a.beat < b.beat; });
  return notes;
}

double note_length(std::string_view voice) {
  if (voice == "felt") return 1.65;
  if (voice == "bass") return 0.58;
  return 0.64;
}

std::string note_key(std::string_view voice, int pitch) {
  return std::string(voice) + ":" + std::to_string(pitch);
}

SynthJob make_note_job(std::string_view voice, int pitch) {
  const double length = note_length(voice);
  return make_job(note_key(voice, pitch), length, {make_tone(pitch, 0.0, length, 0.8, voice)});
}

}  // namespace fernhop
