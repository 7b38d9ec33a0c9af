// Typed forms of the race connection's messages, with one builder (to_dict)
// and one reader (from_dict) each, so the keys live in wire_protocol.h and
// nowhere else. Readers take what is there and fall back to the documented
// default for a missing key or a value of the wrong kind; they never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "protocol/wire_protocol.h"

namespace fernhop::wire {

// The realtime WebSocket URL a browser build must be configured with for this
// web service base URL: "wss://", the base URL without "https://" and without
// one trailing "/", then "/fernhop/ws". Empty when the base URL is not https.
std::string web_socket_url_for(std::string_view web_service_base_url);

// A peer-transport endpoint from an allocation: after trimming,
// "enet://" or "udp://", then host and port split at the last ":"; the host
// must not be empty and the port must be 1..65535.
struct PeerEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const PeerEndpoint&) const = default;
};
std::optional<PeerEndpoint> parse_peer_endpoint(std::string_view endpoint);

// Which framing a message is built for: a few keys differ between the two.
enum class Transport : std::uint8_t { peer, web };

// ---- Admission --------------------------------------------------------------

struct AdmissionRequest {
  std::string ticket;
  std::string allocation_id;
  std::string allocation_token;
  // Sent on the peer transport only, equal to allocation_token.
  std::string resume_token;
  std::string game{GAME_KEY};
  std::string protocol{PROTOCOL_VERSION};
  std::string environment = "sandbox";
  // The client reads compact state packets (sent as "body_encodings": [1];
  // absent when false, as older clients send it).
  bool reads_compact_state = false;

  // The token the server forwards for verification: allocation_token, or
  // resume_token when that is empty.
  const std::string& verification_token() const {
    return allocation_token.empty() ? resume_token : allocation_token;
  }

  Dict to_dict(Transport transport) const;
  static AdmissionRequest from_dict(const Dict& request);
  bool operator==(const AdmissionRequest&) const = default;
};

struct AdmissionResult {
  bool ok = false;
  // Accepted.
  std::string allocation_id;
  std::int64_t account_id = 0;
  std::string lobby_id;
  std::string server_id;
  std::string protocol_version{PROTOCOL_VERSION};
  // Refused: a reason code or the web service's text, at most 160 characters.
  std::string reason;
  // Accepted: the server reads input calls in compact framing, which
  // acknowledge state packets (sent as "body_encodings": [1], only to a
  // client that reads compact state packets).
  bool reads_compact_input = false;

  static AdmissionResult accepted(std::string allocation_id, std::int64_t account_id,
                                  std::string lobby_id, std::string server_id);
  // Cuts the reason to MAX_REASON_CHARS characters.
  static AdmissionResult refused(std::string_view reason);

  Dict to_dict() const;
  static AdmissionResult from_dict(const Dict& result);
  bool operator==(const AdmissionResult&) const = default;
};

// ---- Input, ping, pong ------------------------------------------------------

struct InputPacket {
  std::int64_t sequence = -1;
  std::int64_t tick = -1;
  Dict input;  // the input frame record (empty when the key is not a dictionary)

  // The "resume" key is kept for older servers but always sent empty: the
  // server never reads it, and the session token does not belong in a packet
  // sent sixty times a second.
  Dict to_dict() const;
  static InputPacket from_dict(const Dict& packet);
  bool operator==(const InputPacket&) const = default;
};

struct Ping {
  std::int64_t sequence = -1;
  std::int64_t client_time_ms = 0;

  Dict to_dict() const;
  static Ping from_dict(const Dict& ping);
  bool operator==(const Ping&) const = default;
};

// The pong for a ping: its "sequence" and "client_time_ms" and nothing else,
// so a client cannot make the server echo an arbitrary dictionary.
Dict pong_for(const Dict& ping);

// ---- State packets ----------------------------------------------------------

// The keys the server adds to a recipient's snapshot.
struct StateKeys {
  std::string lobby_id;
  std::string phase{phase::lobby};
  std::int64_t race_duration_ms = RACE_DURATION_BEFORE_FIRST_RACE_MS;
  std::optional<std::int64_t> race_remaining_ms;
  std::int64_t host_reconnect_remaining_ms = -1;
  std::optional<std::int64_t> countdown_remaining_ms;
  std::string match_id;
  std::int64_t state_sequence = 0;
  std::string room_code;
  std::string server_id;
  std::string region_id;
  std::optional<Array> standings;

  // Appends the keys after the snapshot's own (a snapshot holds none of them),
  // "game" and "protocol" first.
  void append_to(Dict& packet) const;
  // The keys alone: what a lobby without a world sends.
  Dict to_dict() const;
  static StateKeys from_dict(const Dict& packet);
  bool operator==(const StateKeys&) const = default;
};

// What a client reads off a state packet to gate and order it.
struct StateHeader {
  std::string match_id;
  std::int64_t state_sequence = -1;      // -1 when absent
  std::int64_t ack_input_sequence = -1;  // -1 when absent
  bool has_ack_input_sequence = false;
  std::int64_t tick = 0;
  std::int64_t server_time_ms = 0;
  std::int64_t packet_sequence = -1;
  bool full_snapshot = false;
  std::string phase;

  static StateHeader read(const Dict& packet);
  bool operator==(const StateHeader&) const = default;
};

// ---- Server events ----------------------------------------------------------

// One server event. Only the fields of its type are written and read.
struct ServerEvent {
  ServerEventType type = ServerEventType::unknown;
  Dict lobby;                          // lobby_joined, lobby_state
  bool reconnected = false;            // lobby_joined
  std::int64_t seconds = 0;            // countdown
  std::int64_t race_seed = 0;          // countdown, race_started
  std::int64_t round = 0;              // countdown
  std::string match_id;                // race_started
  std::string mode;                    // race_started
  std::int64_t race_seconds = 0;       // race_started
  Array standings;                     // results
  std::int64_t winner_account_id = 0;  // results
  std::string reason;                  // results, disconnect_notice
  std::string message;                 // error, host_reconnecting, host_returned, room_closed
  std::int64_t remaining_ms = 0;       // host_reconnecting
  // Announced by lobby_joined and race_started.
  std::int64_t server_tick_rate = SERVER_TICK_RATE;
  std::int64_t snapshot_rate = SNAPSHOT_RATE;
  std::int64_t full_snapshot_rate = FULL_SNAPSHOT_RATE;

  static ServerEvent lobby_joined(Dict lobby, bool reconnected);
  static ServerEvent lobby_state(Dict lobby);
  static ServerEvent countdown(std::int64_t seconds, std::int64_t race_seed, std::int64_t round);
  static ServerEvent race_started(std::string match_id, std::int64_t race_seed, std::string mode,
                                  std::int64_t race_seconds);
  static ServerEvent results(Array standings, std::int64_t winner_account_id,
                             std::string_view reason);
  static ServerEvent error(std::string_view message);
  static ServerEvent host_reconnecting(std::int64_t remaining_ms = HOST_RECONNECT_WINDOW_MS);
  static ServerEvent host_returned();
  static ServerEvent room_closed();
  // Cuts the reason to MAX_DISCONNECT_REASON_CHARS characters.
  static ServerEvent disconnect_notice(std::string_view reason);

  Dict to_dict() const;
  static ServerEvent from_dict(const Dict& event);
  bool operator==(const ServerEvent&) const = default;
};

// ---- Client events ----------------------------------------------------------

struct ClientEvent {
  ClientEventType type = ClientEventType::unknown;
  bool ready = true;  // ready
  Dict skin;          // cosmetics (empty when not a dictionary)

  static ClientEvent set_ready(bool ready);
  static ClientEvent start();
  static ClientEvent cosmetics(Dict skin);
  static ClientEvent request_snapshot();
  static ClientEvent return_lobby();

  Dict to_dict() const;
  static ClientEvent from_dict(const Dict& event);
  bool operator==(const ClientEvent&) const = default;
};

}  // namespace fernhop::wire
