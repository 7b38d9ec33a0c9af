// FernhopShell: the client application. It owns the UI tree with the screen
// frame, decides which screen is shown, holds the player's progress, drives
// solo runs and forwards sound cues. Everything runs on the main loop it is
// given, so tests drive it frame by frame with a manual clock.
//
// Collaborators: ShellFrame (the frame and its margins), ScreenKit (screen
// building blocks), FernhopTitleScreen, FernhopRaceSession (the race behind
// the session view; FernhopSoloSession for a solo run and its results text),
// the progress store and the sound node. The screens themselves are split by
// concern: fernhop_shell.cpp (start, frame, messages, input, lifecycle),
// fernhop_shell_settings.cpp (settings, sound controls, layout),
// fernhop_shell_session.cpp (session view, solo runs, pause and results),
// fernhop_shell_menus.cpp (course selection, journal, how to play, the online
// menu), fernhop_shell_account.cpp (the account and lobby directory clients)
// with FernhopAccountScreens (the account, pairing and sign-in screens), and
// FernhopOnlineScreens (fernhop_online_screens.cpp: the online menus, the
// race connection client and the online session view).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/fernhop_audio.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "platform/input_actions.h"
#include "shell/fernhop_progress_store.h"
#include "shell/fernhop_race_session.h"
#include "shell/fernhop_results_badge.h"
#include "shell/fernhop_screen_kit.h"
#include "shell/fernhop_shell_frame.h"
#include "shell/fernhop_solo_session.h"
#include "ui/ui.h"

namespace fernhop {

class FernhopAccountScreens;
class FernhopArena;
class FernhopLobbyClient;
class FernhopMultiplayer;
class FernhopOnlineScreens;
class FernhopTitleScreen;
class FernhopWardrobeScreen;
class FernhopWardrobeStoreLink;
class HttpClient;
class VeltoBrowserAccountClient;
class VeltoCloudSaveClient;

// What the shell needs from the window it runs in. Each hook may be empty
// (headless runs): full screen then stays off.
struct ShellWindowPort {
  std::function<bool()> is_fullscreen;
  std::function<void(bool)> set_fullscreen;
  bool touch_screen = false;
  bool browser_build = false;
  // Opens a web address in the system's browser; true when it was taken.
  // Empty: nothing can be opened (headless runs).
  std::function<bool(const std::string& url)> open_url;
};

// The trail totals the journal shows.
struct ShellTrailStats {
  std::int64_t runs = 0;
  std::int64_t carrots = 0;
  std::int64_t distance = 0;
  std::int64_t best_score = 0;
  std::int64_t xp = 0;
};

struct FernhopShellOptions {
  MainLoop* loop = nullptr;        // required; must outlive the shell
  Canvas* canvas = nullptr;        // measures text; may draw too
  Vec2 viewport{1280.0f, 720.0f};  // visible size in UI units
  FernhopAudioOptions audio;       // the sound node's options
  ShellWindowPort window;
  // Where the progress file lives; empty means the per-user data directory.
  std::string data_directory;
  // The web service base URL; empty means the deployment settings' one.
  std::string website_base_url;
  // "live" or "sandbox"; empty means the deployment settings' one. In
  // "sandbox" every web service path sits under "/SandBox".
  std::string environment;
  // The cloud save that outlives this shell (it reloads it); bound to the
  // shell's account client while the shell lives. May be null.
  VeltoCloudSaveClient* cloud_save = nullptr;
  // True while the whole game is paused from outside (the cloud save waits
  // for the player's choice): no fixed ticks reach the race.
  std::function<bool()> game_paused;
};

class FernhopShell {
 public:
  static constexpr const char* GAME_KEY = "fernhop";
  static constexpr const char* PROTOCOL_VERSION = "fernhop-v3";
  static constexpr double SAVE_INTERVAL_SECONDS = 5.0;
  static constexpr double NOTICE_SECONDS = 7.0;
  static constexpr double RESULTS_DELAY_SECONDS = 0.65;
  // How long a freshly shown results panel lets jump presses (keys, clicks,
  // taps, the controller's jump) pass by, so a player still tapping when the
  // run ends does not restart it unseen.
  static constexpr double RESULTS_JUMP_GRACE_SECONDS = 0.6;
  // A solo run's figures count up to their values when the results come up
  // (at once under reduced motion).
  static constexpr double RESULTS_COUNT_UP_SECONDS = 0.9;
  // The store's notice, as the text the title shows.
  static constexpr const char* SAVE_BLOCKED_MESSAGE =
      FernhopProgressStore::TITLE_BLOCKED_NOTICE.data();

  // Builds the client in start order and shows the title screen.
  explicit FernhopShell(FernhopShellOptions options);
  ~FernhopShell();
  FernhopShell(const FernhopShell&) = delete;
  FernhopShell& operator=(const FernhopShell&) = delete;

  // ---- Driven by the program ----
  // One window event: the controls first, then the shell's actions, then the
  // race view's jump. True when something used it.
  bool handle_input(const InputEvent& event);
  void set_viewport_size(Vec2 size);
  void draw(Canvas& canvas);
  void on_focus_changed(bool focused);
  // The window's close was asked for, or the system paused the program.
  void on_close_requested();
  void on_application_paused();
  // One fixed tick (60 per second): the race view's, then the state its
  // input frame produced, handed to the view once its tick is over.
  void tick(double delta);

  // ---- Screens (the screen map) ----
  void show_home();
  void show_settings();
  void settings_done();
  void show_account_menu();
  void show_online_menu();
  void show_solo_setup();
  // The course selection on its trail tab: what the title's CHOOSE TRAIL
  // promises, whichever mode was stored last (PLAY never reads it).
  void show_trail_choice();
  void show_journal();
  void show_help();
  void show_shop_menu() { show_wardrobe(false); }
  void show_cosmetics_menu() { show_wardrobe(true); }
  void show_wardrobe(bool owned_only);
  void finish_cosmetics();
  void show_error(const std::string& message);
  void start_local_practice();
  // A solo run on the given course settings (course selection's START).
  void start_local_course(const Dict& course);
  // START AGAIN and RUN AGAIN: a new run on the course of the one shown.
  void restart_local_run();
  void toggle_pause_menu();
  void resume_session();
  void leave_session();
  void play_cue(std::string_view kind);
  void play_gameplay_cue(std::string_view kind);
  static std::string gameplay_cue_name(std::string_view kind);
  // A sound level as its slider shows it: "Off" at 0, else "%d%%".
  static std::string level_text(double level);
  void begin_pairing();

  // ---- State, read by the program, tools and tests ----
  UiRoot& ui() { return _ui; }
  MainLoop& loop() { return *_loop; }
  ShellFrame& frame() { return *_frame; }
  FernhopAudio& audio() { return *_audio; }
  InputActions& actions() { return _actions; }
  const std::string& menu_screen() const { return _menu_screen; }
  bool compact_menu() const { return _compact_menu; }
  bool session_visible() const { return _session_visible; }
  bool session_paused() const { return _session_paused; }
  bool local_practice() const { return _local_practice; }
  // The race's latest state packet as the race view took it; null when no
  // session state has arrived (or the session ended).
  const FernhopStatePacket* latest_state() const;
  // The race behind the session view, and the same as a solo run when it is one.
  const FernhopRaceSession* race_session() const { return _session.get(); }
  const FernhopSoloSession* solo_session() const { return _solo; }
  FernhopArena* arena() const { return _arena; }
  Vec2 viewport() const { return _viewport; }
  bool results_shown() const;
  bool pause_shown() const;
  FernhopTitleScreen* title_screen() const { return _title; }
  FernhopWardrobeScreen* wardrobe_screen() const { return _wardrobe; }
  // Preferences and the best score, as the progress store holds them.
  double music_level() const { return _progress->data().music; }
  double effects_level() const { return _progress->data().effects; }
  bool reduced_motion() const { return _progress->data().reduced_motion; }
  bool show_hints() const { return _progress->data().hints; }
  std::int64_t local_best_score() const { return _progress->data().local_best_score; }
  Dict course_selection() const;
  FernhopProgressStore& progress() { return *_progress; }
  // The cloud save calls these on the game before it replaces the progress
  // file, and again if the restore is called off.
  // Preparing also ends any online session first: the reload must not leave
  // a room or a server allocation held behind it.
  void cloud_save_prepare_restore();
  void cloud_save_cancel_restore() { _progress->cloud_save_cancel_restore(); }
  std::int64_t account_id() const;
  bool account_linked() const;
  VeltoBrowserAccountClient& account() { return *_account; }
  FernhopLobbyClient& lobby_directory() { return *_lobby; }
  FernhopAccountScreens& account_screens() { return *_account_screens; }
  FernhopMultiplayer& network() { return *_network; }
  FernhopOnlineScreens& online_screens() { return *_online; }
  // "live" or "sandbox", as this shell talks to the web service.
  const std::string& environment() const { return _environment; }
  // Set by the online session while it holds a race connection: disconnects
  // it and releases the server allocation. Called before a cloud restore.
  std::function<void()> online_session_release;
  // A shell being replaced by a fresh one: its race no longer ticks while its
  // parting requests (leaving the lobby) finish.
  void retire() { _retired = true; }
  bool game_paused() const { return _retired || (_options.game_paused && _options.game_paused()); }
  // Loop timers and end-of-frame calls the shell has made; all are cancelled
  // when it goes.
  const std::vector<LoopHandle>& pending_calls() const { return _pending_calls; }
  // Prints a line when the title first becomes interactive (start-up timing).
  void set_interactive_reporter(std::function<void()> reporter) {
    _interactive_reporter = std::move(reporter);
  }

 private:
  friend class ShellSessionView;
  friend class FernhopAccountScreens;
  friend class FernhopOnlineScreens;

  // The service clients: the account client, the lobby directory.
  void _create_service_clients();
  void _unbind_cloud_save();
  // The web service base URL the clients call: "/SandBox" follows it in the
  // sandbox environment.
  std::string _website_base_url() const;
  void _configure_network();

  // Timers and end-of-frame calls on the loop that die with the shell: the
  // loop may outlive it (tests, a reloaded main scene).
  void _call_after(double seconds, std::function<void()> fn);
  void _defer(std::function<void()> fn);
  void _keep_handle(LoopHandle handle);

  void _build_shell();
  void _clear_body();
  void _focus_first_menu_button();
  void _set_game_safe_margins(bool in_game);
  void _constrain_game_menu(float width);
  void _on_viewport_resized();
  void _rebuild_visible_menu();
  void _add_sound_controls(Control* parent, bool full);
  void _on_level_changed(double value, int channel, Label* amount);
  void _on_motion_changed(bool value);
  void _on_hints_changed(bool value);
  void _load_local_progress();
  void _flush_local_progress();
  void _save_local_progress();
  void _track_trail(const FernhopStatePacket& packet);
  bool _save_blocked() const;
  Dict _selected_skin() const;
  Dict _course_record(const std::string& mode, const std::string& map,
                      const std::string& difficulty) const;
  ShellTrailStats _trail_stats() const;
  void _handle_action(const InputEvent& event, bool& handled);
  void _toggle_fullscreen();

  // Session view (fernhop_shell_session.cpp).
  void _build_session_view(bool is_local);
  void _render_local_state(const FernhopStatePacket& packet);
  // `moment`: a solo run's ending, with its emblem and count-up; null keeps
  // the plain panel.
  void _show_results_overlay(const std::string& title, const std::string& stats,
                             const ResultsMoment* moment = nullptr);
  // The count-up and the emblem's motion, once per fixed tick.
  void _advance_results(double delta);
  // Whether the run's opening is behind the runner, for the first-run lesson.
  void _note_opening(const FernhopRunner& runner);
  void _set_touch_jump_visible(bool visible);
  // Whether a results button drops this event: a jump within the grace time.
  bool _results_ignores(const InputEvent& event) const;
  // The race view's frame goes to the session; nothing is applied to the view
  // from inside its own event.
  void _on_arena_input(const InputFrame& input);
  // Hands the session's newest state to the race view and renders it.
  void _apply_session_state();
  // The stage height and the overlay columns follow the visible width.
  void _fit_session_view();
  // The pause overlay's sound controls in the current compact layout.
  void _rebuild_pause_sound_controls();

  // Course selection pieces (fernhop_shell_menus.cpp).
  // One map's card on the course selection: art, name, description and,
  // when `choose` is given, its SELECTED / CHOOSE TRAIL toggle.
  PanelContainer* _course_card(Control* parent, std::string_view scene, std::string_view name,
                               std::string_view description, bool selected,
                               std::function<void()> choose);
  void _choose_course(const std::string& mode, const std::string& map,
                      const std::string& difficulty);

  FernhopShellOptions _options;
  MainLoop* _loop;
  // Service clients, made before the screens and gone after them.
  std::unique_ptr<HttpClient> _http;
  std::unique_ptr<VeltoBrowserAccountClient> _account;
  std::unique_ptr<FernhopLobbyClient> _lobby;
  std::unique_ptr<FernhopAccountScreens> _account_screens;
  std::unique_ptr<FernhopMultiplayer> _network;
  std::unique_ptr<FernhopOnlineScreens> _online;
  std::string _environment;
  UiRoot _ui;
  ScreenKit _kit;
  InputActions _actions;
  std::int64_t _run_start_best = 0;
  std::unique_ptr<FernhopProgressStore> _progress;
  std::unique_ptr<FernhopAudio> _audio;
  std::unique_ptr<ShellFrame> _frame;
  Vec2 _viewport;
  std::vector<LoopHandle> _loop_handles;
  std::vector<LoopHandle> _pending_calls;
  LoopHandle _save_timer = 0;
  std::function<void()> _interactive_reporter;
  bool _reported_interactive = false;
  bool _retired = false;

  // Game controllers the window has reported and not yet removed; a race
  // view built later names the controller in its starting hint.
  int _controllers = 0;

  std::string _menu_screen;
  bool _compact_menu = false;
  bool _session_visible = false;
  bool _session_paused = false;
  bool _local_practice = false;
  // The race view holds the latest packet; the shell keeps what it reads of
  // it after the view may be gone.
  bool _has_latest_state = false;
  std::string _latest_phase;
  std::string _latest_match_id;
  void _clear_latest_state();
  Dict _current_lobby_state;
  FernhopTitleScreen* _title = nullptr;
  FernhopWardrobeScreen* _wardrobe = nullptr;
  std::unique_ptr<FernhopWardrobeStoreLink> _wardrobe_link;
  // Where the wardrobe's BACK leads: the title, or the course selection that
  // opened it.
  bool _wardrobe_returns_to_courses = false;
  bool _rebuild_scheduled = false;
  float _menu_column_width = 0.0f;  // the centred column of the screen shown; 0 for none
  float _solo_setup_scroll = 0.0f;

  // Solo run and session view.
  std::unique_ptr<FernhopRaceSession> _session;
  FernhopSoloSession* _solo = nullptr;  // _session, when it is a solo run
  std::string _solo_run_key;
  std::string _last_result_key;
  FernhopArena* _arena = nullptr;
  Control* _stage = nullptr;
  Button* _session_pause_button = nullptr;
  Button* _touch_jump_button = nullptr;
  PanelContainer* _session_notice = nullptr;
  Label* _session_notice_label = nullptr;
  Control* _pause_overlay = nullptr;
  VBox* _pause_column = nullptr;
  Button* _pause_resume_button = nullptr;
  Control* _results_overlay = nullptr;
  VBox* _results_column = nullptr;
  Label* _results_title_label = nullptr;
  Label* _results_stats_label = nullptr;
  Button* _results_retry_button = nullptr;
  std::int64_t _results_shown_at_us = 0;
  FernhopResultsBadge* _results_badge = nullptr;
  Color _results_title_color;
  // The medal the run's course had when the run began.
  int _run_start_medal = 0;
  // The count-up: the runner record counted to, the best shown, the seconds
  // since the panel came up; not counting once it has arrived.
  bool _results_counting = false;
  FernhopRunner _results_runner;
  std::int64_t _results_best = 0;
  double _results_age = 0.0;
};

}  // namespace fernhop
