// The session view with its pause and results overlays, and solo runs.
#include <algorithm>
#include <cmath>

#include "shell/build_environment.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_shell.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

// Runs a race on screen: it builds the stage with the arena, its buttons and the two overlays,
// then carries input one way and state packets the other. Input frames from the arena go to the
// session, and each tick takes at most one packet back and hands it to the arena. Online input and
// packets are passed on to `_online`; solo ones are handled here, up to the delayed results panel.
// `_session` owns the running session, and `_solo` points at the same object while a solo run is
// on. A session has to exist before its view is built, and the view before the first packet is
// applied.
constexpr float PAUSE_COLUMN_WIDTH = 440.0f;
constexpr float RESULTS_COLUMN_WIDTH = 560.0f;
constexpr float OVERLAY_SIDE_PADDING = 24.0f;
// How far the PAUSE button reaches in from the stage's right edge.
constexpr float SESSION_PAUSE_COVER = 150.0f;

// An overlay panel is `max_width` wide, or the visible width minus 36 when that
// is less; the column inside leaves room for the panel's padding.
void fit_overlay_column(VBox* column, float max_width, float visible_width) {
  // The fit runs on every resize during a session, so a column that is not there is simply
  // skipped.
  if (!column) return;
  const float panel = std::min(max_width, visible_width - 36.0f);
  // At a visible width of 400 the panel is 364 and the column 316; at 1200 they are 440 and 392
  // for the pause menu. The floor of 120 takes over once the visible width drops below 204.
  column->set_custom_minimum_size({std::max(120.0f, panel - 2.0f * OVERLAY_SIDE_PADDING), 0.0f});
}

// A dimming layer over the whole stage that takes every pointer event, with a
// centred column no wider than `max_width` and the visible width minus 36.
// In a window shorter than the panel (a phone held sideways) the panel
// shrinks to fit, so none of it is cut off.
VBox* add_overlay(Control* stage, const std::string& name, float max_width, float visible_width,
                  Control** layer_out) {
  auto* layer = stage->add<ColorRect>(Color{0.0f, 0.02f, 0.01f, 0.66f}, name);
  layer->set_anchors_preset(AnchorPreset::full_rect);
  layer->set_mouse_filter(MouseFilter::stop);
  auto* centre = layer->add<ShrinkCenter>(12.0f, name + "Fit");
  centre->set_anchors_preset(AnchorPreset::full_rect);
  auto* panel = centre->add<PanelContainer>();
  PanelStyle style = _panel_style(shell_colors::PANEL, shell_colors::PANEL_BORDER, 18.0f, 2.0f);
  style.content = {OVERLAY_SIDE_PADDING, 20.0f, OVERLAY_SIDE_PADDING, 20.0f};
  panel->set_style(style);
  auto* column = panel->add<VBox>(name + "Column");
  column->set_separation(14.0f);
  fit_overlay_column(column, max_width, visible_width);
  // Both overlays are built with the stage but stay hidden until toggle_pause_menu() or
  // _show_results_overlay() shows them.
  layer->hide();
  *layer_out = layer;
  return column;
}

// A results button that lets the jump of a player still tapping pass by: while
// `ignoring` says so, the jump's key or controller button, a click and a tap
// are taken and dropped instead of pressing it. Other keys (Enter) still work.
class ResultsButton : public Button {
 public:
  ResultsButton(std::string text, std::function<bool(const InputEvent&)> ignoring)
      : Button(std::move(text)), _ignoring(std::move(ignoring)) {}
  bool _gui_input(const InputEvent& event) override {
    // Returning true reports the event as handled, and the base button never sees it, so it cannot
    // start or finish a press.
    if (_ignoring && _ignoring(event)) return true;
    return Button::_gui_input(event);
  }

 private:
  std::function<bool(const InputEvent&)> _ignoring;
};

Label* add_overlay_title(Control* column, const std::string& text, const std::string& name) {
  auto* title = column->add<Label>(text, name);
  ScreenKit::style_game_title(title, 40.0f);
  title->set_align(TextAlign::center);
  return title;
}

}  // namespace

bool FernhopShell::results_shown() const {
  return _results_overlay && _results_overlay->is_visible();
}

bool FernhopShell::pause_shown() const { return _pause_overlay && _pause_overlay->is_visible(); }

void FernhopShell::tick(double delta) {
  // Without an arena there is no session view, so there are no packets to show and no results to
  // animate.
  if (!_arena) return;
  // The arena ticks before the new packet is taken, so a packet handed over in this tick is first
  // used by the arena's next one.
  _arena->tick(delta);
  _apply_session_state();
  _advance_results(delta);
}

void FernhopShell::_on_arena_input(const InputFrame& input) {
  if (!_session) return;
  if (!_session->is_local()) {
    // Online frames leave before the pause check below, because the race menu does not stop an
    // online race.
    _online->on_arena_input(input);
    return;
  }
  // A paused solo run does not advance, even by frames still arriving.
  if (_session->is_local() && _session_paused) return;
  _session->submit_input(input);
}

void FernhopShell::_apply_session_state() {
  if (!_session || !_arena) return;
  FernhopStatePacket packet;
  // No new packet means nothing changes: the arena keeps showing the state it already has.
  if (!_session->take_state(packet)) return;
  if (!_session->is_local()) {
    _online->on_authoritative_state(std::move(packet));
    return;
  }
  // The phase and match id are copied out here because the packet is moved into the arena a few
  // lines below.
  _latest_phase = packet.phase.value_or("");
  _latest_match_id = packet.match_id.value_or("");
  _has_latest_state = true;
  // Handed on by move: this runs every tick, and the view keeps the packet.
  _arena->set_authoritative(std::move(packet));
  // The state is read back from the arena, since `packet` has been moved from and must not be used
  // again.
  const FernhopStatePacket& state = _arena->latest_state();
  _arena->set_phase(state.phase.value_or("racing"));
  if (_session->is_local()) _render_local_state(state);
}

// The pointer leads into the arena's own packet. Use it at once: the next packet changes what it
// shows, and it ends with the arena.
const FernhopStatePacket* FernhopShell::latest_state() const {
  return _has_latest_state && _session && _arena ? &_arena->latest_state() : nullptr;
}

// Dropping the flag makes latest_state() return null even while an arena still holds an old
// packet.
void FernhopShell::_clear_latest_state() {
  _has_latest_state = false;
  _latest_phase.clear();
  _latest_match_id.clear();
}

void FernhopShell::_fit_session_view() {
  // The stage's minimum height never pushes it past the bottom of a short
  // window, where the ground line and the JUMP button would be cut off.
  const float min_height = _viewport.x >= 900.0f ? 560.0f : 430.0f;
  // A window of 844 by 390 gets a minimum height of 390 instead of 430, while one of 1280 by 720
  // gets the full 560.
  if (_stage) _stage->set_custom_minimum_size({0.0f, std::min(min_height, _viewport.y)});
  if (_session_notice) {
    // The notice is anchored at the stage's middle, so half its width goes to each side.
    const float half = ShellFrame::notice_width(_viewport.x) * 0.5f;
    _session_notice->set_offsets(-half, 16.0f, half, 64.0f);
  }
  fit_overlay_column(_pause_column, PAUSE_COLUMN_WIDTH, _viewport.x);
  fit_overlay_column(_results_column, RESULTS_COLUMN_WIDTH, _viewport.x);
}

// Swaps the sound controls for a set in the current layout, keeping their place in the column.
// `_compact_menu` must already hold the new value, because _add_sound_controls() reads it.
void FernhopShell::_rebuild_pause_sound_controls() {
  if (!_pause_column) return;
  Control* old = _pause_column->find_by_name("SoundControls");
  if (!old) return;
  // The position is looked up before the old group is queued for freeing, while it is still sure
  // to be among the children.
  std::size_t index = 0;
  while (index < _pause_column->child_count() && _pause_column->child(index) != old) ++index;
  old->queue_free();
  _add_sound_controls(_pause_column, false);
  // _add_sound_controls() appends the new group as the last child, so it is moved from there to
  // the old index. Otherwise it would end up below the MAIN MENU button.
  _pause_column->move_child(_pause_column->child(_pause_column->child_count() - 1), index);
}

// Replaces the body with a new stage. `_session` should be set first, since the account id is read
// from it, and `_viewport` gives the widths. Handlers capture `this` and look members up when they
// fire, so they check for a missing arena or session.
void FernhopShell::_build_session_view(bool is_local) {
  _clear_body();
  _session_visible = true;
  _session_paused = false;
  _set_game_safe_margins(true);
  _audio->set_context(is_local ? "race" : "menu");

  Control* body = _frame->body();
  auto* stage = body->add<Control>("GameStage");
  stage->set_expand_h(true);
  stage->set_expand_v(true);
  _stage = stage;

  auto* arena = stage->add<FernhopArena>(&_loop->clock());
  arena->set_name("Arena");
  arena->set_anchors_preset(AnchorPreset::full_rect);
  arena->input_frame.connect([this](const InputFrame& input) { _on_arena_input(input); });
  arena->gameplay_cue.connect([this](const std::string& kind) { play_gameplay_cue(kind); });
  arena->reconciliation_applied.connect([this](double error) {
    if (_session) _session->note_reconciliation(error);
  });
  arena->set_input_actions(&_actions);
  arena->set_input_devices(_controllers > 0, _options.window.touch_screen);
  arena->set_preferences(reduced_motion());
  arena->set_starting_hints(show_hints());
  // The lesson is offered in solo runs only, until _note_opening() records that the opening has
  // been passed.
  arena->set_hold_lesson(is_local && !_progress->data().opening_cleared);
  arena->set_account(_session ? _session->account_id() : account_id());
  arena->set_local_skin(Value(_selected_skin()));
  _arena = arena;

  auto* pause = stage->add<Button>(is_local ? "PAUSE" : "MENU", "SessionPause");
  pause->set_look(ScreenKit::game_button_look(false));
  // Without focus the button is not pressed by keys or controller buttons meant for the race. The
  // JUMP button is set up the same way.
  pause->set_focus_mode(FocusMode::none);
  pause->set_anchors(1.0f, 0.0f, 1.0f, 0.0f);
  // Both side anchors sit on the stage's right edge, so the button spans from 150 to 16 units
  // inside it: 134 wide and 48 high. The arena is told the same 150, so the two must change
  // together.
  pause->set_offsets(-SESSION_PAUSE_COVER, 16.0f, -16.0f, 64.0f);
  // The carrot counter and hearts move left of the button.
  arena->set_top_right_cover(SESSION_PAUSE_COVER, 64.0f);
  pause->pressed.connect([this] {
    play_cue("ui");
    toggle_pause_menu();
  });
  _session_pause_button = pause;

  auto* jump = stage->add<Button>("JUMP", "TouchJump");
  ButtonLook jump_look = ScreenKit::game_button_look(true);
  jump->set_look(jump_look);
  jump->set_focus_mode(FocusMode::none);
  jump->set_anchors(1.0f, 1.0f, 1.0f, 1.0f);
  jump->set_offsets(-196.0f, -136.0f, -28.0f, -28.0f);
  // Press and release are passed on separately, so the arena knows how long the jump is held.
  jump->button_down.connect([this] {
    if (_arena) _arena->set_touch_jump(true);
  });
  jump->button_up.connect([this] {
    if (_arena) _arena->set_touch_jump(false);
  });
  _touch_jump_button = jump;
  // A spectator has nothing to jump with.
  _set_touch_jump_visible(_options.window.touch_screen && (is_local || !_online->is_spectator()));

  // These controls join the stage before the overlays, which have to lie above everything else on
  // it.
  if (!is_local) _online->add_session_controls(stage);

  auto* notice = stage->add<PanelContainer>("SessionNotice");
  notice->set_style(_panel_style(shell_colors::PANEL, shell_colors::ORANGE, 12.0f, 2.0f));
  notice->set_anchors(0.5f, 0.0f, 0.5f, 0.0f);
  // This width only lasts until _fit_session_view() runs at the end of the build and sets the one
  // for the viewport.
  notice->set_offsets(-300.0f, 16.0f, 300.0f, 64.0f);
  // Clicks and taps on the notice go through to what lies beneath, so a message does not block a
  // jump.
  notice->set_mouse_filter(MouseFilter::ignore);
  auto* notice_label = notice->add<Label>("", "SessionNoticeText");
  notice_label->set_wrap(true);
  notice_label->set_align(TextAlign::center);
  notice_label->set_color(shell_colors::CREAM);
  notice_label->set_font_size(17.0f);
  notice->hide();
  _session_notice = notice;
  _session_notice_label = notice_label;

  // Pause overlay.
  VBox* pause_column =
      add_overlay(stage, "PauseOverlay", PAUSE_COLUMN_WIDTH, _viewport.x, &_pause_overlay);
  _pause_column = pause_column;
  add_overlay_title(pause_column, is_local ? "PAUSED" : "RACE MENU", "PauseTitle");
  _pause_resume_button = _kit.button(
      pause_column, "KEEP RUNNING", [this] { resume_session(); }, true);
  auto* note = _kit.paragraph(pause_column,
                              is_local ? "Take a breather." : "The online race is still running.");
  note->set_align(TextAlign::center);
  _add_sound_controls(pause_column, false);
  // Only a solo run can be started again from here; an online race goes on whatever this player
  // picks.
  if (is_local)
    _kit.button(
        pause_column, "START AGAIN", [this] { restart_local_run(); }, false);
  _kit.button(
      pause_column, "MAIN MENU", [this] { leave_session(); }, false);

  // Results overlay.
  VBox* results_column =
      add_overlay(stage, "ResultsOverlay", RESULTS_COLUMN_WIDTH, _viewport.x, &_results_overlay);
  _results_column = results_column;
  _results_badge = results_column->add<FernhopResultsBadge>();
  _results_title_label = add_overlay_title(results_column, "NICE RUN!", "ResultsTitle");
  // The title's normal colour is kept because a new best, a medal or a failed trail recolours it,
  // and each fresh panel starts from this one.
  _results_title_color = _results_title_label->color();
  _results_stats_label = results_column->add<Label>("", "ResultsStats");
  _results_stats_label->set_align(TextAlign::center);
  _results_stats_label->set_font_size(25.0f);
  _results_stats_label->set_line_spacing(7.0f);
  _results_stats_label->set_wrap(true);
  _results_stats_label->set_color(shell_colors::CREAM);
  // This helper captures locals by reference and is only called during the build. The handlers it
  // connects live longer, so they hold `this` and copied values instead.
  auto add_results_button = [&](const char* text, bool primary, std::function<void()> action) {
    auto* button = results_column->add<ResultsButton>(
        text, [this](const InputEvent& event) { return _results_ignores(event); });
    button->set_look(ScreenKit::game_button_look(primary));
    button->set_custom_minimum_size({0.0f, primary ? 66.0f : 48.0f});
    // These buttons are not made by `_kit.button`, so their sounds are wired by hand.
    _kit.wire_button_audio(button);
    button->pressed.connect(std::move(action));
    return button;
  };
  _results_retry_button =
      add_results_button(is_local ? "RUN AGAIN" : "BACK TO ROOM", true, [this, is_local] {
        if (is_local)
          restart_local_run();
        else
          _online->dismiss_online_results();
      });
  add_results_button("MAIN MENU", false, [this] { leave_session(); });
  // The fit comes last because it needs the stage, the notice and both columns in place.
  _fit_session_view();
}

void FernhopShell::_set_touch_jump_visible(bool visible) {
  if (_touch_jump_button) _touch_jump_button->set_visible(visible);
}

void FernhopShell::start_local_practice() {
  start_local_course(
      Dict{{"course_mode", "endless"}, {"map_id", "meadow"}, {"difficulty_id", "standard"}});
}

void FernhopShell::restart_local_run() {
  // A run from the course selection repeats its own course, not the meadow.
  // The course is copied: starting replaces the run that holds it.
  if (!_solo) {
    start_local_practice();
    return;
  }
  const Dict course = _solo->course();
  start_local_course(course);
}

// Starts a solo run in a fixed order: note the old records, flush progress, set the run context,
// create the session, build the view and apply the opening packet.
void FernhopShell::start_local_course(const Dict& course) {
  // The new run replaces whatever session ran before, an online race too.
  if (!_local_practice && _session) _online->end_online_race();
  // The flag is set after the check above, which needs its old value to tell an online race from a
  // solo run.
  _local_practice = true;
  const Clock& clock = _loop->clock();
  // Each run gets its own key. The delayed results compare it to see whether their run is still
  // the current one, and the results cue uses it to play once per run.
  _solo_run_key = _progress->make_solo_run_key();
  // The best score is noted before the run, because _render_local_state() raises the stored one
  // while the run is still going. With 300 stored and 420 reached, the results still compare
  // against 300.
  _run_start_best = local_best_score();
  {
    // The medal is looked up under the settings that world_settings() returns, not the raw course,
    // and counts as 0 when the record has none.
    const Dict clean = FernhopSoloSession::world_settings(course);
    _run_start_medal =
        static_cast<int>(_course_record(clean.get_string("course_mode"), clean.get_string("map_id"),
                                        clean.get_string("difficulty_id"))
                             .get_int("medal", 0));
  }
  _flush_local_progress();
  FernhopRunContext context;
  context.local_practice = true;
  context.solo_run_key = _solo_run_key;
  context.environment = build_environment().ENVIRONMENT;
  context.account_id = account_id();
  context.role = "player";
  _progress->set_run_context(context);

  FernhopSoloSessionSetup setup;
  // The session gets id 1 when there is no positive account id, while the run context above keeps
  // the id as it is.
  setup.account_id = account_id() > 0 ? account_id() : 1;
  setup.display_name = "Guest Runner";
  setup.skin = _selected_skin();
  setup.course = course;
  setup.seed = FernhopSoloSession::make_seed(clock.unix_seconds(), clock.monotonic_ms());
  setup.run_key = _solo_run_key;
  auto solo = std::make_unique<FernhopSoloSession>(setup);
  // `_solo` does not own the run. It is taken before the move, which leaves `solo` empty, and must
  // be cleared whenever `_session` is reset.
  _solo = solo.get();
  _session = std::move(solo);

  _build_session_view(true);
  // The session's opening packet.
  _apply_session_state();
}

// Runs for each solo packet: it records progress, and once the run has finished it locks the
// controls and schedules the results.
void FernhopShell::_render_local_state(const FernhopStatePacket& packet) {
  const FernhopRunner& runner = packet.snapshot.authoritative_player;
  const auto score = static_cast<std::int64_t>(runner.score);
  _progress->note_best_score(score);  // a higher score only
  _track_trail(packet);
  _note_opening(runner);
  if (!_solo || !_solo->finished()) return;

  _flush_local_progress();
  // The text uses the best score with this run already counted, while the moment below is judged
  // against the records from before the start.
  const std::string stats = FernhopSoloSession::results_text(runner, local_best_score());
  const ResultsMoment moment = ResultsMoment::for_run(packet, _run_start_best, _run_start_medal);
  const std::string title = moment.title;
  if (_arena) _arena->set_input_enabled(false);
  if (_session_pause_button) _session_pause_button->set_disabled(true);
  _set_touch_jump_visible(false);
  const std::string key = _solo_run_key;
  // The runner is copied because `runner` refers into the arena's packet, which may have changed
  // or gone by the time the callback runs.
  const FernhopRunner final_runner = runner;
  const std::int64_t best = local_best_score();
  _call_after(RESULTS_DELAY_SECONDS, [this, key, title, stats, moment, final_runner, best] {
    // During the delay the player may have left or started again. A new run has a new key, so
    // results from the old one are dropped.
    if (!_local_practice || !_session_visible || !_solo) return;
    if (_solo_run_key != key || !_solo->finished()) return;
    // The runner and best score are stored before the overlay opens, because its count-up reads
    // them at once.
    _results_runner = final_runner;
    _results_best = best;
    _show_results_overlay(title, stats, &moment);
  });
}

void FernhopShell::toggle_pause_menu() {
  // The pause menu never opens over the results, nor in the gap between the end of a solo run and
  // its results panel.
  if (!_session_visible || !_pause_overlay || results_shown()) return;
  if (_local_practice && _solo && _solo->finished()) return;
  if (_session_paused) {
    resume_session();
    return;
  }
  _session_paused = true;
  _pause_overlay->show();
  _set_touch_jump_visible(false);
  if (_pause_resume_button) _ui.set_focus(_pause_resume_button, true);
  if (_arena) _arena->set_input_enabled(false);
  // Only a solo run really pauses: _on_arena_input() holds back its frames. Online, the menu just
  // takes this player's input away.
  if (_local_practice) {
    _audio->set_context("pause");
    if (_arena) _arena->set_phase("paused");
  }
}

void FernhopShell::resume_session() {
  _ui.release_focus();
  _session_paused = false;
  if (_pause_overlay) _pause_overlay->hide();
  if (_options.window.touch_screen && (_local_practice || !_online->is_spectator()))
    _set_touch_jump_visible(true);
  std::string phase = "racing";
  // An online race goes back to its last known phase, or to the lobby if no phase has arrived.
  if (!_local_practice) phase = _latest_phase.empty() ? "lobby" : _latest_phase;
  if (_arena) {
    _arena->set_input_enabled(true);
    _arena->set_phase(phase);
  }
  // The whole `||` is the condition, so a solo run gets the race sound in any case, and an online
  // one only while racing.
  _audio->set_context(_local_practice || phase == "racing" ? "race" : "menu");
}

void FernhopShell::_note_opening(const FernhopRunner& runner) {
  if (_progress->data().opening_cleared || !_solo) return;
  // An end of 0 or less counts as no opening. With an end of 120, the runner must be alive and
  // beyond 120; exactly 120 is not enough.
  const double end = _solo->opening_end();
  if (end > 0.0 && runner.alive && static_cast<double>(runner.distance) > end)
    _progress->note_opening_cleared();
}

void FernhopShell::_advance_results(double delta) {
  if (!results_shown()) return;
  _results_age += delta;
  if (_results_badge) _results_badge->set_age(_results_age, reduced_motion());
  if (!_results_counting || !_results_stats_label) return;
  double f = reduced_motion() ? 1.0 : std::min(1.0, _results_age / RESULTS_COUNT_UP_SECONDS);
  // Counting stops here, but this last pass still writes the text with f at 1, so the exact
  // figures stay on the panel.
  if (f >= 1.0) _results_counting = false;
  // Halfway through, f goes from 0.5 to 0.75, so a final 200 carrots reads 150.
  f = 1.0 - (1.0 - f) * (1.0 - f);  // eases into the final figures
  // Only score, distance and carrots are scaled; the other fields of the copy keep their final
  // values.
  FernhopRunner shown = _results_runner;
  auto counted = [f](double value) { return std::floor(value * f); };
  shown.score = counted(std::floor(_results_runner.score));
  shown.distance =
      static_cast<std::int64_t>(counted(static_cast<double>(_results_runner.distance)));
  shown.carrots = static_cast<std::int64_t>(counted(static_cast<double>(_results_runner.carrots)));
  _results_stats_label->set_text(FernhopSoloSession::results_text(shown, _results_best));
}

// May be called again while the panel is up, which then only refreshes the texts. Without a
// `moment` the panel has the plain look, no medal and no count-up.
void FernhopShell::_show_results_overlay(const std::string& title, const std::string& stats,
                                         const ResultsMoment* moment) {
  if (_arena) _arena->set_input_enabled(false);
  const std::string key = _local_practice ? _solo_run_key : _latest_match_id;
  // The key of the last result is remembered, so a repeated call for the same run or match does
  // not play the cue again.
  if (key != _last_result_key) {
    play_cue("results");
    _last_result_key = key;
  }
  _audio->set_context("results");
  _session_paused = false;
  if (_pause_overlay) _pause_overlay->hide();
  if (!_results_overlay) return;
  const bool was_hidden = !_results_overlay->is_visible();
  // The time is taken only when the panel appears, since _results_ignores() measures its grace
  // period from it. A refresh must not extend that period.
  if (was_hidden) _results_shown_at_us = _loop->clock().monotonic_us();
  _results_overlay->show();
  if (was_hidden && _results_retry_button) _ui.set_focus(_results_retry_button, true);
  _set_touch_jump_visible(false);
  _results_title_label->set_text(title);
  _results_stats_label->set_text(stats);
  _results_stats_label->set_font_size(_local_practice ? 25.0f : 20.0f);
  if (!was_hidden) return;
  // A fresh panel: the run's emblem and title colour, and its count-up.
  const ResultsLook look = moment ? moment->look : ResultsLook::nice_run;
  _results_age = 0.0;
  if (_results_badge) {
    _results_badge->set_moment(look, moment ? moment->medal : 0);
    _results_badge->set_age(0.0, reduced_motion());
  }
  Color title_color = _results_title_color;
  if (look == ResultsLook::new_best || look == ResultsLook::medal_earned)
    title_color = shell_colors::YELLOW;
  if (look == ResultsLook::trail_failed) title_color = Color::rgb(0xc9, 0xc2, 0xb6);
  _results_title_label->set_color(title_color);
  _results_counting = moment != nullptr && !reduced_motion();
  // A step of zero writes the figures as 0 straight away, so the final numbers set above do not
  // flash up before the count.
  if (_results_counting) _advance_results(0.0);
}

bool FernhopShell::_results_ignores(const InputEvent& event) const {
  const std::int64_t shown_for_us = _loop->clock().monotonic_us() - _results_shown_at_us;
  // The constant is in seconds and the clock in microseconds, hence the factor of 1e6. Once the
  // period is over, every event reaches the button.
  if (shown_for_us >= static_cast<std::int64_t>(RESULTS_JUMP_GRACE_SECONDS * 1e6)) return false;
  switch (event.type) {
    // The race view jumps on any click or tap.
    case InputEventType::mouse_down:
    // Releases are dropped along with presses, so a tap begun during the race cannot end as a
    // press on the button.
    case InputEventType::mouse_up:
    case InputEventType::touch_down:
    case InputEventType::touch_up: return true;
    // Both edges of the jump action count, its release as well as its press.
    default: return _actions.edge_of(event, ACTION_JUMP) != ActionEdge::none;
  }
}

void FernhopShell::leave_session() {
  if (!_local_practice) {
    // An online session is closed entirely by `_online`; the steps below are for solo runs.
    _online->leave_online_session();
    return;
  }
  _flush_local_progress();
  _session_paused = false;
  _set_game_safe_margins(false);
  if (_local_practice) {
    // Clearing the flag also makes a results callback that is still waiting do nothing.
    _local_practice = false;
    _session.reset();
    // The pointer is cleared with the session it pointed into, because other methods test `_solo`
    // before using it.
    _solo = nullptr;
  }
  _clear_latest_state();
  _current_lobby_state.clear();
  show_home();
}

}  // namespace fernhop
