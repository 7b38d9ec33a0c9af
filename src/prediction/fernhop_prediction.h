// FernhopPrediction: client-side prediction of the local runner and
// interpolation of the others, with no drawing and no platform behind it, so
// the race view, a headless bot and a load generator share one copy of the
// rules. Time comes in as arguments (monotonic milliseconds, tick seconds).
//
// The local runner is predicted with the world's own static motion functions:
// each input frame sent to the server is kept as pending until a snapshot
// acknowledges it; each snapshot re-bases the prediction on the authoritative
// runner and replays the pending inputs on it, and a visible jump is faded
// out over a short time (or snapped when large or in reduced motion). The
// other runners are shown a fixed delay in the past, blended between the two
// snapshots around that moment by local receipt time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"

namespace fernhop {

// An input frame sent to the server and not yet acknowledged.
struct PendingInput {
  std::int64_t sequence = 0;
  std::int64_t client_tick = 0;  // the realtime client's tick at sending; kept, not read
  InputFrame input;
  Dict input_record;  // the frame as it was sent; empty when it was recorded typed
};

// Which optional motion keys the authoritative runner record carried: the
// prediction's motion record shows them only then. Every runner row the
// world writes has all five, so a typed runner (a solo run's, or one read
// from a packet) counts as having them all; only a hand-made record read
// through the dictionary path can lack one.
struct PredictionOptionalKeys {
  bool boost_ticks = false;
  bool boost_serial = false;
  bool max_altitude = false;
  bool support_y = false;
  bool fall_start_y = false;

  static constexpr PredictionOptionalKeys all() { return {true, true, true, true, true}; }
};

// What one snapshot did to the prediction.
struct ReconcileOutcome {
  bool predicted = false;        // the snapshot carried the local runner
  bool was_initialized = false;  // a snapshot had already been adopted before this one
  bool before_grounded = false;  // the prediction's "grounded" before re-basing
  int replayed = 0;              // pending inputs replayed on the authoritative runner
  double error = 0.0;            // |old predicted y - replayed y|
  bool corrected = false;        // error above the threshold on an adopted prediction
};

class FernhopPrediction {
 public:
  static constexpr std::size_t MAX_PENDING_INPUTS = 360;
  static constexpr std::size_t SNAPSHOT_HISTORY_LIMIT = 64;
  static constexpr std::int64_t REMOTE_INTERPOLATION_DELAY_MS = 100;
  static constexpr double CORRECTION_THRESHOLD = 2.0;
  static constexpr double CORRECTION_SNAP_DISTANCE = 120.0;
  static constexpr double CORRECTION_SECONDS = 0.1;
  static constexpr double DEFAULT_SPEED = 243.0;
  static constexpr double START_Y = FernhopWorld::GROUND_Y - FernhopWorld::RABBIT_HEIGHT;  // 566
  // The most ticks the scroll is worked forward for one snapshot (far more
  // than any race lasts): a tick beyond it is taken as it stands.
  static constexpr std::int64_t SCROLL_CATCH_UP_LIMIT = 1'000'000;
  // A snapshot's distance, speed and runner heights are rounded to
  // hundredths.
  static constexpr double SENT_ROUNDING = 0.0051;

  FernhopPrediction();

  // ---- Inputs ----
  // An input frame the realtime client sent; sequence -1 (not sent) is never
  // kept. The oldest are forgotten beyond MAX_PENDING_INPUTS.
  void record_sent_input(std::int64_t sequence, const Dict& input, std::int64_t client_tick);
  void record_sent_input(std::int64_t sequence, const InputFrame& input, std::int64_t client_tick);
  // One predicted tick of the local runner with this frame. A dead or
  // finished runner stays frozen: neither the tick nor the distance moves.
  void predict_tick(const InputFrame& input);
  // Moves the correction offset linearly toward zero over what remains.
  void fade_correction(double delta_seconds);
  // Reduced motion snaps every correction; turning it on drops the one running.
  void set_reduced_motion(bool use_reduced_motion);
  void cancel_correction();

  // ---- Snapshots, piece by piece (the race view interleaves its own work) ----
  // True when a snapshot at this tick starts over: a new race or a restarted run.
  bool is_rewind(std::int64_t snapshot_tick) const { return snapshot_tick < _latest_tick; }
  // Forgets pending inputs, history, the adopted state and the correction.
  void reset();
  // The snapshot's course for the predicted ticks: only surfaces are kept
  // (hazards never hold a runner), with its difficulty and scroll speed.
  void set_course(const std::vector<WorldObstacle>& obstacles, double difficulty, double speed);
  // The winged boost pickups of the snapshot's carrots, on an endless course
  // (on a trail none launches): the world launches a runner the moment it
  // touches one, so the prediction launches its runner at the same tick. The
  // carrots the runner `account_id` has taken already are left out.
  void set_boost_pickups(const std::vector<WorldCarrot>& carrots, bool endless,
                         std::int64_t account_id);
  // Both of the above from a snapshot, and the scroll (see follow_scroll).
  void set_course(const FernhopSnapshot& snapshot);
  // The scroll of the snapshot's course. The world's distance is a function
  // of the tick alone (each step adds the speed its rules give for the
  // distance reached), but a snapshot carries it rounded to hundredths and
  // its speed only as of its own tick: re-basing on those puts the predicted
  // scroll a little off the world's, enough to let the runner leave a
  // platform edge or reach a pickup a tick apart from the world. So the
  // prediction works the distance out as the world does and uses it while
  // that distance and speed agree with the snapshot's; otherwise (a world
  // under rules of its own) it falls back on the snapshot's distance and
  // speed.
  void follow_scroll(std::string_view course_mode, std::string_view difficulty_id,
                     double course_length, std::int64_t tick, double world_distance, double speed);
  // True while the predicted scroll follows the world's own (above).
  bool scroll_follows_world() const { return _scroll.follows; }
  // The snapshot's runner rows, for interpolating the other runners (the
  // dictionary rows are read with runner_from_dict; other values are skipped).
  void remember_players(std::vector<FernhopRunner> players, std::int64_t received_at_ms);
  void remember_players(const Array& players, std::int64_t received_at_ms);
  // A snapshot without the local runner (a spectator): the display follows it
  // and nothing is predicted.
  void follow_without_runner(std::int64_t tick, double world_distance);
  // Drops the acknowledged inputs, re-bases on the authoritative runner at the
  // snapshot's tick and distance, replays what is still pending and works out
  // the correction. A dead runner's correction is dropped.
  ReconcileOutcome reconcile(FernhopRunner authoritative, const PredictionOptionalKeys& keys,
                             std::int64_t tick, double world_distance,
                             std::int64_t ack_input_sequence);

  // ---- A whole snapshot at once (headless clients) ----
  ReconcileOutcome apply_snapshot(const FernhopSnapshot& snapshot, std::int64_t received_at_ms);
  ReconcileOutcome apply_snapshot(const Dict& packet, std::int64_t received_at_ms);

  // ---- Reading packets ----
  // A wire number the prediction builds on: NaN or infinity reads as the
  // default, so it cannot stick in the prediction for the rest of the race.
  static double finite(const Dict& record, std::string_view key, double fallback);
  // The authoritative runner record rebuilt for replay, motion numbers read finite.
  static FernhopRunner runner_for_replay(const Dict& record, PredictionOptionalKeys& keys);
  // Only gaps, platforms and hills move a runner.
  static bool is_surface(const WorldObstacle& item);

  // ---- State ----
  const FernhopRunner& predicted() const { return _predicted; }
  // The motion keys the prediction keeps, the optional ones only when the
  // last authoritative record had them.
  Dict predicted_record() const;
  // `packet` as a player sees it now: its course, with the local runner's
  // motion keys, the tick and the distance taken from the prediction (what
  // an autopilot playing through the network looks at).
  Dict predicted_view(const Dict& packet) const;
  // The same done to a packet in place (no copy of its course).
  void place_predicted_runner(Dict& packet) const;
  const std::vector<PendingInput>& pending_inputs() const { return _pending; }
  double predicted_tick() const { return _predicted_tick; }
  double predicted_world_distance() const { return _predicted_world_distance; }
  bool authoritative_initialized() const { return _authoritative_initialized; }
  double correction_offset() const { return _correction_offset; }
  double correction_remaining() const { return _correction_remaining; }
  int last_replay_count() const { return _last_replay_count; }
  double difficulty() const { return _difficulty; }
  double speed() const { return _speed; }
  bool reduced_motion() const { return _reduced_motion; }
  // The drawn top edge of the local runner: the correction rides only while
  // airborne, so a grounded runner always sits on its surface.
  double figure_y() const;

  // ---- Remote runners ----
  std::size_t history_size() const { return _history.size(); }
  // The newest rows the interpolation reaches at `now_ms`, in order, without
  // copying them: each with its y (blended when it had an older match, else
  // its own). Nothing when no snapshot was remembered. Stops when `visit`
  // returns false.
  void visit_remote_rows(
      std::int64_t now_ms,
      const std::function<bool(const FernhopRunner& row, double y, bool blended)>& visit) const;
  // The same rows as copies with their blended y.
  std::vector<FernhopRunner> interpolated_remote_players(std::int64_t now_ms) const;

 private:
  void _simulate(FernhopRunner& runner, const InputFrame& input);
  void _take_boost_pickups(FernhopRunner& runner, double tick_speed);
  void _remember_exact_motion(const FernhopRunner& runner);
  void _restore_exact_motion(FernhopRunner& authoritative, std::int64_t tick);

  FernhopRunner _predicted;
  PredictionOptionalKeys _keys;
  std::vector<PendingInput> _pending;
  double _predicted_tick = 0.0;
  double _predicted_world_distance = 0.0;
  bool _authoritative_initialized = false;
  double _correction_offset = 0.0;
  double _correction_remaining = 0.0;
  bool _reduced_motion = false;
  int _last_replay_count = 0;
  std::int64_t _latest_tick = 0;

  std::vector<WorldObstacle> _terrain;  // the surfaces, as the snapshot placed them
  double _difficulty = 0.0;
  double _speed = DEFAULT_SPEED;
  // The boost pickups in reach and, for the run from the last re-base, which
  // of them the predicted runner has taken.
  std::vector<WorldCarrot> _boost_pickups;
  std::vector<char> _boost_taken;

  // The world's own scroll for the course of the last snapshot: the distance
  // at `tick`, stepped forward as the snapshots come.
  struct Scroll {
    bool follows = false;  // the distance below matched the last snapshot's
    bool trail = false;
    std::string difficulty_id;
    double course_length = 0.0;
    CourseRules rules;
    bool has_rules = false;
    std::int64_t tick = 0;
    double distance = 0.0;
    double speed = 0.0;  // of the step that reached `tick`
  };
  Scroll _scroll;

  // The exact motion numbers of the predicted runner at each tick of the
  // current prediction, in slots by tick (more than the pending inputs a
  // snapshot can leave to replay). A snapshot carries y, vy and the
  // heights rounded to hundredths; re-basing on those puts the replay a few
  // thousandths off the world, enough now and then to reach a pickup or a
  // surface a tick apart from it. When the snapshot's runner is the one the
  // prediction had at that tick (the same flags and counters, the numbers
  // within the rounding), the replay starts from the exact numbers instead.
  static constexpr std::size_t EXACT_MOTION_SLOTS = 512;
  struct ExactMotion {
    std::int64_t tick = -1;  // -1: empty
    double y = 0.0, vy = 0.0, max_altitude = 0.0, support_y = 0.0, fall_start_y = 0.0;
    bool grounded = false, jump_held = false, alive = true, finished = false;
    int jump_hold_ticks = 0, jump_buffer_ticks = 0, coyote_ticks = 0, boost_ticks = 0;
    std::int64_t jump_serial = 0, boost_serial = 0;
    std::string fall_gap_id;
  };
  std::vector<ExactMotion> _exact_motion;  // sized on first use

  struct HistoryEntry {
    std::int64_t received_at_ms = 0;
    std::vector<FernhopRunner> players;
  };
  std::vector<HistoryEntry> _history;
};

}  // namespace fernhop
