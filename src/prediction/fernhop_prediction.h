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

  struct HistoryEntry {
    std::int64_t received_at_ms = 0;
    std::vector<FernhopRunner> players;
  };
  std::vector<HistoryEntry> _history;
};

}  // namespace fernhop
