// The race view's input half: sampling the jump once per fixed tick, and
// each snapshot handed to the prediction between the view's own feedback and
// cues.
#include <algorithm>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {

FernhopArena::FernhopArena(const Clock* clock)
    : Control("Arena"),
      _clock(clock),
      _default_actions(std::make_unique<InputActions>()),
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
  _prediction.set_reduced_motion(use_reduced_motion);
  if (use_reduced_motion) _particles.clear();
  _request_redraw();
}

void FernhopArena::set_top_right_cover(float width, float height) {
  _top_right_cover = std::max(0.0f, width);
  _top_right_cover_height = std::max(0.0f, height);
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
  _prediction.record_sent_input(sequence, input, client_tick);
}

void FernhopArena::record_sent_input(std::int64_t sequence, const InputFrame& input,
                                     std::int64_t client_tick) {
  _prediction.record_sent_input(sequence, input, client_tick);
}

// ---- The fixed tick ------------------------------------------------------------------

void FernhopArena::tick(double delta) {
  if (_phase == "paused") {
    _request_redraw();
    return;
  }
  _advance_presentation(delta);

  _prediction.fade_correction(delta);

  if (!_racing) {
    _advance_camera(delta);
    sync_character_nodes();
    _request_redraw();
    return;
  }

  const InputFrame input = _build_input_frame();
  const bool was_grounded = _prediction.predicted().grounded;
  _prediction.predict_tick(input);
  _derive_motion_cues(was_grounded);
  _advance_camera(delta);
  // Online the shell sends the frame and records it as pending; a solo session
  // keeps it and steps its world after this tick.
  input_frame.emit(input);
  sync_character_nodes();
  _request_redraw();
}

// ---- Snapshots ------------------------------------------------------------------

void FernhopArena::set_authoritative(const Dict& packet) {
  set_authoritative(FernhopStatePacket::from_dict(packet));
}

void FernhopArena::set_authoritative(FernhopStatePacket packet) {
  // A lower tick means a new race or a restarted run.
  if (packet.snapshot.tick < _latest.snapshot.tick) _reset_for_rewind();

  const std::int64_t now = _now_ms();
  // The look is worked out again only when the runner's skin changed.
  const bool same_skin =
      packet.snapshot.has_authoritative_player == _latest.snapshot.has_authoritative_player &&
      packet.snapshot.authoritative_player.skin == _latest.snapshot.authoritative_player.skin;
  _latest = std::move(packet);
  _latest.received_at_ms = now;
  const FernhopSnapshot& snapshot = _latest.snapshot;
  if (!same_skin) _update_local_skin();
  if (_latest.phase) {
    _phase = *_latest.phase;
    _racing = _phase == "racing";
    if (!_racing) _clear_jump_state();
  }
  _note_lesson_hazard();
  _prediction.set_course(snapshot);

  _handle_scene(snapshot.scene);
  _prediction.remember_players(snapshot.players, now);

  // Spectators and runners outside the race: no prediction.
  if (!snapshot.has_authoritative_player) {
    _prediction.follow_without_runner(snapshot.tick, snapshot.world_distance);
    sync_character_nodes();
    _request_redraw();
    return;
  }
  const FernhopRunner& runner = snapshot.authoritative_player;

  // Crash, checkpoint, carrot and life feedback come from the record itself.
  const FeedbackResult feedback = _detect_feedback(snapshot, runner);

  const ReconcileOutcome outcome =
      _prediction.reconcile(runner, PredictionOptionalKeys::all(), snapshot.tick,
                            snapshot.world_distance, snapshot.ack_input_sequence);
  if (outcome.corrected) reconciliation_applied.emit(outcome.error);

  // A crash is shown where it happened, not slid into.
  if (feedback.just_crashed || !feedback.alive) _prediction.cancel_correction();

  // Motion cues for what only the server saw.
  if (outcome.was_initialized && !feedback.just_crashed && feedback.alive && _racing)
    _derive_motion_cues(outcome.before_grounded);
  else
    _mark_jump_announced(!outcome.was_initialized);

  sync_character_nodes();
  _request_redraw();
}

void FernhopArena::_reset_for_rewind() {
  _prediction.reset();
  _last_deaths = _last_crash_tick = _last_checkpoints = _last_carrots = -1;
  _last_golden = _last_pickup_score = _last_life_pickups = _last_shared_lives = -1;
  _last_hearts = -1;
  _heart_pop_timer = 0.0;
  _popping_heart = -1;
  _announced_jump_serial = 0;
  _announced_boost_serial = 0;
  _pickup_gain = 0;
  _checkpoint_banner_timer = 0.0;
  _checkpoint_moment_timer = 0.0;
  _lesson_hazard_id.clear();
  _lesson_hazard_end = 0.0;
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

double FernhopArena::display_tick() const {
  if (_prediction.authoritative_initialized()) return _prediction.predicted_tick();
  return static_cast<double>(_latest.snapshot.tick);
}

double FernhopArena::display_world_distance() const {
  if (_prediction.authoritative_initialized()) return _prediction.predicted_world_distance();
  return _latest.snapshot.world_distance;
}

// ---- Remote runners ------------------------------------------------------------------

void FernhopArena::_visit_remote_rows(
    const std::function<bool(const FernhopRunner& row, double y, bool blended)>& visit) const {
  if (_prediction.history_size() == 0) {
    for (const FernhopRunner& row : _latest.snapshot.players)
      if (!visit(row, row.y, false)) return;
    return;
  }
  _prediction.visit_remote_rows(_now_ms(), visit);
}

std::vector<FernhopRunner> FernhopArena::interpolated_remote_players() const {
  std::vector<FernhopRunner> rows;
  _visit_remote_rows([&rows](const FernhopRunner& row, double y, bool) {
    rows.push_back(row);
    rows.back().y = y;
    return true;
  });
  return rows;
}

}  // namespace fernhop
