// VeltoMultiplayer: the client end of a realtime race connection. It asks the
// web service for an allocation (VeltoRealtimeTicketClient), connects to the
// allocated race server over ENet with three channels, runs the admission
// handshake, receives state packets and server events, sends inputs, client
// events and pings, measures the connection (VeltoNetworkMetrics) and
// reconnects with exponential back-off, offering the allocation it holds as
// resume proof so the service can hand back the same seat.
//
// Everything runs on the main loop: a poll hook services ENet with a zero
// timeout, a frame callback runs the local tick, pings and the reconnect
// schedule, and the ticket client's answers arrive through HttpClient. Every
// message is built and read by the wire module (src/protocol).
//
// FernhopMultiplayer derives from this class for the game's own rules (resume
// file, connection generations, match gating, texts); the virtual members are
// the points it takes over.
#pragma once

#include <enet/enet.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "net/velto_network_metrics.h"
#include "net/velto_realtime_ticket_client.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

class VeltoMultiplayer {
 public:
  static constexpr int CHANNEL_RELIABLE = wire::CHANNEL_RELIABLE;
  static constexpr int CHANNEL_STATE = wire::CHANNEL_STATE;
  static constexpr int CHANNEL_DIAGNOSTICS = wire::CHANNEL_DIAGNOSTICS;
  static constexpr int CHANNEL_COUNT = wire::CHANNEL_COUNT;
  static constexpr std::size_t DEFAULT_MAX_PACKET_BYTES = wire::DEFAULT_MAX_PACKET_BYTES;
  static constexpr std::int64_t RECONNECT_PARKED_AT = 9223372036854775807LL;
  static constexpr std::int64_t RECONNECT_BASE_DELAY_MS = 500;
  static constexpr std::int64_t RECONNECT_MAX_DELAY_MS = 15000;
  static constexpr std::size_t SNAPSHOT_BUFFER_LIMIT = 64;
  static constexpr std::size_t OUTSTANDING_PING_LIMIT = 20;
  // A server that took the connection but never answers the admission
  // request would otherwise hold the client forever.
  static constexpr std::int64_t ADMISSION_TIMEOUT_MS = wire::ADMISSION_TIMEOUT_MS;

  // The loop and the HTTP client must outlive the object.
  VeltoMultiplayer(MainLoop& loop, HttpClient& http);
  virtual ~VeltoMultiplayer();
  VeltoMultiplayer(const VeltoMultiplayer&) = delete;
  VeltoMultiplayer& operator=(const VeltoMultiplayer&) = delete;

  // ---- Events ----
  Event<std::string, std::string> connection_state_changed;  // (state, detail)
  Event<std::string, std::string> admission_state_changed;   // (state, detail)
  Event<Dict> network_metrics_changed;
  Event<Dict> allocation_received;
  // State packets and events are large and arrive twenty-five times a
  // second: handed to each handler by reference, not copied for each.
  Event<const Dict&> authoritative_snapshot_received;
  Event<const Dict&> authoritative_delta_received;
  Event<const Dict&> reliable_event_received;
  Event<Dict, std::int64_t> reconciliation_requested;  // (state, acknowledged input)
  Event<Dict> cloud_event_requested;
  Event<Dict> achievement_event_requested;

  // ---- Operations ----
  virtual void configure(const Dict& options);
  void update_account_token(std::string_view token);
  virtual bool is_ready_for_gameplay() const;
  virtual Error allocate_and_connect(std::string_view lobby_id = "");
  virtual void disconnect_from_server(bool release_allocation = true);
  std::int64_t send_input(const Dict& input);
  bool send_reliable_event(const Dict& event);
  Dict interpolation_pair(std::int64_t render_time_ms, std::int64_t delay_ms = 100) const;
  void record_reconciliation(double error_distance);
  void request_cloud_event(const Dict& event) { cloud_event_requested.emit(event); }
  void request_achievement_event(const Dict& event) { achievement_event_requested.emit(event); }

  // ---- State the shell reads and writes ----
  int reconnect_attempt = 0;
  int reconnect_max_attempts = 8;
  std::int64_t reconnect_next_at_ms = 0;
  Dict allocation;
  std::string session_resume_token;
  std::int64_t input_sequence = 0;
  std::int64_t local_tick = 0;
  VeltoNetworkMetrics metrics;

  // ---- Configuration as applied ----
  const std::string& environment() const { return _environment; }
  const std::string& game_key() const { return _game_key; }
  const std::string& protocol_version() const { return _protocol_version; }
  const std::string& api_base_url() const { return _api_base_url; }
  const std::string& account_token() const { return _account_token; }
  const std::string& preferred_region() const { return _preferred_region; }
  int tick_rate() const { return _tick_rate; }
  int snapshot_rate() const { return _snapshot_rate; }
  std::size_t max_packet_bytes() const { return _max_packet_bytes; }
  bool reconnect_enabled() const { return _reconnect_enabled; }
  void set_reconnect_enabled(bool enabled) { _reconnect_enabled = enabled; }
  // Whether the admission asks the server for compact state packets (on by
  // default; the configure option "compact_state" turns it off).
  bool reads_compact_state() const { return _reads_compact_state; }
  // Compact state packets dropped because their baseline was not held.
  std::int64_t state_packets_without_baseline() const { return _packets_without_baseline; }

  // ---- For the shell and for checks ----
  bool is_admitted() const { return _admitted; }
  bool is_transport_connected() const { return _transport_connected; }
  bool has_peer() const { return _peer != nullptr; }
  const std::string& last_lobby_id() const { return _last_lobby_id; }
  const std::string& pending_ticket() const { return _pending_ticket; }
  const std::string& pending_allocation_id() const { return _pending_allocation_id; }
  std::int64_t highest_state_sequence() const { return _highest_state_sequence; }
  const std::deque<Dict>& snapshot_buffer() const { return _snapshot_buffer; }
  std::size_t outstanding_ping_count() const { return _ping_sent_at.size(); }
  std::int64_t ping_sequence() const { return _ping_sequence; }
  VeltoRealtimeTicketClient& ticket_client() { return _tickets; }
  // The delay before retry `attempt` (1-based): 500 ms doubling, at most 15 s.
  static std::int64_t reconnect_delay_ms(int attempt);

  // A test hook on the receive path (loss and delay on loopback): called with
  // every decoded call before it is handled; it may hold the call and hand
  // it back later through deliver_call, or drop it.
  using ReceiveFilter = std::function<bool(wire::RemoteCall call, const Dict& body)>;
  void set_receive_filter(ReceiveFilter filter) { _receive_filter = std::move(filter); }
  void deliver_call(wire::RemoteCall call, const Dict& body);

  // Incoming traffic, as the transport hands it over (public so the
  // WebSocket path and checks reach the same handling).
  void handle_admission_result(const Dict& result);
  void handle_snapshot(const Dict& packet);
  void handle_delta(const Dict& packet);
  void handle_server_event(const Dict& event);
  void handle_pong(const Dict& pong);

 protected:
  // The ticket client's answers.
  virtual void _on_allocation_received(const Dict& result);
  virtual void _on_allocation_failed(const std::string& message);
  virtual void _schedule_reconnect(const std::string& reason);
  virtual bool _state_packet_is_fresh(const Dict& packet);
  virtual void _close_transport();
  // A server that says another connection took this seat: final.
  virtual void _on_session_replaced(const std::string& reason);

  // Part of the base handling that overrides call.
  // `admission_reason` (the reason before any rewording) decides between
  // admission "rejected" and "interrupted"; empty means `reason`.
  void _base_schedule_reconnect(const std::string& reason,
                                const std::string& admission_reason = {});
  void _base_on_allocation_received(const Dict& result);
  void _base_on_allocation_failed(const std::string& message);
  bool _sequence_is_fresh(const Dict& packet);
  void _clear_held_allocation();
  void _release_held_allocation();
  // Reconnect in `delay_ms` (the retry path of FernhopMultiplayer).
  void _retry_in(std::int64_t delay_ms);

  MainLoop& _loop;
  std::string _last_lobby_id;
  std::string _pending_ticket;
  std::string _pending_allocation_id;
  std::int64_t _highest_state_sequence = -1;
  std::deque<Dict> _snapshot_buffer;
  bool _admitted = false;
  bool _transport_connected = false;

 private:
  void _frame(double delta_seconds);
  void _poll();
  // The metrics as a dictionary, built only when someone listens.
  void _emit_network_metrics();
  void _open_transport(const std::string& host, int port);
  void _on_transport_connected();
  void _on_baseline_missing();
  void _send_admission_request();
  void _send_ping();
  bool _send_call(wire::RemoteCall call, const Dict& body);
  void _handle_call(wire::RemoteCall call, const Dict& body);
  bool _packet_allowed(const Dict& body) const;

  VeltoRealtimeTicketClient _tickets;
  std::string _environment = "sandbox";
  std::string _game_key;
  std::string _protocol_version;
  std::string _api_base_url;
  std::string _account_token;
  std::string _preferred_region = "default";
  int _tick_rate = 60;
  int _snapshot_rate = 20;
  std::size_t _max_packet_bytes = DEFAULT_MAX_PACKET_BYTES;
  bool _reconnect_enabled = true;

  std::int64_t _ping_sequence = 0;
  std::map<std::int64_t, std::int64_t> _ping_sent_at;  // sequence -> monotonic ms
  double _ping_accumulator = 0.0;
  double _tick_accumulator = 0.0;
  std::int64_t _transport_connected_at_ms = 0;

  ENetHost* _host = nullptr;
  ENetPeer* _peer = nullptr;
  ReceiveFilter _receive_filter;
  std::string _send_buffer;
  // Compact state packets of this connection and the baselines they need.
  wire::CompactStateReceiver _state_receiver;
  bool _reads_compact_state = true;
  // The server said it reads compact input calls: each input then tells it
  // the newest state packet held, for it to take the next ones against.
  bool _server_reads_compact_input = false;
  static constexpr std::int64_t BASELINE_REQUEST_INTERVAL_MS = 500;
  std::int64_t _packets_without_baseline = 0;
  std::int64_t _baseline_requested_at_ms = -1;
  LoopHandle _frame_hook = 0;
  LoopHandle _poll_hook = 0;
};

}  // namespace fernhop
