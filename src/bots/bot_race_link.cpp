/*
 * Connects a bot to a race server over one of two transports behind the same interface. The peer
 * link hands everything to the game's own multiplayer client and passes its signals on to the
 * bot's callbacks. The WebSocket link runs the sequence itself: get an allocation, open a socket
 * to the allocated host, send the admission request, then exchange packets once admitted. Its work
 * is driven by the main loop through a poll hook and timers, and a lost connection goes back to
 * the allocation step after a growing delay. Callbacks may be left unset.
 */
#include "bots/bot_race_link.h"

#include <algorithm>

#include "net/fernhop_multiplayer.h"
#include "net/velto_realtime_ticket_client.h"
#include "protocol/fernhop_websocket_client.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

namespace {

// ---- The peer transport: the game's own race connection client ---------------

class EnetRaceLink final : public BotRaceLink, private FernhopMultiplayer {
 public:
  EnetRaceLink(MainLoop& loop, HttpClient& http, const BotRaceLinkSettings& settings)
      : FernhopMultiplayer(loop, http) {
    configure(Dict{{"environment", settings.environment},
                   {"game_key", std::string(wire::GAME_KEY)},
                   {"protocol_version", std::string(wire::PROTOCOL_VERSION)},
                   {"api_base_url", settings.api_base_url},
                   {"account_token", settings.account_token},
                   {"reconnect_enabled", true}});
    // The flag passed to on_state tells a full snapshot (true) from a delta (false); the WebSocket
    // link uses the same convention.
    authoritative_snapshot_received.connect([this](const Dict& packet) {
      if (on_state) on_state(packet, true);
    });
    authoritative_delta_received.connect([this](const Dict& packet) {
      if (on_state) on_state(packet, false);
    });
    reliable_event_received.connect([this](const Dict& event) {
      if (on_event) on_event(event);
    });
    connection_state_changed.connect([this](const std::string& state, const std::string& detail) {
      // Counted when the client announces a reconnect, not when it succeeds.
      if (state == "reconnecting") ++_reconnects;
      if (on_connection) on_connection(state, detail);
    });
  }

  Error connect(std::string_view lobby_id) override { return allocate_and_connect(lobby_id); }
  void disconnect(bool release) override { disconnect_from_server(release); }
  void drop_connection() override {
    if (is_transport_connected()) _schedule_reconnect("server_disconnected");
  }
  bool admitted() const override { return is_ready_for_gameplay(); }
  std::int64_t send_input(const Dict& input) override {
    // Qualified because the bare name would find this override and call itself without end.
    return FernhopMultiplayer::send_input(input);
  }
  bool send_event(const Dict& event) override { return send_reliable_event(event); }
  std::int64_t reconnects() const override { return _reconnects; }

 private:
  std::int64_t _reconnects = 0;
};

// ---- The WebSocket the race server offers browsers ----------------------------

class WebRaceLink final : public BotRaceLink {
 public:
  static constexpr int MAX_ATTEMPTS = 8;
  static constexpr std::int64_t BASE_DELAY_MS = 500;
  static constexpr std::int64_t MAX_DELAY_MS = 15000;

  WebRaceLink(MainLoop& loop, HttpClient& http, const BotRaceLinkSettings& settings)
      : _loop(loop), _tickets(http), _settings(settings) {
    _tickets.configure(settings.api_base_url, settings.account_token, wire::GAME_KEY,
                       wire::PROTOCOL_VERSION);
    _tickets.allocation_received.connect([this](const Dict& a) { _on_allocation(a); });
    _tickets.allocation_failed.connect([this](const std::string& m) { _retry(m); });
    _poll_hook = _loop.add_poll_hook([this] { _poll(); });
    _ping_timer = _loop.call_every_ms(wire::PING_INTERVAL_MS, [this] { _ping(); });
  }
  ~WebRaceLink() override {
    // These callbacks capture this, so none may stay registered once the link is gone.
    _loop.cancel(_poll_hook);
    _loop.cancel(_ping_timer);
    _loop.cancel(_retry_timer);
  }

  Error connect(std::string_view lobby_id) override {
    _lobby_id = std::string(lobby_id);
    _wanted = true;
    // A new request from the bot starts with the full number of attempts. An error from this first
    // allocation goes straight back to the caller instead of being retried.
    _attempt = 0;
    return _allocate();
  }

  void disconnect(bool release) override {
    // Cleared first, so an allocation answer that arrives later is released by _on_allocation
    // instead of opening a socket.
    _wanted = false;
    _loop.cancel(_retry_timer);
    _retry_timer = 0;
    _close();
    const std::string id = _allocation.get_string(wire::key::allocation_id);
    const std::string token = _allocation.get_string(wire::key::allocation_token);
    if (release && !id.empty() && !token.empty()) _tickets.release(id, token);
    // Forgotten even when not released, so the next connect does not ask with the old id and
    // token.
    _allocation.clear();
    _report("disconnected", "client_request");
  }

  void drop_connection() override {
    if (_socket) _lost("server_disconnected");
  }

  bool admitted() const override { return _admitted && _socket && _socket->is_open(); }

  std::int64_t send_input(const Dict& input) override {
    if (!admitted()) return -1;
    wire::InputPacket packet;
    // The sequence runs on across reconnects and races, while the tick starts over at
    // race_started; the first input after that carries tick 1.
    packet.sequence = ++_input_sequence;
    packet.tick = ++_input_tick;
    packet.input = input;
    _socket->send_packet(wire::WebPacketType::input, packet.to_dict());
    return packet.sequence;
  }

  bool send_event(const Dict& event) override {
    if (!admitted()) return false;
    return _socket->send_packet(wire::WebPacketType::reliable_event, event);
  }

  std::int64_t reconnects() const override { return _reconnects; }

 private:
  Error _allocate() {
    _report("allocating", _lobby_id);
    // The id and token of an allocation still held go along, so a retry after a lost connection
    // presents the same one.
    const Error e = _tickets.allocate(_lobby_id, _allocation.get_string(wire::key::allocation_id),
                                      _allocation.get_string(wire::key::allocation_token));
    // A release still in flight: try again in a moment.
    if (e == Error::busy) {
      // Reported as ok because the timer carries on from here. This wait does not count towards
      // MAX_ATTEMPTS.
      _schedule(BASE_DELAY_MS);
      return Error::ok;
    }
    return e;
  }

  void _on_allocation(const Dict& allocation) {
    // The answer may come after a disconnect or a switch to another lobby; that allocation is
    // given back rather than left held.
    if (!_wanted || allocation.get_string(wire::key::lobby_id) != _lobby_id) {
      const std::string id = allocation.get_string(wire::key::allocation_id);
      const std::string token = allocation.get_string(wire::key::allocation_token);
      if (!id.empty() && !token.empty()) _tickets.release(id, token);
      return;
    }
    _allocation = allocation;
    const std::optional<wire::PeerEndpoint> endpoint =
        wire::parse_peer_endpoint(allocation.get_dict("server").get_string("endpoint"));
    if (!endpoint) {
      _retry("invalid_server_endpoint");
      return;
    }
    // Only the host comes from the endpoint. The port is the configured one or, when that is 0 or
    // less, the environment's default; anything but "live" gets the sandbox port.
    int port = _settings.websocket_port;
    if (port <= 0)
      port = _settings.environment == "live" ? wire::DEFAULT_WEB_LIVE_PORT
                                             : wire::DEFAULT_WEB_SANDBOX_PORT;
    // Also resets the admission flags; otherwise the new socket would never send its admission
    // request.
    _close();
    _socket = std::make_unique<FernhopWebSocketClient>();
    if (_socket->connect(endpoint->host, port, wire::WEB_SOCKET_PATH,
                         {std::string(wire::WEB_SUBPROTOCOL)}) != Error::ok) {
      // Dropped at once, so the next _poll does not find a closed socket and count the same
      // failure again.
      _socket.reset();
      _retry("connection_failed");
      return;
    }
    _report("connecting", endpoint->host);
  }

  void _poll() {
    if (!_socket) return;
    _socket->poll();
    if (_socket->state() == FernhopWebSocketClient::State::closed) {
      // A socket that closes before the admission request went out never really connected, hence
      // the different reason.
      _lost(_admission_sent ? "server_disconnected" : "connection_failed");
      return;
    }
    if (!_socket->is_open()) return;
    if (!_admission_sent) {
      // Set before sending, so the request goes out once per socket, on the first poll that finds
      // it open.
      _admission_sent = true;
      wire::AdmissionRequest request;
      request.ticket = _allocation.get_dict("ticket").get_string(wire::key::ticket);
      request.allocation_id = _allocation.get_string(wire::key::allocation_id);
      request.allocation_token = _allocation.get_string(wire::key::allocation_token);
      request.environment = _settings.environment;
      _socket->send_packet(wire::WebPacketType::admission, request.to_dict(wire::Transport::web));
      _report("transport_connected", _lobby_id);
    }
    for (wire::DecodedWebPacket& packet : _socket->take_packets()) {
      if (packet.status != wire::DecodeStatus::ok) continue;
      _handle(packet.type, packet.body);
      // Handling a packet can close the link, through a refusal or a callback that disconnects;
      // the remaining packets are then dropped.
      if (!_socket) return;
    }
  }

  void _handle(wire::WebPacketType type, const Dict& body) {
    switch (type) {
      case wire::WebPacketType::admission_result: {
        if (!body.get_bool(wire::key::ok)) {
          const std::string reason = "admission_rejected:" + body.get_string(wire::key::reason);
          if (FernhopMultiplayer::_is_terminal_refusal(reason)) {
            // Listeners hear "disconnected" first and "failed" last, so the refusal is the state
            // that remains. Refusals that are not terminal take the retry path.
            disconnect(true);
            _report("failed", reason);
          } else {
            _lost(reason);
          }
          return;
        }
        _admitted = true;
        // Reset on admission rather than on opening the socket, so a server that accepts sockets
        // but keeps refusing the bot still uses up the attempts.
        _attempt = 0;
        _report("ready", _lobby_id);
        return;
      }
      case wire::WebPacketType::snapshot:
        if (_admitted && on_state) on_state(body, true);
        return;
      case wire::WebPacketType::delta:
        if (_admitted && on_state) on_state(body, false);
        return;
      case wire::WebPacketType::reliable_event:
        if (!_admitted) return;
        if (body.get_string(wire::key::type) == wire::event_type::disconnect_notice &&
            body.get_string(wire::key::reason) == wire::reason::session_replaced_by_reconnect) {
          // Another connection holds the seat: coming back would push it out.
          _wanted = false;
          // Unlike disconnect(true), this releases nothing, since the seat is in use by the other
          // connection.
          _close();
          _allocation.clear();
          _report("failed", std::string(wire::reason::session_replaced_by_reconnect));
          return;
        }
        if (body.get_string(wire::key::type) == wire::event_type::race_started) _input_tick = 0;
        if (on_event) on_event(body);
        return;
      default: return;
    }
  }

  void _ping() {
    if (!admitted()) return;
    wire::Ping ping;
    ping.sequence = ++_ping_sequence;
    ping.client_time_ms = _loop.now_ms();
    _socket->send_packet(wire::WebPacketType::ping, ping.to_dict());
  }

  void _lost(const std::string& reason) {
    _close();
    // Counts lost or refused sockets; failed allocations and connects that fail at once go
    // directly to _retry and are not counted.
    ++_reconnects;
    _retry(reason);
  }

  void _retry(const std::string& reason) {
    if (!_wanted) return;
    ++_attempt;
    if (_attempt > MAX_ATTEMPTS) {
      _wanted = false;
      _report("failed", reason);
      return;
    }
    std::int64_t delay = BASE_DELAY_MS;
    // Doubles per attempt: 500, 1000, 2000, 4000, 8000 ms, then 16000 cut to 15000 for attempts
    // six to eight. A ninth failure in a row gives up.
    for (int i = 1; i < _attempt && delay < MAX_DELAY_MS; ++i) delay *= 2;
    // Scheduled before the report, so a listener that disconnects from its callback cancels this
    // timer too.
    _schedule(std::min(delay, MAX_DELAY_MS));
    _report("reconnecting", reason + " // attempt " + std::to_string(_attempt));
  }

  void _schedule(std::int64_t delay_ms) {
    // Replaces a retry already waiting, so two allocations are never started from separate timers.
    _loop.cancel(_retry_timer);
    _retry_timer = _loop.call_after_ms(delay_ms, [this] {
      _retry_timer = 0;
      if (!_wanted) return;
      if (const Error e = _allocate(); e != Error::ok) _retry("allocation_start_failed");
    });
  }

  void _close() {
    // Leaves _wanted and _allocation alone, because the retry path needs both after the socket is
    // gone.
    if (_socket && _socket->is_open()) _socket->close();
    _socket.reset();
    _admitted = false;
    _admission_sent = false;
  }

  void _report(const std::string& state, const std::string& detail) {
    if (on_connection) on_connection(state, detail);
  }

  MainLoop& _loop;
  VeltoRealtimeTicketClient _tickets;
  BotRaceLinkSettings _settings;
  std::unique_ptr<FernhopWebSocketClient> _socket;
  Dict _allocation;
  std::string _lobby_id;
  bool _wanted = false;
  bool _admitted = false;
  bool _admission_sent = false;
  int _attempt = 0;
  std::int64_t _reconnects = 0;
  std::int64_t _input_sequence = 0;
  std::int64_t _input_tick = 0;
  std::int64_t _ping_sequence = 0;
  LoopHandle _poll_hook = 0;
  LoopHandle _ping_timer = 0;
  LoopHandle _retry_timer = 0;
};

}  // namespace

std::unique_ptr<BotRaceLink> BotRaceLink::make(BotTransport transport, MainLoop& loop,
                                               HttpClient& http,
                                               const BotRaceLinkSettings& settings) {
  // Any transport other than websocket gets the peer link.
  if (transport == BotTransport::websocket)
    return std::make_unique<WebRaceLink>(loop, http, settings);
  return std::make_unique<EnetRaceLink>(loop, http, settings);
}

}  // namespace fernhop
