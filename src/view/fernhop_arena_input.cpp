// The race view's input half: sampling the jump once per fixed tick,
// predicting the local runner, reconciling with snapshots and interpolating
// the other runners.
#include <algorithm>
#include <cmath>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {

namespace {

constexpr double kStartY = FernhopWorld::GROUND_Y - FernhopWorld::RABBIT_HEIGHT;  // 566

// Numbers from the wire that the prediction and camera build on: a NaN or an
// infinity would stick in them for the rest of the race, so it reads as the
// default instead.
double finite(const Dict& d, std::string_view key, double fallback) {
  const double v = d.get_double(key, fallback);
  return std::isfinite(v) ? v : fallback;
}

bool is_surface(const WorldObstacle& o) {
  return o.kind == ItemKind::gap || o.kind == ItemKind::platform || o.kind == ItemKind::hill;
}

// The prediction's starting record: standing on the ground before any snapshot.
FernhopRunner initial_prediction() {
  FernhopRunner r;
  r.y = kStartY;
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

FernhopArena::FernhopArena(const Clock* clock)
    : Control("Arena"),
      _clock(clock),
      _default_actions(std::make_unique<InputActions>()),
      _predicted(initial_prediction()),
      _local_node(std::make_unique<FernhopCharacterNode>()) {
  _actions = _default_actions.get();
  set_mouse_filter(MouseFilter::stop);
  set_anchors_preset(AnchorPreset::full_rect);
  _update_local_skin();
}

FernhopArena::~FernhopArena() = default;

std::int64_t FernhopArena::_now_ms() const {
  return _clock != nullptr ? _clock->monotonic_ms() : system_clock().monotonic_ms();
}

// ---- Settings ------------------------------------------------------------------

void FernhopArena::set_phase(std::string_view value) {
  _phase = std::string(value);
  _racing = _phase == "racing";
  if (!_racing) _clear_jump_state();
  _request_redraw();
}

void FernhopArena::set_input_enabled(bool enabled) {
  _input_enabled = enabled;
  if (!enabled) {
    // The next frame must carry a release, so a held jump is cut at once.
    _jump_down = false;
    _touch_jump = false;
    _jump_pressed_edge = false;
    _jump_released_edge = true;
  }
}

void FernhopArena::set_touch_jump(bool pressed) {
  if (pressed && (!_racing || !_input_enabled)) return;
  if (pressed == _touch_jump) return;
  _touch_jump = pressed;
  if (pressed)
    _jump_pressed_edge = true;
  else
    _jump_released_edge = true;
}

void FernhopArena::set_account(std::int64_t value) { _account_id = value; }

void FernhopArena::set_network_metrics(const Dict& value) {
  _network_metrics = value;
  _request_redraw();
}

void FernhopArena::set_preferences(bool use_reduced_motion) {
  _reduced_motion = use_reduced_motion;
  if (use_reduced_motion) {
    _particles.clear();
    _correction_offset = 0.0;
    _correction_remaining = 0.0;
  }
  _request_redraw();
}

void FernhopArena::set_starting_hints(bool enabled) {
  _starting_hints = enabled;
  _request_redraw();
}

void FernhopArena::set_local_skin(const Value& value) {
  _local_skin_override = FernhopCosmeticCatalog::normalize_skin(value);
  _update_local_skin();
  _request_redraw();
}

void FernhopArena::set_input_actions(const InputActions* actions) {
  _actions = actions != nullptr ? actions : _default_actions.get();
}

void FernhopArena::set_input_devices(bool controller_connected, bool touch_screen) {
  _controller_hint = controller_connected;
  _touch_screen = touch_screen;
}

// ---- Input events ------------------------------------------------------------------

bool FernhopArena::_is_jump_action(const InputEvent& event, ActionEdge& edge) const {
  edge = _actions->edge_of(event, ACTION_JUMP);
  return edge != ActionEdge::none;
}

bool FernhopArena::handle_unhandled_input(const InputEvent& event) {
  // The pointer belongs to _gui_input; here only keys and controller buttons.
  const bool key = event.type == InputEventType::key_down || event.type == InputEventType::key_up;
  const bool pad = event.type == InputEventType::controller_button_down ||
                   event.type == InputEventType::controller_button_up;
  if (!key && !pad) return false;
  ActionEdge edge = ActionEdge::none;
  if (!_is_jump_action(event, edge)) return false;
  if (!_racing || !_input_enabled) return false;
  if (edge == ActionEdge::echo) return true;  // an auto-repeat of a held key
  if (edge == ActionEdge::pressed) {
    if (event.echo) return true;
    _jump_pressed_edge = true;
    _jump_down = true;
  } else if (edge == ActionEdge::released) {
    _jump_released_edge = true;
    _jump_down = false;
  }
  return true;
}

bool FernhopArena::_gui_input(const InputEvent& event) {
  // Mouse events the system made from a touch are skipped: the touch itself
  // arrives too, and one tap must not be two presses.
  const bool mouse =
      (event.type == InputEventType::mouse_down || event.type == InputEventType::mouse_up) &&
      event.mouse_button == MouseButton::left && !event.from_touch;
  const bool touch =
      event.type == InputEventType::touch_down || event.type == InputEventType::touch_up;
  if (!mouse && !touch) return false;
  if (!_racing || !_input_enabled) return false;
  const bool pressed =
      event.type == InputEventType::mouse_down || event.type == InputEventType::touch_down;
  set_touch_jump(pressed);
  return true;
}

void FernhopArena::handle_window_input(const InputEvent& event) {
  switch (event.type) {
    case InputEventType::mouse_up:
      if (event.mouse_button == MouseButton::left && !event.from_touch && _touch_jump)
        set_touch_jump(false);
      break;
    case InputEventType::touch_up:
      if (_touch_jump) set_touch_jump(false);
      break;
    case InputEventType::focus_lost:
      // A key let go in another window never arrives: let go of the jump now,
      // so it cannot stay held for the rest of the race.
      if (_jump_down || _touch_jump) {
        _jump_down = false;
        _touch_jump = false;
        _jump_released_edge = true;
      }
      break;
    case InputEventType::controller_added: ++_controllers; break;
    case InputEventType::controller_removed: _controllers = std::max(0, _controllers - 1); break;
    default: break;
  }
}

void FernhopArena::_clear_jump_state() {
  _jump_down = false;
  _touch_jump = false;
  _jump_pressed_edge = false;
  _jump_released_edge = false;
}

InputFrame FernhopArena::_build_input_frame() {
  InputFrame input;
  input.jump_pressed = _jump_pressed_edge && _input_enabled;
  input.jump_held = (_jump_down || _touch_jump) && _input_enabled;
  // The release is never masked: disabling input mid-hold must still cut the jump.
  input.jump_released = _jump_released_edge;
  _jump_pressed_edge = false;
  _jump_released_edge = false;
  return input;
}

void FernhopArena::record_sent_input(std::int64_t sequence, const Dict& input,
                                     std::int64_t client_tick) {
  if (sequence < 0) return;  // the realtime client did not send it
  ArenaPendingInput entry;
  entry.sequence = sequence;
  entry.client_tick = client_tick;
  entry.input = InputFrame::from_dict(input);
  entry.input_record = input;
  _pending.push_back(std::move(entry));
  if (_pending.size() > static_cast<std::size_t>(MAX_PENDING_INPUTS))
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(
                                                            _pending.size() - MAX_PENDING_INPUTS));
}

// ---- The fixed tick ------------------------------------------------------------------

void FernhopArena::tick(double delta) {
  if (_phase == "paused") {
    _request_redraw();
    return;
  }
  _advance_presentation(delta);

  if (_correction_remaining > 0.0) {
    const double used = std::min(_correction_remaining, delta);
    const double fraction = used / std::max(0.001, _correction_remaining);
    _correction_offset *= (1.0 - fraction);
    _correction_remaining -= used;
    if (_correction_remaining <= 1e-9) {
      _correction_remaining = 0.0;
      _correction_offset = 0.0;
    }
  }

  if (!_racing) {
    _advance_camera(delta);
    _sync_character_nodes();
    _request_redraw();
    return;
  }

  const InputFrame input = _build_input_frame();
  const bool was_grounded = _predicted.grounded;
  _simulate_player(_predicted, input, _difficulty);
  _derive_motion_cues(was_grounded);
  _advance_camera(delta);
  // Solo runs step the world and call set_authoritative inside this emission.
  input_frame.emit(input.to_dict());
  _sync_character_nodes();
  _request_redraw();
}

void FernhopArena::_simulate_player(FernhopRunner& player, const InputFrame& input,
                                    double difficulty) {
  if (!player.alive || player.finished) return;
  FernhopWorld::apply_player_input(player, input);
  _predicted_tick += 1.0;
  _predicted_world_distance += _speed / 60.0;
  const std::vector<WorldObstacle> terrain = FernhopWorld::terrain_at_tick(
      _terrain, static_cast<std::int64_t>(std::llround(_predicted_tick)), difficulty);
  FernhopWorld::advance_player_motion(player, difficulty, terrain, _predicted_world_distance);
}

// ---- Snapshots ------------------------------------------------------------------

void FernhopArena::_rebuild_terrain() {
  const Array& items = _latest_state.get_array("obstacles");
  _obstacles.clear();
  _obstacle_index.clear();
  _terrain.clear();
  _obstacles.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_dict()) continue;
    WorldObstacle o = obstacle_from_dict(items[i].as_dict());
    // Only surfaces matter to the motion rules; hazards never hold a runner.
    if (is_surface(o)) _terrain.push_back(o);
    _obstacles.push_back(std::move(o));
    _obstacle_index.push_back(i);
  }
}

void FernhopArena::set_authoritative(const Dict& packet) {
  // 1. A lower tick means a new race or a restarted run.
  if (packet.get_int("tick", 0) < _latest_state.get_int("tick", 0)) _reset_for_rewind();

  // 2. Keep the packet.
  const std::int64_t now = _now_ms();
  _latest_state = packet;
  _latest_state.set("received_at_ms", Value(now));
  _update_local_skin();
  if (const Value* p = packet.find("phase"); p != nullptr && p->is_string()) {
    _phase = p->string_ref();
    _racing = _phase == "racing";
    if (!_racing) _clear_jump_state();
  }
  _difficulty = finite(packet, "difficulty", 0.0);
  _speed = finite(packet, "speed", DEFAULT_SPEED);
  _rebuild_terrain();

  // 3. Scene.
  _handle_scene(packet);

  // 4. History for the remote runners.
  HistoryEntry entry;
  entry.received_at_ms = now;
  entry.players = packet.get_array("players");
  _history.push_back(std::move(entry));
  while (_history.size() > SNAPSHOT_HISTORY_LIMIT) _history.erase(_history.begin());

  // 5. Spectators and runners outside the race: no prediction.
  const Dict& runner = packet.get_dict("authoritative_player");
  if (runner.empty()) {
    _predicted_world_distance = finite(packet, "world_distance", 0.0);
    _predicted_tick = static_cast<double>(packet.get_int("tick", 0));
    _last_replay_count = 0;
    _sync_character_nodes();
    _request_redraw();
    return;
  }

  // 6. Crash, checkpoint, carrot and life feedback.
  const FeedbackResult feedback = _detect_feedback(packet, runner);

  // 7. Acknowledgement.
  const std::int64_t ack = packet.get_int("ack_input_sequence", -1);
  if (ack >= 0)
    std::erase_if(_pending, [ack](const ArenaPendingInput& p) { return p.sequence <= ack; });

  // 8-9.
  const double before_y = _predicted.y;
  const bool before_grounded = _predicted.grounded;
  _predicted_world_distance = finite(packet, "world_distance", 0.0);
  _predicted_tick = static_cast<double>(packet.get_int("tick", 0));

  // 10. Replay the unacknowledged inputs on the authoritative runner. The
  // numbers the motion builds on are read finite, as the packet's are above.
  FernhopRunner replayed = runner_from_dict(runner);
  replayed.y = finite(runner, "y", kStartY);
  replayed.vy = finite(runner, "vy", 0.0);
  replayed.max_altitude = finite(runner, "max_altitude", 0.0);
  replayed.support_y = finite(runner, "support_y", FernhopWorld::GROUND_Y);
  replayed.fall_start_y = finite(runner, "fall_start_y", FernhopWorld::GROUND_Y);
  _has_boost_ticks = runner.has("boost_ticks");
  _has_boost_serial = runner.has("boost_serial");
  _has_max_altitude = runner.has("max_altitude");
  _has_support_y = runner.has("support_y");
  _has_fall_start_y = runner.has("fall_start_y");
  const double difficulty = _difficulty;
  for (const ArenaPendingInput& p : _pending) _simulate_player(replayed, p.input, difficulty);
  _last_replay_count = static_cast<int>(_pending.size());

  // 11. Error and full replacement.
  const double error = std::fabs(before_y - replayed.y);
  _predicted = std::move(replayed);

  // 12. Correction.
  if (_authoritative_initialized && error > CORRECTION_THRESHOLD) {
    if (error > CORRECTION_SNAP_DISTANCE || _reduced_motion) {
      _correction_offset = 0.0;
      _correction_remaining = 0.0;
    } else {
      _correction_offset = before_y - _predicted.y;
      _correction_remaining = CORRECTION_SECONDS;
    }
    reconciliation_applied.emit(error);
  }

  // 13. A crash is shown where it happened, not slid into.
  if (feedback.just_crashed || !feedback.alive) {
    _correction_offset = 0.0;
    _correction_remaining = 0.0;
  }

  // 14. Motion cues for what only the server saw.
  if (_authoritative_initialized && !feedback.just_crashed && feedback.alive && _racing)
    _derive_motion_cues(before_grounded);
  else
    _mark_jump_announced();

  // 15.
  _authoritative_initialized = true;
  _sync_character_nodes();
  _request_redraw();
}

void FernhopArena::_reset_for_rewind() {
  _pending.clear();
  _history.clear();
  _authoritative_initialized = false;
  _correction_offset = 0.0;
  _correction_remaining = 0.0;
  _last_deaths = _last_crash_tick = _last_checkpoints = _last_carrots = -1;
  _last_golden = _last_pickup_score = _last_life_pickups = _last_shared_lives = -1;
  _announced_jump_serial = 0;
  _announced_boost_serial = 0;
  _pickup_gain = 0;
  _checkpoint_banner_timer = 0.0;
  _scene_banner_timer = 0.0;
  _boost_cue_timer = 0.0;
  _altitude_hint_timer = 0.0;
  _landing_timer = 0.0;
  _landing_cooldown = 0.0;
  _impact_flash = 0.0;
  _altitude_hint_shown = false;
  _particles.clear();
  _last_scene.clear();
  _camera_y = 0.0;
  _local_node->reset_presentation();
  for (auto& [id, node] : _remote_nodes) node->reset_presentation();
}

Dict FernhopArena::predicted_record() const {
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
  if (_has_boost_ticks) d.append("boost_ticks", p.boost_ticks);
  if (_has_boost_serial) d.append("boost_serial", p.boost_serial);
  if (_has_max_altitude) d.append("max_altitude", p.max_altitude);
  if (_has_support_y) d.append("support_y", p.support_y);
  if (_has_fall_start_y) d.append("fall_start_y", p.fall_start_y);
  return d;
}

double FernhopArena::_display_tick() const {
  if (_authoritative_initialized) return _predicted_tick;
  return static_cast<double>(_latest_state.get_int("tick", 0));
}

double FernhopArena::_display_world_distance() const {
  if (_authoritative_initialized) return _predicted_world_distance;
  return _latest_state.get_double("world_distance", 0.0);
}

double FernhopArena::local_figure_y() const {
  return _predicted.grounded ? _predicted.y : _predicted.y + _correction_offset;
}

// ---- Remote runners ------------------------------------------------------------------

void FernhopArena::_visit_remote_rows(
    const std::function<bool(const Value& row, double y, bool blended)>& visit) const {
  auto own_y = [](const Value& row) {
    return row.is_dict() ? row.as_dict().get_double("y", kStartY) : kStartY;
  };
  if (_history.empty()) {
    for (const Value& row : _latest_state.get_array("players"))
      if (!visit(row, own_y(row), false)) return;
    return;
  }
  const std::int64_t target = _now_ms() - REMOTE_INTERPOLATION_DELAY_MS;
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
  for (const Value& row : newer->players) {
    const double y1 = own_y(row);
    double y = y1;
    bool blended = false;
    if (row.is_dict() && older != newer) {
      const std::int64_t id = row.as_dict().get_int("account_id", 0);
      for (const Value& old : older->players) {
        if (!old.is_dict() || old.as_dict().get_int("account_id", 0) != id) continue;
        const double y0 = old.as_dict().get_double("y", kStartY);
        y = y0 + (y1 - y0) * alpha;
        blended = true;
        break;
      }
    }
    if (!visit(row, y, blended)) return;
  }
}

Array FernhopArena::_interpolated_remote_players() const {
  Array rows;
  _visit_remote_rows([&rows](const Value& row, double y, bool blended) {
    rows.push_back(row);
    if (blended) rows.back().dict().set("y", Value(y));
    return true;
  });
  return rows;
}

}  // namespace fernhop
