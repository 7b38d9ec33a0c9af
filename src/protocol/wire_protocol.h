// The race connection between a client and the race server, described once:
// its identity, channels, remote calls, WebSocket packet types, size limits,
// keys, reason codes, event types and texts. Both the race server and the
// online client take every name and number from here; nothing else spells a
// key or a channel. The byte encoding is in wire_encoding.h, the typed
// messages in wire_messages.h, and docs/wire.md describes it all for someone
// writing a client from scratch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop::wire {

// ---- Identity ----------------------------------------------------------------

inline constexpr std::string_view GAME_KEY = "fernhop";
inline constexpr std::string_view PROTOCOL_VERSION = "fernhop-v3";
// The one WebSocket subprotocol this game speaks.
inline constexpr std::string_view WEB_SUBPROTOCOL = "velto-fernhop-v1";
// What a gateway offers when nobody configured one.
inline constexpr std::string_view DEFAULT_GATEWAY_SUBPROTOCOL = "velto-game-v1";
// The web site's realtime path: the WebSocket URL is "wss://", the web service
// base URL without "https://" and without one trailing "/", then this.
inline constexpr std::string_view WEB_SOCKET_PATH = "/fernhop/ws";
inline constexpr std::string_view SECURE_WEB_SCHEME = "https://";
inline constexpr std::string_view SECURE_WEB_SOCKET_SCHEME = "wss://";
// Peer-transport endpoints handed out by the web service.
inline constexpr std::array<std::string_view, 2> PEER_ENDPOINT_SCHEMES = {"enet://", "udp://"};

inline constexpr int DEFAULT_PEER_PORT = 9080;
inline constexpr int DEFAULT_WEB_LIVE_PORT = 9120;
inline constexpr int DEFAULT_WEB_SANDBOX_PORT = 9121;
inline constexpr std::string_view DEFAULT_WEB_BIND_ADDRESS = "127.0.0.1";

// ---- Rates and timings ------------------------------------------------------

inline constexpr int SERVER_TICK_RATE = 60;
inline constexpr int SNAPSHOT_RATE = 20;      // light state packets per second
inline constexpr int FULL_SNAPSHOT_RATE = 5;  // full state packets per second
inline constexpr int DELTA_EVERY_TICKS = SERVER_TICK_RATE / SNAPSHOT_RATE;
inline constexpr int FULL_SNAPSHOT_EVERY_TICKS = SERVER_TICK_RATE / FULL_SNAPSHOT_RATE;
inline constexpr std::int64_t ADMISSION_TIMEOUT_MS = 15000;
inline constexpr std::int64_t WEB_CONNECT_TIMEOUT_MS = 15000;
// A refused peer hears its admission result before its connection is dropped.
inline constexpr std::int64_t REFUSAL_DROP_DELAY_MS = 150;
// A "disconnect_notice" goes out this long before the connection is dropped.
inline constexpr std::int64_t DISCONNECT_NOTICE_DELAY_MS = 100;
inline constexpr std::int64_t HOST_RECONNECT_WINDOW_MS = 300000;
inline constexpr std::int64_t RACE_DURATION_BEFORE_FIRST_RACE_MS = 300000;
inline constexpr std::int64_t PING_INTERVAL_MS = 1000;

// ---- Channels of the peer transport -----------------------------------------

enum class Channel : std::uint8_t { reliable = 0, state = 1, diagnostics = 2 };
inline constexpr int CHANNEL_RELIABLE = static_cast<int>(Channel::reliable);
inline constexpr int CHANNEL_STATE = static_cast<int>(Channel::state);
inline constexpr int CHANNEL_DIAGNOSTICS = static_cast<int>(Channel::diagnostics);
inline constexpr int CHANNEL_COUNT = 3;

enum class Delivery : std::uint8_t { reliable, unreliable_ordered };
enum class Direction : std::uint8_t { client_to_server, server_to_client };

// ---- Remote calls on the peer transport -------------------------------------

// The number of a call is its place in REMOTE_CALLS and travels in every frame
// (see wire_encoding.h); never renumber.
enum class RemoteCall : std::uint8_t {
  server_admission = 0,
  server_input = 1,
  server_reliable_event = 2,
  server_ping = 3,
  client_admission_result = 4,
  client_snapshot = 5,
  client_delta = 6,
  client_reliable_event = 7,
  client_pong = 8,
};

struct RemoteCallRow {
  RemoteCall call;
  std::string_view name;
  Direction direction;
  Channel channel;
  Delivery delivery;
};

inline constexpr std::array<RemoteCallRow, 9> REMOTE_CALLS = {{
    {RemoteCall::server_admission, "server_admission", Direction::client_to_server,
     Channel::reliable, Delivery::reliable},
    {RemoteCall::server_input, "server_input", Direction::client_to_server, Channel::state,
     Delivery::unreliable_ordered},
    {RemoteCall::server_reliable_event, "server_reliable_event", Direction::client_to_server,
     Channel::reliable, Delivery::reliable},
    {RemoteCall::server_ping, "server_ping", Direction::client_to_server, Channel::diagnostics,
     Delivery::unreliable_ordered},
    {RemoteCall::client_admission_result, "client_admission_result", Direction::server_to_client,
     Channel::reliable, Delivery::reliable},
    {RemoteCall::client_snapshot, "client_snapshot", Direction::server_to_client, Channel::state,
     Delivery::reliable},
    {RemoteCall::client_delta, "client_delta", Direction::server_to_client, Channel::state,
     Delivery::unreliable_ordered},
    {RemoteCall::client_reliable_event, "client_reliable_event", Direction::server_to_client,
     Channel::reliable, Delivery::reliable},
    {RemoteCall::client_pong, "client_pong", Direction::server_to_client, Channel::diagnostics,
     Delivery::unreliable_ordered},
}};

constexpr const RemoteCallRow& remote_call_row(RemoteCall call) {
  return REMOTE_CALLS[static_cast<std::size_t>(call)];
}
constexpr int remote_call_channel(RemoteCall call) {
  return static_cast<int>(remote_call_row(call).channel);
}
constexpr bool remote_call_is_reliable(RemoteCall call) {
  return remote_call_row(call).delivery == Delivery::reliable;
}
// The call with this number, or nothing for a number no call has.
std::optional<RemoteCall> remote_call_from_number(std::uint8_t number);
std::optional<RemoteCall> remote_call_from_name(std::string_view name);

// ---- WebSocket packets ------------------------------------------------------

enum class WebPacketType : std::uint8_t {
  admission,
  input,
  reliable_event,
  ping,
  admission_result,
  snapshot,
  delta,
  pong,
};

struct WebPacketRow {
  WebPacketType type;
  std::string_view name;  // the packet's "type"
  bool from_client;
  bool from_server;
  std::string_view body_key;
  // How the server hands it to the gateway (packets only clients send have
  // none; over a WebSocket every message arrives, in order, whatever its mode).
  std::optional<Delivery> server_delivery;
};

inline constexpr std::array<WebPacketRow, 8> WEB_PACKETS = {{
    {WebPacketType::admission, "admission", true, false, "payload", std::nullopt},
    {WebPacketType::input, "input", true, false, "packet", std::nullopt},
    {WebPacketType::reliable_event, "reliable_event", true, true, "event", Delivery::reliable},
    {WebPacketType::ping, "ping", true, false, "payload", std::nullopt},
    {WebPacketType::admission_result, "admission_result", false, true, "payload",
     Delivery::reliable},
    {WebPacketType::snapshot, "snapshot", false, true, "payload", Delivery::unreliable_ordered},
    {WebPacketType::delta, "delta", false, true, "payload", Delivery::unreliable_ordered},
    {WebPacketType::pong, "pong", false, true, "payload", Delivery::unreliable_ordered},
}};

constexpr const WebPacketRow& web_packet_row(WebPacketType type) {
  return WEB_PACKETS[static_cast<std::size_t>(type)];
}
std::optional<WebPacketType> web_packet_type_from_name(std::string_view name);

// ---- Size limits ------------------------------------------------------------
//
// Peer transport: a dictionary passes when its compact JSON text is at most
// the limit in UTF-8 bytes (packet_allowed, wire_encoding.h). WebSocket: the
// encoded message must be 1..limit bytes.
//
// The limits differ by direction. What clients send (admission requests,
// inputs, events, pings) stays at the default; what the server sends (state
// packets, events, pongs) may reach the top of the configurable range, because
// a full lobby's state packets measure up to about 68 KB and a 65536 limit
// would silently send them nothing.

inline constexpr std::size_t DEFAULT_MAX_PACKET_BYTES = 65536;
inline constexpr std::size_t MIN_MAX_PACKET_BYTES = 4096;
inline constexpr std::size_t MAX_MAX_PACKET_BYTES = 262144;
// What a client may send and the server accepts.
inline constexpr std::size_t CLIENT_PACKET_LIMIT = DEFAULT_MAX_PACKET_BYTES;
// What the server may send and a client accepts.
inline constexpr std::size_t SERVER_PACKET_LIMIT = MAX_MAX_PACKET_BYTES;

// A configured limit brought into 4096..262144.
constexpr std::size_t clamp_max_packet_bytes(std::int64_t bytes) {
  if (bytes < static_cast<std::int64_t>(MIN_MAX_PACKET_BYTES)) return MIN_MAX_PACKET_BYTES;
  if (bytes > static_cast<std::int64_t>(MAX_MAX_PACKET_BYTES)) return MAX_MAX_PACKET_BYTES;
  return static_cast<std::size_t>(bytes);
}

inline constexpr std::size_t MAX_REASON_CHARS = 160;
inline constexpr std::size_t MAX_DISCONNECT_REASON_CHARS = 120;

// ---- Keys -------------------------------------------------------------------

namespace key {
// WebSocket packet envelope.
inline constexpr std::string_view type = "type";
inline constexpr std::string_view payload = "payload";
inline constexpr std::string_view packet = "packet";
inline constexpr std::string_view event = "event";

// Admission request.
inline constexpr std::string_view ticket = "ticket";
inline constexpr std::string_view allocation_id = "allocation_id";
inline constexpr std::string_view allocation_token = "allocation_token";
inline constexpr std::string_view resume_token = "resume_token";
inline constexpr std::string_view game = "game";
inline constexpr std::string_view protocol = "protocol";
inline constexpr std::string_view environment = "environment";
// The body encodings besides MessagePack that the sender reads (an array of
// their numbers); a server that does not know the key ignores it.
inline constexpr std::string_view body_encodings = "body_encodings";

// Admission result.
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view account_id = "account_id";
inline constexpr std::string_view lobby_id = "lobby_id";
inline constexpr std::string_view server_id = "server_id";
inline constexpr std::string_view protocol_version = "protocol_version";
inline constexpr std::string_view reason = "reason";

// Input packet and ping.
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view tick = "tick";
inline constexpr std::string_view input = "input";
inline constexpr std::string_view resume = "resume";
inline constexpr std::string_view metrics = "metrics";
inline constexpr std::string_view client_time_ms = "client_time_ms";

// The server's keys on top of a state packet's snapshot.
inline constexpr std::string_view phase = "phase";
inline constexpr std::string_view race_duration_ms = "race_duration_ms";
inline constexpr std::string_view race_remaining_ms = "race_remaining_ms";
inline constexpr std::string_view host_reconnect_remaining_ms = "host_reconnect_remaining_ms";
inline constexpr std::string_view countdown_remaining_ms = "countdown_remaining_ms";
inline constexpr std::string_view match_id = "match_id";
inline constexpr std::string_view state_sequence = "state_sequence";
inline constexpr std::string_view room_code = "room_code";
inline constexpr std::string_view region_id = "region_id";
inline constexpr std::string_view standings = "standings";

// Snapshot keys a client reads to gate and order state packets.
inline constexpr std::string_view ack_input_sequence = "ack_input_sequence";
inline constexpr std::string_view full_snapshot = "full_snapshot";
inline constexpr std::string_view packet_sequence = "packet_sequence";
inline constexpr std::string_view server_time_ms = "server_time_ms";

// Event keys.
inline constexpr std::string_view lobby = "lobby";
inline constexpr std::string_view reconnected = "reconnected";
inline constexpr std::string_view server_tick_rate = "server_tick_rate";
inline constexpr std::string_view snapshot_rate = "snapshot_rate";
inline constexpr std::string_view full_snapshot_rate = "full_snapshot_rate";
inline constexpr std::string_view seconds = "seconds";
inline constexpr std::string_view race_seed = "race_seed";
inline constexpr std::string_view round = "round";
inline constexpr std::string_view mode = "mode";
inline constexpr std::string_view race_seconds = "race_seconds";
inline constexpr std::string_view winner_account_id = "winner_account_id";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view remaining_ms = "remaining_ms";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view skin = "skin";
}  // namespace key

// ---- Lobby phases and race end reasons --------------------------------------

namespace phase {
inline constexpr std::string_view lobby = "lobby";
inline constexpr std::string_view countdown = "countdown";
inline constexpr std::string_view racing = "racing";
inline constexpr std::string_view results = "results";
inline constexpr std::string_view closed = "closed";
}  // namespace phase

namespace finish_reason {
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view timer = "timer";
inline constexpr std::string_view host_disconnected = "host_disconnected";
}  // namespace finish_reason

// ---- Event types ------------------------------------------------------------

enum class ServerEventType : std::uint8_t {
  unknown,
  lobby_joined,
  lobby_state,
  countdown,
  race_started,
  results,
  error,
  host_reconnecting,
  host_returned,
  room_closed,
  disconnect_notice,
};

enum class ClientEventType : std::uint8_t {
  unknown,
  ready,
  start,
  cosmetics,
  request_snapshot,
  return_lobby,
};

namespace event_type {
inline constexpr std::string_view lobby_joined = "rabbit_lobby_joined";
inline constexpr std::string_view lobby_state = "rabbit_lobby_state";
inline constexpr std::string_view countdown = "rabbit_countdown";
inline constexpr std::string_view race_started = "rabbit_race_started";
inline constexpr std::string_view results = "rabbit_results";
inline constexpr std::string_view error = "rabbit_error";
inline constexpr std::string_view host_reconnecting = "rabbit_host_reconnecting";
inline constexpr std::string_view host_returned = "rabbit_host_returned";
inline constexpr std::string_view room_closed = "rabbit_room_closed";
inline constexpr std::string_view disconnect_notice = "disconnect_notice";

inline constexpr std::string_view ready = "rabbit_ready";
inline constexpr std::string_view start = "rabbit_start";
inline constexpr std::string_view cosmetics = "rabbit_cosmetics";
inline constexpr std::string_view request_snapshot = "rabbit_request_snapshot";
inline constexpr std::string_view return_lobby = "rabbit_return_lobby";
}  // namespace event_type

std::string_view server_event_name(ServerEventType type);
ServerEventType server_event_type_from_name(std::string_view name);
std::string_view client_event_name(ClientEventType type);
ClientEventType client_event_type_from_name(std::string_view name);

// ---- Reason codes -----------------------------------------------------------

namespace reason {
inline constexpr std::string_view server_draining = "server_draining";
inline constexpr std::string_view duplicate_admission = "duplicate_admission";
inline constexpr std::string_view admission_payload_too_large = "admission_payload_too_large";
inline constexpr std::string_view admission_timeout = "admission_timeout";
inline constexpr std::string_view admission_service_unconfigured = "admission_service_unconfigured";
inline constexpr std::string_view admission_credentials_incomplete =
    "admission_credentials_incomplete";
inline constexpr std::string_view admission_response_too_large = "admission_response_too_large";
inline constexpr std::string_view admission_rejected = "admission_rejected";
inline constexpr std::string_view game_or_protocol_mismatch = "game_or_protocol_mismatch";
inline constexpr std::string_view invalid_fernhop_claims = "invalid_fernhop_claims";
inline constexpr std::string_view invalid_fernhop_role_or_mode = "invalid_fernhop_role_or_mode";
inline constexpr std::string_view host_identity_mismatch = "host_identity_mismatch";
inline constexpr std::string_view spectator_permission_missing = "spectator_permission_missing";
inline constexpr std::string_view player_permission_missing = "player_permission_missing";
inline constexpr std::string_view host_permission_missing = "host_permission_missing";
inline constexpr std::string_view lobby_claims_changed = "lobby_claims_changed";
inline constexpr std::string_view room_closed = "room_closed";
inline constexpr std::string_view server_capacity_reached = "server_capacity_reached";
inline constexpr std::string_view role_change_during_race = "role_change_during_race";
inline constexpr std::string_view spectator_capacity_reached = "spectator_capacity_reached";
inline constexpr std::string_view player_capacity_reached = "player_capacity_reached";
inline constexpr std::string_view mid_game_join_disabled = "mid_game_join_disabled";

// Reasons of a "disconnect_notice".
inline constexpr std::string_view session_replaced_by_reconnect = "session_replaced_by_reconnect";
inline constexpr std::string_view server_disconnect = "server_disconnect";

// "admission_request_%d": the verification request could not start.
std::string admission_request(int error_number);
// "admission_http_%d": the verification failed with this status and no text.
std::string admission_http(int status);
}  // namespace reason

// ---- Texts ------------------------------------------------------------------

namespace text {
inline constexpr std::string_view only_host_can_start = "Only the host can start the race.";
inline constexpr std::string_view saving_last_race_start =
    "Saving the last race. Try Start again in a moment.";
inline constexpr std::string_view saving_last_race_return =
    "Saving the last race. Your results will stay here until they are saved.";
inline constexpr std::string_view countdown_paused =
    "Countdown paused because a runner disconnected. Start again when everyone is ready.";
inline constexpr std::string_view host_reconnecting =
    "The host disconnected. Their place is held for five minutes.";
inline constexpr std::string_view host_returned = "The host is back.";
inline constexpr std::string_view room_closed =
    "The host did not return, so this room has closed. Choose another room or start your own.";
// What a client reports when the server's WebSocket message breaks the rules.
inline constexpr std::string_view invalid_packet = "The race server sent an invalid packet.";
inline constexpr std::string_view unreadable_packet = "The race server sent an unreadable packet.";

// "Waiting for Ready: %s." with the display names joined by ", ".
std::string waiting_for_ready(const std::vector<std::string>& display_names);
}  // namespace text

}  // namespace fernhop::wire
