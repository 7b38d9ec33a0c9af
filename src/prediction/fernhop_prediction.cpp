#include "prediction/fernhop_prediction.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

namespace {

// Standing on the ground before any snapshot.
FernhopRunner initial_prediction() {
  FernhopRunner r;
  r.y = FernhopPrediction::START_Y;
  r.vy = 0.0;
  r.grounded = true;
  r.jump_held = false;
  r.jump_hold_ticks = 0;
  r.jump_buffer_ticks = 0;
  r.coyote_ticks = 0;
  r.jump_serial = 0;
  return r;
}

}  // namespace

FernhopPrediction::FernhopPrediction() : _predicted(initial_prediction()) {}

double FernhopPrediction::finite(const Dict& record, std::string_view key, double fallback) {
  const double v = record.get_double(key, fallback);
  return std::isfinite(v) ? v : fallback;
}

bool FernhopPrediction::is_surface(const WorldObstacle& item) {
  return item.kind == ItemKind::gap || item.kind == ItemKind::platform ||
         item.kind == ItemKind::hill;
}

FernhopRunner FernhopPrediction::runner_for_replay(const Dict& record,
                                                   PredictionOptionalKeys& keys) {
  FernhopRunner r = runner_from_dict(record);
  r.y = finite(record, "y", START_Y);
  r.vy = finite(record, "vy", 0.0);
  r.max_altitude = finite(record, "max_altitude", 0.0);
  r.support_y = finite(record, "support_y", FernhopWorld::GROUND_Y);
  r.fall_start_y = finite(record, "fall_start_y", FernhopWorld::GROUND_Y);
  keys.boost_ticks = record.has("boost_ticks");
  keys.boost_serial = record.has("boost_serial");
  keys.max_altitude = record.has("max_altitude");
  keys.support_y = record.has("support_y");
  keys.fall_start_y = record.has("fall_start_y");
  return r;
}

// ---- Inputs ------------------------------------------------------------------

void FernhopPrediction::record_sent_input(std::int64_t sequence, const Dict& input,
                                          std::int64_t client_tick) {
  if (sequence < 0) return;
  record_sent_input(sequence, InputFrame::from_dict(input), client_tick);
  _pending.back().input_record = input;
}

void FernhopPrediction::record_sent_input(std::int64_t sequence, const InputFrame& input,
                                          std::int64_t client_tick) {
  if (sequence < 0) return;  // the realtime client did not send it
  PendingInput& entry = _pending.emplace_back();
  entry.sequence = sequence;
  entry.client_tick = client_tick;
  entry.input = input;
  if (_pending.size() > MAX_PENDING_INPUTS)
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(
                                                            _pending.size() - MAX_PENDING_INPUTS));
}

void FernhopPrediction::predict_tick(const InputFrame& input) { _simulate(_predicted, input); }

void FernhopPrediction::fade_correction(double delta_seconds) {
  if (_correction_remaining <= 0.0) return;
  const double used = std::min(_correction_remaining, delta_seconds);
  const double fraction = used / std::max(0.001, _correction_remaining);
  _correction_offset *= (1.0 - fraction);
  _correction_remaining -= used;
  if (_correction_remaining <= 1e-9) {
    _correction_remaining = 0.0;
    _correction_offset = 0.0;
  }
}

void FernhopPrediction::set_reduced_motion(bool use_reduced_motion) {
  _reduced_motion = use_reduced_motion;
  if (use_reduced_motion) cancel_correction();
}

void FernhopPrediction::cancel_correction() {
  _correction_offset = 0.0;
  _correction_remaining = 0.0;
}

void FernhopPrediction::_simulate(FernhopRunner& runner, const InputFrame& input) {
  // The order in which the authoritative world steps a runner.
  if (!runner.alive || runner.finished) return;
  FernhopWorld::apply_player_input(runner, input);
  _predicted_tick += 1.0;
  _predicted_world_distance += _speed / 60.0;
  // The course's moving surfaces are placed for the tick in place: a replay
  // of hundreds of inputs copies no course.
  const TerrainAtTick terrain(_terrain, static_cast<std::int64_t>(std::llround(_predicted_tick)),
                              _difficulty);
  FernhopWorld::advance_player_motion(runner, _difficulty, terrain, _predicted_world_distance);
}

// ---- Snapshots ------------------------------------------------------------------

void FernhopPrediction::reset() {
  _pending.clear();
  _history.clear();
  _authoritative_initialized = false;
  cancel_correction();
}

void FernhopPrediction::set_course(const std::vector<WorldObstacle>& obstacles, double difficulty,
                                   double speed) {
  _difficulty = difficulty;
  _speed = speed;
  _terrain.clear();
  for (const WorldObstacle& item : obstacles)
    if (is_surface(item)) _terrain.push_back(item);
}

void FernhopPrediction::remember_players(const Array& players, std::int64_t received_at_ms) {
  std::vector<FernhopRunner> rows;
  rows.reserve(players.size());
  for (const Value& row : players)
    if (row.is_dict()) rows.push_back(runner_from_dict(row.as_dict()));
  remember_players(std::move(rows), received_at_ms);
}

void FernhopPrediction::remember_players(std::vector<FernhopRunner> players,
                                         std::int64_t received_at_ms) {
  HistoryEntry& entry = _history.emplace_back();
  entry.received_at_ms = received_at_ms;
  entry.players = std::move(players);
  if (_history.size() > SNAPSHOT_HISTORY_LIMIT)
    _history.erase(
        _history.begin(),
        _history.begin() + static_cast<std::ptrdiff_t>(_history.size() - SNAPSHOT_HISTORY_LIMIT));
}

void FernhopPrediction::follow_without_runner(std::int64_t tick, double world_distance) {
  _latest_tick = tick;
  _predicted_world_distance = world_distance;
  _predicted_tick = static_cast<double>(tick);
  _last_replay_count = 0;
}

ReconcileOutcome FernhopPrediction::reconcile(FernhopRunner authoritative,
                                              const PredictionOptionalKeys& keys, std::int64_t tick,
                                              double world_distance,
                                              std::int64_t ack_input_sequence) {
  ReconcileOutcome outcome;
  outcome.predicted = true;
  outcome.was_initialized = _authoritative_initialized;
  _latest_tick = tick;

  // Acknowledged inputs are the server's now; -1 acknowledges nothing.
  if (ack_input_sequence >= 0)
    std::erase_if(_pending, [ack_input_sequence](const PendingInput& p) {
      return p.sequence <= ack_input_sequence;
    });

  const double before_y = _predicted.y;
  outcome.before_grounded = _predicted.grounded;
  _predicted_world_distance = world_distance;
  _predicted_tick = static_cast<double>(tick);

  // Replay what the server has not seen yet on its runner; the replay moves
  // the predicted tick and distance once per input.
  FernhopRunner replayed = std::move(authoritative);
  _keys = keys;
  for (const PendingInput& p : _pending) _simulate(replayed, p.input);
  _last_replay_count = static_cast<int>(_pending.size());
  outcome.replayed = _last_replay_count;

  // A full replacement: nothing of the old prediction survives.
  outcome.error = std::fabs(before_y - replayed.y);
  _predicted = std::move(replayed);

  // Small errors are absorbed, large ones (and every one in reduced motion)
  // snap, the rest slide from where the figure was.
  if (_authoritative_initialized && outcome.error > CORRECTION_THRESHOLD) {
    if (outcome.error > CORRECTION_SNAP_DISTANCE || _reduced_motion) {
      cancel_correction();
    } else {
      _correction_offset = before_y - _predicted.y;
      _correction_remaining = CORRECTION_SECONDS;
    }
    outcome.corrected = true;
  }
  // A dead runner is shown where it is, not slid into place.
  if (!_predicted.alive) cancel_correction();
  _authoritative_initialized = true;
  return outcome;
}

ReconcileOutcome FernhopPrediction::apply_snapshot(const FernhopSnapshot& snapshot,
                                                   std::int64_t received_at_ms) {
  if (is_rewind(snapshot.tick)) reset();
  set_course(snapshot.obstacles, snapshot.difficulty, snapshot.speed);
  remember_players(snapshot.players, received_at_ms);
  if (!snapshot.has_authoritative_player) {
    follow_without_runner(snapshot.tick, snapshot.world_distance);
    return {};
  }
  return reconcile(snapshot.authoritative_player, PredictionOptionalKeys::all(), snapshot.tick,
                   snapshot.world_distance, snapshot.ack_input_sequence);
}

ReconcileOutcome FernhopPrediction::apply_snapshot(const Dict& packet,
                                                   std::int64_t received_at_ms) {
  const std::int64_t tick = packet.get_int("tick", 0);
  if (is_rewind(tick)) reset();
  set_course(obstacles_from_snapshot(packet.get_array("obstacles")),
             finite(packet, "difficulty", 0.0), finite(packet, "speed", DEFAULT_SPEED));
  remember_players(packet.get_array("players"), received_at_ms);
  const double world_distance = finite(packet, "world_distance", 0.0);
  const Dict& runner = packet.get_dict("authoritative_player");
  if (runner.empty()) {
    follow_without_runner(tick, world_distance);
    return {};
  }
  PredictionOptionalKeys keys;
  FernhopRunner authoritative = runner_for_replay(runner, keys);
  return reconcile(std::move(authoritative), keys, tick, world_distance,
                   packet.get_int("ack_input_sequence", -1));
}

// ---- State ------------------------------------------------------------------

Dict FernhopPrediction::predicted_record() const {
  const FernhopRunner& p = _predicted;
  Dict d;
  d.reserve(18);
  d.append("y", p.y);
  d.append("vy", p.vy);
  d.append("grounded", p.grounded);
  d.append("jump_held", p.jump_held);
  d.append("jump_hold_ticks", p.jump_hold_ticks);
  d.append("jump_buffer_ticks", p.jump_buffer_ticks);
  d.append("coyote_ticks", p.coyote_ticks);
  d.append("jump_serial", p.jump_serial);
  d.append("alive", p.alive);
  d.append("finished", p.finished);
  d.append("bonuses", p.bonuses.to_dict());
  d.append("fall_gap_id", p.fall_gap_id);
  if (_keys.boost_ticks) d.append("boost_ticks", p.boost_ticks);
  if (_keys.boost_serial) d.append("boost_serial", p.boost_serial);
  if (_keys.max_altitude) d.append("max_altitude", p.max_altitude);
  if (_keys.support_y) d.append("support_y", p.support_y);
  if (_keys.fall_start_y) d.append("fall_start_y", p.fall_start_y);
  return d;
}

double FernhopPrediction::figure_y() const {
  return _predicted.grounded ? _predicted.y : _predicted.y + _correction_offset;
}

// ---- Remote runners ------------------------------------------------------------------

void FernhopPrediction::visit_remote_rows(
    std::int64_t now_ms,
    const std::function<bool(const FernhopRunner& row, double y, bool blended)>& visit) const {
  if (_history.empty()) return;
  const std::int64_t target = now_ms - REMOTE_INTERPOLATION_DELAY_MS;
  // The last entry received at or before the target, and the first after it.
  const HistoryEntry* older = &_history.front();
  const HistoryEntry* newer = &_history.back();
  for (const HistoryEntry& h : _history) {
    if (h.received_at_ms <= target) {
      older = &h;
    } else {
      newer = &h;
      break;
    }
  }
  double alpha = 0.0;
  if (newer->received_at_ms > older->received_at_ms) {
    alpha = static_cast<double>(target - older->received_at_ms) /
            static_cast<double>(newer->received_at_ms - older->received_at_ms);
    alpha = std::clamp(alpha, 0.0, 1.0);
  }
  // Only y is blended: every runner races the same scroll, so there is no x.
  for (const FernhopRunner& row : newer->players) {
    const double y1 = row.y;
    double y = y1;
    bool blended = false;
    if (older != newer) {
      for (const FernhopRunner& old : older->players) {
        if (old.account_id != row.account_id) continue;
        const double y0 = old.y;
        y = y0 + (y1 - y0) * alpha;
        blended = true;
        break;
      }
    }
    if (!visit(row, y, blended)) return;
  }
}

std::vector<FernhopRunner> FernhopPrediction::interpolated_remote_players(
    std::int64_t now_ms) const {
  std::vector<FernhopRunner> rows;
  visit_remote_rows(now_ms, [&rows](const FernhopRunner& row, double y, bool) {
    rows.push_back(row);
    rows.back().y = y;
    return true;
  });
  return rows;
}

}  // namespace fernhop
