/*
 * Starts and stops the client, swaps its screens and routes window events. The constructor brings
 * up progress, sound, frame, loop callbacks and service clients in that order, then shows the
 * title. A screen change goes through _clear_body, which drops the old screen's pointers and
 * controls; the caller then sets _menu_screen and fills the frame's body. Input passes through the
 * controls, the shell's actions and the race view until one of them uses it. Deferred and delayed
 * calls capture the shell, so their loop handles are kept and cancelled in the destructor.
 */
#include "shell/fernhop_shell.h"

#include <algorithm>

#include "account/velto_browser_account_client.h"
#include "http/http_client.h"
#include "net/fernhop_lobby_client.h"
#include "net/fernhop_multiplayer.h"
#include "shell/fernhop_account_screen.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_title_screen.h"
#include "shell/fernhop_wardrobe_screen.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_menu_backdrop.h"

namespace fernhop {

// The later initialisers read _options, not the moved-from parameter. That works because _options
// is declared before _loop and _ui in the class, and members are initialised in declaration order.
FernhopShell::FernhopShell(FernhopShellOptions options)
    : _options(std::move(options)), _loop(_options.loop), _ui(_options.viewport) {
  _viewport = _options.viewport;
  if (_options.canvas) _ui.set_canvas(_options.canvas);
  // Can be set before the sound node exists, since play_cue does nothing while _audio is null.
  _kit.set_press_cue([this] { play_cue("ui"); });

  // Progress first: levels, comfort settings and the look come from it.
  _load_local_progress();

  // Then the sound node with the loaded levels, in the menu context.
  _audio = std::make_unique<FernhopAudio>(std::move(_options.audio));
  // Both levels are read from the progress store, so this must follow _load_local_progress.
  _audio->set_levels(music_level(), effects_level());
  _audio->set_context("menu");

  // The layout flag from the visible width.
  _compact_menu = ShellFrame::is_compact(_viewport.x);
  _kit.set_compact(_compact_menu);

  // The repeating progress flush, running from the start.
  _save_timer = _loop->call_every(SAVE_INTERVAL_SECONDS, [this] { _flush_local_progress(); });

  // The screen frame, and the loop callbacks that keep it moving.
  _build_shell();
  // Frame callbacks do not ask game_paused(): the controls, the sound and the online countdown
  // keep moving while the race's fixed ticks below are held back.
  _loop_handles.push_back(_loop->add_frame_callback([this](double dt) {
    _ui.update(dt);
    _audio->update(dt);
    if (_online) _online->update_countdown();
  }));
  _loop_handles.push_back(_loop->add_tick_callback([this](double dt) {
    if (!game_paused()) tick(dt);
  }));

  // Focus loss arrives through on_focus_changed. The account and lobby
  // directory clients come next (fernhop_shell_account.cpp), before any
  // screen can ask for them.
  _create_service_clients();

  // Last, the title screen.
  show_home();
}

FernhopShell::~FernhopShell() {
  // Everything here runs while the members are still alive. The last flush needs the progress
  // store, and the loop may outlive the shell, so each callback that captures `this` must be
  // cancelled before the members go.
  _unbind_cloud_save();
  _flush_local_progress();
  for (LoopHandle h : _loop_handles) _loop->cancel(h);
  for (LoopHandle h : _pending_calls) _loop->cancel(h);
  _loop->cancel(_save_timer);
  _arena = nullptr;
}

void FernhopShell::_keep_handle(LoopHandle handle) {
  // Spent handles are dropped now and then so the list stays short.
  if (_pending_calls.size() >= 64) {
    // Only spent handles are erased. With 64 stored and 60 of them spent, 4 remain and the new one
    // makes 5; if all are still active the list simply grows, because the destructor must be able
    // to cancel them.
    std::erase_if(_pending_calls, [this](LoopHandle h) { return !_loop->is_active(h); });
  }
  _pending_calls.push_back(handle);
}

void FernhopShell::_call_after(double seconds, std::function<void()> fn) {
  _keep_handle(_loop->call_after(seconds, std::move(fn)));
}

void FernhopShell::_defer(std::function<void()> fn) { _keep_handle(_loop->defer(std::move(fn))); }

void FernhopShell::_build_shell() {
  _frame = std::make_unique<ShellFrame>(*_ui.content());
  _frame->fit_title_notice(_viewport.x);
}

// ---- Screen changes ----

void FernhopShell::_clear_body() {
  _menu_screen.clear();
  // Deferred because the body is still empty here: by the time it runs, the caller has added the
  // new controls and set _menu_screen, and the focus step reads both.
  _defer([this] { _focus_first_menu_button(); });
  _set_game_safe_margins(false);
  _frame->title_notice()->hide();
  _frame->menu_shade()->show();
  _frame->menu_shade()->set_color(ShellFrame::MENU_SHADE);
  _menu_column_width = 0.0f;

  // The session view and every reference into it go with the old screen.
  _session_visible = false;
  _arena = nullptr;
  _stage = nullptr;
  _session_pause_button = nullptr;
  _touch_jump_button = nullptr;
  _session_notice = nullptr;
  _session_notice_label = nullptr;
  _pause_overlay = nullptr;
  _pause_column = nullptr;
  _pause_resume_button = nullptr;
  _results_overlay = nullptr;
  _results_column = nullptr;
  _results_title_label = nullptr;
  _results_badge = nullptr;
  _results_counting = false;
  _results_stats_label = nullptr;
  _results_retry_button = nullptr;
  if (_online) _online->forget_session_controls();
  _title = nullptr;
  // The link was built on the wardrobe screen, so it goes before the body lets that screen go.
  _wardrobe_link.reset();
  _wardrobe = nullptr;

  _frame->menu_scroll()->set_vertical_mode(ScrollMode::automatic);
  _frame->menu_scroll()->scroll_to_top();
  // Comes last, once the pointers above no longer lead into the old controls.
  _frame->body()->clear_children();
}

void FernhopShell::_focus_first_menu_button() {
  // The deferred call may find that a session view was opened meanwhile; the menu focus must then
  // stay out of it.
  if (_session_visible || !_frame || !_frame->body()) return;
  _ui.layout();
  if (Control* first = _ui.first_button(_frame->body())) {
    _ui.set_focus(first, true);
    // The journal's only buttons close the page: open it at its heading.
    if (_menu_screen == "trail") {
      _ui.layout();
      _frame->menu_scroll()->scroll_to_top();
    }
  }
  // Reported once per shell, even if no button was found to focus. The flag is set before the
  // call, so a reporter that leads back here cannot report twice.
  if (_menu_screen == "home" && !_reported_interactive) {
    _reported_interactive = true;
    if (_interactive_reporter) _interactive_reporter();
  }
}

void FernhopShell::_set_game_safe_margins(bool in_game) {
  _frame->set_game_safe_margins(in_game, _compact_menu, reduced_motion());
}

void FernhopShell::_constrain_game_menu(float width) {
  // Call this after _clear_body, which resets the remembered width to 0.
  _menu_column_width = width;
  _frame->constrain_game_menu(_viewport.x, width);
}

void FernhopShell::show_home() {
  _local_practice = false;
  _session_paused = false;
  _session_visible = false;
  _set_game_safe_margins(false);
  _clear_latest_state();
  _current_lobby_state.clear();
  // _session owns the race and _solo is a plain pointer to the same object, so the two are cleared
  // together.
  _session.reset();
  _solo = nullptr;
  // A room request still running is called off: its late answer is dropped.
  if (_lobby) _lobby->cancel_pending_lobby();

  _clear_body();
  // Set after _clear_body, which empties the name. show_error and the cancel action both depend on
  // "home" being in place.
  _menu_screen = "home";
  _audio->set_context("menu");

  _frame->set_full_bleed();
  _frame->backdrop()->set_scene(Value("meadow"));

  // The title takes these values when it is built. Later controller changes reach it through
  // handle_input.
  TitleScreenSettings settings;
  settings.best_score = local_best_score();
  settings.skin = _selected_skin();
  settings.reduced_motion = reduced_motion();
  settings.linked = account_linked();
  settings.show_quit = !_options.window.browser_build;
  settings.controller_connected = _controllers > 0;
  settings.touch_screen = _options.window.touch_screen;
  auto title = std::make_unique<FernhopTitleScreen>(settings);
  // The body takes ownership below; _title is a borrowed pointer that _clear_body resets.
  _title = title.get();
  _title->play_requested.connect([this] { start_local_practice(); });
  _title->shop_requested.connect([this] {
    // Opening the wardrobe from the title clears any earlier course selection visit, so its BACK
    // returns here.
    _wardrobe_returns_to_courses = false;
    show_shop_menu();
  });
  _title->customize_requested.connect([this] {
    _wardrobe_returns_to_courses = false;
    show_cosmetics_menu();
  });
  _title->settings_requested.connect([this] { show_settings(); });
  _title->online_requested.connect([this] { show_online_menu(); });
  _title->account_requested.connect([this] { show_account_menu(); });
  _title->courses_requested.connect([this] { show_trail_choice(); });
  _title->journal_requested.connect([this] { show_journal(); });
  _title->help_requested.connect([this] { show_help(); });
  _title->quit_requested.connect([this] { _loop->request_quit(0); });
  _title->button_cue.connect([this](const std::string& kind) { play_cue(kind); });
  _frame->body()->add_child(std::move(title));

  // Must stay at the end: _clear_body hides the title notice, and show_error picks that notice by
  // the "home" name.
  if (_save_blocked()) show_error(SAVE_BLOCKED_MESSAGE);
}

void FernhopShell::show_online_menu() { _online->show_online_menu(); }

void FernhopShell::show_wardrobe(bool owned_only) {
  _clear_body();
  _menu_screen = owned_only ? "cosmetics" : "shop";
  _frame->set_full_bleed();
  auto screen = std::make_unique<FernhopWardrobeScreen>(_progress->shop_state(), owned_only,
                                                        reduced_motion());
  screen->set_expand_h(true);
  screen->set_expand_v(true);
  _wardrobe = screen.get();
  _wardrobe->back_requested.connect([this] { finish_cosmetics(); });
  _wardrobe->button_cue.connect([this](const std::string& kind) { play_cue(kind); });
  _frame->body()->add_child(std::move(screen));
  // Purchases, equips and the dye go to the store through the link, which
  // also brings the fresh inventory and notices back.
  _wardrobe_link = std::make_unique<FernhopWardrobeStoreLink>(*_wardrobe, *_progress);
}

void FernhopShell::finish_cosmetics() {
  // Saves what was changed in the wardrobe before either screen replaces it.
  _flush_local_progress();
  if (_wardrobe_returns_to_courses) {
    // Cleared before leaving, so the flag counts for a single visit.
    _wardrobe_returns_to_courses = false;
    show_solo_setup();
    return;
  }
  show_home();
}

// ---- Messages ----

void FernhopShell::show_error(const std::string& message) {
  // The message goes to the first place that fits: the notice over a running session, the title's
  // notice, or a red line added to the current menu. The first two hide after NOTICE_SECONDS; the
  // menu line stays until the body is cleared.
  if (_session_visible && _session_notice && _ui.is_alive(_session_notice_label)) {
    Label* label = _session_notice_label;
    Control* panel = _session_notice;
    label->set_text(message);
    panel->show();
    _call_after(NOTICE_SECONDS, [this, label, panel, message] {
      // The screen may have changed since, so both controls are checked before the text is read.
      // Comparing the text protects a newer message: with A shown at 0 s and B at 3 s, A's timer
      // at 7 s finds B and leaves it, and B's own timer hides it at 10 s.
      if (_ui.is_alive(label) && _ui.is_alive(panel) && label->text() == message) panel->hide();
    });
    return;
  }
  if (_menu_screen == "home") {
    Label* notice = _frame->title_notice();
    notice->set_text(message);
    notice->show();
    _call_after(NOTICE_SECONDS, [this, notice, message] {
      if (_ui.is_alive(notice) && notice->text() == message) notice->hide();
    });
    return;
  }
  Label* line = _kit.paragraph(_frame->body(), message);
  line->set_name("ErrorLine");
  line->set_color(shell_colors::ERROR_TEXT);
}

// ---- Input ----

bool FernhopShell::handle_input(const InputEvent& event) {
  // The sound node and the race view see the event before the controls do, whether or not
  // something later uses it.
  _audio->handle_input(event);
  if (_arena) _arena->handle_window_input(event);
  switch (event.type) {
    case InputEventType::focus_lost:
      // The controls hear it too: a button held when the window lost focus
      // is let go.
      _ui.handle_input(event);
      on_focus_changed(false);
      return false;
    case InputEventType::focus_gained:
      _ui.handle_input(event);
      on_focus_changed(true);
      return false;
    case InputEventType::quit_requested: on_close_requested(); return false;
    case InputEventType::controller_added:
    case InputEventType::controller_removed:
      // The count stops at 0, so a removal without a matching arrival cannot make it negative and
      // hide the next controller.
      _controllers = event.type == InputEventType::controller_added ? _controllers + 1
                                                                    : std::max(0, _controllers - 1);
      if (_arena) _arena->set_input_devices(_controllers > 0, _options.window.touch_screen);
      if (_title) _title->set_input_devices(_controllers > 0, _options.window.touch_screen);
      break;
    default: break;
  }
  // From here the first taker ends the routing, so a press used by a button never becomes a shell
  // action or a jump.
  if (_ui.handle_input(event)) return true;
  bool handled = false;
  _handle_action(event, handled);
  if (handled) return true;
  if (_arena && _arena->handle_unhandled_input(event)) return true;
  return false;
}

void FernhopShell::_handle_action(const InputEvent& event, bool& handled) {
  // Only the pressed edge counts, so releasing a key does not trigger the action a second time. An
  // event is matched against one action at most, in this order.
  if (_actions.edge_of(event, ACTION_FULLSCREEN) == ActionEdge::pressed) {
    _toggle_fullscreen();
    handled = true;
    return;
  }
  if (_actions.edge_of(event, ACTION_START_RACE) == ActionEdge::pressed) {
    // Only the host's start control of an online session answers this;
    // elsewhere the press stays unhandled.
    if (_online && _online->handle_start_race_action()) handled = true;
    return;
  }
  // In a session, cancel opens or closes the pause menu. On another menu it saves and goes to the
  // title; on the title itself it stays unhandled.
  if (_actions.edge_of(event, ACTION_UI_CANCEL) == ActionEdge::pressed) {
    if (_session_visible) {
      toggle_pause_menu();
      handled = true;
    } else if (!_menu_screen.empty() && _menu_screen != "home") {
      _flush_local_progress();
      show_home();
      handled = true;
    }
  }
}

void FernhopShell::_toggle_fullscreen() {
  const ShellWindowPort& w = _options.window;
  if (!w.set_fullscreen) return;
  // Without an is_fullscreen hook the window counts as not full screen, so the toggle then asks
  // for full screen.
  const bool full = w.is_fullscreen && w.is_fullscreen();
  w.set_fullscreen(!full);
}

// ---- Sound ----

void FernhopShell::play_cue(std::string_view kind) {
  if (_audio) _audio->cue(kind);
}

std::string FernhopShell::gameplay_cue_name(std::string_view kind) {
  // Translates race event names to sound cue names. A kind not listed passes through unchanged, so
  // "bonus" plays "golden" while "jump" stays "jump".
  if (kind == "pickup") return "carrot";
  if (kind == "bonus") return "golden";
  if (kind == "impact") return "hurt";
  if (kind == "scene") return "go";
  return std::string(kind);
}

void FernhopShell::play_gameplay_cue(std::string_view kind) { play_cue(gameplay_cue_name(kind)); }

// ---- Lifecycle ----

void FernhopShell::on_focus_changed(bool focused) {
  // Regaining focus does nothing, so a run paused by losing it waits for the player to resume.
  if (focused) return;
  _flush_local_progress();
  // Pauses just a solo run that is on screen and still going. The _session_paused test matters
  // because toggle_pause_menu works both ways and would resume a run already paused.
  if (_local_practice && _session_visible && !_session_paused && !results_shown() && _solo &&
      !_solo->finished())
    toggle_pause_menu();
}

// Saves at once instead of waiting for the repeating timer, which may not fire again before the
// program stops.
void FernhopShell::on_close_requested() { _flush_local_progress(); }
void FernhopShell::on_application_paused() { _flush_local_progress(); }

void FernhopShell::draw(Canvas& canvas) {
  // Laid out first, so controls added or resized since the last frame are drawn in their current
  // places.
  _ui.layout();
  _ui.draw(canvas);
}

}  // namespace fernhop
