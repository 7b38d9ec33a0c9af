// The server end of the reliable-UDP peer transport (ENet), reusable by any
// game server: it listens, runs each client's admission (a 15 s deadline,
// verification by the web service, optionally the game's own final word),
// keeps the admitted peers with their claims, sends them state packets and
// events, keeps the server registered with signed heartbeats, sends signed
// game requests (match results) and drains.
//
// Everything runs on the main loop: a poll hook services ENet with a zero
// timeout and drains its queued events (the socket is a wake descriptor of
// the loop, so a datagram ends the loop's wait); a frame callback runs the
// admission deadlines and the heartbeat; HTTP answers arrive through the
// loop too.
//
// Peer ids are this server's own numbers, one per connection and never
// reused while the process runs (the server itself is 1). Each verification is
// tagged, and only the answer to the request a connection is still waiting on
// is honoured: an answer that comes after the peer was refused, left or
// reconnected seats nobody, and its session is reported as ended to the web
// service (the ticket was consumed for nothing).
//
// Light state packets go unreliable and ordered; one larger than the path's
// MTU is split into unreliable fragments and is lost whole if any fragment is
// (docs/wire.md, "Packets larger than the path MTU"). It is never turned into
// a reliable packet behind the caller's back.
#pragma once

#include <enet/enet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "protocol/wire_input.h"
#include "protocol/wire_protocol.h"
#include "server/velto_server_admission_client.h"

namespace fernhop {

class VeltoDedicatedServer {
 public:
  static constexpr int CHANNEL_RELIABLE = wire::CHANNEL_RELIABLE;
  static constexpr int CHANNEL_STATE = wire::CHANNEL_STATE;
  static constexpr int CHANNEL_DIAGNOSTICS = wire::CHANNEL_DIAGNOSTICS;
  static constexpr int CHANNEL_COUNT = wire::CHANNEL_COUNT;
  static constexpr std::int64_t ADMISSION_TIMEOUT_MS = wire::ADMISSION_TIMEOUT_MS;
  // A peer that acknowledges nothing is given up no sooner than this. The
  // transport's default (5 s) drops a client that was cut off for five
  // seconds at its next retry, often seconds after the link is back and while
  // the client is sending again; the client, whose own transport still holds
  // the link, then hears nothing for half a minute before it reconnects.
  static constexpr std::uint32_t SILENT_PEER_TIMEOUT_MIN_MS = 15000;
  static constexpr double HEARTBEAT_INTERVAL_SECONDS = 15.0;
  static constexpr double HEARTBEAT_RETRY_SECONDS = 3.0;
  static constexpr int STARTUP_HEARTBEAT_FAILURE_LIMIT = 4;
  static constexpr int RUNTIME_HEARTBEAT_FAILURE_LIMIT = 12;
  static constexpr int FAIL_CLOSED_EXIT_CODE = 78;
  // The only paths post_signed may call: the per-game match result calls.
  // Another game of the kit adds its own "/api/games/<game>/server/result".
  static constexpr std::array<std::string_view, 1> SIGNED_GAME_POST_PATHS = {
      "/api/games/fernhop/server/result",
  };
  static constexpr std::string_view HEARTBEAT_PATH = "/api/games/realtime/server/heartbeat";
  static constexpr std::string_view DRAIN_PATH = "/api/games/realtime/server/drain";
  static constexpr std::int64_t SHARED_REQUEST_TIMEOUT_MS = 10000;
  static constexpr std::size_t SHARED_RESPONSE_LIMIT = 65536;
  static constexpr std::int64_t SIGNED_POST_TIMEOUT_MS = 12000;

  // The loop must outlive the server.
  explicit VeltoDedicatedServer(MainLoop& loop);
  VeltoDedicatedServer(const VeltoDedicatedServer&) = delete;
  VeltoDedicatedServer& operator=(const VeltoDedicatedServer&) = delete;
  ~VeltoDedicatedServer();

  void configure(const Dict& options);
  // Listens on `bind_address` ("*" for every address) and `port` (0 picks a
  // free one; see port()).
  Error start(int port, std::string_view bind_address = "*");
  // Closes the listener at once, without reporting anything.
  void stop();

  void set_external_session_count(int count);
  void begin_drain(bool offline = false);
  void send_heartbeat();

  void accept_admission(std::int64_t peer_id, const Dict& claims);
  void reject_admission(std::int64_t peer_id, std::string_view reason);

  bool send_snapshot(std::int64_t peer_id, const Dict& snapshot);
  bool send_delta(std::int64_t peer_id, const Dict& delta);
  bool send_reliable_event(std::int64_t peer_id, const Dict& event);
  // Sends a frame that is already written (a state packet of either body
  // encoding, its size rule judged by its writer) as `call` to an admitted
  // peer; false otherwise.
  bool send_prepared(std::int64_t peer_id, wire::RemoteCall call, std::string_view frame);
  // The peer's admission request said it reads compact state packets.
  bool reads_compact_state(std::int64_t peer_id) const;
  bool broadcast_snapshot(const Dict& snapshot);
  bool broadcast_delta(const Dict& delta);
  bool broadcast_reliable_event(const Dict& event, std::string_view lobby_id = "");

  void disconnect_peer(std::int64_t peer_id,
                       std::string_view reason = wire::reason::server_disconnect,
                       bool notify_registry = true);

  Error post_signed(std::string_view path, const Dict& body, const Dict& context = {});

  // ---- State, for the game and for checks ----
  bool is_started() const { return host_ != nullptr; }
  int port() const { return port_; }
  bool is_draining() const { return draining_; }
  bool is_admitted(std::int64_t peer_id) const;
  // The claims of an admitted peer (an empty record otherwise).
  const Dict& claims_for(std::int64_t peer_id) const;
  std::size_t admitted_count() const;
  std::size_t pending_count() const;
  int external_session_count() const { return external_session_count_; }
  int consecutive_heartbeat_failures() const { return heartbeat_failures_; }
  double heartbeat_interval_seconds() const { return heartbeat_interval_; }
  int heartbeat_attempts() const { return heartbeat_attempts_; }
  bool shutdown_scheduled() const { return shutdown_scheduled_; }
  // A heartbeat or drain notice is on its way (the shared request is busy).
  bool registry_request_in_flight() const { return shared_request_ != 0; }
  Dict heartbeat_body() const;
  // What the listener has put on and taken off the wire so far (UDP
  // datagrams and their bytes, ENet's own headers and acknowledgements
  // included); zeros before start.
  struct TransportTotals {
    std::uint64_t sent_datagrams = 0;
    std::uint64_t sent_bytes = 0;
    std::uint64_t received_datagrams = 0;
    std::uint64_t received_bytes = 0;
  };
  TransportTotals transport_totals() const;
  VeltoServerAdmissionClient& admission_client() { return admission_; }

  // ---- Configuration as applied ----
  const std::string& server_id() const { return server_id_; }
  const std::string& game_key() const { return game_key_; }
  const std::string& protocol_version() const { return protocol_version_; }
  const std::string& region_id() const { return region_id_; }
  int capacity() const { return capacity_; }
  // The largest packet taken from a client, and the largest one sent.
  std::size_t max_packet_bytes() const { return max_packet_bytes_; }
  std::size_t max_send_packet_bytes() const { return max_send_packet_bytes_; }
  int startup_heartbeat_failure_limit() const { return startup_failure_limit_; }
  int runtime_heartbeat_failure_limit() const { return runtime_failure_limit_; }

  // ---- Events, in declaration order ----
  Event<int> server_started;                                   // (port)
  Event<std::int64_t, const Dict&> admission_requested;        // (peer_id, payload)
  Event<std::int64_t, const Dict&> admission_verified;         // (peer_id, claims)
  Event<std::int64_t, const Dict&> admission_accepted;         // (peer_id, claims)
  Event<std::int64_t, const std::string&> admission_rejected;  // (peer_id, reason)
  Event<std::int64_t, const Dict&> peer_session_disconnected;  // (peer_id, claims)
  Event<std::int64_t, const Dict&> input_received;             // (peer_id, packet)
  // With a handler here, inputs are read straight into the typed input and
  // raised here instead of on input_received (same size rule and errors).
  Event<std::int64_t, const wire::InputCall&> input_call_received;  // (peer_id, input)
  // A compact input call acknowledged this state packet (raised before the
  // input itself).
  Event<std::int64_t, std::uint64_t> state_acknowledged;     // (peer_id, packet id)
  Event<std::int64_t, const Dict&> reliable_event_received;  // (peer_id, event)
  Event<> drain_started;
  Event<const std::string&, bool, const Dict&> signed_request_completed;  // (path, ok, payload)
  Event<const Dict&> registry_heartbeat_succeeded;                        // (payload)
  Event<const std::string&, int> registry_heartbeat_failed;  // (reason, consecutive_failures)

 private:
  enum class Stage {
    pending,    // connected, no admission request yet
    verifying,  // our verification is in flight (tagged)
    deciding,   // verified; the game decides (deferred acceptance)
    admitted,
    refused,  // told so; dropped shortly
  };
  struct Peer {
    ENetPeer* enet = nullptr;
    std::int64_t id = 0;
    Stage stage = Stage::pending;
    std::int64_t deadline_ms = 0;
    std::uint64_t verification_tag = 0;
    Dict claims;
    bool reads_compact_state = false;
    bool do_not_report = false;
    LoopHandle drop_timer = 0;
  };

  // ENet takes at most this many datagrams from the socket per service.
  static constexpr std::uint32_t ENET_RECEIVE_BATCH = 256;
  static constexpr int MAX_SERVICE_ROUNDS = 8;
  static constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();

  void _poll();
  void _frame(double delta_seconds);
  void _expire_admissions();
  void _on_connect(ENetPeer* enet);
  void _on_receive(ENetPeer* enet, int channel, const ENetPacket* packet);
  void _on_disconnect(ENetPeer* enet);
  void _peer_ended(std::int64_t peer_id);
  void _server_admission(Peer& peer, const Dict& payload, bool too_large);
  void _verification_accepted(std::int64_t peer_id, const Dict& claims, std::uint64_t tag);
  void _verification_rejected(std::int64_t peer_id, const std::string& reason, std::uint64_t tag);
  void _report_unseated(const Dict& claims, std::string_view why);
  bool _send_call(Peer& peer, wire::RemoteCall call, const Dict& body);
  bool _send_frame(Peer& peer, wire::RemoteCall call, std::string_view frame);
  bool _broadcast_call(const Dict& body, wire::RemoteCall call, std::string_view lobby_id);
  void _drop_after(std::int64_t peer_id, std::int64_t delay_ms);
  void _drop_now(std::int64_t peer_id);
  Peer* _peer(std::int64_t peer_id);
  const Peer* _peer(std::int64_t peer_id) const;
  bool _packet_allowed(const Dict& body) const;

  // Heartbeats and drain notices share one request at a time.
  Error _post_shared(std::string_view path, const Dict& body);
  void _shared_answered(const HttpResponse& response);
  void _heartbeat_answered(const HttpResponse& response);
  void _record_heartbeat_failure(std::string_view reason);
  std::vector<HttpHeader> _signed_headers(std::string_view raw_body) const;
  bool _registry_authorised() const;
  std::string _registry_field() const;

  MainLoop& loop_;
  VeltoServerAdmissionClient admission_;
  HttpClient shared_http_;  // heartbeats and drain notices, one at a time
  HttpClient signed_http_;  // post_signed, each its own request
  LoopHandle poll_hook_ = 0;
  LoopHandle frame_hook_ = 0;
  LoopHandle wake_fd_ = 0;

  // Configuration.
  std::string server_id_;
  std::string environment_ = "sandbox";
  std::string game_key_;
  std::string protocol_version_;
  std::string region_id_ = "default";
  std::string endpoint_;
  std::string registry_api_base_url_;
  std::string server_auth_secret_;
  int capacity_ = 32;
  int tick_rate_ = 60;
  int snapshot_rate_ = 20;
  std::string build_version_;
  std::size_t max_packet_bytes_ = wire::CLIENT_PACKET_LIMIT;
  // A 40-runner state packet passes 64 KiB; what clients send stays small.
  std::size_t max_send_packet_bytes_ = wire::SERVER_PACKET_LIMIT;
  bool defer_admission_acceptance_ = false;
  bool heartbeat_enabled_ = true;
  bool heartbeat_fail_closed_ = false;
  int startup_failure_limit_ = STARTUP_HEARTBEAT_FAILURE_LIMIT;
  int runtime_failure_limit_ = RUNTIME_HEARTBEAT_FAILURE_LIMIT;

  // Transport.
  ENetHost* host_ = nullptr;
  int port_ = 0;
  std::int64_t next_peer_id_ = 2;
  std::uint64_t next_verification_tag_ = 0;
  std::map<std::int64_t, Peer> peers_;
  // No waiting peer's admission deadline comes before this.
  std::int64_t waiting_deadline_ms_ = NO_DEADLINE;
  bool sent_since_flush_ = false;

  // Run-time state.
  bool draining_ = false;
  int external_session_count_ = 0;
  double heartbeat_elapsed_ = 0.0;
  double heartbeat_interval_ = HEARTBEAT_INTERVAL_SECONDS;
  std::string runtime_instance_id_;
  std::int64_t process_started_unix_ = 0;
  HttpRequestId shared_request_ = 0;
  std::string shared_request_path_;
  int heartbeat_failures_ = 0;
  bool heartbeat_ever_succeeded_ = false;
  bool shutdown_scheduled_ = false;
  int heartbeat_attempts_ = 0;
  bool heartbeat_ok_logged_ = false;
};

}  // namespace fernhop
