// VeltoRealtimeTicketClient: the native client's allocation calls on the web
// service. It asks for a seat on a race server for one lobby (with a one-time
// admission ticket) and releases one, one request at a time, over HttpClient
// on the main loop.
//
// A release asked for while another request is in flight is not refused but
// queued and sent as soon as the client is idle: a player leaving during a
// reconnect's allocation would otherwise leave the seat held on the service.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/event.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

class VeltoRealtimeTicketClient {
 public:
  static constexpr std::int64_t REQUEST_TIMEOUT_MS = 15000;
  static constexpr std::size_t RESPONSE_LIMIT_BYTES = 65536;
  static constexpr std::string_view ALLOCATE_PATH = "/api/games/realtime/allocate";
  static constexpr std::string_view RELEASE_PATH = "/api/games/realtime/allocation/release";
  static constexpr std::string_view FAILED_TEXT = "Multiplayer allocation request failed.";

  // The HTTP client must outlive the ticket client.
  explicit VeltoRealtimeTicketClient(HttpClient& http);
  ~VeltoRealtimeTicketClient();
  VeltoRealtimeTicketClient(const VeltoRealtimeTicketClient&) = delete;
  VeltoRealtimeTicketClient& operator=(const VeltoRealtimeTicketClient&) = delete;

  Event<Dict> allocation_received;
  Event<std::string> allocation_failed;
  Event<std::string> allocation_released;

  void configure(std::string_view base_url, std::string_view token,
                 std::string_view requested_game_key, std::string_view requested_protocol,
                 std::string_view region = "default");

  Error allocate(std::string_view lobby_id = "", std::string_view resume_allocation_id = "",
                 std::string_view resume_allocation_token = "");
  // Busy only in the sense that the release waits its turn: returns ok and
  // sends it once the request in flight has been answered.
  Error release(std::string_view allocation_id, std::string_view allocation_token);

  // "" when idle, else "allocate" or "release".
  const std::string& pending_action() const { return _pending_action; }
  bool is_busy() const { return !_pending_action.empty(); }
  std::size_t queued_release_count() const { return _queued_releases.size(); }

  const std::string& api_base_url() const { return _api_base_url; }
  const std::string& bearer_token() const { return _bearer_token; }
  const std::string& game_key() const { return _game_key; }
  const std::string& protocol_version() const { return _protocol_version; }
  const std::string& preferred_region() const { return _preferred_region; }

  // The bodies as they go out (cleaned).
  Dict allocate_body(std::string_view lobby_id, std::string_view resume_allocation_id,
                     std::string_view resume_allocation_token) const;
  static Dict release_body(std::string_view allocation_id, std::string_view allocation_token);

 private:
  struct QueuedRelease {
    std::string allocation_id;
    std::string allocation_token;
  };

  Error _post(std::string_view action, std::string_view path, const Dict& body);
  void _on_answer(const HttpResponse& response);
  void _send_queued_release();

  HttpClient& _http;
  std::string _api_base_url;
  std::string _bearer_token;
  std::string _game_key;
  std::string _protocol_version;
  std::string _preferred_region = "default";
  std::string _pending_action;
  HttpRequestId _request = 0;
  std::deque<QueuedRelease> _queued_releases;
};

}  // namespace fernhop
