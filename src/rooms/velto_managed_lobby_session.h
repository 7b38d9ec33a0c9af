// VeltoManagedLobbySession: the web service half of the managed rooms kit. It
// lists public rooms, creates a room or joins one by code, asks for a realtime
// allocation with an admission ticket, keeps the held room alive with a
// heartbeat every 30 s, and cleans up after itself: rooms it holds are left
// and allocations released through a queue of cleanup requests that is also
// fed by answers that came too late and by a recovery listing after answers
// that never came.
//
// One web request runs at a time. Native builds call the service with the
// linked account's bearer token (pairing it first when needed: the action
// waits until the account is linked); browser builds go through the page's
// own sign-in (VeltoWebSessionTransport). Every text meant for the player is
// raised with `status_changed`; nothing here shows anything itself.
//
// Events:
//   status_changed(text)       every message for the player (at most 300 characters)
//   admission_ready(allocation) the allocation answer, ready for the room session
//   lobbies_received(lobbies)  the public room list
//   lobby_changed(lobby)       the held room, or an empty record when none is held
//   activity_changed()         a request started or finished, the queue moved
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/velto_browser_account_client.h"
#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "net/velto_web_session_transport.h"

namespace fernhop {

class VeltoManagedLobbySession {
 public:
  static constexpr int DEFAULT_MAX_PLAYERS = 4;
  static constexpr int MIN_MAX_PLAYERS = 2;
  static constexpr int MAX_MAX_PLAYERS = 32;
  static constexpr int HTTP_TIMEOUT_MS = 15000;
  static constexpr std::size_t RESPONSE_LIMIT_BYTES = 524288;
  // A request is given up after this long, whatever the transport does.
  static constexpr std::int64_t REQUEST_GIVE_UP_MS = 20000;
  static constexpr std::int64_t HEARTBEAT_INTERVAL_MS = 30000;
  // Browser requests given up on are still recognised this long, so their
  // late answers can be cleaned up.
  static constexpr std::int64_t LATE_REQUEST_MEMORY_MS = 600000;
  // Tries of one cleanup request in all (network or server errors only).
  static constexpr int CLEANUP_MAX_ATTEMPTS = 3;
  static constexpr std::size_t STATUS_MAX_CHARACTERS = 300;
  static constexpr const char* DEFAULT_CLIENT_VERSION = "0.1.0";
  static constexpr const char* BROWSER_HEADER_NAME = "X-VELTO-Game-Web";

  static constexpr const char* ROOMS_PATH = "/api/games/rooms/";
  static constexpr const char* ALLOCATE_PATH = "/api/games/realtime/allocate";
  static constexpr const char* RELEASE_PATH = "/api/games/realtime/allocation/release";

  static constexpr const char* ENTER_CODE_TEXT = "Enter the room code from your friend.";
  static constexpr const char* BUSY_TEXT =
      "Leave the current room or finish the current request first.";
  static constexpr const char* BROWSER_SIGN_IN_TEXT =
      "Sign in on the website, then return to the game and open Rooms.";
  static constexpr const char* LINK_START_FAILED_TEXT =
      "Account linking could not start. Please try again.";
  static constexpr const char* CODE_COPIED_TEXT =
      "Link code copied. Approve it on VELTO, then return here.";
  static constexpr const char* ACCOUNT_LINKED_TEXT = "Account linked. Create or join a room.";
  static constexpr const char* LINK_CODE_TEXT =
      "Link code: %s. Choose Open account link and approve it on VELTO.";
  static constexpr const char* NATIVE_START_FAILED_TEXT =
      "The room request could not start. Please try again.";
  static constexpr const char* BROWSER_START_FAILED_TEXT =
      "Your website session is unavailable. Sign in and reload the game.";
  static constexpr const char* UNREACHABLE_TEXT =
      "The room could not be reached. Please try again.";
  static constexpr const char* LIST_READY_TEXT =
      "Choose a public room, create one, or enter a friend's code.";
  static constexpr const char* INCOMPLETE_ROOM_TEXT =
      "The website returned an incomplete room. Please try again.";
  static constexpr const char* CONNECTING_TEXT = "Connecting to your room…";
  static constexpr const char* PROTOCOL_MISMATCH_TEXT =
      "This room uses a different multiplayer protocol. Choose a compatible room or game build.";
  static constexpr const char* NO_TICKET_TEXT =
      "The room did not provide a connection ticket. Please leave and rejoin the room.";
  static constexpr const char* TIMED_OUT_TEXT =
      "The website took too long. This request was cancelled; please try again.";

  // A request waiting in the cleanup queue: "release", "leave" or "recover".
  struct CleanupTask {
    std::string action;
    Dict body;
    int attempts = 0;  // tries already made
  };

  // Copies text to the system clipboard.
  using ClipboardWriter = std::function<void(const std::string& text)>;
  // Opens an address in the system browser; true when the system took it.
  using UrlOpener = std::function<bool(const std::string& url)>;

  // `data_directory` holds the account link file (empty: the per-user data
  // directory). The loop and the HTTP client must outlive the session.
  VeltoManagedLobbySession(MainLoop& loop, HttpClient& http, std::string data_directory = {});
  ~VeltoManagedLobbySession();
  VeltoManagedLobbySession(const VeltoManagedLobbySession&) = delete;
  VeltoManagedLobbySession& operator=(const VeltoManagedLobbySession&) = delete;

  Event<std::string> status_changed;
  Event<Dict> admission_ready;
  Event<Array> lobbies_received;
  Event<Dict> lobby_changed;
  Event<> activity_changed;

  // The web service: "api_base_url" (a trailing "/" is dropped; in a sandbox
  // it ends in "/SandBox") and "client_version" (default "0.1.0").
  void configure_service(const Dict& options);
  // The game: its key, its room protocol (default key + "-rooms-v1") and the
  // largest room it offers (clamped to 2..32). Configures the account client.
  void configure(std::string_view game_key, std::string_view protocol_version = {},
                 int max_players = DEFAULT_MAX_PLAYERS);

  // Something is going on: a request runs, a room or allocation is held, an
  // action waits for the account link or cleanup is pending. New actions are
  // refused meanwhile.
  bool active() const;

  // The player's actions. Each returns ok when it started (or waits for the
  // account link), busy when refused, invalid_parameter for an empty code,
  // not_configured without a game key or web service; the player hears why
  // through status_changed.
  Error list_lobbies();
  Error join_online() { return list_lobbies(); }
  // "code" for a room joined by code only, anything else for a public room.
  Error create_lobby(std::string_view visibility);
  Error join_lobby(std::string_view room_code);
  Error link_account();
  bool open_approval();
  bool copy_pair_code();
  // Calls everything off: the room and allocation held are given back, and
  // whatever is still running is cleaned up when it answers.
  void cancel();
  // Shows a text of the room's own (the room session's) on the same line as
  // the session's texts.
  void show_status(std::string_view text) { _say(text); }

  // What is held and going on.
  const Dict& lobby() const { return _lobby; }
  const Dict& allocation() const { return _allocation; }
  bool request_running() const { return !_operation.empty(); }
  const std::string& running_action() const { return _operation; }
  const Dict& running_body() const { return _operation_body; }
  const std::vector<CleanupTask>& cleanup_queue() const { return _cleanup_queue; }
  bool cleanup_pending() const { return !_cleanup_queue.empty() || _current_cleanup.has_value(); }
  bool wanted() const { return _wanted; }
  bool cancelled() const { return _cancelled; }
  bool has_deferred_action() const { return _deferred.has_value(); }
  std::size_t late_request_count() const { return _late_requests.size(); }

  const std::string& game_key() const { return _game_key; }
  const std::string& protocol_version() const { return _protocol; }
  int max_players() const { return _max_players; }
  const std::string& api_base_url() const { return _api_base_url; }

  VeltoBrowserAccountClient& account() { return _account; }
  const VeltoBrowserAccountClient& account() const { return _account; }

  void set_clipboard_writer(ClipboardWriter writer) { _clipboard_writer = std::move(writer); }
  void set_url_opener(UrlOpener opener);

  // The largest room as the kit accepts it.
  static int clamp_max_players(std::int64_t requested);

 private:
  struct PendingAction {
    std::string action;
    Dict body;
  };
  struct LateRequest {
    std::string action;
    Dict body;
    std::int64_t started_ms = 0;
  };

  Error _begin_action(const std::string& action, Dict body);
  void _start_request(const std::string& action, Dict body);
  void _on_native_answer(std::uint64_t http_id, const HttpResponse& response);
  void _on_bridge_answer(int request_id, int code, const Dict& payload, const std::string& error);
  void _complete(int status, const Dict& answer, const std::string& transport_error);
  void _on_failure(const std::string& action, const Dict& sent, int status, const Dict& answer,
                   const std::string& transport_error, const std::optional<CleanupTask>& task);
  void _on_success(const std::string& action, const Dict& sent, const Dict& answer);
  void _on_late_answer(const LateRequest& late, int status, const Dict& answer,
                       const std::string& error);
  void _cleanup_step();
  void _queue_cleanup(const std::string& action, Dict body, int attempts = 0);
  void _cancel_with(const std::string& text);
  void _frame();
  void _say(std::string_view text);

  void _on_account_linked();
  void _on_link_state(const std::string& state);
  void _on_account_failure(const std::string& message);

  std::string _request_path(const std::string& action) const;
  bool _browser() const;

  MainLoop& _loop;
  HttpClient& _http;
  VeltoBrowserAccountClient _account;
  VeltoWebSessionTransport _bridge;
  ClipboardWriter _clipboard_writer;
  UrlOpener _url_opener;

  std::string _game_key;
  std::string _protocol;
  int _max_players = DEFAULT_MAX_PLAYERS;
  std::string _api_base_url;
  std::string _client_version = DEFAULT_CLIENT_VERSION;

  Dict _lobby;
  Dict _allocation;

  // The request running now; empty action when none.
  std::string _operation;
  Dict _operation_body;
  std::uint64_t _http_id = 0;
  int _bridge_id = 0;
  std::int64_t _request_started_ms = 0;
  bool _timeout_reported = false;
  std::optional<CleanupTask> _current_cleanup;

  std::vector<CleanupTask> _cleanup_queue;
  std::map<int, LateRequest> _late_requests;
  std::optional<PendingAction> _deferred;
  bool _wanted = false;
  bool _cancelled = false;
  std::int64_t _heartbeat_due_ms = 0;

  LoopHandle _frame_hook = 0;
  ConnectionId _bridge_connection = 0;
  ConnectionId _linked_connection = 0;
  ConnectionId _link_state_connection = 0;
  ConnectionId _failure_connection = 0;
};

}  // namespace fernhop
