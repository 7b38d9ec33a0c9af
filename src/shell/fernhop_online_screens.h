// The online half of the shell: the online menu, host and join setup, the
// room browser, the room request and joining screens, and the online session
// view's lobby card, countdown, results and notices. It drives the three
// service clients the shell owns: the account client (is the player linked),
// the lobby directory (rooms on the web service) and the race connection
// client (a seat on a race server, then input, state and events), and puts
// an online race behind the shell's race-session seam (FernhopOnlineSession).
//
// Screens are built in the shell's frame with its screen kit and show their
// messages through the shell's `show_error`, like every other screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"

namespace fernhop {

class Button;
class Control;
class FernhopLobbyClient;
class FernhopMultiplayer;
class FernhopOnlineSession;
class FernhopShell;
class Label;
class OptionList;
class NumberBox;
class PanelContainer;
class TextField;
class VeltoBrowserAccountClient;

class FernhopOnlineScreens {
 public:
  static constexpr float ONLINE_MENU_WIDTH = 520.0f;
  static constexpr float HOST_MENU_WIDTH = 560.0f;
  static constexpr std::string_view ROOM_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static constexpr std::size_t ROOM_CODE_LENGTH = 12;
  static constexpr std::size_t STANDINGS_NAME_LENGTH = 20;
  static constexpr int STANDINGS_SHOWN_ROWS = 6;
  static constexpr std::size_t MEMBERS_SHOWN = 6;
  static constexpr std::int64_t GO_SHOWN_MS = 1000;

  FernhopOnlineScreens(FernhopShell& shell, VeltoBrowserAccountClient& account,
                       FernhopLobbyClient& lobby, FernhopMultiplayer& network);
  ~FernhopOnlineScreens();
  FernhopOnlineScreens(const FernhopOnlineScreens&) = delete;
  FernhopOnlineScreens& operator=(const FernhopOnlineScreens&) = delete;

  // ---- Screens ----
  void show_online_menu();
  void show_host_setup();
  void show_join_setup(const std::string& role);
  void browse_public_lobbies();
  void show_room_request(const std::string& message);

  // ---- Texts, pure ----
  // Upper-cased, only room-code characters, at most 12.
  static std::string safe_code(std::string_view text);
  // "classic_race" -> "Classic Race".
  static std::string title_words(std::string_view text);
  // The results lines: the first six rows and this client's own.
  static std::string standings_text(const Array& rows, std::int64_t own_account_id);
  // "Name · state" for each member, the first six joined, "+%d more" after.
  static std::string members_text(const Array& members);

  // ---- The session view's online parts, called by the shell ----
  void add_session_controls(Control* stage);
  void forget_session_controls();
  // A state packet the online session handed over: to the race view, then
  // the lobby card, countdown and results from the server's own keys.
  void on_authoritative_state(FernhopStatePacket&& packet);
  void on_arena_input(const InputFrame& input);
  void dismiss_online_results();
  // Every frame: the countdown panel.
  void update_countdown();
  // The "start_race" action: the host's start control, when it is shown.
  bool handle_start_race_action();
  void request_host_start();
  void toggle_ready();
  // MAIN MENU or CANCEL of an online session: disconnect, leave, title.
  void leave_online_session();
  // The same without a screen change (a solo run replaces the race).
  void end_online_race();
  // Disconnects the race connection and releases its allocation.
  void release_connection();
  void on_account_unlinked();
  // The look changed: a connected race hears it.
  void send_cosmetics();

  // ---- State, for tests and tools ----
  const std::string& requested_role() const { return _requested_role; }
  const std::string& requested_mode() const { return _requested_mode; }
  const std::string& requested_lobby() const { return _requested_lobby; }
  const std::string& requested_room_code() const { return _requested_room_code; }
  const Dict& current_lobby_state() const { return _current_lobby_state; }
  const Dict& last_metrics() const { return _last_metrics; }
  std::int64_t countdown_deadline_ms() const { return _countdown_deadline_ms; }
  std::int64_t go_until_ms() const { return _go_until_ms; }
  const std::string& dismissed_results_match() const { return _dismissed_results_match; }
  bool is_spectator() const { return _requested_role == "spectator"; }
  // The phase and match id of the last state packet ("" before one).
  const std::string& latest_phase() const;
  const std::string& latest_match_id() const;
  bool is_host() const;
  bool local_ready() const { return _local_ready; }
  Control* lobby_card() const { return _lobby_card; }
  Button* ready_button() const { return _ready_button; }
  Button* host_start_button() const { return _host_start_button; }
  Label* members_label() const { return _lobby_members_label; }
  Label* phase_label() const { return _phase_label; }
  Control* countdown_panel() const { return _countdown_panel; }
  Label* countdown_label() const { return _countdown_label; }

 private:
  void _on_lobbies_received(const Array& lobbies);
  void _on_lobby_ready(const Dict& lobby);
  void _on_lobby_left(const std::string& lobby_id);
  void _connect_to_lobby();
  void _on_connection_state_changed(const std::string& state, const std::string& detail);
  void _on_metrics_changed(const Dict& metrics);
  void _on_reliable_event(const Dict& event);
  void _on_room_unavailable(const std::string& message);
  void _render_session_state(const Dict& packet);
  void _render_lobby_event(const Dict& lobby);
  void _start_online_session();
  // Asks the directory to join; `failure_text` when the request cannot start
  // (unless the directory reported its own refusal).
  void _request_join(const std::string& room_code, const std::string& role,
                     const char* failure_text);
  void _create_room(const std::string& visibility, int max_players, int race_seconds,
                    const Dict& course);
  void _set_ready_text(bool ready);
  bool _session_controls_alive() const;
  bool _room_request_shown() const;
  bool _touch_jump_allowed() const;
  std::int64_t _now_ms() const;
  void _clear_countdown() { _countdown_deadline_ms = 0; }

  FernhopShell& _shell;
  std::array<ConnectionId, 4> _lobby_connections{};
  std::array<ConnectionId, 3> _network_connections{};
  VeltoBrowserAccountClient& _account;
  FernhopLobbyClient& _lobby;
  FernhopMultiplayer& _network;

  std::string _requested_role = "player";
  std::string _requested_mode = "classic_race";
  std::string _requested_lobby;
  std::string _requested_room_code;
  Dict _current_lobby_state;
  Dict _last_metrics;
  std::int64_t _countdown_deadline_ms = 0;
  std::int64_t _go_until_ms = 0;
  std::int64_t _last_countdown_cue = -1;
  std::string _dismissed_results_match;
  bool _local_ready = false;
  FernhopOnlineSession* _online_session = nullptr;  // the shell's session, when online
  // BROWSE PUBLIC ROOMS is waiting on its request screen for the list.
  bool _room_list_requested = false;
  Control* _room_request_heading = nullptr;

  // The session view's online controls; cleared with the screen.
  Control* _lobby_card = nullptr;
  Label* _room_label = nullptr;
  Label* _phase_label = nullptr;
  Button* _ready_button = nullptr;
  Button* _host_start_button = nullptr;
  Label* _lobby_members_label = nullptr;
  Control* _countdown_panel = nullptr;
  Label* _countdown_label = nullptr;
};

}  // namespace fernhop
