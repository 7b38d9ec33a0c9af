// The sound as numbers: tone samples against the voice formulas, buffer
// lengths, the cue and context names, and the shape of the score.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "audio/fernhop_synth.h"

namespace fernhop {
namespace {

constexpr double PI = 3.14159265358979323846;

// The voice formulas written out once more, independently of the synthesiser,
// so a slip in either shows up as a mismatch.
double reference_sample(const std::string& voice, double f, double slope, double length,
                        double gain, double t) {
  // t counts seconds from the tone's own start, not the buffer's, so samples ahead of the offset
  // arrive negative and give silence. The end is exclusive: at t == length the tone is over.
  if (t < 0 || t >= length) return 0.0;
  const bool felt = voice == "felt";
  const double a = felt ? 0.045 : 0.006;
  const double r = felt ? 0.28 : 0.055;
  const double p = t / length;
  // Two linear ramps multiplied, each capped at 1. For a 0.2 s wood tone this factor climbs over
  // the first 0.006 s, stays at 1 until 0.145 s and then falls to 0. It is 0 at t = 0, so even a
  // tone without an offset begins with a zero sample.
  const double env = std::min(t / a, 1.0) * std::min((length - t) / r, 1.0);
  // Phase is the integral of the gliding frequency f + slope * t, hence the half. Without it the
  // pitch would sweep twice as far.
  const double ph = 2 * PI * (f * t + slope * t * t / 2);
  double w;
  if (voice == "felt") {
    w = (0.64 * std::sin(ph) + 0.22 * std::sin(1.003 * ph) + 0.09 * std::sin(2 * ph)) *
        (1 - 0.55 * p);
  } else if (voice == "bass") {
    w = (0.84 * std::sin(ph) + 0.07 * std::sin(3 * ph) + 0.025 * std::sin(5 * ph)) *
        std::pow(1 - p, 1.65);
  } else if (voice == "wood") {
    w = (0.64 * std::sin(ph) + 0.23 * std::sin(1.46 * ph)) * std::pow(1 - p, 3);
  } else if (voice == "round") {
    w = (0.8 * std::sin(ph) + 0.12 * std::sin(2 * ph)) * std::pow(1 - p, 1.4);
  } else {
    // Pluck, and also the fallback for names no branch above knows. Higher partials have larger
    // exponents, so they die away sooner than the fundamental.
    w = 0.65 * std::sin(ph) * std::pow(1 - p, 1.5) +
        0.2 * std::sin(2.002 * ph) * std::pow(1 - p, 3) +
        0.055 * std::sin(3.997 * ph) * std::pow(1 - p, 5);
  }
  return w * env * gain;
}

std::int16_t to_pcm(double v) {
  // Clamping comes before scaling: 0.94 * 32767 rounds to 30801, so the cast to 16 bits can't
  // overflow.
  v = std::max(-0.94, std::min(0.94, v));
  return static_cast<std::int16_t>(std::lround(v * 32767.0));
}

TEST(AudioSynth, MidiPitchesMapToEqualTemperament) {
  EXPECT_DOUBLE_EQ(midi_frequency(69), 440.0);
  EXPECT_DOUBLE_EQ(midi_frequency(81), 880.0);
  // Nine semitones below the 440 Hz reference: 440 * 2^(-9/12) = 261.6256.
  EXPECT_NEAR(midi_frequency(60), 261.6256, 1e-4);
  EXPECT_NEAR(midi_frequency(41), 87.3071, 1e-4);
}

TEST(AudioSynth, SingleToneSamplesFollowTheVoiceFormula) {
  struct Case {
    const char* voice;
    int pitch;
    int end_pitch;  // == pitch: no glide
    double offset;
    double length;
    double gain;
  };
  const Case cases[] = {
      {"felt", 57, 57, 0.0, 0.5, 0.8},    {"bass", 41, 41, 0.01, 0.3, 0.9},
      {"wood", 65, 65, 0.0, 0.2, 0.7},    {"round", 55, 67, 0.0, 0.16, 0.55},
      {"pluck", 77, 77, 0.02, 0.25, 0.6}, {"chime", 72, 72, 0.0, 0.2, 0.5},  // unknown: pluck
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    const double f = midi_frequency(c.pitch);
    // In Hz per second. The round case glides from 196 to 392 Hz in 0.16 s, a slope of about 1225;
    // equal pitches give 0.
    const double slope = (midi_frequency(c.end_pitch) - f) / c.length;
    Tone tone = c.end_pitch == c.pitch
                    ? make_tone(c.pitch, c.offset, c.length, c.gain, c.voice)
                    : make_glide(c.pitch, c.end_pitch, c.offset, c.length, c.gain, c.voice);
    EXPECT_NEAR(tone.slope, slope, 1e-9);
    // The extra 0.01 s leaves about 220 samples after the tone, so the check on the last sample
    // looks at real silence and not at the tail of the release.
    const double buffer_length = c.offset + c.length + 0.01;
    const auto samples = render_job(make_job("test", buffer_length, {tone}));
    // Lengths round up, but 1e-7 comes off first so floating-point error can't add a sample: the
    // bass case lasts 0.32 s, exactly 7056 samples, and must not become 7057.
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(std::ceil(buffer_length * 22050 - 1e-7)));
    int mismatches = 0;
    double peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / 22050.0 - c.offset;
      const std::int16_t want = to_pcm(reference_sample(c.voice, f, slope, c.length, c.gain, t));
      // One step of slack lets the two computations round a borderline value differently.
      if (std::abs(samples[i] - want) > 1) ++mismatches;
      peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(peak, 1000.0);  // the tone really sounds
    // Silent before the offset and after the tone ends.
    EXPECT_EQ(samples.front(), 0);
    EXPECT_EQ(samples.back(), 0);
  }
}

TEST(AudioSynth, ChunkedSynthesisMatchesOneGo) {
  // The assertion in the loop ends the test if a call makes no progress; otherwise the loop would
  // spin forever.
  SynthJob chunked = make_cue_job("golden");
  while (!chunked.done()) ASSERT_GT(chunked.synthesize(128), 0);
  // A finished job returns 0, and the comparison that follows also shows that this extra call
  // appended nothing.
  EXPECT_EQ(chunked.synthesize(128), 0);
  EXPECT_EQ(chunked.samples, render_job(make_cue_job("golden")));
}

TEST(AudioSynth, LoudStacksClampAtTheCeiling) {
  // Three full-gain tones in phase sum far past full scale.
  std::vector<Tone> tones;
  for (int i = 0; i < 3; ++i) tones.push_back(make_tone(69, 0.0, 0.1, 1.0, "round"));
  const auto samples = render_job(make_job("loud", 0.1, tones));
  const int ceiling = static_cast<int>(std::lround(0.94 * 32767));
  int max = 0, min = 0, at_ceiling = 0;
  for (std::int16_t s : samples) {
    max = std::max<int>(max, s);
    min = std::min<int>(min, s);
    if (std::abs(s) == ceiling) ++at_ceiling;
  }
  EXPECT_EQ(max, ceiling);
  EXPECT_EQ(min, -ceiling);
  // A clipped wave lies flat on the ceiling for runs of samples, while one merely scaled down to
  // fit would touch it only at its peaks.
  EXPECT_GT(at_ceiling, 100);
}

TEST(AudioSynth, BufferLengthsAreTheRoundedUpSampleCounts) {
  // Worked out at 22050 samples a second: the 0.105 s click is 2315.25 samples, rounded up to
  // 2316.
  const std::map<std::string, int> cue_samples = {
      {"ui", 2316},      {"jump", 3969},     {"land", 2867},  {"carrot", 4190},
      {"golden", 11907}, {"life", 14994},    {"hurt", 5292},  {"countdown", 5513},
      {"go", 10364},     {"results", 21609}, {"error", 4851},
  };
  // Equal sizes plus the lookup of each name below catch a cue added on one side only; at() throws
  // for a name the table lacks.
  ASSERT_EQ(cue_names().size(), cue_samples.size());
  for (const std::string& name : cue_names()) {
    SCOPED_TRACE(name);
    SynthJob job = make_cue_job(name);
    EXPECT_EQ(job.key, "cue:" + name);
    EXPECT_EQ(job.total_samples, cue_samples.at(name));
    EXPECT_FALSE(job.tones.empty());
  }
  EXPECT_EQ(make_note_job("felt", 60).total_samples, 36383);
  EXPECT_EQ(make_note_job("bass", 41).total_samples, 12789);
  EXPECT_EQ(make_note_job("pluck", 72).total_samples, 14112);
  SynthJob note = make_note_job("pluck", 72);
  EXPECT_EQ(note.key, "pluck:72");
  ASSERT_EQ(note.tones.size(), 1u);
  // The key names voice and pitch but no gain, so score notes of different loudness share this
  // buffer and their own gain has to be applied at playback.
  EXPECT_DOUBLE_EQ(note.tones[0].gain, 0.8);
  // An unknown cue gives an empty job instead of an error.
  EXPECT_EQ(make_cue_job("boing").total_samples, 0);
}

TEST(AudioSynth, CueNamesFoldAliasesAndCase) {
  const std::map<std::string, std::string> cases = {
      {"ui", "ui"},
      {"Click", "ui"},
      {" SELECT ", "ui"},
      {"button", "ui"},
      {"gold", "golden"},
      {"Golden_Carrot", "golden"},
      {"golden", "golden"},
      {"extra_life", "life"},
      {"HEART", "life"},
      {"hEaRt", "life"},
      {"damage", "hurt"},
      {"finish", "results"},
      {"success", "results"},
      {"\tJump\n", "jump"},
      {"countdown", "countdown"},
      {"boing", ""},
      {"", ""},
      {"cue:ui", ""},
      {"pickup", ""},
  };
  // Surrounding whitespace and case are ignored. Anything unrecognised gives an empty string,
  // including a buffer key such as "cue:ui" and a gameplay kind such as "pickup".
  for (const auto& [name, want] : cases) EXPECT_EQ(normalize_cue(name), want) << name;
}

TEST(AudioSynth, GameplayCuesMapToSoundCues) {
  const std::map<std::string, std::string> cases = {
      {"pickup", "carrot"}, {"bonus", "golden"}, {"impact", "hurt"}, {"scene", "go"},
      {"jump", "jump"},     {"land", "land"},    {"life", "life"},
  };
  for (const auto& [kind, want] : cases) {
    EXPECT_EQ(gameplay_cue_sound(kind), want) << kind;
    // Ties the mapping to the cue table, so renaming a cue there without updating the mapping
    // fails here.
    EXPECT_TRUE(is_cue(gameplay_cue_sound(kind))) << kind;
  }
}

TEST(AudioSynth, ContextNamesFoldIntoFive) {
  const std::map<std::string, std::string> cases = {
      {"menu", "menu"},     {"race", "race"},      {"results", "results"}, {"pause", "pause"},
      {"silent", "silent"}, {"lobby", "menu"},     {"settings", "menu"},   {"wardrobe", "menu"},
      {"paused", "pause"},  {" Paused ", "pause"}, {"RACE", "race"},       {"shop", "menu"},
      {"", "menu"},
  };
  // Unlike cues, unknown or empty context names fall back to a real one, the menu.
  for (const auto& [name, want] : cases) EXPECT_EQ(normalize_context(name), want) << name;
  EXPECT_DOUBLE_EQ(context_tempo("race"), 116);
  EXPECT_DOUBLE_EQ(context_tempo("results"), 88);
  EXPECT_DOUBLE_EQ(context_tempo("pause"), 88);
  EXPECT_DOUBLE_EQ(context_tempo("menu"), 98);
  EXPECT_DOUBLE_EQ(context_gain("pause"), 0.25);
  EXPECT_DOUBLE_EQ(context_gain("race"), 0.7);
}

// The 91 notes are 24 felt (three per bar over eight bars), 16 bass (two per bar) and 51 melody
// notes. The race adds two chord notes per bar, 16 in all, which makes 107.
struct ScoreCount {
  const char* context;
  std::size_t notes;
};

class ScoreShape : public ::testing::TestWithParam<ScoreCount> {};

TEST_P(ScoreShape, HoldsItsNotesInOrderWithTheGivenHarmony) {
  const auto [context, count] = GetParam();
  const auto score = build_score(context);
  EXPECT_EQ(score.size(), count);
  // Equal beats are allowed, since the notes of a chord start together.
  for (std::size_t i = 1; i < score.size(); ++i) ASSERT_LE(score[i - 1].beat, score[i].beat);

  const std::set<int> f_major = {64, 65, 67, 69, 70, 72, 74, 76, 77, 79};
  // Both tables are indexed by bar; the four chords repeat after bar 3, and the roots are written
  // out for all eight bars.
  const int chords[4][3] = {{53, 57, 60}, {57, 60, 64}, {53, 58, 62}, {55, 60, 64}};
  const int roots[8] = {41, 45, 46, 48, 41, 45, 46, 48};
  const bool race = std::string(context) == "race";
  std::map<int, int> melody_per_bar;
  for (const ScoreNote& n : score) {
    ASSERT_GE(n.beat, 0.0);
    ASSERT_LT(n.beat, 32.0);
    // Beat 18.5 falls in bar 4 at in_bar 2.5, over chord 0. The exact comparisons below work
    // because the offsets are multiples of a quarter, which a double holds exactly.
    const int bar = static_cast<int>(n.beat / 4);
    const double in_bar = n.beat - 4 * bar;
    const int* chord = chords[bar % 4];
    if (n.voice == "felt") {
      EXPECT_EQ(in_bar, 0.0);
      EXPECT_TRUE(n.note == chord[0] || n.note == chord[1] || n.note == chord[2]) << n.note;
      EXPECT_DOUBLE_EQ(n.gain, 0.22);
    } else if (n.voice == "bass") {
      if (in_bar == 0.0) {
        EXPECT_EQ(n.note, roots[bar]);
        EXPECT_DOUBLE_EQ(n.gain, 0.43);
      } else {
        EXPECT_EQ(in_bar, 2.0);
        EXPECT_EQ(n.note, roots[bar] + 12);
        EXPECT_DOUBLE_EQ(n.gain, 0.3);
      }
    } else {
      ASSERT_EQ(n.voice, "pluck");
      // The extras share the melody's voice, so only their gain tells them apart. They must skip
      // the checks below: 1.0 and 3.25 are not on the melody grid, and counting them would upset
      // the totals per bar.
      if (n.gain == 0.15 || n.gain == 0.12) {  // the race's extra chord notes
        EXPECT_TRUE(race);
        EXPECT_EQ(n.note, n.gain == 0.15 ? chord[1] + 12 : chord[2] + 12);
        EXPECT_EQ(in_bar, n.gain == 0.15 ? 1.0 : 3.25);
        continue;
      }
      ++melody_per_bar[bar];
      EXPECT_TRUE(f_major.count(n.note)) << n.note << " at beat " << n.beat;
      const double offsets[7] = {0, 0.5, 1.25, 2.0, 2.5, 3.0, 3.5};
      int step = -1;
      for (int s = 0; s < 7; ++s)
        if (offsets[s] == in_bar) step = s;
      ASSERT_GE(step, 0) << "melody note off the grid at " << n.beat;
      // Even steps are accented: in_bar 2.5 is step 4 and expects 0.42, while 0.5 is step 1 and
      // expects 0.32.
      EXPECT_DOUBLE_EQ(n.gain, step % 2 == 0 ? 0.42 : 0.32);
    }
  }
  // Rests: the last step of bars 1, 3 and 5, the last two of bar 7.
  const int want_per_bar[8] = {7, 6, 7, 6, 7, 6, 7, 5};
  // Indexing the map yields 0 for a bar without any melody, so such a bar shows up as a plain
  // mismatch.
  for (int bar = 0; bar < 8; ++bar) EXPECT_EQ(melody_per_bar[bar], want_per_bar[bar]) << bar;
}

INSTANTIATE_TEST_SUITE_P(Contexts, ScoreShape,
                         ::testing::Values(ScoreCount{"menu", 91}, ScoreCount{"race", 107},
                                           ScoreCount{"results", 91}, ScoreCount{"pause", 91}),
                         [](const auto& info) { return std::string(info.param.context); });

TEST(AudioSynth, MelodyIsTheSameInEveryContext) {
  // The 0.3 threshold keeps both melody gains, 0.42 and 0.32, and drops the race's extra notes at
  // 0.15 and 0.12.
  auto melody = [](const char* context) {
    std::vector<std::pair<double, int>> line;
    for (const ScoreNote& n : build_score(context))
      if (n.voice == "pluck" && n.gain >= 0.3) line.emplace_back(n.beat, n.note);
    return line;
  };
  EXPECT_EQ(melody("menu"), melody("race"));
  EXPECT_EQ(melody("menu"), melody("pause"));
  // Guards against the comparisons above passing on empty lines; 51 is the sum of the per-bar
  // counts in ScoreShape.
  EXPECT_EQ(melody("menu").size(), 51u);
}

TEST(AudioSynth, EveryBufferTheGameNeedsFitsUnderTheCap) {
  // A set, because a buffer is shared by every note with the same voice and pitch, in whichever
  // context it occurs.
  std::set<std::string> keys;
  for (const char* context : {"menu", "race", "results", "pause", "silent"})
    for (const ScoreNote& n : build_score(context)) keys.insert(note_key(n.voice, n.note));
  for (const std::string& cue : cue_names()) keys.insert(cue_key(cue));
  EXPECT_LT(keys.size(), static_cast<std::size_t>(MAX_STREAMS));
}

}  // namespace
}  // namespace fernhop
