// The game's sound node: every note and effect synthesised at run time, a
// little per frame, cached by key and played on a fixed pool of voices.
//
//   FernhopAudio audio({});                     // opens the audio device
//   audio.set_levels(0.55, 0.75);
//   audio.set_context("menu");
//   loop.add_frame_callback([&](double dt) { audio.update(dt); });
//   window events -> audio.handle_input(event); // the first press starts music
//   audio.cue("jump");
//
// `update` must run every frame, also while the game is paused: it builds
// the buffers, plays the tune and feeds the device. Time comes from the clock
// given in the options, so tests drive it with a manual clock.
//
// Inert (every call harmless, nothing synthesised or played) in the server
// role, without a display, or when no audio device opens: the game then runs
// silently.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_output.h"
#include "audio/fernhop_synth.h"
#include "core/main_loop.h"
#include "platform/input_event.h"

namespace fernhop {

struct FernhopAudioOptions {
  // Dedicated server, or no display: make nothing at all.
  bool inert = false;
  // Time for rate limits, expiries and the synthesis budget; the system clock
  // when null. Must outlive the node.
  Clock* clock = nullptr;
  // Where the mix goes; when null the SDL audio device is opened (and the
  // node stays inert when that fails).
  std::unique_ptr<AudioSink> sink;
};

class FernhopAudio {
 public:
  struct PendingCue {
    std::string key;
    std::int64_t expires_ms = 0;
  };

  // The shell's name for its sound node.
  static constexpr const char* NODE_NAME = "RabbitAudio";

  explicit FernhopAudio(FernhopAudioOptions options = {});
  ~FernhopAudio();
  FernhopAudio(const FernhopAudio&) = delete;
  FernhopAudio& operator=(const FernhopAudio&) = delete;

  // Levels 0..1 (clamped). Music 0 stops the tune and rewinds it; effects 0
  // drops waiting cues and silences the effect voices.
  void set_levels(double music, double effects);
  // "menu", "race", "results", "pause" or "silent" (aliases such as
  // "wardrobe" and "paused" fold in); the switch itself fades in `update`.
  void set_context(std::string_view context);
  // Plays an effect cue by name or alias; unknown names are ignored.
  void cue(std::string_view kind);
  // A race-view gameplay cue ("pickup", "bonus", "impact", "scene", "jump",
  // "land", "life"), played as its sound cue.
  void gameplay_cue(std::string_view kind);

  // Window input: the first button press, touch, key or controller button
  // lets the music start (effects never wait for it).
  void handle_input(const InputEvent& event);
  void notice_gesture();

  // The frame update; `frame_seconds` is the frame's elapsed time.
  void update(double frame_seconds);

  // ---- State, for the shell, tools and tests ----
  bool disabled() const { return _disabled; }
  const std::string& disabled_reason() const { return _disabled_reason; }
  double music_level() const { return _music_level; }
  double effects_level() const { return _effects_level; }
  const std::string& context() const { return _context; }
  const std::string& wanted_context() const { return _wanted_context; }
  double fade() const { return _fade; }
  double beat() const { return _beat; }
  std::size_t next_note() const { return _next_note; }
  double tempo() const { return _tempo; }
  bool music_started() const { return _music_started; }
  bool gesture_seen() const { return _gesture_seen; }
  const std::vector<ScoreNote>& score() const { return _score; }
  bool is_cached(const std::string& key) const { return _cache.count(key) != 0; }
  bool is_queued(const std::string& key) const { return _queued_keys.count(key) != 0; }
  std::size_t cached_count() const { return _cache.size(); }
  std::size_t queued_count() const { return _queue.size(); }
  // Keys of the synthesis queue, front first.
  std::vector<std::string> queue_keys() const;
  AudioBufferPtr cached_buffer(const std::string& key) const;
  const std::deque<PendingCue>& pending_cues() const { return _pending; }
  const std::vector<AudioVoice>& music_voices() const { return _music_voices; }
  const std::vector<AudioVoice>& effect_voices() const { return _effect_voices; }
  // Music notes started, and notes skipped because their buffer was not ready.
  std::uint64_t notes_played() const { return _notes_played; }
  std::uint64_t notes_skipped() const { return _notes_skipped; }
  // Samples synthesised by the last update, and in all.
  int last_build_samples() const { return _last_build_samples; }
  std::int64_t total_build_samples() const { return _total_build_samples; }
  AudioSink* sink() const { return _sink.get(); }

  // Asks for a buffer, as the cue path (high priority) or the warm-up and
  // prefetch (low) do. False when the cap refused it.
  bool request_buffer(const std::string& key, bool high_priority);

  static double _db(double level);

 private:
  std::int64_t _now_us() const;
  std::int64_t _now_ms() const { return _now_us() / 1000; }
  void _build_some_samples();
  void _prefetch_music();
  void _warm_up();
  void _service_pending();
  void _update_fade(double frame_seconds);
  void _advance_music(double frame_seconds);
  void _rebuild_score();
  void _play_effect(const std::string& key);
  void _play_note(std::size_t index);
  void _stop_music_voices();
  void _stop_effect_voices();
  // The volume of every effect voice, and of a music voice playing a note of
  // `note_gain`, at the current levels, fade and context.
  double _effect_volume_db() const;
  double _music_volume_db(double note_gain) const;
  void _apply_effect_volumes();
  void _apply_music_volumes();
  void _pump_output(double frame_seconds);
  bool _opening_notes_ready() const;

  bool _disabled = false;
  std::string _disabled_reason;
  Clock* _clock = nullptr;
  std::unique_ptr<AudioSink> _sink;

  double _music_level = 0.55;
  double _effects_level = 0.75;
  std::string _context = "menu";
  std::string _wanted_context = "menu";
  double _fade = 0.0;
  double _beat = 0.0;
  std::size_t _next_note = 0;
  double _tempo = 98.0;
  bool _music_started = false;
  bool _gesture_seen = false;
  std::vector<ScoreNote> _score;
  std::vector<std::string> _score_keys;  // buffer key of each score note
  std::uint64_t _notes_played = 0;
  std::uint64_t _notes_skipped = 0;

  std::map<std::string, AudioBufferPtr> _cache;
  std::deque<SynthJob> _queue;
  std::set<std::string> _queued_keys;
  int _last_build_samples = 0;
  std::int64_t _total_build_samples = 0;

  std::deque<PendingCue> _pending;  // oldest first
  std::map<std::string, std::int64_t> _last_played_ms;
  std::size_t _warm_up_index = 0;

  std::vector<AudioVoice> _music_voices;
  std::vector<AudioVoice> _effect_voices;
  std::size_t _music_cursor = 0;
  std::size_t _effect_cursor = 0;
  std::vector<float> _mix;
  std::vector<std::int16_t> _mix_out;
};

}  // namespace fernhop
