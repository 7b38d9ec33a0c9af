// The sound node on a real (disk) audio device: cues, rate limits, pending
// cues, the buffer cap, the tune and its contexts, levels, and inert modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "audio_test_support.h"

namespace fernhop {
namespace {

using test::DiskAudio;

InputEvent event_of(InputEventType type) {
  InputEvent e;
  e.type = type;
  return e;
}

class AudioNode : public DiskAudio {
 protected:
  bool start_music(int max_frames = 200) {
    audio->notice_gesture();
    for (int i = 0; i < max_frames && !(audio->music_started() && audio->beat() > 0); ++i) frame();
    return audio->music_started();
  }
  // Stops every effect voice and forgets pending cues, keeping the levels.
  void quiet_effects() {
    const double music = audio->music_level();
    const double effects = audio->effects_level();
    audio->set_levels(music, 0.0);
    audio->set_levels(music, effects);
  }
};

TEST_F(AudioNode, OpensTheDeviceWithItsVoicesAndAskForTheClickFirst) {
  FernhopAudio& a = make();
  ASSERT_FALSE(a.disabled()) << a.disabled_reason();
  auto* device = dynamic_cast<SdlAudioSink*>(a.sink());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->driver_name(), "disk");
  ASSERT_EQ(a.music_voices().size(), 12u);
  ASSERT_EQ(a.effect_voices().size(), 6u);
  EXPECT_EQ(a.music_voices()[11].name(), "Melody11");
  EXPECT_EQ(a.effect_voices()[0].name(), "Touch0");
  EXPECT_EQ(a.context(), "menu");
  EXPECT_EQ(a.score().size(), 91u);
  EXPECT_DOUBLE_EQ(a.music_level(), 0.55);
  EXPECT_DOUBLE_EQ(a.effects_level(), 0.75);
  ASSERT_FALSE(a.queue_keys().empty());
  EXPECT_EQ(a.queue_keys().front(), "cue:ui");
  // The warm-up then builds every cue, one request per frame.
  settle();
  for (const std::string& name : cue_names()) EXPECT_TRUE(a.is_cached(cue_key(name))) << name;
}

TEST_F(AudioNode, CuesPlayByNameOrAliasInAnyCase) {
  FernhopAudio& a = make();
  settle();
  const std::pair<const char*, const char*> cases[] = {
      {"ui", "cue:ui"},           {"Click", "cue:ui"},
      {" SELECT ", "cue:ui"},     {"HEART", "cue:life"},
      {"heart", "cue:life"},      {"Extra_Life", "cue:life"},
      {"gold", "cue:golden"},     {"golden_carrot", "cue:golden"},
      {"damage", "cue:hurt"},     {"Finish", "cue:results"},
      {"success", "cue:results"}, {"countdown", "cue:countdown"},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    clock.advance_ms(500);  // clear of every rate limit
    quiet_effects();
    a.cue(name);
    EXPECT_EQ(effects_playing(key), 1);
  }
  const char* unknown[] = {"boing", "", "pickup", "cue:ui", "ui2"};
  for (const char* name : unknown) {
    SCOPED_TRACE(name);
    clock.advance_ms(500);
    quiet_effects();
    a.cue(name);
    for (const AudioVoice& v : a.effect_voices()) EXPECT_FALSE(v.playing()) << v.key();
    EXPECT_TRUE(a.pending_cues().empty());
  }
}

TEST_F(AudioNode, GameplayCuesPlayTheirSounds) {
  FernhopAudio& a = make();
  settle();
  const std::pair<const char*, const char*> cases[] = {
      {"pickup", "cue:carrot"}, {"bonus", "cue:golden"}, {"impact", "cue:hurt"},
      {"scene", "cue:go"},      {"jump", "cue:jump"},    {"land", "cue:land"},
      {"life", "cue:life"},
  };
  for (const auto& [kind, key] : cases) {
    SCOPED_TRACE(kind);
    clock.advance_ms(500);
    quiet_effects();
    a.gameplay_cue(kind);
    EXPECT_EQ(effects_playing(key), 1);
  }
}

TEST_F(AudioNode, RepeatedCuesAreRateLimited) {
  struct Case {
    const char* cue;
    int gap_ms;
    int plays;
  };
  const Case cases[] = {
      {"carrot", 50, 1}, {"carrot", 69, 1}, {"carrot", 70, 2}, {"land", 50, 1},
      {"land", 70, 2},   {"jump", 50, 2},   {"jump", 39, 1},   {"jump", 40, 2},
      {"ui", 20, 1},     {"golden", 45, 2}, {"hurt", 0, 1},
  };
  FernhopAudio& a = make();
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cue) + " after " + std::to_string(c.gap_ms) + " ms");
    clock.advance_ms(1000);
    quiet_effects();
    a.cue(c.cue);
    clock.advance_ms(c.gap_ms);
    a.cue(c.cue);
    EXPECT_EQ(effects_playing("cue:" + std::string(c.cue)), c.plays);
  }
  // The limit is per cue: a carrot right after a jump still plays.
  clock.advance_ms(1000);
  quiet_effects();
  a.cue("jump");
  a.cue("carrot");
  EXPECT_EQ(effects_playing("cue:jump"), 1);
  EXPECT_EQ(effects_playing("cue:carrot"), 1);
}

TEST_F(AudioNode, PendingCuesPlayWhenReadyOrExpireAfter180Milliseconds) {
  // "results" is 21609 samples: six frames of synthesis from a cold start.
  struct Case {
    int frame_ms;
    bool plays;
  };
  for (const Case c : {Case{16, true}, Case{29, true}, Case{30, false}, Case{60, false}}) {
    SCOPED_TRACE(c.frame_ms);
    FernhopAudio& a = make();
    a.cue("results");
    ASSERT_EQ(a.pending_cues().size(), 1u);
    EXPECT_EQ(a.pending_cues().front().key, "cue:results");
    EXPECT_EQ(a.queue_keys().front(), "cue:results");
    bool played = false;
    for (int i = 0; i < 30; ++i) {
      frame(c.frame_ms);
      played = played || effects_playing("cue:results") > 0;
    }
    EXPECT_EQ(played, c.plays);
    EXPECT_TRUE(a.is_cached("cue:results"));  // built all the same, for next time
    EXPECT_TRUE(a.pending_cues().empty());
  }
}

TEST_F(AudioNode, ACueJumpsAheadOfQueuedWork) {
  FernhopAudio& a = make();
  // Low-priority work first: three long pad notes, then the "go" cue itself.
  for (int pitch : {53, 57, 60}) ASSERT_TRUE(a.request_buffer(note_key("felt", pitch), false));
  ASSERT_TRUE(a.request_buffer(cue_key("go"), false));
  EXPECT_EQ(a.queue_keys().back(), "cue:go");
  const std::size_t queued = a.queued_count();
  a.cue("go");
  EXPECT_EQ(a.queued_count(), queued);  // moved, not queued twice
  EXPECT_EQ(a.queue_keys().front(), "cue:go");
  int waited_ms = 0;
  while (effects_playing("cue:go") == 0 && waited_ms < 180) {
    frame();
    waited_ms += 16;
  }
  EXPECT_EQ(effects_playing("cue:go"), 1);
  EXPECT_LT(waited_ms, 180);
  EXPECT_FALSE(a.is_cached(note_key("felt", 60)));  // still waiting its turn
}

TEST_F(AudioNode, AtMostSixCuesWaitAndTheOldestGoesFirst) {
  FernhopAudio& a = make();
  const char* names[] = {"jump", "carrot", "land", "countdown", "go", "hurt", "golden"};
  for (const char* name : names) a.cue(name);
  ASSERT_EQ(a.pending_cues().size(), 6u);
  EXPECT_EQ(a.pending_cues().front().key, "cue:carrot");
  EXPECT_EQ(a.pending_cues().back().key, "cue:golden");
  EXPECT_EQ(a.pending_cues().back().expires_ms, clock.monotonic_ms() + 180);
}

TEST_F(AudioNode, WithEveryEffectVoiceBusyTheRotatingCursorPicksTheVoice) {
  // A capture output plays exactly a frame's worth per frame, so which cue
  // has ended is known.
  FernhopAudioOptions options;
  options.clock = &clock;
  options.sink = std::make_unique<CaptureSink>();
  audio = std::make_unique<FernhopAudio>(std::move(options));
  FernhopAudio& a = *audio;
  settle();
  // Five long cues and the short click fill the six voices in order.
  for (const char* name : {"results", "life", "golden", "go", "countdown", "ui"}) a.cue(name);
  ASSERT_EQ(a.effect_voices()[5].key(), "cue:ui");
  frames(10);  // the click (0.105 s) has ended, the rest still sound
  ASSERT_FALSE(a.effect_voices()[5].playing());
  a.cue("jump");  // the idle voice, though the cursor points elsewhere
  EXPECT_EQ(a.effect_voices()[5].key(), "cue:jump");
  // Seven effects so far: the cursor stands on voice 1, which is cut short.
  a.cue("carrot");
  EXPECT_EQ(a.effect_voices()[1].key(), "cue:carrot");
  EXPECT_EQ(a.effect_voices()[0].key(), "cue:results");
  a.cue("hurt");
  EXPECT_EQ(a.effect_voices()[2].key(), "cue:hurt");
}

TEST_F(AudioNode, NoMoreThanEightyBuffersAreEverMade) {
  FernhopAudio& a = make();  // the click is already queued
  int accepted = 0;
  for (int pitch = 0; pitch < 100; ++pitch)
    if (a.request_buffer(note_key("wood", pitch), false)) ++accepted;
  EXPECT_EQ(accepted, 79);
  EXPECT_EQ(a.cached_count() + a.queued_count(), 80u);
  settle();
  EXPECT_EQ(a.cached_count(), 80u);
  EXPECT_EQ(a.queued_count(), 0u);
  EXPECT_FALSE(a.request_buffer(note_key("wood", 100), false));
  EXPECT_TRUE(a.request_buffer(note_key("wood", 5), false));  // already made: fine
  // A cue that never got its buffer waits, then is dropped; one that has it plays.
  a.cue("carrot");
  frames(20);
  EXPECT_FALSE(a.is_cached("cue:carrot"));
  EXPECT_EQ(effects_playing("cue:carrot"), 0);
  EXPECT_TRUE(a.pending_cues().empty());
  a.cue("ui");
  EXPECT_EQ(effects_playing("cue:ui"), 1);
  EXPECT_EQ(a.cached_count(), 80u);
}

TEST_F(AudioNode, MusicWaitsForTheFirstGestureWhileCuesPlay) {
  FernhopAudio& a = make();
  bool jump_heard = false;
  for (int i = 0; i < 180; ++i) {  // three seconds
    frame();
    if (i == 60) a.cue("jump");
    if (effects_playing("cue:jump") > 0) jump_heard = true;
    ASSERT_EQ(music_playing(), 0) << "frame " << i;
  }
  EXPECT_TRUE(jump_heard);
  EXPECT_FALSE(a.music_started());
  EXPECT_EQ(a.beat(), 0.0);
  EXPECT_EQ(a.notes_played(), 0u);
  // Not gestures: moving the mouse, releasing a key, the window's focus.
  for (InputEventType type : {InputEventType::mouse_motion, InputEventType::key_up,
                              InputEventType::focus_gained, InputEventType::mouse_wheel}) {
    a.handle_input(event_of(type));
    EXPECT_FALSE(a.gesture_seen());
  }
  frames(30);
  EXPECT_EQ(music_playing(), 0);
  a.handle_input(event_of(InputEventType::key_down));
  EXPECT_TRUE(a.gesture_seen());
  frame();  // the opening notes are long since made: the tune starts at once
  EXPECT_TRUE(a.music_started());
  EXPECT_GT(music_playing(), 0);
}

TEST_F(AudioNode, EveryKindOfPressCountsAsTheFirstGesture) {
  for (InputEventType type : {InputEventType::mouse_down, InputEventType::touch_down,
                              InputEventType::key_down, InputEventType::controller_button_down}) {
    SCOPED_TRACE(static_cast<int>(type));
    FernhopAudio& a = make();
    a.handle_input(event_of(type));
    EXPECT_TRUE(a.gesture_seen());
  }
}

TEST_F(AudioNode, MusicNotesAreBuiltOnlyFourBeatsAhead) {
  FernhopAudio& a = make();
  settle();  // no gesture yet: the play position stays on beat 0
  EXPECT_TRUE(a.is_cached(note_key("felt", 53)));   // beat 0
  EXPECT_TRUE(a.is_cached(note_key("bass", 45)));   // beat 4, the edge of the window
  EXPECT_FALSE(a.is_cached(note_key("felt", 58)));  // first heard on beat 8
  EXPECT_FALSE(a.is_queued(note_key("felt", 58)));
  EXPECT_FALSE(a.is_cached(note_key("pluck", 79)));  // only on beat 18.5
  a.notice_gesture();
  // Each frame asks for what lies ahead of where the last one left the beat.
  while (a.beat() < 4.05) frame();
  frame();
  EXPECT_TRUE(a.is_cached(note_key("felt", 58)) || a.is_queued(note_key("felt", 58)));
  while (a.beat() < 14.4) frame();
  EXPECT_FALSE(a.is_cached(note_key("pluck", 79)) || a.is_queued(note_key("pluck", 79)));
  while (a.beat() < 14.55) frame();
  frame();
  EXPECT_TRUE(a.is_cached(note_key("pluck", 79)) || a.is_queued(note_key("pluck", 79)));
  EXPECT_EQ(a.notes_skipped(), 0u);
}

TEST_F(AudioNode, OneLoopPlaysEveryNoteOfTheScoreOnce) {
  for (const char* context : {"menu", "race"}) {
    SCOPED_TRACE(context);
    FernhopAudio& a = make();
    a.set_context(context);
    ASSERT_TRUE(start_music(400));
    ASSERT_EQ(a.context(), context);
    // Count the notes between two wraps of the loop.
    std::vector<std::uint64_t> at_wrap;
    double last_beat = a.beat();
    for (int i = 0; i < 60 * 80 && at_wrap.size() < 3; ++i) {
      frame();
      if (a.beat() < last_beat) at_wrap.push_back(a.notes_played());
      last_beat = a.beat();
    }
    ASSERT_EQ(at_wrap.size(), 3u);
    EXPECT_EQ(at_wrap[1] - at_wrap[0], a.score().size());
    EXPECT_EQ(at_wrap[2] - at_wrap[1], a.score().size());
    EXPECT_EQ(a.notes_skipped(), 0u);
  }
  EXPECT_EQ(audio->score().size(), 107u);
}

TEST_F(AudioNode, TheBeatFollowsTheTempoAndALongFrameOnlySlowsTheTune) {
  FernhopAudio& a = make();
  ASSERT_TRUE(start_music());
  const double before = a.beat();
  frame(16);
  EXPECT_NEAR(a.beat() - before, 0.016 * 98 / 60, 1e-9);
  const double mid = a.beat();
  const std::uint64_t played = a.notes_played();
  frame(2000);  // a two-second hitch counts as a tenth of a second
  EXPECT_NEAR(a.beat() - mid, 0.1 * 98 / 60, 1e-9);
  EXPECT_LE(a.notes_played() - played, 4u);
}

TEST_F(AudioNode, MusicLevelZeroAndBackRestartsTheTune) {
  FernhopAudio& a = make();
  ASSERT_TRUE(start_music());
  while (a.beat() < 9.0) frame();
  ASSERT_GT(music_playing(), 0);
  a.set_levels(0.0, 0.75);
  EXPECT_EQ(music_playing(), 0);
  EXPECT_FALSE(a.music_started());
  EXPECT_EQ(a.beat(), 0.0);
  EXPECT_EQ(a.next_note(), 0u);
  frames(60);
  EXPECT_EQ(music_playing(), 0);
  EXPECT_EQ(a.beat(), 0.0);
  a.cue("jump");  // effects carry on without the music
  EXPECT_EQ(effects_playing("cue:jump"), 1);

  a.set_levels(0.55, 0.75);
  frame();
  ASSERT_TRUE(a.music_started());
  EXPECT_NEAR(a.beat(), 0.016 * 98 / 60, 1e-9);
  // What sounds now is the first beat of the score.
  std::multiset<std::string> opening, sounding;
  for (const ScoreNote& n : a.score())
    if (n.beat == 0.0) opening.insert(note_key(n.voice, n.note));
  for (const AudioVoice& v : a.music_voices())
    if (v.playing()) sounding.insert(v.key());
  EXPECT_EQ(sounding, opening);
}

TEST_F(AudioNode, ContextsSwitchThroughAFadeAndFoldTheirAliases) {
  struct Case {
    const char* asked;
    const char* context;
    bool restarts;
  };
  const Case cases[] = {
      {"race", "race", true},      {"wardrobe", "menu", false},  {"lobby", "menu", false},
      {" Paused ", "pause", true}, {"results", "results", true}, {"banana", "menu", false},
      {"silent", "silent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    FernhopAudio& a = make();
    ASSERT_TRUE(start_music());
    frames(40);
    const double beat_before = a.beat();
    a.set_context(c.asked);
    EXPECT_EQ(a.wanted_context(), c.context);
    EXPECT_EQ(a.context(), "menu");  // nothing changes until the frames run
    frame();
    if (!c.restarts) {
      EXPECT_GT(a.beat(), beat_before);  // the same tune plays on
      EXPECT_DOUBLE_EQ(a.fade(), 1.0);
      continue;
    }
    // While the old tune fades out the beat stands still; the switch lands
    // within a third of a second.
    EXPECT_LT(a.fade(), 1.0);
    EXPECT_DOUBLE_EQ(a.beat(), beat_before);
    int waited = 0;
    while (a.context() != c.context && waited < 60) {
      frame();
      ++waited;
    }
    EXPECT_EQ(a.context(), c.context);
    EXPECT_LE(waited * 16, 320);
    EXPECT_DOUBLE_EQ(a.tempo(), context_tempo(c.context));
    EXPECT_EQ(a.score().size(), build_score(c.context).size());
    frames(40);
    if (std::string(c.context) == "silent") {
      EXPECT_EQ(music_playing(), 0);
      EXPECT_EQ(a.beat(), 0.0);
      EXPECT_DOUBLE_EQ(a.fade(), 0.0);
    } else {
      EXPECT_TRUE(a.music_started());
      EXPECT_GT(music_playing(), 0);
      EXPECT_NEAR(a.beat(), 40 * 0.016 * context_tempo(c.context) / 60, 0.2);
    }
  }
}

TEST_F(AudioNode, MusicVolumesFollowLevelFadeNoteAndContext) {
  FernhopAudio& a = make();
  a.set_levels(0.8, 0.5);
  a.set_context("paused");
  ASSERT_TRUE(start_music(400));
  ASSERT_EQ(a.context(), "pause");
  frames(3);
  int checked = 0;
  for (const AudioVoice& v : a.music_voices()) {
    if (!v.playing()) continue;
    ++checked;
    EXPECT_DOUBLE_EQ(v.volume_db(), FernhopAudio::_db(0.8 * a.fade() * v.note_gain * 0.25))
        << v.key();
  }
  EXPECT_GT(checked, 0);
  a.cue("ui");
  for (const AudioVoice& v : a.effect_voices())
    EXPECT_DOUBLE_EQ(v.volume_db(), 20 * std::log10(0.5 * 0.65));
  // A level change acts on the notes already sounding.
  a.set_levels(0.2, 0.5);
  for (const AudioVoice& v : a.music_voices()) {
    if (v.playing()) {
      EXPECT_DOUBLE_EQ(v.volume_db(), FernhopAudio::_db(0.2 * a.fade() * v.note_gain * 0.25));
    }
  }
  EXPECT_DOUBLE_EQ(FernhopAudio::_db(0.0001), -80.0);
  EXPECT_DOUBLE_EQ(FernhopAudio::_db(1.0), 0.0);
  EXPECT_NEAR(FernhopAudio::_db(0.5), -6.0206, 1e-4);
}

TEST_F(AudioNode, EffectsLevelZeroSilencesAndDropsWaitingCues) {
  FernhopAudio& a = make();
  a.cue("results");  // not built yet: waits
  a.cue("jump");
  ASSERT_EQ(a.pending_cues().size(), 2u);
  a.set_levels(0.55, 0.0);
  EXPECT_TRUE(a.pending_cues().empty());
  a.set_levels(0.55, 0.75);
  settle();
  clock.advance_ms(500);
  a.cue("jump");
  ASSERT_EQ(effects_playing("cue:jump"), 1);
  a.set_levels(0.55, -3.0);  // clamped to 0
  EXPECT_EQ(a.effects_level(), 0.0);
  EXPECT_EQ(effects_playing("cue:jump"), 0);
  clock.advance_ms(500);
  a.cue("jump");
  EXPECT_EQ(effects_playing("cue:jump"), 0);
  EXPECT_TRUE(a.pending_cues().empty());
  // With both levels at 0 nothing is synthesised at all.
  a.set_levels(0.0, 0.0);
  ASSERT_TRUE(a.request_buffer(note_key("pluck", 90), false));
  frames(5);
  EXPECT_EQ(a.last_build_samples(), 0);
  EXPECT_TRUE(a.is_queued(note_key("pluck", 90)));
  a.set_levels(7.0, 0.0);  // clamped to 1
  EXPECT_EQ(a.music_level(), 1.0);
  frames(5);
  EXPECT_TRUE(a.is_cached(note_key("pluck", 90)));
}

TEST_F(AudioNode, EachFrameSynthesisesAtMost4096Samples) {
  FernhopAudio& a = make();
  for (int pitch : {53, 57, 60, 62}) a.request_buffer(note_key("felt", pitch), false);
  std::int64_t total = 0;
  int frames_used = 0;
  while (a.queued_count() > 0 && frames_used < 100) {
    frame();
    ++frames_used;
    EXPECT_LE(a.last_build_samples(), 4096);
    total += a.last_build_samples();
  }
  EXPECT_EQ(total, a.total_build_samples());
  // A 1.65 s pad note alone takes nine frames.
  FernhopAudio& b = make();
  b.set_levels(0.55, 0.0);  // no warm-up
  frame();                  // the click
  ASSERT_TRUE(b.is_cached("cue:ui"));
  b.request_buffer(note_key("felt", 53), false);
  int needed = 0;
  while (!b.is_cached(note_key("felt", 53)) && needed < 50) {
    frame();
    ++needed;
  }
  EXPECT_EQ(needed, 9);
}

TEST_F(AudioNode, TheDevicePlaysTheCueAtTheEffectsVolume) {
  FernhopAudio& a = make();
  a.set_levels(0.55, 1.0);
  settle();
  a.cue("ui");
  auto* device = dynamic_cast<SdlAudioSink*>(a.sink());
  ASSERT_NE(device, nullptr);
  // The mix is made only as fast as the device's own thread takes it: run
  // frames until the cue has been mixed whole, then let the thread take the
  // rest of the queue before the device closes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (effects_playing("cue:ui") > 0 && std::chrono::steady_clock::now() < give_up) {
    frame();
    std::this_thread::yield();
  }
  ASSERT_EQ(effects_playing("cue:ui"), 0);
  while (device->queued_samples() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  ASSERT_EQ(device->queued_samples(), 0);

  const float gain = static_cast<float>(db_to_gain(FernhopAudio::_db(0.65)));
  std::vector<std::int16_t> want;
  for (std::int16_t s : *a.cached_buffer("cue:ui")) {
    const long v = std::lround(gain * static_cast<float>(s));
    if (v != 0) want.push_back(static_cast<std::int16_t>(v));
  }
  ASSERT_GT(want.size(), 1000u);
  std::vector<std::int16_t> got;
  for (std::int16_t s : played_samples())
    if (s != 0) got.push_back(s);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
}

TEST_F(AudioNode, InertNodesMakeNoSound) {
  FernhopAudio& a = make(/*inert=*/true);
  EXPECT_TRUE(a.disabled());
  EXPECT_EQ(a.sink(), nullptr);
  a.set_levels(1, 1);
  a.set_context("race");
  a.notice_gesture();
  a.cue("jump");
  frames(30);
  EXPECT_EQ(a.cached_count(), 0u);
  EXPECT_EQ(a.queued_count(), 0u);
  EXPECT_TRUE(a.pending_cues().empty());
  EXPECT_TRUE(a.music_voices().empty());
  EXPECT_FALSE(a.request_buffer("cue:go", true));
  EXPECT_FALSE(std::filesystem::exists(raw_path));  // no device was opened
}

TEST_F(AudioNode, WithoutAnAudioDeviceTheGameRunsSilently) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  FernhopAudio& a = make();
  EXPECT_TRUE(a.disabled());
  EXPECT_FALSE(a.disabled_reason().empty());
  a.notice_gesture();
  a.cue("ui");
  frames(30);
  EXPECT_EQ(a.cached_count(), 0u);
  EXPECT_FALSE(a.music_started());
}

}  // namespace
}  // namespace fernhop
