// The rooms kit's relay: a game-agnostic server for games whose host player
// runs the game logic. Players connect over ENet (native builds) or a
// WebSocket on the loopback address (browser builds, through a local proxy),
// prove their admission with a ticket the web service issued, and are grouped
// into rooms by lobby id. The first admitted member of a room is its host; the
// host's "state" goes to every other member and the others' "action" goes to
// the host. The relay understands nothing of the game: it admits, groups,
// rate-limits, checks sizes and forwards JSON objects, one per packet.
//
// Messages (UTF-8 JSON objects, field "type"):
//   client -> relay  "hello" {protocol_version, ticket, allocation_id,
//                    allocation_token}, "ping", "leave";
//                    host: "state" {state}; member: "action" {action}
//   relay -> client  "joined" {player_id, is_host, players, host_id,
//                    lobby_id}, "roster" {players, host_id}, "state" {state},
//                    to the host "action" {action, player_id}, "pong",
//                    "error" {message}, "ended" {message}, "notice" {text}
// Every refusal is an "error" (or "ended") with a text for the player,
// followed by a disconnection 250 ms later so the text can still arrive.
//
// Runs on the main loop: one frame callback polls ENet (zero timeout, at most
// 128 packets), takes at most 128 of the WebSocket messages, runs the time-outs
// and the drain. The registry reporter is the race server's own host object,
// configured and never started.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "rooms/relay/velto_managed_environment.h"
#include "server/fernhop_server_config.h"

namespace fernhop {

class VeltoDedicatedServer;
class VeltoServerAdmissionClient;
class VeltoWebSocketGateway;

// The relay's project settings.
struct VeltoRoomSettings {
  static constexpr int MIN_SERVER_CAPACITY = 8;
  static constexpr int MAX_SERVER_CAPACITY = 32;
  static constexpr int MIN_ROOM_SIZE = 2;
  static constexpr int MAX_ROOM_SIZE = 32;

  std::string game_key;      // required
  std::string protocol;      // default game key + "-rooms-v1"
  int server_capacity = 32;  // the most admitted players, 8..32
  // The largest room, 2..32 and never above the server capacity: rooms of up
  // to 32 players can be listed and joined, so the relay must seat them.
  int max_players = 4;
  std::string version = "0.1.0";  // the application version

  // Reads "velto/online/game_key", "velto/online/protocol",
  // "velto/online/server_capacity", "velto/online/max_players" (else
  // "velto/online/room_capacity") and "application/version", each with its
  // default and clamp.
  static VeltoRoomSettings from_project(const Dict& project);
};

class VeltoRoomServer {
 public:
  static constexpr std::size_t MAX_PACKET_BYTES = 262144;
  static constexpr std::size_t MAX_ACTION_BYTES = 4096;
  static constexpr std::size_t MAX_HELLO_BYTES = 16384;
  static constexpr std::size_t BUFFER_BYTES = 1048576;
  static constexpr std::int64_t ADMISSION_TIMEOUT_MS = 15000;
  static constexpr std::int64_t SESSION_TIMEOUT_MS = 45000;
  static constexpr std::int64_t DROP_DELAY_MS = 250;
  static constexpr std::int64_t RATE_WINDOW_MS = 1000;
  static constexpr int RATE_WINDOW_PACKETS = 90;
  static constexpr std::size_t RATE_WINDOW_BYTES = 20 * MAX_PACKET_BYTES;
  static constexpr std::int64_t STATE_INTERVAL_MS = 66;
  static constexpr std::int64_t ACTION_INTERVAL_MS = 25;
  static constexpr std::size_t PACKETS_PER_TRANSPORT_PER_FRAME = 128;
  static constexpr int EXTRA_CONNECTIONS = 8;  // connections beyond the capacity
  static constexpr std::int64_t DRAIN_GRACE_MS = 8000;
  static constexpr std::int64_t SHUTDOWN_DELAY_MS = 1000;
  static constexpr int FRAMES_PER_SECOND = 30;
  static constexpr int START_FAILURE_EXIT_CODE = 2;
  static constexpr int TICK_RATE = 30;
  static constexpr int SNAPSHOT_RATE = 10;
  static constexpr std::size_t MAX_NAME_CHARS = 40;
  // Limits on the JSON values in "state" and "action".
  static constexpr int MAX_VALUE_DEPTH = 12;
  static constexpr std::size_t MAX_OBJECT_ENTRIES = 2048;
  static constexpr std::size_t MAX_KEY_CHARS = 128;
  static constexpr std::size_t MAX_ARRAY_ITEMS = 4096;
  static constexpr std::size_t MAX_STRING_CHARS = 8192;

  // The loop must outlive the relay. `build` are the build's constants that
  // the hosting environment must match.
  VeltoRoomServer(MainLoop& loop, VeltoRoomSettings settings, VeltoBuildFacts build,
                  ServerEnvLookup env);
  VeltoRoomServer(const VeltoRoomServer&) = delete;
  VeltoRoomServer& operator=(const VeltoRoomServer&) = delete;
  ~VeltoRoomServer();

  // Checks the settings and the environment, starts both listeners, the
  // admission client and the registry reporter. On failure it logs the
  // reason, stops, asks the loop to quit with exit code 2 and returns false.
  bool start();
  void begin_drain();
  void stop_server();

  // Whether a JSON value may travel in "state" or "action".
  static bool value_allowed(const Value& value);

  // ---- State, for the program and for checks ----
  bool is_running() const { return running_; }
  bool is_draining() const { return draining_; }
  int native_port() const { return native_port_; }
  int web_port() const { return web_port_; }
  const std::string& game_key() const { return settings_.game_key; }
  const std::string& protocol() const { return settings_.protocol; }
  int server_capacity() const { return settings_.server_capacity; }
  int room_size() const { return settings_.max_players; }
  std::size_t connection_count() const { return connections_.size(); }
  std::size_t admitted_count() const;
  std::size_t room_count() const { return rooms_.size(); }
  // A room's members (player numbers in join order) and capacity; empty / 0
  // when there is no such room.
  std::vector<std::int64_t> room_members(std::string_view lobby_id) const;
  int room_capacity(std::string_view lobby_id) const;
  bool room_has_state(std::string_view lobby_id) const;
  VeltoDedicatedServer* registry_reporter() { return reporter_.get(); }

  // The exit code the relay asked the loop for (-1 while none).
  int requested_exit_code() const { return requested_exit_code_; }

 private:
  enum class Transport { enet, websocket };
  struct Connection {
    std::string key;  // "enet:7" or "websocket:3"
    Transport transport = Transport::enet;
    std::int64_t peer = 0;
    ENetPeer* enet = nullptr;
    std::int64_t id = 0;  // player number
    bool admitted = false;
    std::int64_t joined_ms = 0;  // when the transport connected
    std::int64_t last_seen_ms = 0;
    std::string name = "Player";
    std::int64_t last_state_ms = -1000;
    std::int64_t last_action_ms = -1000;
    std::int64_t window_start_ms = 0;
    int window_packets = 0;
    std::size_t window_bytes = 0;
    Dict claims;
    std::int64_t account_id = 0;
    std::string lobby_id;
    bool verifying = false;
    std::uint64_t request = 0;
  };
  struct Room {
    std::string host;                  // connection key
    std::vector<std::string> members;  // connection keys in join order
    Value state;                       // the host's last state (null when none)
    bool ending = false;
    int capacity = 0;
  };
  struct Inbound {
    std::string key;
    std::string bytes;
  };

  void _fail_start(std::string_view message);
  void _frame();
  void _poll_enet();
  void _take_web_messages();
  void _check_connections(std::int64_t now);
  void _run_drain(std::int64_t now);

  Connection* _open_connection(Transport transport, std::int64_t peer, ENetPeer* enet);
  Connection* _connection(const std::string& key);
  const Connection* _connection(const std::string& key) const;
  void _receive(const std::string& key, std::string_view bytes);
  void _hello(Connection& connection, const Dict& hello);
  void _admission_accepted(std::uint64_t request, const Dict& claims);
  void _admission_rejected(std::uint64_t request, const std::string& reason);
  bool _claims_usable(const Connection& connection, std::uint64_t request, const Dict& claims,
                      std::string& refusal) const;
  void _admit(Connection& connection, const Dict& claims);
  void _relay_state(Connection& connection, Room& room, const Dict& message);
  void _relay_action(Connection& connection, Room& room, const Dict& message, std::size_t bytes);

  bool _send(Connection& connection, const Dict& message);
  void _reject(Connection& connection, std::string_view message);
  void _schedule_drop(Connection& connection);
  // `transport_gone`: the transport already ended the connection.
  void _disconnect(const std::string& key, bool transport_gone = false);
  void _close_transport(const Connection& connection);
  void _end_room(const std::string& lobby_id, std::string_view message);
  void _send_roster(const Room& room);
  Array _roster(const Room& room) const;
  std::int64_t _player_number(const std::string& key) const;
  void _report_unseated(const Dict& claims);
  void _quit(int code);

  MainLoop& loop_;
  VeltoRoomSettings settings_;
  VeltoBuildFacts build_;
  ServerEnvLookup env_lookup_;
  VeltoManagedEnvironment env_;

  std::unique_ptr<VeltoServerAdmissionClient> admission_;
  std::unique_ptr<VeltoDedicatedServer> reporter_;
  std::unique_ptr<VeltoWebSocketGateway> gateway_;
  ENetHost* host_ = nullptr;
  int native_port_ = 0;
  int web_port_ = 0;
  LoopHandle frame_hook_ = 0;

  std::map<std::string, Connection> connections_;
  std::map<std::string, Room> rooms_;
  std::map<std::uint64_t, std::string> pending_admissions_;  // request -> connection key
  std::map<std::string, std::int64_t> pending_drops_;        // connection key -> drop time
  std::deque<Inbound> web_inbox_;
  std::int64_t next_player_number_ = 1;
  std::int64_t next_enet_peer_ = 1;
  std::uint64_t next_request_ = 1;

  bool running_ = false;
  bool draining_ = false;
  bool rooms_ended_for_drain_ = false;
  std::int64_t drain_started_ms_ = 0;
  std::int64_t shutdown_at_ms_ = -1;
  int requested_exit_code_ = -1;
};

}  // namespace fernhop
