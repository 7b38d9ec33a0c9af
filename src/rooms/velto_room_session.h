// VeltoRoomSession: the room half of the managed rooms kit's client. When the
// managed lobby session has an allocation ready, it connects to the room
// relay it names, introduces itself with the admission ticket, and relays the
// game: the host captures the game's state ten times a second and sends it,
// every other member applies the states it receives, and the members'
// actions reach the host. The game takes part only through VeltoOnlineScene.
//
// Native builds reach the relay over ENet: one JSON object per packet, sent
// reliably on channel 0 (anything the relay sends is read on any channel).
// Everything runs on the main loop: a frame callback services ENet with a
// zero timeout and runs the clocks.
//
// It also makes the kit's panel (VeltoManagedLobbyPanel) on the lobby
// session, hides it once a room is joined and opens it on every failure; the
// game feeds it input, updates and draws it (panel()).
//
// Every failure closes the room, gives the room and allocation back on the
// web service (the lobby session's cancel), shows its text through the lobby
// session's status_changed and opens the panel.
//
// Events:
//   session_started(host)  joined a room (host: this player runs the game)
//   session_ended()        the room was left or lost
//   roster_changed(players) the members, each {"id": text, "name": text}
#pragma once

#include <enet/enet.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "rooms/velto_managed_lobby_panel.h"
#include "rooms/velto_managed_lobby_session.h"

namespace fernhop {

// The game's scene as the kit sees it. Every method is optional: the kit
// calls whatever the game's current scene overrides.
class VeltoOnlineScene {
 public:
  virtual ~VeltoOnlineScene() = default;
  // Host only, ten times a second: the state to send. Anything but an object
  // sends nothing.
  virtual Value velto_online_capture() { return Value(); }
  // Members only: the host's latest state.
  virtual void velto_online_apply(const Dict& state) {}
  // Host only: an action and its sender's player id (the host's own actions
  // included).
  virtual void velto_online_action(const Dict& action, const std::string& player_id) {}
};

struct VeltoRoomSessionOptions {
  // "velto/online/game_key" (the kit stays off when empty),
  // "velto/online/protocol" (default key + "-rooms-v1"),
  // "velto/online/max_players" (default 4).
  Dict project_settings;
  std::string api_base_url;
  std::string client_version = VeltoManagedLobbySession::DEFAULT_CLIENT_VERSION;
  // Holds the account link file; empty: the per-user data directory.
  std::string data_directory;
  // Browser builds: the relay's address when the allocation names none.
  std::string realtime_websocket_url;
  bool dedicated_server = false;
  bool main_scene_is_room_relay = false;
  // The panel's first window size; the game keeps it up to date.
  Vec2 viewport = {1280.0f, 720.0f};
};

class VeltoRoomSession {
 public:
  static constexpr std::int64_t JOIN_TIMEOUT_MS = 25000;
  static constexpr std::int64_t SILENCE_TIMEOUT_MS = 20000;
  static constexpr std::int64_t PING_INTERVAL_MS = 3000;
  static constexpr std::int64_t STATE_CAPTURE_INTERVAL_MS = 100;
  static constexpr int MAX_PACKETS_PER_FRAME = 64;
  static constexpr std::size_t MAX_PACKET_BYTES = 262144;
  static constexpr std::size_t MAX_ACTION_BYTES = 4096;
  static constexpr std::size_t WEBSOCKET_BUFFER_BYTES = 1048576;
  static constexpr int WEBSOCKET_MAX_QUEUED_PACKETS = 64;
  static constexpr int CHANNEL_COUNT = 3;
  static constexpr int SEND_CHANNEL = 0;

  static constexpr const char* BROWSER_ADDRESS_MISSING_TEXT =
      "The browser room address is missing. Rebuild this game through Brightmold.";
  static constexpr const char* INVALID_ADDRESS_TEXT = "The room returned an invalid game address.";
  static constexpr const char* INCOMPLETE_ADDRESS_TEXT =
      "The room returned an incomplete game address.";
  static constexpr const char* INVALID_PORT_TEXT = "The room returned an invalid game port.";
  static constexpr const char* CANNOT_CONNECT_TEXT =
      "Could not connect to the room. Please try again.";
  static constexpr const char* CONNECTION_ENDED_TEXT =
      "The room connection ended. Open Rooms to rejoin.";
  static constexpr const char* NOT_RESPONDING_TEXT =
      "The room stopped responding. Open Rooms and try again.";
  static constexpr const char* JOINED_TEXT = "Connected. Share your room code to invite friends.";
  static constexpr const char* ROOM_ENDED_TEXT = "The room ended. Open Rooms to play again.";
  static constexpr const char* TOO_LARGE_TEXT =
      "This room's game state is too large to send. Please rejoin a new room.";
  static constexpr const char* SEND_FAILED_TEXT =
      "Could not send to the room. Open Rooms and try again.";

  // The loop and the HTTP client must outlive the session.
  VeltoRoomSession(MainLoop& loop, HttpClient& http, VeltoRoomSessionOptions options);
  ~VeltoRoomSession();
  VeltoRoomSession(const VeltoRoomSession&) = delete;
  VeltoRoomSession& operator=(const VeltoRoomSession&) = delete;

  Event<bool> session_started;
  Event<> session_ended;
  Event<Array> roster_changed;

  // False when the kit turned itself off (a dedicated server, the relay's
  // own program, no game key): nothing else does anything then.
  bool enabled() const { return _lobby != nullptr; }
  VeltoManagedLobbySession* lobby_session() { return _lobby.get(); }
  // The kit's panel, for the game to draw and feed (null when off).
  VeltoManagedLobbyPanel* panel() { return _panel.get(); }

  // The game's current scene (not owned; null for none).
  void set_scene(VeltoOnlineScene* scene) { _scene = scene; }

  bool is_active() const { return _active; }
  bool is_host() const { return _active && _host; }
  const std::string& local_player_id() const { return _local_id; }
  Array get_players() const { return _roster; }
  bool has_connection() const { return _enet_host != nullptr; }

  // Nothing when not in a room. The host's own action goes straight to its
  // scene; a member's goes to the host through the relay.
  void send_action(const Dict& action);
  // Closes the connection and gives the room back.
  void leave_room();
  void leave() { leave_room(); }

  // The address rules for a native relay endpoint ("enet://host:port" or
  // "udp://host:port"; an IPv6 host in square brackets). Empty on success,
  // else the text to show.
  static std::string parse_native_endpoint(std::string_view endpoint, std::string& host, int& port);

 private:
  void _connect(const Dict& allocation);
  void _frame(double delta_seconds);
  void _service_transport(bool& disconnected, int& packets_read);
  void _handle_packet(const std::string& text);
  void _handle_message(const Dict& message);
  void _take_roster(const Value& players);
  bool _send(const Dict& message);
  void _send_hello();
  void _fail(std::string_view text);
  void _close();
  void _close_transport();

  MainLoop& _loop;
  std::unique_ptr<VeltoManagedLobbySession> _lobby;
  // After the lobby session: the panel follows it and must go first.
  std::unique_ptr<VeltoManagedLobbyPanel> _panel;
  VeltoOnlineScene* _scene = nullptr;
  std::string _protocol;
  std::string _realtime_websocket_url;

  ENetHost* _enet_host = nullptr;
  ENetPeer* _peer = nullptr;
  bool _transport_connected = false;
  bool _active = false;
  bool _host = false;
  std::string _local_id;
  Array _roster;
  bool _hello_sent = false;
  Dict _pending_allocation;
  double _since_connecting_ms = 0;
  double _silence_ms = 0;
  double _ping_ms = 0;
  double _capture_ms = 0;

  LoopHandle _frame_hook = 0;
  ConnectionId _admission_connection = 0;
  ConnectionId _lobby_connection = 0;
  ConnectionId _leaving_connection = 0;
};

}  // namespace fernhop
