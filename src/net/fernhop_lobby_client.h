// FernhopLobbyClient: the web service's room directory. It lists public
// rooms, creates a room with its course and race settings, joins one by room
// code (as runner or spectator), keeps the membership alive with a heartbeat
// every 45 s and leaves.
//
// One foreground request (list, create, join, leave) and one heartbeat run at
// a time. The user's intents are numbered: an answer to a request the user
// has since called off does not take effect, and a room such a request
// created or joined is left again at once. Native builds call the service
// with the account's bearer token; browser builds go through the page's own
// sign-in (VeltoWebSessionTransport).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "net/velto_web_session_transport.h"

namespace fernhop {

class FernhopLobbyClient {
 public:
  static constexpr double HEARTBEAT_SECONDS = 45.0;
  static constexpr const char* PROTOCOL_VERSION = "fernhop-v3";
  static constexpr int REQUEST_TIMEOUT_MS = 15000;
  static constexpr int HTTP_TIMEOUT_MS = 12000;
  static constexpr std::size_t RESPONSE_LIMIT_BYTES = 262144;
  static constexpr const char* LOBBIES_PATH = "/api/games/fernhop-native/lobbies";

  static constexpr const char* NOT_LINKED_TEXT =
      "Connect your VELTO account before using online rooms.";
  static constexpr const char* BUSY_TEXT =
      "Finishing your previous room request. Please try again in a moment.";
  static constexpr const char* CANNOT_REACH_TEXT =
      "Could not reach the room service. Please try again.";
  static constexpr const char* TRANSFER_FAILED_TEXT = "Room request failed.";
  static constexpr const char* NOT_FINISHED_TEXT =
      "The room request could not finish. Please try again.";
  static constexpr const char* INCOMPLETE_TEXT =
      "The room response was incomplete. Please try again.";
  static constexpr const char* TIMED_OUT_TEXT =
      "The room request timed out. Try again; Create Room recovers your existing room instead "
      "of duplicating it.";

  // The loop and the HTTP client must outlive the lobby client.
  FernhopLobbyClient(MainLoop& loop, HttpClient& http);
  ~FernhopLobbyClient();
  FernhopLobbyClient(const FernhopLobbyClient&) = delete;
  FernhopLobbyClient& operator=(const FernhopLobbyClient&) = delete;

  Event<Array> lobbies_received;
  Event<Dict> lobby_ready;
  Event<std::string> lobby_left;
  Event<std::string> request_failed;
  Event<std::string> room_unavailable;

  void configure(std::string_view base_url, std::string_view token, bool browser_session = false);
  void cancel_pending_lobby();
  Error list_lobbies(std::string_view mode = "");
  Error create_lobby(std::string_view mode, std::string_view visibility, int max_players,
                     int max_rounds = 1, int race_seconds = 300, int shared_lives = 3,
                     const Dict& course_settings = {});
  Error join_lobby(std::string_view room_code, std::string_view role = "player",
                   std::string_view lobby_id = "");
  Error leave_current();
  void clear_local_lobby();

  const Dict& current_lobby() const { return _current_lobby; }
  const std::string& api_base_url() const { return _base; }
  bool uses_browser_session() const { return _browser; }
  bool heartbeat_running() const { return _heartbeat_timer != 0; }
  bool foreground_in_flight() const { return _foreground.has_value(); }
  bool heartbeat_in_flight() const { return _heartbeat.has_value(); }
  bool leave_after_request() const { return _leave_after_request; }
  int intent_generation() const { return _generation; }

  // The create request's body for these settings (clamped and defaulted).
  static Dict create_body(std::string_view mode, std::string_view visibility, int max_players,
                          int max_rounds, int race_seconds, int shared_lives,
                          const Dict& course_settings);

 private:
  struct Request {
    std::string operation;
    int generation = 0;
    std::string base;
    std::string token;
    bool browser = false;
    std::string lobby_id;
    std::int64_t deadline_ms = 0;
    bool heartbeat = false;
    std::uint64_t http_id = 0;
    int bridge_id = 0;
    bool expired = false;
  };

  bool _ready_check();
  Error _start_request(const std::string& operation, const std::string& method,
                       const std::string& path, const Dict& body, bool heartbeat);
  void _on_native_answer(std::uint64_t http_id, const HttpResponse& response);
  void _on_bridge_answer(int request_id, int code, const Dict& payload, const std::string& error);
  void _handle_response(const Request& record, int status, const Dict& body,
                        const std::string& error);
  void _send_heartbeat();
  void _start_heartbeat_timer();
  void _stop_heartbeat_timer();
  void _cancel_heartbeat_request();
  void _check_browser_deadlines();

  MainLoop& _loop;
  HttpClient& _http;
  VeltoWebSessionTransport _bridge;
  std::string _base;
  std::string _token;
  bool _browser = false;
  Dict _current_lobby;
  std::optional<Request> _foreground;
  std::optional<Request> _heartbeat;
  // Browser requests handed to the page and not yet answered or dropped.
  std::vector<Request> _bridge_table;
  int _generation = 0;
  bool _leave_after_request = false;
  LoopHandle _heartbeat_timer = 0;
  LoopHandle _frame_hook = 0;
  ConnectionId _bridge_connection = 0;
};

}  // namespace fernhop
