/*
 * Connects the game to a room relay and passes JSON messages between the two from one frame
 * callback. An allocation from the lobby session opens an ENet connection; once that is up the
 * hello goes out with the ticket, and the relay's "joined" answer starts the pings and, on the
 * host, the state captures. Incoming packets go from _service_transport through _handle_packet to
 * _handle_message, outgoing ones through _send. Failures meet in _fail, which closes the
 * connection before it calls off the lobby room. Messages, events and scene calls can close the
 * room midway, so the code around them checks _enet_host again.
 */
#include "rooms/velto_room_session.h"

#include "core/text.h"
#include "net/velto_web_session_transport.h"

namespace fernhop {

namespace {

constexpr bool BROWSER = VeltoWebSessionTransport::is_browser_build();

// The static runs enet_initialize on the first call and keeps the result: a failed start is not
// tried again, and later calls return false too.
bool init_enet_once() {
  static const bool ok = enet_initialize() == 0;
  return ok;
}

// Player ids arrive as numbers; the game sees them as text.
std::string id_text(const Value& id) {
  if (id.is_int()) return std::to_string(id.as_int());
  // Doubles go through as_int so that the text has no decimal point and one player keeps one id,
  // whichever way the number was parsed.
  if (id.is_double()) return std::to_string(id.as_int());
  return id.as_string();
}

}  // namespace

VeltoRoomSession::VeltoRoomSession(MainLoop& loop, HttpClient& http,
                                   VeltoRoomSessionOptions options)
    : _loop(loop), _realtime_websocket_url(std::move(options.realtime_websocket_url)) {
  const Dict& settings = options.project_settings;
  const std::string game_key =
      _safe_token(to_lower_ascii(settings.get_string("velto/online/game_key")), 80);
  // Returning here leaves _lobby null, which is what enabled() reads. No panel, event connection
  // or frame callback exists then.
  if (options.dedicated_server || options.main_scene_is_room_relay || game_key.empty()) return;
  _protocol = _safe_token(settings.get_string("velto/online/protocol"), 80);
  if (_protocol.empty()) _protocol = game_key + "-rooms-v1";

  _lobby = std::make_unique<VeltoManagedLobbySession>(loop, http, options.data_directory);
  _lobby->configure_service(
      Dict{{"api_base_url", options.api_base_url}, {"client_version", options.client_version}});
  _lobby->configure(
      game_key, _protocol,
      static_cast<int>(settings.get_int("velto/online/max_players",
                                        VeltoManagedLobbySession::DEFAULT_MAX_PLAYERS)));
  _admission_connection =
      _lobby->admission_ready.connect([this](const Dict& allocation) { _connect(allocation); });
  // The room given back on the web service: its connection goes too.
  _lobby_connection = _lobby->lobby_changed.connect([this](const Dict& lobby) {
    if (lobby.empty()) _close();
  });
  _panel = std::make_unique<VeltoManagedLobbyPanel>(options.viewport);
  _panel->configure(*_lobby);
  _leaving_connection = _panel->leaving.connect([this] { leave_room(); });
  _frame_hook = _loop.add_frame_callback([this](double delta) { _frame(delta); });
}

VeltoRoomSession::~VeltoRoomSession() {
  _loop.cancel(_frame_hook);
  // The panel goes while the lobby session it follows still exists. The transport is then closed
  // directly rather than through _close, so session_ended is not raised from a session being
  // destroyed.
  _panel.reset();
  if (_lobby) {
    _lobby->admission_ready.disconnect(_admission_connection);
    _lobby->lobby_changed.disconnect(_lobby_connection);
  }
  _close_transport();
}

// ---- Addresses ---------------------------------------------------------------

std::string VeltoRoomSession::parse_native_endpoint(std::string_view endpoint, std::string& host,
                                                    int& port) {
  host.clear();
  port = 0;
  std::string_view rest;
  if (starts_with(endpoint, "enet://"))
    rest = endpoint.substr(7);
  else if (starts_with(endpoint, "udp://"))
    rest = endpoint.substr(6);
  else
    return INVALID_ADDRESS_TEXT;
  const std::size_t colon = rest.rfind(':');
  std::int64_t number = 0;
  if (colon == std::string_view::npos || !parse_int64(rest.substr(colon + 1), number))
    return INCOMPLETE_ADDRESS_TEXT;
  // 65535 passes, 0 and 65536 do not. _connect relies on this range when it narrows the port to 16
  // bits.
  if (number < 1 || number > 65535) return INVALID_PORT_TEXT;
  std::string_view name = rest.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  host = std::string(name);
  port = static_cast<int>(number);
  return {};
}

// ---- Connecting -----------------------------------------------------------------

void VeltoRoomSession::_connect(const Dict& allocation) {
  // Must come before the allocation is stored, because _close clears _pending_allocation. If a
  // room was still active, its session_ended is raised here.
  _close();
  _pending_allocation = allocation;
  const Dict& server = allocation.get_dict("server");
  if (BROWSER) {
    std::string address = server.get_string("websocket_endpoint");
    if (address.empty()) address = server.get_string("web_endpoint");
    if (address.empty()) address = _realtime_websocket_url;
    if (!starts_with(address, "wss://")) {
      _fail(BROWSER_ADDRESS_MISSING_TEXT);
      return;
    }
    // This build has no page WebSocket to open.
    _fail(CANNOT_CONNECT_TEXT);
    return;
  }
  std::string host;
  int port = 0;
  const std::string problem = parse_native_endpoint(server.get_string("endpoint"), host, port);
  if (!problem.empty()) {
    _fail(problem);
    return;
  }
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(port);
  if (host.empty() || !init_enet_once() || enet_address_set_host(&address, host.c_str()) != 0) {
    _fail(CANNOT_CONNECT_TEXT);
    return;
  }
  // A null address makes a client host, here with room for one peer, and the zeros leave bandwidth
  // unlimited. A peer returned below means the attempt has begun; _transport_connected waits for
  // the CONNECT event.
  _enet_host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
  if (_enet_host) _peer = enet_host_connect(_enet_host, &address, CHANNEL_COUNT, 0);
  if (!_peer) {
    _close_transport();
    _fail(CANNOT_CONNECT_TEXT);
    return;
  }
  _transport_connected = false;
  _hello_sent = false;
  // Runs from here until "joined" arrives, so one 25 s limit covers the connection, the hello and
  // the relay's answer together.
  _since_connecting_ms = 0;
  _silence_ms = 0;
  _ping_ms = 0;
  _capture_ms = 0;
}

void VeltoRoomSession::_send_hello() {
  _hello_sent = true;
  Dict hello{{"type", "hello"},
             {"protocol_version", _protocol},
             {"ticket", _pending_allocation.get_dict("ticket").get_string("ticket")},
             {"allocation_id", _pending_allocation.get_string("allocation_id")},
             {"allocation_token", _pending_allocation.get_string("allocation_token")}};
  // The ticket is spent either way: it is not kept past this point.
  _pending_allocation.clear();
  _send(hello);
}

// ---- Every frame -------------------------------------------------------------------

void VeltoRoomSession::_service_transport(bool& disconnected, int& packets_read) {
  // Kept in a local because handling a packet can close the room and destroy this host. The loop
  // compares it with _enet_host before using it again.
  ENetHost* host = _enet_host;
  // Connection events are always taken; packets at most 64 a frame (the
  // rest wait in ENet for the next frame).
  while (_enet_host == host && host && packets_read < MAX_PACKETS_PER_FRAME) {
    ENetEvent event;
    if (enet_host_service(host, &event, 0) <= 0) break;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      if (event.peer == _peer) _transport_connected = true;
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      if (event.peer == _peer) {
        // ENet has already let go of this peer, so it is forgotten here and _close_transport will
        // not disconnect it again.
        _peer = nullptr;
        disconnected = true;
        return;
      }
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      ++packets_read;
      std::string text;
      // Only the relay's own packets, and none past the size any relay sends.
      const bool wanted = event.peer == _peer && event.packet->dataLength <= MAX_PACKET_BYTES;
      if (wanted)
        text.assign(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength);
      // ENet leaves a received packet to its receiver, so unwanted ones are destroyed too. The
      // bytes were copied above, which lets handling close the room freely.
      enet_packet_destroy(event.packet);
      if (wanted) _handle_packet(text);
    }
  }
}

void VeltoRoomSession::_frame(double delta_seconds) {
  if (!_enet_host) return;
  const double delta_ms = delta_seconds * 1000.0;
  // The clocks advance before packets are read and are checked after. Following a 21 s stall the
  // silence clock is over its limit, but a valid message already waiting sets it back to 0 in
  // time.
  _since_connecting_ms += delta_ms;
  _silence_ms += delta_ms;

  // Messages handled before the connection itself is looked at: an "error"
  // the relay sends just before it drops us is what the player should read.
  bool disconnected = false;
  int packets_read = 0;
  _service_transport(disconnected, packets_read);
  if (!_enet_host) return;  // a message closed the room
  if (disconnected) {
    _fail(CONNECTION_ENDED_TEXT);
    return;
  }
  if (_transport_connected && !_hello_sent) {
    _send_hello();
    if (!_enet_host) return;
  }
  if ((!_active && _since_connecting_ms >= JOIN_TIMEOUT_MS) ||
      (_active && _silence_ms > SILENCE_TIMEOUT_MS)) {
    _fail(NOT_RESPONDING_TEXT);
    return;
  }
  if (!_active) return;
  _ping_ms += delta_ms;
  if (_ping_ms >= PING_INTERVAL_MS) {
    _ping_ms = 0;
    if (!_send(Dict{{"type", "ping"}})) return;
  }
  if (_host) {
    _capture_ms += delta_ms;
    if (_capture_ms >= STATE_CAPTURE_INTERVAL_MS) {
      // Starting again from 0 drops the overshoot: with 30 ms frames a capture comes on every
      // fourth frame, at 120 ms, and slow frames are never made up by a burst.
      _capture_ms = 0;
      if (_scene) {
        Value state = _scene->velto_online_capture();
        // The scene may have left the room during the capture, so the connection is checked again
        // before sending.
        if (state.is_dict() && _enet_host)
          _send(Dict{{"type", "state"}, {"state", std::move(state)}});
      }
    }
  }
}

// ---- Messages -------------------------------------------------------------------

void VeltoRoomSession::_handle_packet(const std::string& text) {
  JsonParseResult parsed = parse_json(text, MAX_PACKET_BYTES);
  if (!parsed.ok || !parsed.value.is_dict()) return;
  // Reached by JSON objects alone: a relay that sends nothing but unreadable packets still runs
  // into the silence limit.
  _silence_ms = 0;
  _handle_message(parsed.value.as_dict());
}

void VeltoRoomSession::_take_roster(const Value& players) {
  _roster.clear();
  for (const Value& entry : players.as_array()) {
    const Dict& player = entry.as_dict();
    std::string name = player.get_string("name");
    if (name.empty()) name = "Player";
    _roster.push_back(Dict{{"id", id_text(player["id"])}, {"name", name}});
  }
}

void VeltoRoomSession::_handle_message(const Dict& message) {
  const std::string type = message.get_string("type");
  if (type == "joined") {
    _local_id = id_text(message["player_id"]);
    _host = message.get_bool("is_host");
    // The id, role and roster are all set before session_started, so its listeners can read them.
    // A listener may also leave at once, hence the check after the event.
    _active = true;
    _take_roster(message["players"]);
    session_started.emit(_host);
    if (!_enet_host) return;
    _panel->hide_panel();
    _lobby->show_status(JOINED_TEXT);
  } else if (type == "roster") {
    _take_roster(message["players"]);
    roster_changed.emit(_roster);
  } else if (type == "state") {
    const Value& state = message["state"];
    // States are for members and actions for the host. One that arrives for the other role, before
    // "joined" or without a scene is dropped silently.
    if (_active && !_host && state.is_dict() && _scene) _scene->velto_online_apply(state.as_dict());
  } else if (type == "action") {
    const Value& action = message["action"];
    if (_active && _host && action.is_dict() && _scene)
      _scene->velto_online_action(action.as_dict(), id_text(message["player_id"]));
  } else if (type == "error" || type == "ended") {
    std::string text = message.get_string("message");
    if (text.empty()) text = ROOM_ENDED_TEXT;
    _fail(text);
  } else if (type == "notice") {
    _lobby->show_status(message.get_string("text"));
  }
}

// ---- Sending --------------------------------------------------------------------

bool VeltoRoomSession::_send(const Dict& message) {
  // Not being connected returns false without closing anything, whereas the failures below go
  // through _fail and have closed the room by the time the caller sees false.
  if (!_peer || !_transport_connected) return false;
  const std::string text = to_json(Value(message));
  // The limit applies to the whole JSON text, wrapper included, so an action itself has slightly
  // less than 4096 bytes.
  const std::size_t limit =
      message.get_string("type") == "action" ? MAX_ACTION_BYTES : MAX_PACKET_BYTES;
  if (text.size() > limit) {
    _fail(TOO_LARGE_TEXT);
    return false;
  }
  ENetPacket* packet = enet_packet_create(text.data(), text.size(), ENET_PACKET_FLAG_RELIABLE);
  // ENet takes over the packet only when the send succeeds. After a refusal it is still ours to
  // destroy.
  if (!packet || enet_peer_send(_peer, SEND_CHANNEL, packet) != 0) {
    if (packet) enet_packet_destroy(packet);
    _fail(SEND_FAILED_TEXT);
    return false;
  }
  return true;
}

void VeltoRoomSession::send_action(const Dict& action) {
  if (!_active) return;
  if (_host) {
    // Runs inside this call, without JSON or the size limit that a member's action meets in _send.
    if (_scene) _scene->velto_online_action(action, _local_id);
    return;
  }
  _send(Dict{{"type", "action"}, {"action", action}});
}

// ---- Leaving ----------------------------------------------------------------------

void VeltoRoomSession::leave_room() {
  if (!enabled()) return;
  // Told first, so the relay lets the others know at once rather than after
  // a time-out.
  if (_peer && _transport_connected) _send(Dict{{"type", "leave"}});
  _close();
  _lobby->cancel();
}

// The connection closes first, so an empty lobby_changed raised during cancel finds _active
// already false and session_ended is not raised twice. The text comes after cancel so that it
// follows anything cancel reports.
void VeltoRoomSession::_fail(std::string_view text) {
  _close();
  if (_lobby) {
    _lobby->cancel();
    _lobby->show_status(text);
  }
  if (_panel) _panel->show_panel();
}

void VeltoRoomSession::_close() {
  // Remembered before the reset, since session_ended is raised last: its listeners see a closed
  // room, and closing one that was never joined raises nothing.
  const bool was_active = _active;
  _active = false;
  _host = false;
  _local_id.clear();
  _roster.clear();
  _close_transport();
  _pending_allocation.clear();
  if (was_active) session_ended.emit();
}

void VeltoRoomSession::_close_transport() {
  if (_enet_host) {
    // Whatever is queued (a "leave") goes out before the peer is reset.
    enet_host_flush(_enet_host);
    // Notifies the relay without waiting for an answer, as the host is destroyed on the next line.
    // That also frees the peer, so both pointers are cleared and a second call does nothing.
    if (_peer) enet_peer_disconnect_now(_peer, 0);
    enet_host_destroy(_enet_host);
  }
  _enet_host = nullptr;
  _peer = nullptr;
  _transport_connected = false;
  _hello_sent = false;
}

}  // namespace fernhop
