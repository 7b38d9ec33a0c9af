// The race view's input half: sampling the jump once per fixed tick, and
// each snapshot handed to the prediction between the view's own feedback and
// cues.
#include <algorithm>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {

namespace {

constexpr double START_Y = FernhopPrediction::START_Y;

}  // namespace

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

void FernhopArena::_rebuild_terrain() {
  const Array& items = _latest_state.get_array("obstacles");
  _obstacles.clear();
  _obstacle_index.clear();
  _obstacles.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_dict()) continue;
    _obstacles.push_back(obstacle_from_dict(items[i].as_dict()));
    _obstacle_index.push_back(i);
  }
}

void FernhopArena::set_authoritative(const Dict& packet) {
  // A lower tick means a new race or a restarted run.
  if (packet.get_int("tick", 0) < _latest_state.get_int("tick", 0)) _reset_for_rewind();

  const std::int64_t now = _now_ms();
  _latest_state = packet;
  _latest_state.set("received_at_ms", Value(now));
  _update_local_skin();
  if (const Value* p = packet.find("phase"); p != nullptr && p->is_string()) {
    _phase = p->string_ref();
    _racing = _phase == "racing";
    if (!_racing) _clear_jump_state();
  }
  _rebuild_terrain();
  _note_lesson_hazard();
  _prediction.set_course(
      _obstacles, FernhopPrediction::finite(packet, "difficulty", 0.0),
      FernhopPrediction::finite(packet, "speed", FernhopPrediction::DEFAULT_SPEED));

  _handle_scene(packet);
  _prediction.remember_players(packet.get_array("players"), now);

  // Spectators and runners outside the race: no prediction.
  const double world_distance = FernhopPrediction::finite(packet, "world_distance", 0.0);
  const Dict& runner = packet.get_dict("authoritative_player");
  if (runner.empty()) {
    _prediction.follow_without_runner(packet.get_int("tick", 0), world_distance);
    sync_character_nodes();
    _request_redraw();
    return;
  }

  // Crash, checkpoint, carrot and life feedback come from the record itself.
  const FeedbackResult feedback = _detect_feedback(packet, runner);

  PredictionOptionalKeys keys;
  FernhopRunner authoritative = FernhopPrediction::runner_for_replay(runner, keys);
  const ReconcileOutcome outcome =
      _prediction.reconcile(std::move(authoritative), keys, packet.get_int("tick", 0),
                            world_distance, packet.get_int("ack_input_sequence", -1));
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
  return static_cast<double>(_latest_state.get_int("tick", 0));
}

double FernhopArena::display_world_distance() const {
  if (_prediction.authoritative_initialized()) return _prediction.predicted_world_distance();
  return _latest_state.get_double("world_distance", 0.0);
}

// ---- Remote runners ------------------------------------------------------------------

void FernhopArena::_visit_remote_rows(
    const std::function<bool(const Value& row, double y, bool blended)>& visit) const {
  if (_prediction.history_size() == 0) {
    for (const Value& row : _latest_state.get_array("players"))
      if (!visit(row, row.is_dict() ? row.as_dict().get_double("y", START_Y) : START_Y, false))
        return;
    return;
  }
  _prediction.visit_remote_rows(_now_ms(), visit);
}

Array FernhopArena::interpolated_remote_players() const {
  Array rows;
  _visit_remote_rows([&rows](const Value& row, double y, bool blended) {
    rows.push_back(row);
    if (blended) rows.back().dict().set("y", Value(y));
    return true;
  });
  return rows;
}

}  // namespace fernhop
