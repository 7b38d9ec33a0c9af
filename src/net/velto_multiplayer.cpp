/*
 * Runs one client connection to a race server, from asking for an allocation to exchanging game
 * packets, and starts over when it breaks. The ticket client's answer opens an ENet host, the
 * connect event leads to an admission request, and an accepted result lets state, events, inputs
 * and pings through. Two loop hooks drive this: _poll drains network events, while _frame counts
 * ticks, sends pings, watches the admission timeout and starts due retries. Failures meet in
 * _schedule_reconnect, which closes the transport and sets the next attempt. The held allocation
 * and the attempt count outlive a transport, so a retry can ask for the same seat.
 */
#include "net/velto_multiplayer.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"

namespace fernhop {

namespace {

// The static local runs enet_initialize once per process and keeps the outcome, so a failure is
// remembered too and not tried again.
bool init_enet_once() {
  static const bool ok = enet_initialize() == 0;
  return ok;
}

// Accepts a number where text is expected: a protocol_version given as 3 becomes "3". Other types
// count as missing and give the fallback.
std::string option_string(const Dict& options, std::string_view key, std::string_view fallback) {
  const Value* v = options.find(key);
  if (!v) return std::string(fallback);
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return std::to_string(v->as_int());
  return std::string(fallback);
}

// Leaves out untouched when it returns false, so the caller must check the result before using the
// number.
bool option_int(const Dict& options, std::string_view key, std::int64_t& out) {
  const Value* v = options.find(key);
  if (!v || !v->is_number()) return false;
  out = v->as_int();
  return true;
}

// The pattern must hold exactly one %lld. Longer results are cut to 95 characters and the closing
// zero.
std::string formatted(const char* pattern, long long number) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, number);
  return text;
}

// The most events one poll drains, so a flood cannot hold the loop.
constexpr int MAX_EVENTS_PER_POLL = 512;

}  // namespace

VeltoMultiplayer::VeltoMultiplayer(MainLoop& loop, HttpClient& http) : _loop(loop), _tickets(http) {
  // The lambdas call virtual methods, so a derived class gets the ticket client's answers first
  // and may drop them.
  _tickets.allocation_received.connect(
      [this](const Dict& result) { _on_allocation_received(result); });
  _tickets.allocation_failed.connect(
      [this](const std::string& message) { _on_allocation_failed(message); });
  _frame_hook = _loop.add_frame_callback([this](double delta) { _frame(delta); });
  _poll_hook = _loop.add_poll_hook([this] { _poll(); });
}

// The hooks capture this object, so they are cancelled before anything else is taken down. The
// transport is closed here directly: inside a destructor a virtual _close_transport would no
// longer reach a derived class.
VeltoMultiplayer::~VeltoMultiplayer() {
  _loop.cancel(_frame_hook);
  _loop.cancel(_poll_hook);
  if (_host) {
    if (_peer) enet_peer_disconnect_now(_peer, 0);
    enet_host_flush(_host);
    enet_host_destroy(_host);
  }
}

// ---- Configuration -----------------------------------------------------------

void VeltoMultiplayer::configure(const Dict& options) {
  // Without this option the earlier environment stays. When it is given, whatever is not "live"
  // after trimming and lowering becomes "sandbox".
  if (options.has("environment")) {
    const std::string environment = to_lower_ascii(trim(option_string(options, "environment", "")));
    _environment = environment == "live" ? "live" : "sandbox";
  }
  // Unlike the environment and the two rates, the text options are reset when left out, so a
  // second configure call must pass them again.
  _game_key = _safe_token(to_lower_ascii(option_string(options, "game_key", "")), 80);
  _protocol_version = _safe_token(option_string(options, "protocol_version", ""), 80);
  _api_base_url =
      std::string(strip_suffix_once(trim(option_string(options, "api_base_url", "")), "/"));
  _account_token = trim(option_string(options, "account_token", ""));
  _preferred_region =
      _safe_token(to_lower_ascii(option_string(options, "preferred_region", "default")), 48);
  // Cleaning can leave nothing of the given name, so the default is applied once more after it.
  if (_preferred_region.empty()) _preferred_region = "default";
  std::int64_t n = 0;
  // The tick rate comes before the snapshot rate because it is the upper limit for it.
  if (option_int(options, "tick_rate", n))
    _tick_rate = static_cast<int>(std::clamp<std::int64_t>(n, 10, 240));
  if (option_int(options, "snapshot_rate", n))
    _snapshot_rate = static_cast<int>(std::clamp<std::int64_t>(n, 1, _tick_rate));
  // Needed when only the tick rate was given: a snapshot rate of 30 kept from before drops to 20
  // if the tick rate is now 20.
  _snapshot_rate = std::clamp(_snapshot_rate, 1, _tick_rate);
  _max_packet_bytes = option_int(options, "max_packet_bytes", n) ? wire::clamp_max_packet_bytes(n)
                                                                 : DEFAULT_MAX_PACKET_BYTES;
  const Value* reconnect = options.find("reconnect_enabled");
  _reconnect_enabled = reconnect ? reconnect->as_bool(true) : true;
  const Value* compact = options.find("compact_state");
  _reads_compact_state = compact ? compact->as_bool(true) : true;
  _tickets.configure(_api_base_url, _account_token, _game_key, _protocol_version,
                     _preferred_region);
}

// Touches only the stored token and the ticket client. An open transport goes on as it is; the new
// token counts from the next request.
void VeltoMultiplayer::update_account_token(std::string_view token) {
  _account_token = trim(token);
  _tickets.configure(_api_base_url, _account_token, _game_key, _protocol_version,
                     _preferred_region);
}

// Admission alone is not enough: _poll clears _peer on a disconnect event before the other flags
// are reset.
bool VeltoMultiplayer::is_ready_for_gameplay() const {
  return _admitted && _transport_connected && _peer != nullptr;
}

// Doubles the base delay for each attempt after the first, so attempt 3 waits four times the base
// unless the maximum is lower. The loop stops once the maximum is reached, so a large attempt
// number cannot overflow the delay.
std::int64_t VeltoMultiplayer::reconnect_delay_ms(int attempt) {
  std::int64_t delay = RECONNECT_BASE_DELAY_MS;
  for (int i = 1; i < attempt && delay < RECONNECT_MAX_DELAY_MS; ++i) delay *= 2;
  return std::min(delay, RECONNECT_MAX_DELAY_MS);
}

// ---- Connecting ----------------------------------------------------------------

Error VeltoMultiplayer::allocate_and_connect(std::string_view lobby_id) {
  const std::string room = _safe_token(lobby_id.empty() ? _last_lobby_id : lobby_id, 96);
  if (room.empty()) return Error::invalid_parameter;
  // Remembered for _frame, which retries with this room.
  _last_lobby_id = room;
  _reconnect_enabled = true;
  connection_state_changed.emit("allocating", _preferred_region);
  // The held id and token go along so that the same seat can be resumed; with nothing held, both
  // are empty.
  return _tickets.allocate(room, allocation.get_string(wire::key::allocation_id),
                           allocation.get_string(wire::key::allocation_token));
}

// Reconnecting is switched off first so that _frame starts no new attempt. The release has to come
// before the clearing, which wipes the id and token it sends.
void VeltoMultiplayer::disconnect_from_server(bool release_allocation) {
  _reconnect_enabled = false;
  _close_transport();
  if (release_allocation) _release_held_allocation();
  _clear_held_allocation();
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  connection_state_changed.emit("disconnected", "client_request");
}

// Forgets the credentials on this side only and tells the server nothing; call
// _release_held_allocation first if the seat should be given up.
void VeltoMultiplayer::_clear_held_allocation() {
  allocation.clear();
  session_resume_token.clear();
  _pending_ticket.clear();
  _pending_allocation_id.clear();
}

// Sends a release only when both parts are there, and does not wait for its outcome.
void VeltoMultiplayer::_release_held_allocation() {
  const std::string id = allocation.get_string(wire::key::allocation_id);
  const std::string token = allocation.get_string(wire::key::allocation_token);
  if (!id.empty() && !token.empty()) _tickets.release(id, token);
}

void VeltoMultiplayer::_on_allocation_received(const Dict& result) {
  _base_on_allocation_received(result);
}

// Kept apart from the virtual handler so that an override can do its own checks first and then run
// these steps.
void VeltoMultiplayer::_base_on_allocation_received(const Dict& result) {
  allocation = result;
  allocation_received.emit(allocation);
  const std::string lobby = _safe_token(allocation.get_string(wire::key::lobby_id), 96);
  // From here on retries use the room the server named, provided it named a usable one.
  if (!lobby.empty()) _last_lobby_id = lobby;
  // The allocation token doubles as the resume token, and _send_admission_request sends it in both
  // fields. These three values must be in place before the transport opens, because the request is
  // sent as soon as it connects.
  session_resume_token = allocation.get_string(wire::key::allocation_token);
  _pending_allocation_id = allocation.get_string(wire::key::allocation_id);
  _pending_ticket = allocation.get_dict("ticket").get_string(wire::key::ticket);

  const std::optional<wire::PeerEndpoint> endpoint =
      wire::parse_peer_endpoint(allocation.get_dict("server").get_string("endpoint"));
  // Without a usable address there is nothing to open, so this counts as a failed attempt like a
  // broken connection.
  if (!endpoint) {
    _schedule_reconnect("invalid_server_endpoint");
    return;
  }
  _open_transport(endpoint->host, endpoint->port);
}

void VeltoMultiplayer::_on_allocation_failed(const std::string& message) {
  _base_on_allocation_failed(message);
}

void VeltoMultiplayer::_base_on_allocation_failed(const std::string& message) {
  static constexpr std::string_view RESUME_REFUSALS[] = {
      "resume proof was rejected", "can no longer be resumed", "no longer available for reconnect",
      "lobby/server binding changed", "allocation expired"};
  const std::string lower = to_lower_ascii(message);
  for (std::string_view phrase : RESUME_REFUSALS) {
    if (lower.find(phrase) != std::string::npos) {
      // The server will not accept this proof, so keeping it would make each retry fail in the
      // same way. Once it is cleared, the next attempt asks for a seat without one.
      _clear_held_allocation();
      break;
    }
  }
  _schedule_reconnect(message);
}

void VeltoMultiplayer::_open_transport(const std::string& host, int port) {
  // Closes a connection left from before, since there is one host and one peer at a time. It also
  // resets the per-connection state, even if opening fails further down.
  _close_transport();
  if (!init_enet_once()) {
    _schedule_reconnect(formatted("enet_create_client_%lld", error_number(Error::unavailable)));
    return;
  }
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(port);
  if (enet_address_set_host(&address, host.c_str()) != 0) {
    _schedule_reconnect(formatted("enet_create_client_%lld", error_number(Error::cannot_connect)));
    return;
  }
  // No local address makes this a client-only host; it has room for one peer and, with the two
  // zeros, no bandwidth limits.
  _host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
  if (!_host) {
    _schedule_reconnect(formatted("enet_create_client_%lld", error_number(Error::unavailable)));
    return;
  }
  // Only starts the handshake. The link is usable once _poll sees the connect event.
  _peer = enet_host_connect(_host, &address, CHANNEL_COUNT, 0);
  if (!_peer) {
    enet_host_destroy(_host);
    // _poll and _close_transport take a non-null _host for a live one, so the pointer must not
    // outlive the host.
    _host = nullptr;
    _schedule_reconnect(formatted("enet_create_client_%lld", error_number(Error::cannot_connect)));
    return;
  }
  const std::string region = allocation.get_dict("server").get_string(wire::key::region_id);
  connection_state_changed.emit("connecting", region.empty() ? std::string("default") : region);
}

// Can be called with nothing open, and then just resets the state. The held allocation, the
// attempt count and the input numbering stay, because a reconnect needs them.
void VeltoMultiplayer::_close_transport() {
  _admitted = false;
  _transport_connected = false;
  _snapshot_buffer.clear();
  _highest_state_sequence = -1;
  _ping_sent_at.clear();
  _ping_accumulator = 0.0;
  if (_host) {
    // This form of disconnect raises no event at this end, so closing on purpose does not come
    // back through _poll as a lost connection.
    if (_peer) enet_peer_disconnect_now(_peer, 0);
    enet_host_flush(_host);
    enet_host_destroy(_host);
  }
  _host = nullptr;
  _peer = nullptr;
}

// ---- The loop ------------------------------------------------------------------

void VeltoMultiplayer::_poll() {
  // _host is tested again in each round because handling an event can close the transport.
  for (int handled = 0; _host && handled < MAX_EVENTS_PER_POLL; ++handled) {
    ENetHost* host = _host;
    ENetEvent event;
    // A timeout of 0 keeps the loop from waiting; zero means no event is left and a negative
    // result is an error, and both end this poll.
    if (enet_host_service(host, &event, 0) <= 0) break;
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: _on_transport_connected(); break;
      case ENET_EVENT_TYPE_DISCONNECT:
        // The peer is gone either way; ENet has reset it.
        _peer = nullptr;
        // _transport_connected still tells how far this connection got, since nothing has been
        // closed yet: a loss after connecting reads differently from never getting through.
        _schedule_reconnect(_transport_connected ? "server_disconnected" : "connection_failed");
        break;
      case ENET_EVENT_TYPE_RECEIVE: {
        // Copied so that the ENet packet can be destroyed at once; the early exits below then have
        // nothing to free.
        const std::string frame(reinterpret_cast<const char*>(event.packet->data),
                                event.packet->dataLength);
        const int channel = event.channelID;
        enet_packet_destroy(event.packet);
        // Until admission just the reliable channel is heard, so the admission result has to
        // arrive there. State packets that overtake it are dropped.
        if (!_admitted && channel != CHANNEL_RELIABLE) break;
        // What the server sends may reach the raised receive limit: a full
        // lobby's state packets are larger than what a client may send.
        wire::DecodedCall decoded =
            _state_receiver.decode_call(frame, wire::Direction::server_to_client, channel,
                                        std::max(_max_packet_bytes, wire::SERVER_PACKET_LIMIT));
        // The packet builds on one this client does not hold, so it is dropped and a full one is
        // asked for.
        if (decoded.status == wire::DecodeStatus::baseline_missing) {
          _on_baseline_missing();
          break;
        }
        if (decoded.status != wire::DecodeStatus::ok) break;
        // The filter, when set, sees decoded calls and drops one by returning false.
        if (_receive_filter && !_receive_filter(decoded.call, decoded.body)) break;
        _handle_call(decoded.call, decoded.body);
        break;
      }
      case ENET_EVENT_TYPE_NONE: break;
    }
    // The handler may have closed this host or opened another. The old pointer must not be used
    // again, and a new host waits for the next poll.
    if (_host != host) break;
  }
}

// Enters at the same point as a received call but skips decoding and the receive filter. The
// handlers' own admission and size checks still apply.
void VeltoMultiplayer::deliver_call(wire::RemoteCall call, const Dict& body) {
  _handle_call(call, body);
}

// Calls not meant for a client are ignored.
void VeltoMultiplayer::_handle_call(wire::RemoteCall call, const Dict& body) {
  switch (call) {
    case wire::RemoteCall::client_admission_result: handle_admission_result(body); break;
    case wire::RemoteCall::client_snapshot: handle_snapshot(body); break;
    case wire::RemoteCall::client_delta: handle_delta(body); break;
    case wire::RemoteCall::client_reliable_event: handle_server_event(body); break;
    case wire::RemoteCall::client_pong: handle_pong(body); break;
    default: break;
  }
}

void VeltoMultiplayer::_frame(double delta_seconds) {
  const double delta = std::max(0.0, delta_seconds);
  _tick_accumulator += delta;
  const double tick_seconds = 1.0 / static_cast<double>(_tick_rate);
  // Turns uneven frames into whole ticks and carries the rest over: at 20 ticks a second, a frame
  // of 0.12 s gives two ticks and leaves 0.02 s. Ticks are counted without a connection too.
  while (_tick_accumulator >= tick_seconds) {
    _tick_accumulator -= tick_seconds;
    ++local_tick;
  }
  const std::int64_t now = _loop.now_ms();
  if (is_ready_for_gameplay()) {
    _ping_accumulator += delta;
    if (_ping_accumulator >= 1.0) {
      // Set to zero rather than reduced by one second, so a long stall is followed by one ping and
      // not by a burst.
      _ping_accumulator = 0.0;
      _send_ping();
    }
    return;
  }
  // Covers a server that accepts the link but never answers the admission request; the clock
  // starts at the connect event.
  if (_transport_connected && !_admitted &&
      now - _transport_connected_at_ms > ADMISSION_TIMEOUT_MS) {
    _schedule_reconnect(std::string(wire::reason::admission_timeout));
    return;
  }
  // An attempt count of 0 means no retry is planned, and a count above the maximum means the
  // client has given up.
  if (_reconnect_enabled && reconnect_attempt >= 1 && reconnect_attempt <= reconnect_max_attempts &&
      now >= reconnect_next_at_ms) {
    // Parked so that the following frames do not start further requests while this one is
    // unanswered. It has to happen before the call, because allocate_and_connect may set a new
    // time through _retry_in and that must stand.
    reconnect_next_at_ms = RECONNECT_PARKED_AT;
    const Error error = allocate_and_connect(_last_lobby_id);
    // A request that could not even start counts as a failed attempt, so the delays grow here as
    // well.
    if (error != Error::ok)
      _schedule_reconnect(formatted("allocation_start_%lld", error_number(error)));
  }
}

// _frame skips a count of 0, so it is raised to at least 1. A higher count is kept: this sort of
// retry uses up no attempt and does not reset the delays.
void VeltoMultiplayer::_retry_in(std::int64_t delay_ms) {
  _reconnect_enabled = true;
  reconnect_attempt = std::max(reconnect_attempt, 1);
  reconnect_next_at_ms = _loop.now_ms() + delay_ms;
}

// ---- Admission -----------------------------------------------------------------

void VeltoMultiplayer::_on_baseline_missing() {
  // Counts every such packet, including those that lead to no request.
  ++_packets_without_baseline;
  // One full packet answers for every packet until it arrives: ask again
  // only when the last request has had time to be answered.
  const std::int64_t now = _loop.now_ms();
  // A time of -1 means nothing has been asked for on this connection, so the first missing
  // baseline is answered at once.
  if (!_admitted || (_baseline_requested_at_ms >= 0 &&
                     now - _baseline_requested_at_ms < BASELINE_REQUEST_INTERVAL_MS))
    return;
  _baseline_requested_at_ms = now;
  send_reliable_event(wire::ClientEvent::request_snapshot().to_dict());
}

void VeltoMultiplayer::_on_transport_connected() {
  // ENet's packet throttle takes a round trip longer than the last as
  // congestion and then drops unreliable packets at random: on a link that
  // only jitters it threw away inputs, each of which costs the runner its
  // tick on the server. A race sends few small packets at a fixed rate, so
  // the throttle is held open (it never backs off); the command tells the
  // server's end of the link the same.
  if (_peer)
    enet_peer_throttle_configure(_peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                 ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
  // A new connection: whatever the last one held is no baseline here.
  _state_receiver.reset();
  // Inputs go out with the ordinary header until this server's admission result says that it reads
  // the compact one.
  _server_reads_compact_input = false;
  _baseline_requested_at_ms = -1;
  _transport_connected = true;
  _transport_connected_at_ms = _loop.now_ms();
  connection_state_changed.emit("transport_connected", allocation.get_string(wire::key::lobby_id));
  // Stays last: with credentials missing, this call closes the transport again and resets the
  // flags set above.
  _send_admission_request();
}

void VeltoMultiplayer::_send_admission_request() {
  // The ticket is cleared after a successful admission, so another admission needs a new
  // allocation first.
  if (_pending_ticket.empty() || _pending_allocation_id.empty() || session_resume_token.empty()) {
    _schedule_reconnect("admission_missing_credentials");
    return;
  }
  admission_state_changed.emit("verifying", _pending_allocation_id);
  wire::AdmissionRequest request;
  request.ticket = _pending_ticket;
  request.allocation_id = _pending_allocation_id;
  request.allocation_token = session_resume_token;
  request.resume_token = session_resume_token;
  request.game = _game_key;
  request.protocol = _protocol_version;
  request.environment = _environment;
  request.reads_compact_state = _reads_compact_state;
  _send_call(wire::RemoteCall::server_admission, request.to_dict(wire::Transport::peer));
}

void VeltoMultiplayer::handle_admission_result(const Dict& result) {
  if (!result.get_bool(wire::key::ok)) {
    std::string reason = result.get_string(wire::key::reason);
    if (reason.empty()) reason = "unknown";
    // The prefix matters: _base_schedule_reconnect reports reasons that start with "admission" as
    // "rejected" and others as "interrupted".
    _schedule_reconnect("admission_rejected:" + reason);
    return;
  }
  _admitted = true;
  // Needs both sides: compact state switched on here, and a server that says it reads compact
  // input.
  _server_reads_compact_input =
      _reads_compact_state && wire::AdmissionResult::from_dict(result).reads_compact_input;
  // A success ends the series of failures, so the next loss starts again with the shortest delay.
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  // The other figures describe a single connection and start afresh; the number of reconnects is
  // carried across.
  const std::int64_t reconnects = metrics.reconnects;
  metrics.reset();
  metrics.reconnects = reconnects;
  std::string allocation_id = result.get_string(wire::key::allocation_id);
  if (allocation_id.empty()) allocation_id = _pending_allocation_id;
  _pending_ticket.clear();
  admission_state_changed.emit("accepted", allocation_id);
  connection_state_changed.emit("ready", allocation.get_string(wire::key::lobby_id));
}

// ---- Traffic ---------------------------------------------------------------------

bool VeltoMultiplayer::_packet_allowed(const Dict& body) const {
  // Uses the same limit as the decoding in _poll, the larger of the two, so a packet accepted
  // there is not refused here for a smaller limit.
  return wire::packet_allowed(body, std::max(_max_packet_bytes, wire::SERVER_PACKET_LIMIT));
}

void VeltoMultiplayer::handle_snapshot(const Dict& packet) {
  // Freshness is tested last because that test changes state: a packet refused for its size must
  // not raise the highest sequence.
  if (!_admitted || !_packet_allowed(packet) || !_state_packet_is_fresh(packet)) return;
  _snapshot_buffer.push_back(packet);
  while (_snapshot_buffer.size() > SNAPSHOT_BUFFER_LIMIT) _snapshot_buffer.pop_front();
  authoritative_snapshot_received.emit(packet);
  const Value* ack = packet.find(wire::key::ack_input_sequence);
  // A snapshot without a numeric acknowledgement, or with a negative one, is still shown but
  // starts no reconciliation.
  if (ack && ack->is_number() && ack->as_int() >= 0)
    reconciliation_requested.emit(packet, ack->as_int());
}

void VeltoMultiplayer::_emit_network_metrics() {
  // The metrics copy is built only if somebody listens.
  if (network_metrics_changed.handler_count() > 0) network_metrics_changed.emit(metrics.snapshot());
}

void VeltoMultiplayer::handle_delta(const Dict& packet) {
  // Deltas and snapshots share one highest sequence, so a delta older than the latest snapshot is
  // refused. Deltas are not buffered, and interpolation therefore works from snapshots alone.
  if (!_admitted || !_packet_allowed(packet) || !_state_packet_is_fresh(packet)) return;
  metrics.record_state_packet(packet.get_int(wire::key::packet_sequence, -1));
  _emit_network_metrics();
  authoritative_delta_received.emit(packet);
}

void VeltoMultiplayer::handle_server_event(const Dict& event) {
  if (!_admitted || !_packet_allowed(event)) return;
  // Handled here and not passed on as an event; listeners learn of it through the state signals of
  // _on_session_replaced.
  if (event.get_string(wire::key::type) == wire::event_type::disconnect_notice &&
      event.get_string(wire::key::reason) == wire::reason::session_replaced_by_reconnect) {
    _on_session_replaced(std::string(wire::reason::session_replaced_by_reconnect));
    return;
  }
  reliable_event_received.emit(event);
}

void VeltoMultiplayer::_on_session_replaced(const std::string& reason) {
  // Another connection holds this seat now: retrying would take it back and
  // the two would push each other out; releasing would free the other's seat.
  _reconnect_enabled = false;
  // Goes through the virtual method, so a derived class can reset its own per-connection state as
  // well.
  _close_transport();
  _clear_held_allocation();
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  admission_state_changed.emit("interrupted", reason);
  connection_state_changed.emit("disconnected", reason);
}

void VeltoMultiplayer::handle_pong(const Dict& pong) {
  if (!_admitted) return;
  const Value* sequence = pong.find(wire::key::sequence);
  if (!sequence || !sequence->is_number()) return;
  // A pong for an unknown number is ignored. The entry is erased once used, so a duplicate pong is
  // not measured twice.
  auto it = _ping_sent_at.find(sequence->as_int());
  if (it == _ping_sent_at.end()) return;
  const std::int64_t sent_at = it->second;
  _ping_sent_at.erase(it);
  // Both times come from this client's clock, so the server's clock plays no part: sent at 1000
  // and answered at 1045 gives 45 ms.
  metrics.record_pong(static_cast<double>(_loop.now_ms() - sent_at), sequence->as_int());
  _emit_network_metrics();
}

bool VeltoMultiplayer::_state_packet_is_fresh(const Dict& packet) {
  return _sequence_is_fresh(packet);
}

bool VeltoMultiplayer::_sequence_is_fresh(const Dict& packet) {
  const Value* v = packet.find(wire::key::state_sequence);
  // Packets without a usable sequence pass and leave the highest one unchanged.
  if (!v || !v->is_number() || v->as_int() < 0) return true;
  const std::int64_t sequence = v->as_int();
  // Equal numbers pass, so a snapshot and a delta of the same state both get through: with 7 as
  // the highest, 7 is accepted and 6 refused.
  if (sequence < _highest_state_sequence) return false;
  _highest_state_sequence = std::max(_highest_state_sequence, sequence);
  return true;
}

bool VeltoMultiplayer::_send_call(wire::RemoteCall call, const Dict& body) {
  // A false result means that nothing was handed to ENet. True means it was queued and flushed,
  // not that it arrived.
  if (!_peer || !_host) return false;
  // Sending is held to the configured limit alone, without the larger allowance for what the
  // server sends.
  if (!wire::encode_call_within(_send_buffer, call, body, _max_packet_bytes)) return false;
  if (call == wire::RemoteCall::server_input && _server_reads_compact_input) {
    // The same body after the compact header that acknowledges a packet.
    std::string header;
    wire::append_compact_input_header(header, _state_receiver.newest_kept_packet_id());
    _send_buffer.replace(0, wire::CALL_HEADER_BYTES, header);
  }
  ENetPacket* packet =
      enet_packet_create(_send_buffer.data(), _send_buffer.size(),
                         wire::remote_call_is_reliable(call) ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!packet) return false;
  if (enet_peer_send(_peer, static_cast<enet_uint8>(wire::remote_call_channel(call)), packet) !=
      0) {
    // ENet takes ownership of a packet only when the send succeeds; after a failure it must be
    // destroyed here.
    enet_packet_destroy(packet);
    return false;
  }
  // Sent now rather than at the next poll: an input should not wait a frame.
  enet_host_flush(_host);
  return true;
}

// Returns the number given to this input, or -1 when not ready, in which case no number is used
// up. The number does not prove delivery, because the send result is not passed on.
std::int64_t VeltoMultiplayer::send_input(const Dict& input) {
  if (!is_ready_for_gameplay()) return -1;
  ++input_sequence;
  metrics.record_sent();
  wire::InputPacket packet;
  packet.sequence = input_sequence;
  packet.tick = local_tick;
  packet.input = input;
  _send_call(wire::RemoteCall::server_input, packet.to_dict());
  return input_sequence;
}

bool VeltoMultiplayer::send_reliable_event(const Dict& event) {
  if (!is_ready_for_gameplay()) return false;
  return _send_call(wire::RemoteCall::server_reliable_event, event);
}

// The send time is stored under its number so that handle_pong can find it. Pings left unanswered
// are trimmed to OUTSTANDING_PING_LIMIT, so lost pongs cannot make the table grow without end.
void VeltoMultiplayer::_send_ping() {
  ++_ping_sequence;
  const std::int64_t now = _loop.now_ms();
  _ping_sent_at[_ping_sequence] = now;
  metrics.record_ping_sent();
  wire::Ping ping;
  ping.sequence = _ping_sequence;
  ping.client_time_ms = now;
  _send_call(wire::RemoteCall::server_ping, ping.to_dict());
  while (_ping_sent_at.size() > OUTSTANDING_PING_LIMIT) _ping_sent_at.erase(_ping_sent_at.begin());
}

void VeltoMultiplayer::record_reconciliation(double error_distance) {
  metrics.record_reconciliation(error_distance);
  _emit_network_metrics();
}

// ---- Reconnecting ----------------------------------------------------------------

void VeltoMultiplayer::_schedule_reconnect(const std::string& reason) {
  _base_schedule_reconnect(reason);
}

// The first text is shown with the connection state. The second, if given, is the raw reason for
// the admission state, which lets a derived class translate one and keep the other.
void VeltoMultiplayer::_base_schedule_reconnect(const std::string& reason,
                                                const std::string& admission_reason) {
  metrics.record_reconnect();
  _emit_network_metrics();
  // Closed before the signals go out, so listeners find no half-open transport.
  _close_transport();
  const std::string& original = admission_reason.empty() ? reason : admission_reason;
  admission_state_changed.emit(starts_with(original, "admission") ? "rejected" : "interrupted",
                               original);
  // The held allocation stays in this case; giving it up is left to whoever switched reconnecting
  // off.
  if (!_reconnect_enabled) {
    connection_state_changed.emit("disconnected", reason);
    return;
  }
  ++reconnect_attempt;
  // With a maximum of 5, the sixth failure in a row gives up. The seat is released before the
  // credentials are cleared, because the release needs them.
  if (reconnect_attempt > reconnect_max_attempts) {
    _release_held_allocation();
    _clear_held_allocation();
    connection_state_changed.emit("failed", reason);
    return;
  }
  // _frame picks this time up and starts the attempt once it has passed.
  reconnect_next_at_ms = _loop.now_ms() + reconnect_delay_ms(reconnect_attempt);
  connection_state_changed.emit("reconnecting",
                                reason + " // attempt " + std::to_string(reconnect_attempt));
}

// ---- Interpolation ---------------------------------------------------------------

Dict VeltoMultiplayer::interpolation_pair(std::int64_t render_time_ms,
                                          std::int64_t delay_ms) const {
  // Callers get the same three keys with nothing buffered, so they need not test for missing ones.
  if (_snapshot_buffer.empty()) return Dict{{"older", Dict{}}, {"newer", Dict{}}, {"alpha", 0.0}};
  const std::int64_t target = render_time_ms - delay_ms;
  const Dict* older = nullptr;
  const Dict* newer = nullptr;
  // Relies on the buffer being in order of server time: the last snapshot at or before the target
  // becomes the older one, the first after it the newer one.
  for (const Dict& snapshot : _snapshot_buffer) {
    if (snapshot.get_int(wire::key::server_time_ms) <= target) {
      older = &snapshot;
    } else {
      newer = &snapshot;
      break;
    }
  }
  // If all snapshots lie after the target, both ends become the first one; if none does, the line
  // below makes both the last. Equal times then give alpha 0, so the picture holds still instead
  // of running ahead.
  if (!older) older = &_snapshot_buffer.front();
  if (!newer) newer = &_snapshot_buffer.back();
  const std::int64_t older_time =
      older->has(wire::key::server_time_ms) ? older->get_int(wire::key::server_time_ms) : target;
  const std::int64_t newer_time = newer->has(wire::key::server_time_ms)
                                      ? newer->get_int(wire::key::server_time_ms)
                                      : older_time;
  // Stays 0 when the times are equal or reversed, which also avoids a division by zero. With
  // snapshots at 1000 and 1050, a render time of 1130 and a delay of 100, the target is 1030 and
  // alpha 0.6.
  double alpha = 0.0;
  if (newer_time > older_time)
    alpha = std::clamp(
        static_cast<double>(target - older_time) / static_cast<double>(newer_time - older_time),
        0.0, 1.0);
  return Dict{{"older", *older}, {"newer", *newer}, {"alpha", alpha}};
}

}  // namespace fernhop
