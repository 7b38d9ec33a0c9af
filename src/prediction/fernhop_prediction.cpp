/*
 * Predicts the local runner between snapshots and blends the other runners from remembered ones.
 * Sent inputs wait in a pending list while predict_tick steps the runner; a snapshot then sets the
 * course, pickups and scroll, and reconcile drops acknowledged inputs, replays the rest on the
 * server's runner and turns the difference into a fading offset. Prediction and replay share one
 * step function, which also moves the tick, the distance and the taken pickups held in the object,
 * so those must be re-based before a replay. Course and scroll must be set before reconcile, as
 * apply_snapshot does.
 */
#include "prediction/fernhop_prediction.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

namespace {

// Standing on the ground before any snapshot.
FernhopRunner initial_prediction() {
  // y is the runner's top edge, so standing on the ground means the ground height less the
  // runner's height.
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

// A missing key and a non-finite number both end up as the fallback, which is returned unchecked,
// so callers must pass a finite one.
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
  // The general reader fills the whole runner first; the five motion numbers are then read again
  // through finite, with defaults that stand the runner on the ground.
  FernhopRunner r = runner_from_dict(record);
  r.y = finite(record, "y", START_Y);
  r.vy = finite(record, "vy", 0.0);
  r.max_altitude = finite(record, "max_altitude", 0.0);
  r.support_y = finite(record, "support_y", FernhopWorld::GROUND_Y);
  r.fall_start_y = finite(record, "fall_start_y", FernhopWorld::GROUND_Y);
  // Presence is noted from the record itself, since after reading a defaulted value looks the same
  // as a sent one.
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
  // This check can't be left to the typed overload: it would return without adding an entry, and
  // back() below would then touch an older input or an empty list.
  if (sequence < 0) return;
  record_sent_input(sequence, InputFrame::from_dict(input), client_tick);
  _pending.back().input_record = input;
}

void FernhopPrediction::record_sent_input(std::int64_t sequence, const InputFrame& input,
                                          std::int64_t client_tick) {
  if (sequence < 0) return;  // the realtime client did not send it
  // Inputs are appended in sending order, which is the order reconcile replays them in. Trimming
  // takes from the front, so the new entry stays last, as the dictionary overload relies on. With
  // 360 kept, the 361st input pushes out the oldest; at 60 ticks a second that is six seconds of
  // play.
  PendingInput& entry = _pending.emplace_back();
  entry.sequence = sequence;
  entry.client_tick = client_tick;
  entry.input = input;
  if (_pending.size() > MAX_PENDING_INPUTS)
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(
                                                            _pending.size() - MAX_PENDING_INPUTS));
}

// Runs the same step as a replay, so an input gives the same motion whether it is predicted now or
// replayed later from the same state.
void FernhopPrediction::predict_tick(const InputFrame& input) { _simulate(_predicted, input); }

void FernhopPrediction::fade_correction(double delta_seconds) {
  if (_correction_remaining <= 0.0) return;
  // The offset shrinks by the share of the remaining time used, which makes the slide linear. With
  // an offset of 30 and 0.1 s left, a 0.025 s frame uses a quarter and leaves 22.5; the next one
  // uses a third of 0.075 s and leaves 15.
  const double used = std::min(_correction_remaining, delta_seconds);
  // The floor of 0.001 avoids dividing by a tiny remainder. Below it the fraction may stay under 1
  // even when all the time is used, so the block at the end clears the offset outright.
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

// Steps whichever runner is passed in, but the tick, distance, pickup flags and exact-motion slots
// belong to the object. The early return comes before any of them moves, so inputs left over after
// a death or a finish change nothing.
void FernhopPrediction::_simulate(FernhopRunner& runner, const InputFrame& input) {
  // The order in which the authoritative world steps a runner.
  if (!runner.alive || runner.finished) return;
  FernhopWorld::apply_player_input(runner, input);
  _predicted_tick += 1.0;
  // The speed the world gives this tick, or the snapshot's when the world's
  // own scroll is not known.
  const double tick_speed = _scroll.follows ? FernhopWorld::scroll_speed_at(
                                                  _scroll.rules, _scroll.trail,
                                                  _scroll.course_length, _predicted_world_distance)
                                            : _speed;
  // Speeds are per second and a tick is a sixtieth of one: 243 moves the world 4.05 units. The
  // speed was taken at the distance before this move, the same order follow_scroll uses, so the
  // two sums stay equal.
  _predicted_world_distance += tick_speed / 60.0;
  // The course's moving surfaces are placed for the tick in place: a replay
  // of hundreds of inputs copies no course.
  const TerrainAtTick terrain(_terrain, static_cast<std::int64_t>(std::llround(_predicted_tick)),
                              _difficulty);
  FernhopWorld::advance_player_motion(runner, _difficulty, terrain, _predicted_world_distance);
  _take_boost_pickups(runner, tick_speed);
  // Recorded last, so the slot holds the state at the end of the tick, with any boost launch
  // included.
  _remember_exact_motion(runner);
}

void FernhopPrediction::_remember_exact_motion(const FernhopRunner& runner) {
  const auto tick = static_cast<std::int64_t>(std::llround(_predicted_tick));
  // A negative tick would be confused with the -1 that marks an empty slot.
  if (tick < 0) return;
  if (_exact_motion.empty()) _exact_motion.resize(EXACT_MOTION_SLOTS);
  // A replay predicts its ticks afresh over what the last prediction had.
  ExactMotion& m = _exact_motion[static_cast<std::size_t>(tick) % EXACT_MOTION_SLOTS];
  // The slot is shared by ticks 512 apart: tick 700 uses slot 188 and tick 1212 overwrites it. The
  // full tick is stored so that a reader can tell which one is there.
  m.tick = tick;
  m.y = runner.y;
  m.vy = runner.vy;
  m.max_altitude = runner.max_altitude;
  m.support_y = runner.support_y;
  m.fall_start_y = runner.fall_start_y;
  m.grounded = runner.grounded;
  m.jump_held = runner.jump_held;
  m.alive = runner.alive;
  m.finished = runner.finished;
  m.jump_hold_ticks = runner.jump_hold_ticks;
  m.jump_buffer_ticks = runner.jump_buffer_ticks;
  m.coyote_ticks = runner.coyote_ticks;
  m.boost_ticks = runner.boost_ticks;
  m.jump_serial = runner.jump_serial;
  m.boost_serial = runner.boost_serial;
  m.fall_gap_id = runner.fall_gap_id;
}

// Swaps the rounded numbers of a snapshot's runner for the exact ones predicted at that tick. It
// is all or nothing: one differing flag, counter or number means the server's runner took another
// path, and the snapshot's numbers are kept as sent.
void FernhopPrediction::_restore_exact_motion(FernhopRunner& authoritative, std::int64_t tick) {
  if (tick < 0 || _exact_motion.empty()) return;
  const ExactMotion& m = _exact_motion[static_cast<std::size_t>(tick) % EXACT_MOTION_SLOTS];
  // The slot may be empty or hold another tick that shares it.
  if (m.tick != tick) return;
  const FernhopRunner& a = authoritative;
  // Rounding to hundredths moves a number by at most 0.005, and the tolerance leaves a little over
  // for floating-point error. An exact 512.3471 sent as 512.35 differs by 0.0029 and matches.
  auto near = [](double exact, double sent) { return std::fabs(exact - sent) <= SENT_ROUNDING; };
  const bool same = m.grounded == a.grounded && m.jump_held == a.jump_held && m.alive == a.alive &&
                    m.finished == a.finished && m.jump_hold_ticks == a.jump_hold_ticks &&
                    m.jump_buffer_ticks == a.jump_buffer_ticks &&
                    m.coyote_ticks == a.coyote_ticks && m.boost_ticks == a.boost_ticks &&
                    m.jump_serial == a.jump_serial && m.boost_serial == a.boost_serial &&
                    m.fall_gap_id == a.fall_gap_id && near(m.y, a.y) && near(m.vy, a.vy) &&
                    near(m.max_altitude, a.max_altitude) && near(m.support_y, a.support_y) &&
                    near(m.fall_start_y, a.fall_start_y);
  if (!same) return;
  authoritative.y = m.y;
  authoritative.vy = m.vy;
  authoritative.max_altitude = m.max_altitude;
  authoritative.support_y = m.support_y;
  authoritative.fall_start_y = m.fall_start_y;
}

void FernhopPrediction::_take_boost_pickups(FernhopRunner& runner, double tick_speed) {
  // As the world collects: after the motion, in list order, each one once.
  for (std::size_t i = 0; i < _boost_pickups.size(); ++i) {
    // The runner can overlap a pickup for several ticks; the flag keeps the later ones from
    // launching it again.
    if (_boost_taken[i]) continue;
    const WorldCarrot& boost = _boost_pickups[i];
    // Turns a course position into a screen position. With the world at 4900, a boost at world_x
    // 5000 is 100 units to the right of RABBIT_X.
    const double screen_x = FernhopWorld::RABBIT_X + boost.world_x - _predicted_world_distance;
    if (!FernhopWorld::pickup_overlaps(runner, screen_x, boost.y, boost.w, boost.h, tick_speed))
      continue;
    _boost_taken[i] = 1;
    FernhopWorld::launch_boost_motion(runner);
  }
}

// ---- Snapshots ------------------------------------------------------------------

void FernhopPrediction::reset() {
  // The predicted runner and the latest tick are left as they are, so is_rewind keeps answering
  // true for an earlier snapshot until reconcile or follow_without_runner stores the new tick.
  _pending.clear();
  _history.clear();
  // Emptied because a new run counts its ticks again and could otherwise match motion from the old
  // one.
  for (ExactMotion& m : _exact_motion) m.tick = -1;
  // With this cleared the next reconcile adopts its runner without a correction, however far away
  // the old prediction was.
  _authoritative_initialized = false;
  cancel_correction();
}

void FernhopPrediction::set_course(const std::vector<WorldObstacle>& obstacles, double difficulty,
                                   double speed) {
  // The speed stored here moves the prediction only while the scroll does not follow the world's
  // own.
  _difficulty = difficulty;
  _speed = speed;
  _terrain.clear();
  for (const WorldObstacle& item : obstacles)
    if (is_surface(item)) _terrain.push_back(item);
}

void FernhopPrediction::set_boost_pickups(const std::vector<WorldCarrot>& carrots, bool endless,
                                          std::int64_t account_id) {
  _boost_pickups.clear();
  if (endless)
    for (const WorldCarrot& c : carrots)
      if (c.boost && !c.taken_by_runner(account_id)) _boost_pickups.push_back(c);
  // One flag per pickup, at the same index. The two lists must be resized together, since
  // _take_boost_pickups indexes both with one counter.
  _boost_taken.assign(_boost_pickups.size(), 0);
}

void FernhopPrediction::set_course(const FernhopSnapshot& snapshot) {
  set_course(snapshot.obstacles, snapshot.difficulty, snapshot.speed);
  set_boost_pickups(snapshot.carrots, snapshot.course_mode != "trail",
                    snapshot.authoritative_player.account_id);
  follow_scroll(snapshot.course_mode, snapshot.difficulty_id, snapshot.course_length, snapshot.tick,
                snapshot.world_distance, snapshot.speed);
}

// Steps the distance forward from the last snapshot's tick rather than from zero, so a snapshot
// costs only the ticks that passed since the one before. The result is then checked against the
// snapshot and used only if it agrees.
void FernhopPrediction::follow_scroll(std::string_view course_mode, std::string_view difficulty_id,
                                      double course_length, std::int64_t tick,
                                      double world_distance, double speed) {
  Scroll& s = _scroll;
  const bool trail = course_mode == "trail";
  // Another course, or a tick before the one reached: start from the start.
  if (!s.has_rules || s.trail != trail || s.difficulty_id != difficulty_id ||
      s.course_length != course_length || tick < s.tick) {
    s.trail = trail;
    s.difficulty_id = std::string(difficulty_id);
    s.course_length = course_length;
    s.rules = FernhopWorld::course_rules(course_mode, difficulty_id);
    s.has_rules = true;
    s.tick = 0;
    s.distance = 0.0;
  }
  // Cleared before the limit check, so a jump too large to work through leaves the prediction on
  // the snapshot's own distance and speed.
  s.follows = false;
  if (tick - s.tick > SCROLL_CATCH_UP_LIMIT) return;
  for (; s.tick < tick; ++s.tick) {
    // The speed comes from the distance before the step and is kept, because the snapshot's speed
    // is compared with that of the step that reached its tick.
    s.speed = FernhopWorld::scroll_speed_at(s.rules, s.trail, s.course_length, s.distance);
    s.distance += s.speed / 60.0;
  }
  // Before any step the world stands at its rules' first speed.
  if (s.tick == 0) s.speed = FernhopWorld::scroll_speed_at(s.rules, s.trail, s.course_length, 0.0);
  // Both must agree: the right distance with another speed would drift off on the following ticks.
  s.follows = std::fabs(s.distance - world_distance) <= SENT_ROUNDING &&
              std::fabs(s.speed - speed) <= SENT_ROUNDING;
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
  // Entries are expected in order of receipt, because visit_remote_rows stops at the first one
  // later than its target. The oldest go first once there are more than 64.
  HistoryEntry& entry = _history.emplace_back();
  entry.received_at_ms = received_at_ms;
  entry.players = std::move(players);
  if (_history.size() > SNAPSHOT_HISTORY_LIMIT)
    _history.erase(
        _history.begin(),
        _history.begin() + static_cast<std::ptrdiff_t>(_history.size() - SNAPSHOT_HISTORY_LIMIT));
}

void FernhopPrediction::follow_without_runner(std::int64_t tick, double world_distance) {
  // Kept current even for a spectator, so a later snapshot with a lower tick is still seen as a
  // rewind. The predicted runner itself is not touched.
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
  // Read before this call sets the flag, so the first snapshot after a reset reports false.
  outcome.was_initialized = _authoritative_initialized;
  _latest_tick = tick;

  // Acknowledged inputs are the server's now; -1 acknowledges nothing.
  if (ack_input_sequence >= 0)
    std::erase_if(_pending, [ack_input_sequence](const PendingInput& p) {
      // An acknowledgement covers earlier inputs too: with 11, 12 and 13 pending, an ack of 12
      // leaves only 13 to replay.
      return p.sequence <= ack_input_sequence;
    });

  // Saved now because the prediction is replaced below; both the error and the slide are measured
  // from this height.
  const double before_y = _predicted.y;
  outcome.before_grounded = _predicted.grounded;
  // The world's own distance at this tick when it is known (it rounds to
  // the snapshot's).
  _predicted_world_distance =
      _scroll.follows && _scroll.tick == tick ? _scroll.distance : world_distance;
  _predicted_tick = static_cast<double>(tick);

  // Replay what the server has not seen yet on its runner; the replay moves
  // the predicted tick and distance once per input. The pickups it reaches
  // are taken afresh: the authoritative runner has not touched them.
  std::fill(_boost_taken.begin(), _boost_taken.end(), 0);
  FernhopRunner replayed = std::move(authoritative);
  // With nothing to replay the snapshot's runner is the prediction as it
  // stands (a solo run adopts its world's record every tick).
  if (!_pending.empty()) _restore_exact_motion(replayed, tick);
  // predicted_record reads these later to decide which optional keys to write.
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
    // An error of 1.5 gets no correction, one of 30 slides and one of 150 snaps.
    if (outcome.error > CORRECTION_SNAP_DISTANCE || _reduced_motion) {
      cancel_correction();
    } else {
      // The offset puts an airborne figure back where it was: from 500 to a replayed 530 it is
      // -30, so figure_y starts at 500 and reaches 530 as the offset fades.
      _correction_offset = before_y - _predicted.y;
      _correction_remaining = CORRECTION_SECONDS;
    }
    // Set for a snap as well as for a slide.
    outcome.corrected = true;
  }
  // A dead runner is shown where it is, not slid into place.
  if (!_predicted.alive) cancel_correction();
  _authoritative_initialized = true;
  return outcome;
}

ReconcileOutcome FernhopPrediction::apply_snapshot(const FernhopSnapshot& snapshot,
                                                   std::int64_t received_at_ms) {
  // The reset has to come first: it clears the history that remember_players adds to and the
  // pending inputs that reconcile would replay from the earlier run.
  if (is_rewind(snapshot.tick)) reset();
  // Comes before reconcile, whose replay needs this snapshot's surfaces, pickups and scroll.
  set_course(snapshot);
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
  // The same steps as the typed overload, read from a dictionary. A missing tick reads as 0, a
  // missing course mode as endless and a missing acknowledgement as -1, which drops no input.
  const std::int64_t tick = packet.get_int("tick", 0);
  if (is_rewind(tick)) reset();
  set_course(obstacles_from_snapshot(packet.get_array("obstacles")),
             finite(packet, "difficulty", 0.0), finite(packet, "speed", DEFAULT_SPEED));
  const Dict& runner = packet.get_dict("authoritative_player");
  std::vector<WorldCarrot> carrots;
  for (const Value& v : packet.get_array("carrots"))
    if (v.is_dict()) carrots.push_back(carrot_from_dict(v.as_dict()));
  const std::string course_mode = packet.get_string("course_mode", "endless");
  set_boost_pickups(carrots, course_mode != "trail", runner.get_int("account_id", 0));
  const double world_distance = finite(packet, "world_distance", 0.0);
  follow_scroll(course_mode, packet.get_string("difficulty_id", "standard"),
                finite(packet, "course_length", 0.0), tick, world_distance,
                finite(packet, "speed", DEFAULT_SPEED));
  remember_players(packet.get_array("players"), received_at_ms);
  // An empty runner record is taken as a snapshot without the local runner.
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

Dict FernhopPrediction::predicted_view(const Dict& packet) const {
  // Copies the whole packet, course included; place_predicted_runner avoids that when the caller
  // may change its own.
  Dict view = packet;
  place_predicted_runner(view);
  return view;
}

void FernhopPrediction::place_predicted_runner(Dict& packet) const {
  // The predicted keys are laid over the sent record, so fields the prediction does not write,
  // such as the account id, keep the server's values.
  Dict me = packet.get_dict("authoritative_player");
  for (const auto& [key, value] : predicted_record()) me.set(key, value);
  packet.set("authoritative_player", std::move(me));
  packet.set("tick", static_cast<std::int64_t>(std::llround(_predicted_tick)));
  packet.set("world_distance", _predicted_world_distance);
}

Dict FernhopPrediction::predicted_record() const {
  const FernhopRunner& p = _predicted;
  Dict d;
  // Room for the twelve fixed keys and up to five optional ones.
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
  // Landing during a slide drops the offset from the drawn height at once, even though its time is
  // still running down.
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
  // These starting values cover a target outside the history. If it is older than every entry,
  // both pointers end on the first; if it is newer than all of them, both end on the last. Either
  // way nothing is blended and each row keeps its own y.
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
  // False when both pointers are the same entry, which would divide by zero.
  if (newer->received_at_ms > older->received_at_ms) {
    // At 1000 ms the target is 900; with entries received at 850 and 950, alpha is 50 / 100 = 0.5
    // and each matched runner is drawn halfway between its two heights.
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
        // Matched by account, not by position, so a changed row order does no harm. A runner
        // missing from the older entry keeps its newer y, and one missing from the newer entry is
        // not visited.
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
    // The row is copied before its y is replaced, so the history keeps the heights it was sent.
    rows.push_back(row);
    rows.back().y = y;
    return true;
  });
  return rows;
}

}  // namespace fernhop
