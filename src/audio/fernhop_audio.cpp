/*
 * Turns cue and music-context requests into mixed sound, one frame at a time. Requests name
 * buffers by key; a missing buffer is queued as a synthesis job and built in small slices by
 * update, then cached for reuse. Effects wait briefly for their buffer, while music notes that are
 * late are skipped. The score, its keys, the beat and the next-note index change together, and the
 * fade decides when a new context takes over. Voices are mixed last, so whatever started during a
 * frame is heard in that frame's output.
 */
#include "audio/fernhop_audio.h"

#include <algorithm>
#include <cmath>

namespace fernhop {
namespace {

// A cue whose buffer is not ready within this time is dropped, since a late sound no longer
// matches its press.
constexpr std::int64_t PENDING_CUE_MS = 180;
// At 3.5 per second a full fade takes about 0.29 seconds.
constexpr double FADE_SPEED = 3.5;      // fade units per second
// After a one-second hitch the tune moves on by 0.1 seconds, which avoids a burst of overdue
// notes.
constexpr double MAX_BEAT_FRAME = 0.1;  // seconds of tune per frame at most
constexpr double OPENING_BEATS = 1.25;  // notes that must be ready to start
constexpr int MAX_MIX_SAMPLES = SAMPLE_RATE / 2;

double clamp_level(double level) {
  if (!(level > 0.0)) return 0.0;  // also NaN
  return std::min(level, 1.0);
}

// The first idle voice of a pool, or the one under `cursor` when all are busy.
std::size_t pick_voice(const std::vector<AudioVoice>& voices, std::size_t cursor) {
  // The pool must not be empty, because the fallback takes the cursor modulo its size.
  for (std::size_t i = 0; i < voices.size(); ++i)
    if (!voices[i].playing()) return i;
  return cursor % voices.size();
}

}  // namespace

FernhopAudio::FernhopAudio(FernhopAudioOptions options) : _clock(options.clock) {
  // An inert instance gets no sink and no voices; _disabled makes the public calls return early.
  if (options.inert) {
    _disabled = true;
    _disabled_reason = "no sound in this role";
    return;
  }
  _sink = std::move(options.sink);
  if (!_sink) {
    std::string error;
    _sink = SdlAudioSink::open(&error);
    if (!_sink) {
      _disabled = true;
      _disabled_reason = error;
      return;
    }
  }
  for (int i = 0; i < MUSIC_VOICES; ++i) _music_voices.emplace_back("Melody" + std::to_string(i));
  for (int i = 0; i < EFFECT_VOICES; ++i) _effect_voices.emplace_back("Touch" + std::to_string(i));
  _rebuild_score();
  _apply_effect_volumes();
  _apply_music_volumes();
  // The ui cue is requested up front so that it is the first buffer built.
  request_buffer(cue_key("ui"), true);
}

FernhopAudio::~FernhopAudio() = default;

std::int64_t FernhopAudio::_now_us() const {
  return (_clock ? *_clock : system_clock()).monotonic_us();
}

// The floor keeps log10 away from zero. A level of 1.0 gives 0 dB, 0.5 about -6 dB.
double FernhopAudio::_db(double level) {
  if (level <= 0.0001) return SILENT_DB;
  return 20.0 * std::log10(level);
}

// ---- Interface ----

void FernhopAudio::set_levels(double music, double effects) {
  _music_level = clamp_level(music);
  _effects_level = clamp_level(effects);
  if (_disabled) return;
  // Muting music also rewinds it, so turning it up again starts the tune from beat 0, once the
  // opening notes are ready.
  if (_music_level <= 0.0) {
    _stop_music_voices();
    _music_started = false;
    _beat = 0.0;
    _next_note = 0;
  }
  if (_effects_level <= 0.0) {
    // Waiting cues are dropped too; otherwise one could sound if the level were raised again
    // before it expired.
    _pending.clear();
    _stop_effect_voices();
  } else {
    _apply_effect_volumes();
  }
  _apply_music_volumes();
}

void FernhopAudio::set_context(std::string_view context) {
  // Only records the wish. _update_fade switches _context once the old tune has faded out, and
  // calling this again before then just replaces the target.
  _wanted_context = normalize_context(context);
}

void FernhopAudio::cue(std::string_view kind) {
  const std::string name = normalize_cue(kind);
  if (name.empty() || _disabled || _effects_level <= 0.0) return;
  const std::int64_t now = _now_ms();
  auto last = _last_played_ms.find(name);
  // The limit is per cue name, so a fast repeat of one cue does not hold back another.
  if (last != _last_played_ms.end() && now - last->second < cue_rate_limit_ms(name)) return;
  _last_played_ms[name] = now;

  const std::string key = cue_key(name);
  // Requested at high priority before the cache test: a cached key returns at once, a missing one
  // moves to the head of the build queue.
  request_buffer(key, true);
  if (is_cached(key)) {
    _play_effect(key);
    return;
  }
  // When the list is full the oldest cue gives way to the new one.
  if (_pending.size() >= static_cast<std::size_t>(EFFECT_VOICES)) _pending.pop_front();
  _pending.push_back({key, now + PENDING_CUE_MS});
}

void FernhopAudio::gameplay_cue(std::string_view kind) { cue(gameplay_cue_sound(kind)); }

void FernhopAudio::handle_input(const InputEvent& event) {
  switch (event.type) {
    case InputEventType::mouse_down:
    case InputEventType::touch_down:
    case InputEventType::key_down:
    case InputEventType::controller_button_down: notice_gesture(); break;
    default: break;
  }
}

// Latches on and is not reset here; _advance_music plays nothing until it is set.
void FernhopAudio::notice_gesture() { _gesture_seen = true; }

// ---- Buffers ----

bool FernhopAudio::request_buffer(const std::string& key, bool high_priority) {
  if (_disabled) return false;
  // True means the buffer exists or is on its way, not that it can be played yet; callers test
  // is_cached for that.
  if (_cache.count(key)) return true;
  if (_queued_keys.count(key)) {
    if (high_priority) {
      auto it = std::find_if(_queue.begin(), _queue.end(),
                             [&](const SynthJob& job) { return job.key == key; });
      if (it != _queue.end() && it != _queue.begin()) {
        // The job is moved whole, so samples it has already made are kept. It is taken out before
        // the erase invalidates the iterator.
        SynthJob job = std::move(*it);
        _queue.erase(it);
        _queue.push_front(std::move(job));
      }
    }
    return true;
  }
  // Cached and queued buffers share one limit. Nothing is evicted, so once it is reached new keys
  // are refused while known ones still succeed.
  if (_cache.size() + _queue.size() >= static_cast<std::size_t>(MAX_STREAMS)) return false;

  SynthJob job;
  if (key.rfind("cue:", 0) == 0) {
    const std::string name = key.substr(4);
    if (!is_cue(name)) return false;
    job = make_cue_job(name);
  } else {
    // Splits at the last colon: "pluck:72" becomes voice "pluck" and note 72. An empty voice or an
    // empty number is refused.
    const std::size_t colon = key.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= key.size()) return false;
    const std::string pitch_text = key.substr(colon + 1);
    // Digits only and at most three of them, so stoi below can neither throw nor overflow.
    if (pitch_text.find_first_not_of("0123456789") != std::string::npos || pitch_text.size() > 3)
      return false;
    job = make_note_job(key.substr(0, colon), std::stoi(pitch_text));
  }
  _queued_keys.insert(key);
  if (high_priority) {
    _queue.push_front(std::move(job));
  } else {
    _queue.push_back(std::move(job));
  }
  return true;
}

std::vector<std::string> FernhopAudio::queue_keys() const {
  std::vector<std::string> keys;
  keys.reserve(_queue.size());
  for (const SynthJob& job : _queue) keys.push_back(job.key);
  return keys;
}

AudioBufferPtr FernhopAudio::cached_buffer(const std::string& key) const {
  auto it = _cache.find(key);
  return it == _cache.end() ? nullptr : it->second;
}

// Works on the front job until the sample budget or the deadline runs out; an unfinished job stays
// at the front and continues next frame. The clock is read after each chunk, so even a slow
// machine makes one chunk per call.
void FernhopAudio::_build_some_samples() {
  _last_build_samples = 0;
  if (_queue.empty() || (_music_level <= 0.0 && _effects_level <= 0.0)) return;
  const std::int64_t deadline = _now_us() + BUILD_BUDGET_USEC;
  int budget = MAX_BUILD_SAMPLES;
  while (!_queue.empty() && budget > 0) {
    SynthJob& job = _queue.front();
    const int made = job.synthesize(std::min(BUILD_CHUNK_SAMPLES, budget));
    budget -= made;
    _last_build_samples += made;
    if (job.done()) {
      // job refers to the front of the queue, so its samples and key must be used before pop_front
      // destroys it.
      auto buffer = std::make_shared<const AudioBuffer>(std::move(job.samples));
      _queued_keys.erase(job.key);
      _cache[job.key] = std::move(buffer);
      _queue.pop_front();
    }
    if (_now_us() >= deadline) break;
  }
  _total_build_samples += _last_build_samples;
}

// ---- Frame update ----

void FernhopAudio::update(double frame_seconds) {
  if (_disabled) return;
  // Written as a negated test so that NaN becomes zero along with negative times.
  if (!(frame_seconds > 0.0)) frame_seconds = 0.0;
  if (_music_level > 0.0 && _wanted_context != "silent") _prefetch_music();
  if (_effects_level > 0.0) _warm_up();
  // Building comes before the pending cues and the music, so a buffer finished in this frame can
  // be played in it.
  _build_some_samples();
  _service_pending();
  _update_fade(frame_seconds);
  _apply_music_volumes();
  _advance_music(frame_seconds);
  _pump_output(frame_seconds);
}

void FernhopAudio::_prefetch_music() {
  for (std::size_t i = 0; i < _score.size(); ++i) {
    double ahead = _score[i].beat - _beat;
    // A note behind the beat is next due in the following loop. One beat before the loop's end, a
    // note at beat 0 is 1 beat ahead. The small tolerance keeps a note that is due right now from
    // counting as a whole loop away.
    if (ahead < -0.001) ahead += LOOP_BEATS;
    if (ahead <= PREFETCH_BEATS) request_buffer(_score_keys[i], false);
  }
}

void FernhopAudio::_warm_up() {
  const auto& names = cue_names();
  // Queues one cue per frame, at low priority, until every name has had its turn. The index moves
  // on even if the request is refused; cue asks again when the sound is needed.
  if (_warm_up_index >= names.size()) return;
  request_buffer(cue_key(names[_warm_up_index]), false);
  ++_warm_up_index;
}

void FernhopAudio::_service_pending() {
  const std::int64_t now = _now_ms();
  // Newest first, so that when voices are short the latest press wins.
  for (std::size_t i = _pending.size(); i-- > 0;) {
    // Walking backwards means an erase shifts only entries already visited. Expiry is tested
    // first, so a cue whose time is up is dropped even if its buffer has just arrived.
    const PendingCue& entry = _pending[i];
    if (_effects_level <= 0.0 || now >= entry.expires_ms) {
      _pending.erase(_pending.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (is_cached(entry.key)) {
      // Copied because the erase invalidates entry.
      const std::string key = entry.key;
      _pending.erase(_pending.begin() + static_cast<std::ptrdiff_t>(i));
      _play_effect(key);
    }
  }
}

void FernhopAudio::_update_fade(double frame_seconds) {
  // A change of context fades to zero first, even between two audible ones. If the old context is
  // wanted again before that, the fade just climbs back and the tune carries on without a restart.
  const bool switching = _wanted_context != _context;
  const double target =
      (switching || _music_level <= 0.0 || _wanted_context == "silent") ? 0.0 : 1.0;
  const double step = FADE_SPEED * frame_seconds;
  if (_fade < target) {
    _fade = std::min(target, _fade + step);
  } else if (_fade > target) {
    _fade = std::max(target, _fade - step);
  }
  // With frames of 0.1 seconds the fade goes 1.0, 0.65, 0.30, 0, and the switch happens on the
  // third. The new score starts from that silence and fades in from the next call.
  if (switching && _fade <= 0.001) {
    _stop_music_voices();
    _context = _wanted_context;
    _rebuild_score();
  }
}

bool FernhopAudio::_opening_notes_ready() const {
  // An empty score is never ready, so its music does not start.
  if (_score.empty()) return false;
  for (std::size_t i = 0; i < _score.size(); ++i) {
    if (_score[i].beat > OPENING_BEATS) break;  // sorted by beat
    if (!is_cached(_score_keys[i])) return false;
  }
  return true;
}

void FernhopAudio::_advance_music(double frame_seconds) {
  if (!_gesture_seen || _music_level <= 0.0 || _context == "silent" || _wanted_context != _context)
    return;
  if (!_music_started) {
    // Waits at beat 0 until the opening is cached, so the tune does not begin with missing notes.
    if (!_opening_notes_ready()) return;
    _music_started = true;
  }
  // Tempo is in beats per minute: 0.05 seconds at 120 adds 0.1 beat.
  _beat += std::min(frame_seconds, MAX_BEAT_FRAME) * _tempo / 60.0;
  while (_next_note < _score.size() && _score[_next_note].beat <= _beat) {
    _play_note(_next_note);
    ++_next_note;
  }
  // Wraps only after the loop above has played the last notes. fmod keeps the overshoot, so the
  // loop does not lose time; notes at its start are picked up on the next call.
  if (_beat >= LOOP_BEATS) {
    _beat = std::fmod(_beat, LOOP_BEATS);
    _next_note = 0;
  }
}

void FernhopAudio::_rebuild_score() {
  _score = build_score(_context);
  // Keys are kept index for index with the score, which prefetching and _play_note rely on; both
  // must be rebuilt together.
  _score_keys.clear();
  for (const ScoreNote& note : _score) _score_keys.push_back(note_key(note.voice, note.note));
  _tempo = context_tempo(_context);
  _beat = 0.0;
  _next_note = 0;
  _music_started = false;
}

// ---- Voices ----

void FernhopAudio::_play_effect(const std::string& key) {
  AudioBufferPtr buffer = cached_buffer(key);
  if (!buffer || _effect_voices.empty()) return;
  const std::size_t chosen = pick_voice(_effect_voices, _effect_cursor);
  // Steps on with each effect, but pick_voice looks at it only when every voice is busy.
  _effect_cursor = (_effect_cursor + 1) % _effect_voices.size();
  AudioVoice& voice = _effect_voices[chosen];
  voice.play(std::move(buffer), key);
  voice.set_volume_db(_effect_volume_db());
}

void FernhopAudio::_play_note(std::size_t index) {
  const ScoreNote& note = _score[index];
  const std::string& key = _score_keys[index];
  AudioBufferPtr buffer = cached_buffer(key);
  if (!buffer || _music_voices.empty()) {
    // The beat does not wait for a late buffer, which keeps the remaining notes in time.
    ++_notes_skipped;  // not ready in time: the tune goes on without it
    return;
  }
  ++_notes_played;
  const std::size_t chosen = pick_voice(_music_voices, _music_cursor);
  _music_cursor = (chosen + 1) % _music_voices.size();
  AudioVoice& voice = _music_voices[chosen];
  voice.play(std::move(buffer), key);
  // Stored on the voice so that _apply_music_volumes can work out its volume again each frame as
  // the fade moves.
  voice.note_gain = note.gain;
  voice.set_volume_db(_music_volume_db(note.gain));
}

void FernhopAudio::_stop_music_voices() {
  for (AudioVoice& voice : _music_voices) voice.stop();
}

void FernhopAudio::_stop_effect_voices() {
  for (AudioVoice& voice : _effect_voices) voice.stop();
}

// The factor leaves headroom: full level comes out at about -3.7 dB.
double FernhopAudio::_effect_volume_db() const { return _db(_effects_level * 0.65); }

double FernhopAudio::_music_volume_db(double note_gain) const {
  // The factors multiply as linear gains, so any one at zero silences the note.
  return _db(_music_level * _fade * note_gain * context_gain(_context));
}

void FernhopAudio::_apply_effect_volumes() {
  const double db = _effect_volume_db();
  for (AudioVoice& voice : _effect_voices) voice.set_volume_db(db);
}

void FernhopAudio::_apply_music_volumes() {
  for (AudioVoice& voice : _music_voices) voice.set_volume_db(_music_volume_db(voice.note_gain));
}

void FernhopAudio::_pump_output(double frame_seconds) {
  if (!_sink) return;
  // Limits one frame's mix to half a second. When nothing is wanted the voices are not advanced
  // either.
  const int n = std::min(_sink->wanted_samples(frame_seconds), MAX_MIX_SAMPLES);
  if (n <= 0) return;
  // Must be zeroed each time, because voices add to what is there.
  _mix.assign(static_cast<std::size_t>(n), 0.0f);
  for (AudioVoice& voice : _music_voices) voice.mix_into(_mix.data(), n);
  for (AudioVoice& voice : _effect_voices) voice.mix_into(_mix.data(), n);
  _mix_out.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Clamped after summing: two voices at 20000 each make 40000, which becomes 32767 instead of
    // wrapping to a negative sample.
    const float v = std::clamp(_mix[static_cast<std::size_t>(i)], -32768.0f, 32767.0f);
    _mix_out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(v));
  }
  _sink->write(_mix_out.data(), n);
}

}  // namespace fernhop
