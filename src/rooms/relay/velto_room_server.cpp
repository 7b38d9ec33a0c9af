/*
 * Hosts game rooms for players who arrive over ENet or WebSocket and passes JSON between a room's
 * host and its other members. Both transports feed one receive path, which checks size, rate and
 * form before a hello starts website admission or an admitted player's message is relayed. Rooms,
 * pending drops and pending admissions refer to connections by string key and look them up again
 * when needed. A frame hook polls, expires and drains, while admission answers and browser events
 * arrive by callback. A refusal queues its message and schedules a drop, and a later frame removes
 * the connection.
 */
#include "rooms/relay/velto_room_server.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "server/velto_dedicated_server.h"
#include "server/velto_server_admission_client.h"
#include "server/velto_websocket_gateway.h"

namespace fernhop {

namespace {

constexpr std::string_view TAG = "VELTO_ROOM_SERVER";

// What players are told, word for word.
namespace text {
constexpr std::string_view mismatch =
    "The game server build does not match its managed environment.";
constexpr std::string_view ports =
    "The managed native port and loopback browser listener must be configured.";
constexpr std::string_view identity =
    "The managed server identity or website admission credential is unavailable.";
constexpr std::string_view listeners =
    "The managed game listeners could not start. Check the assigned ports.";
constexpr std::string_view busy = "The game server is busy. Please try again shortly.";
constexpr std::string_view timed_out = "Connection timed out. Please join your lobby again.";
constexpr std::string_view interrupted =
    "Your connection was interrupted. Please join your lobby again.";
constexpr std::string_view updating_end = "This game is updating. Please rejoin in a moment.";
constexpr std::string_view updating_notice =
    "This game is updating. Please finish and rejoin in a moment.";
constexpr std::string_view invalid_update = "The game sent an invalid update. Please rejoin.";
constexpr std::string_view too_quick =
    "The connection is sending updates too quickly. Please rejoin.";
constexpr std::string_view needs_update = "Your game needs an update before joining this lobby.";
constexpr std::string_view not_checked =
    "Website admission could not be checked. Please join again.";
constexpr std::string_view web_rejected =
    "Website admission was rejected. Join with your linked VELTO account.";
constexpr std::string_view host_connecting =
    "The host is still connecting. Please wait a moment, then join again.";
constexpr std::string_view no_longer =
    "This lobby admission is no longer available. Please join again.";
constexpr std::string_view host_left =
    "The host left. Create or join another lobby to keep playing.";
}  // namespace text

// The result is shared by all servers in the process. ENet is initialised at most once, a failure
// is remembered and not retried, and teardown is registered only after success.
bool init_enet_once() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = enet_initialize() == 0;
    if (ok) std::atexit(enet_deinitialize);
  });
  return ok;
}

// A setting that may be written as a number or as text.
bool setting_int(const Dict& project, std::string_view key, std::int64_t& out) {
  // A missing key and unreadable text both give false, which lets the caller try another key or
  // keep its default.
  const Value* v = project.find(key);
  if (!v) return false;
  if (v->is_number()) {
    out = v->as_int();
    return true;
  }
  return v->is_string() && parse_int64(trim_view(v->as_string()), out);
}

// Ids may arrive as whole numbers, floating-point numbers or text. Anything else becomes 0, which
// the claim checks refuse because they need a positive id.
std::int64_t id_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_double()) return v.as_int();
  if (v.is_string()) return to_int64_or(trim_view(v.as_string()), 0);
  return 0;
}

// The player's name as others see it: one line, at most 40 characters.
std::string display_name_of(const Dict& claims) {
  std::string name = claims.get_string("display_name");
  for (char& c : name)
    if (c == '\n' || c == '\r') c = ' ';
  // Trimmed again after the cut: a name never ends in a blank.
  name = trim(utf8_truncate(trim(utf8_sanitize(name)), VeltoRoomServer::MAX_NAME_CHARS));
  // A missing name, or one made only of blanks and line breaks, ends up empty here.
  return name.empty() ? std::string("Player") : name;
}

// Walks the value recursively and stops at the first violation. The depth test applies to
// containers only: an array at MAX_VALUE_DEPTH passes and may hold numbers, but another array
// inside it is refused. Because the test comes before the descent, it also bounds the recursion.
bool value_within(const Value& value, int depth) {
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int: return true;
    // JSON has no form for NaN or infinity, so such numbers are not passed on.
    case Value::Type::Double: return std::isfinite(value.as_double());
    case Value::Type::String:
      return utf8_length(value.string_ref()) <= VeltoRoomServer::MAX_STRING_CHARS;
    case Value::Type::Array: {
      const Array& items = value.as_array();
      if (depth > VeltoRoomServer::MAX_VALUE_DEPTH ||
          items.size() > VeltoRoomServer::MAX_ARRAY_ITEMS)
        return false;
      for (const Value& item : items)
        if (!value_within(item, depth + 1)) return false;
      return true;
    }
    case Value::Type::Dict: {
      const Dict& entries = value.as_dict();
      if (depth > VeltoRoomServer::MAX_VALUE_DEPTH ||
          entries.size() > VeltoRoomServer::MAX_OBJECT_ENTRIES)
        return false;
      for (const auto& [key, item] : entries)
        if (utf8_length(key) > VeltoRoomServer::MAX_KEY_CHARS || !value_within(item, depth + 1))
          return false;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Settings -------------------------------------------------------------------

VeltoRoomSettings VeltoRoomSettings::from_project(const Dict& project) {
  VeltoRoomSettings s;
  // An empty game key is not reported here; start() refuses to run with one.
  s.game_key = _safe_token(to_lower_ascii(project.get_string("velto/online/game_key")), 80);
  std::string protocol = trim(project.get_string("velto/online/protocol"));
  // A game key of "chess" without a protocol gives "chess-rooms-v1". Without a game key there is
  // nothing to derive a protocol from.
  if (protocol.empty() && !s.game_key.empty()) protocol = s.game_key + "-rooms-v1";
  s.protocol = _safe_token(protocol, 80);
  std::int64_t n = 0;
  // An absent or unreadable capacity keeps the default of the struct. A readable one is clamped
  // and not refused, so with the range 8 to 32 given in the usage text, 100 becomes 32.
  if (setting_int(project, "velto/online/server_capacity", n))
    s.server_capacity =
        static_cast<int>(std::clamp<std::int64_t>(n, MIN_SERVER_CAPACITY, MAX_SERVER_CAPACITY));
  // The second key is tried only when the first is missing or unreadable. If both fail, room is
  // set to 4 again, so the default holds whatever a failed parse left in it.
  std::int64_t room = 4;
  if (!setting_int(project, "velto/online/max_players", room) &&
      !setting_int(project, "velto/online/room_capacity", room))
    room = 4;
  // The server capacity must be settled before this line, as it caps the room size: a room size of
  // 32 on a server for 16 becomes 16.
  s.max_players = static_cast<int>(
      std::clamp<std::int64_t>(room, MIN_ROOM_SIZE, std::min(MAX_ROOM_SIZE, s.server_capacity)));
  const std::string version = trim(project.get_string("application/version"));
  if (!version.empty()) s.version = version;
  return s;
}

// ---- Life cycle -----------------------------------------------------------------

VeltoRoomServer::VeltoRoomServer(MainLoop& loop, VeltoRoomSettings settings, VeltoBuildFacts build,
                                 ServerEnvLookup env)
    : loop_(loop),
      settings_(std::move(settings)),
      build_(std::move(build)),
      env_lookup_(std::move(env)) {
  // Settings made by hand get the same clamps as those read from a project.
  settings_.server_capacity =
      std::clamp(settings_.server_capacity, VeltoRoomSettings::MIN_SERVER_CAPACITY,
                 VeltoRoomSettings::MAX_SERVER_CAPACITY);
  // This relies on the capacity having been clamped just above. std::clamp needs a lower bound no
  // greater than the upper one, and an unclamped capacity of 0 would break that.
  settings_.max_players =
      std::clamp(settings_.max_players, VeltoRoomSettings::MIN_ROOM_SIZE,
                 std::min(VeltoRoomSettings::MAX_ROOM_SIZE, settings_.server_capacity));
}

VeltoRoomServer::~VeltoRoomServer() {
  stop_server();
  // The hook captures this object, so it must not stay in the loop after the object is gone.
  if (frame_hook_ != 0) loop_.cancel(frame_hook_);
}

// Undoes whatever start() had built by the point of failure, which works at each stage because
// stop_server() tests for the missing parts. The caller still has to return false itself.
void VeltoRoomServer::_fail_start(std::string_view message) {
  log_error(TAG, {"start_failed", message});
  stop_server();
  _quit(START_FAILURE_EXIT_CODE);
}

void VeltoRoomServer::_quit(int code) {
  requested_exit_code_ = code;
  loop_.request_quit(code);
}

// Checks the environment before opening anything, then builds the admission client, the native
// listener, the browser gateway and the reporter in that order. A call on a running server changes
// nothing and returns true.
bool VeltoRoomServer::start() {
  if (running_) return true;
  env_ = read_managed_environment(env_lookup_ ? env_lookup_ : ServerEnvLookup(server_process_env));
  // The build and the hosting environment must name the same environment and the same web service
  // address. A build made for sandbox therefore does not start on a live host.
  if (settings_.game_key.empty() || settings_.protocol.empty() || !env_.environment_known() ||
      env_.environment != build_.environment || env_.api_base_url != build_.api_base_url()) {
    _fail_start(text::mismatch);
    return false;
  }
  if (!env_.listeners_valid()) {
    _fail_start(text::ports);
    return false;
  }
  if (!env_.secret_usable() || env_.server_id.empty() || env_.public_endpoint.empty()) {
    _fail_start(text::identity);
    return false;
  }

  const Dict options = managed_server_options(env_, settings_.game_key, settings_.protocol,
                                              settings_.server_capacity, TICK_RATE, SNAPSHOT_RATE,
                                              settings_.version);
  // Both listeners are opened after this, so the client exists before the first hello can need it.
  // Its answers come back with the request number, which leads to the waiting connection.
  admission_ = std::make_unique<VeltoServerAdmissionClient>(loop_);
  admission_->configure(options);
  admission_->admission_accepted.connect(
      [this](std::int64_t request, const Dict& claims, std::uint64_t) {
        _admission_accepted(static_cast<std::uint64_t>(request), claims);
      });
  admission_->admission_rejected.connect(
      [this](std::int64_t request, const std::string& reason, std::uint64_t) {
        _admission_rejected(static_cast<std::uint64_t>(request), reason);
      });

  // Native listener: every address unless the host says otherwise.
  const std::string bind = trim(env_lookup_ ? env_lookup_("GAME_SERVER_BIND") : "");
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(env_.native_port);
  // An unusable bind address gets no message of its own. It leaves host_ null and ends in the same
  // failure as a port that cannot be opened.
  bool address_ok = true;
  if (bind.empty() || bind == "*")
    address.host = ENET_HOST_ANY;
  else
    address_ok = enet_address_set_host_ip(&address, bind.c_str()) == 0;
  if (init_enet_once() && address_ok)
    host_ = enet_host_create(
        &address, static_cast<std::size_t>(settings_.server_capacity + EXTRA_CONNECTIONS), 0, 0, 0);
  if (!host_) {
    _fail_start(text::listeners);
    return false;
  }
  // ENet would otherwise reassemble packets of up to 32 MB for us to refuse.
  host_->maximumPacketSize = BUFFER_BYTES;
  // This second limit is for a peer's data that still waits to be delivered, and leaves room for
  // four packets of the largest size.
  host_->maximumWaitingData = 4 * BUFFER_BYTES;
  native_port_ = env_.native_port;

  gateway_ = std::make_unique<VeltoWebSocketGateway>(loop_);
  gateway_->configure(Dict{{"subprotocol", settings_.protocol},
                           {"raw_messages", true},
                           {"max_packet_bytes", static_cast<std::int64_t>(MAX_PACKET_BYTES)},
                           {"max_send_packet_bytes", static_cast<std::int64_t>(MAX_PACKET_BYTES)},
                           {"handshake_timeout_ms", 10000}});
  if (gateway_->start(env_.web_port, MANAGED_WEBSOCKET_BIND) != Error::ok) {
    _fail_start(text::listeners);
    return false;
  }
  web_port_ = env_.web_port;
  // The two transports number their peers separately, so the key carries a prefix: "websocket:7"
  // and "enet:7" are different connections.
  gateway_->peer_opened.connect(
      [this](std::int64_t peer) { _open_connection(Transport::websocket, peer, nullptr); });
  gateway_->peer_closed.connect(
      [this](std::int64_t peer) { _disconnect("websocket:" + std::to_string(peer), true); });
  // Messages are queued here and handled in the frame, where browser traffic gets the same packet
  // budget as ENet. Those from a peer without a connection are discarded.
  gateway_->message_received.connect([this](std::int64_t peer, const std::string& bytes) {
    std::string key = "websocket:" + std::to_string(peer);
    if (connections_.count(key)) web_inbox_.push_back({std::move(key), bytes});
  });

  // The first heartbeat waits until both listeners are open, so a server that cannot take players
  // does not send one.
  reporter_ = std::make_unique<VeltoDedicatedServer>(loop_);
  reporter_->configure(options);
  reporter_->send_heartbeat();
  running_ = true;
  // The hook stays registered through stop_server(), and _frame() does nothing while the server is
  // stopped. Testing for 0 keeps a second start() from adding another hook.
  if (frame_hook_ == 0) frame_hook_ = loop_.add_frame_callback([this](double) { _frame(); });
  log_text(
      LogLevel::info,
      format_text("VELTO_ROOM_SERVER | online | game=%s | protocol=%s | UDP=%d | WS=%d",
                  settings_.game_key.c_str(), settings_.protocol.c_str(), native_port_, web_port_));
  return true;
}

// Can be called repeatedly and on a half-built server. Transports are closed while their
// connection entries still exist, and the maps are emptied before the gateway stops, so a close
// event raised by that stop finds no connection to act on.
void VeltoRoomServer::stop_server() {
  running_ = false;
  for (const auto& [key, connection] : connections_) _close_transport(connection);
  connections_.clear();
  if (host_) {
    // Queued packets are sent before the host is destroyed. Destroying it frees its peers, so the
    // connections that pointed to them had to be cleared first.
    enet_host_flush(host_);
    enet_host_destroy(host_);
    host_ = nullptr;
  }
  if (gateway_) gateway_->stop();
  rooms_.clear();
  pending_drops_.clear();
  pending_admissions_.clear();
  web_inbox_.clear();
}

// Only marks the drain and announces it; existing rooms play on until _run_drain() ends them. From
// here on new connections, hellos and admission answers are refused.
void VeltoRoomServer::begin_drain() {
  if (draining_ || !running_) return;
  draining_ = true;
  drain_started_ms_ = loop_.now_ms();
  log_info(TAG, {"draining", log_field("rooms", static_cast<std::int64_t>(rooms_.size())),
                 log_field("admitted", static_cast<std::int64_t>(admitted_count()))});
  if (reporter_) reporter_->begin_drain();
  const Dict notice{{"type", "notice"}, {"text", text::updating_notice}};
  // Room members are collected before anything is sent, so the sending loop holds no iterator into
  // the rooms.
  std::vector<std::string> keys;
  for (const auto& [lobby_id, room] : rooms_)
    keys.insert(keys.end(), room.members.begin(), room.members.end());
  for (const std::string& key : keys)
    if (Connection* c = _connection(key)) _send(*c, notice);
}

// ---- Frames ---------------------------------------------------------------------

void VeltoRoomServer::_frame() {
  if (!running_) return;
  // Traffic is taken before timeouts are checked, so a message handled in this frame can still
  // refresh a player who would otherwise expire in it.
  _poll_enet();
  _take_web_messages();
  if (!running_) return;
  const std::int64_t now = loop_.now_ms();
  _check_connections(now);
  if (reporter_) reporter_->set_external_session_count(static_cast<int>(admitted_count()));
  // The mere existence of the file starts the drain. It is looked for once a frame until draining
  // begins, and its contents are not read.
  if (!draining_ && !env_.drain_file.empty() && file_exists(env_.drain_file)) begin_drain();
  if (draining_) _run_drain(now);
  // Replies queued during this frame go out now and do not wait for the next service call.
  if (host_) enet_host_flush(host_);
}

void VeltoRoomServer::_poll_enet() {
  if (!host_) return;
  ENetEvent event;
  // Only received packets count towards the budget; connects and disconnects do not.
  std::size_t packets = 0;
  // One service with a zero timeout does the socket work; what it queued is
  // then drained without touching the socket, up to the frame's budget.
  int got = enet_host_service(host_, &event, 0);
  while (got > 0 && host_) {
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        // ENet reuses its peer slots, so a fresh number and not the slot identifies the
        // connection. It is kept in the peer's data field, where null means that later events from
        // this slot are ignored.
        const std::int64_t peer = next_enet_peer_++;
        event.peer->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(peer));
        _open_connection(Transport::enet, peer, event.peer);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        ++packets;
        if (event.peer->data) {
          const auto peer =
              static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(event.peer->data));
          _receive("enet:" + std::to_string(peer),
                   std::string_view(reinterpret_cast<const char*>(event.packet->data),
                                    event.packet->dataLength));
        }
        // A received packet belongs to the receiver and must be destroyed even when its bytes were
        // ignored. _receive() gets only a view of those bytes, so this has to come after it.
        enet_packet_destroy(event.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT:
        if (event.peer->data) {
          const auto peer =
              static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(event.peer->data));
          event.peer->data = nullptr;
          _disconnect("enet:" + std::to_string(peer), true);
        }
        break;
      case ENET_EVENT_TYPE_NONE: break;
    }
    // Leaving early loses nothing: the remaining events stay queued in ENet for the next frame.
    if (!host_ || packets >= PACKETS_PER_TRANSPORT_PER_FRAME) return;
    got = enet_host_check_events(host_, &event);
  }
}

void VeltoRoomServer::_take_web_messages() {
  // Messages beyond the budget keep their order for the next frame. One whose connection has
  // closed meanwhile is ignored by _receive().
  for (std::size_t n = 0; n < PACKETS_PER_TRANSPORT_PER_FRAME && !web_inbox_.empty(); ++n) {
    Inbound in = std::move(web_inbox_.front());
    web_inbox_.pop_front();
    _receive(in.key, in.bytes);
    if (!running_) return;
  }
}

void VeltoRoomServer::_check_connections(std::int64_t now) {
  // _disconnect() erases from the map, so the loop runs over copied keys and looks each one up
  // again.
  std::vector<std::string> keys;
  keys.reserve(connections_.size());
  for (const auto& [key, connection] : connections_) keys.push_back(key);
  for (const std::string& key : keys) {
    Connection* c = _connection(key);
    if (!c) continue;
    // A scheduled drop takes precedence over both timeouts. Waiting for its deadline gives the
    // last message time to leave, and no second refusal is sent.
    auto drop = pending_drops_.find(key);
    if (drop != pending_drops_.end()) {
      if (now >= drop->second) _disconnect(key);
      continue;
    }
    // Before admission the clock runs from joining and traffic does not extend it, even while the
    // website is checking. Afterwards it runs from the last well-formed message. A wait of exactly
    // ADMISSION_TIMEOUT_MS still passes, whereas a silence of exactly SESSION_TIMEOUT_MS does not.
    if (!c->admitted && now - c->joined_ms > ADMISSION_TIMEOUT_MS)
      _reject(*c, text::timed_out);
    else if (c->admitted && now - c->last_seen_ms >= SESSION_TIMEOUT_MS)
      _reject(*c, text::interrupted);
  }
}

// Works in two stages. The first lasts until nobody is admitted or the grace period is over, then
// ends the rooms once. The second holds the process open for SHUTDOWN_DELAY_MS, so the "ended"
// messages can still go out.
void VeltoRoomServer::_run_drain(std::int64_t now) {
  if (!rooms_ended_for_drain_) {
    if (admitted_count() == 0 || now - drain_started_ms_ >= DRAIN_GRACE_MS) {
      // Ending an empty room erases it, so the ids are copied before the loop.
      std::vector<std::string> lobby_ids;
      for (const auto& [lobby_id, room] : rooms_) lobby_ids.push_back(lobby_id);
      for (const std::string& lobby_id : lobby_ids) _end_room(lobby_id, text::updating_end);
      rooms_ended_for_drain_ = true;
      shutdown_at_ms_ = now + SHUTDOWN_DELAY_MS;
      log_info(TAG, {"shutting_down", log_field("exit", 0)});
    }
    return;
  }
  if (now >= shutdown_at_ms_) {
    stop_server();
    _quit(0);
  }
}

// ---- Connections ----------------------------------------------------------------

VeltoRoomServer::Connection* VeltoRoomServer::_connection(const std::string& key) {
  // Null is an ordinary result, because a stored key can outlive its connection.
  auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : &it->second;
}

const VeltoRoomServer::Connection* VeltoRoomServer::_connection(const std::string& key) const {
  auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : &it->second;
}

std::size_t VeltoRoomServer::admitted_count() const {
  // Counted afresh on each call, so there is no counter to keep in step. An admitted player who is
  // waiting to be dropped still counts until _disconnect() removes the entry.
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                [](const auto& e) { return e.second.admitted; }));
}

VeltoRoomServer::Connection* VeltoRoomServer::_open_connection(Transport transport,
                                                               std::int64_t peer, ENetPeer* enet) {
  Connection c;
  c.transport = transport;
  c.peer = peer;
  c.enet = enet;
  c.key = (transport == Transport::enet ? "enet:" : "websocket:") + std::to_string(peer);
  // The player number is given out on connecting, before admission, so connections that are never
  // admitted use up numbers too.
  c.id = next_player_number_++;
  c.joined_ms = loop_.now_ms();
  c.last_seen_ms = c.joined_ms;
  c.window_start_ms = c.joined_ms;
  const std::string key = c.key;
  // The entry is stored before the limit is tested, because a refusal schedules its drop by key.
  // The count therefore includes the newcomer, and exactly the limit is still accepted.
  Connection& stored = connections_[key] = std::move(c);
  const auto limit = static_cast<std::size_t>(settings_.server_capacity + EXTRA_CONNECTIONS);
  if (draining_ || connections_.size() > limit) _reject(stored, text::busy);
  return &stored;
}

void VeltoRoomServer::_receive(const std::string& key, std::string_view bytes) {
  Connection* c = _connection(key);
  if (!c || pending_drops_.count(key)) return;
  const std::size_t size = bytes.size();
  // Size is checked before any parsing. Until admission the hello is the only message that is
  // acted on, so a separate limit applies.
  if (size == 0 || size > MAX_PACKET_BYTES || (!c->admitted && size > MAX_HELLO_BYTES))
    return _reject(*c, text::invalid_update);

  const std::int64_t now = loop_.now_ms();
  // The rate is counted in fixed windows, and before parsing, so malformed packets count as well.
  // Packet number RATE_WINDOW_PACKETS passes and the next one in the same window is refused.
  if (now - c->window_start_ms >= RATE_WINDOW_MS) {
    c->window_start_ms = now;
    c->window_packets = 0;
    c->window_bytes = 0;
  }
  ++c->window_packets;
  c->window_bytes += size;
  if (c->window_packets > RATE_WINDOW_PACKETS || c->window_bytes > RATE_WINDOW_BYTES)
    return _reject(*c, text::too_quick);

  JsonParseResult parsed = parse_json(bytes, MAX_PACKET_BYTES);
  if (!parsed.ok || !parsed.value.is_dict()) return _reject(*c, text::invalid_update);
  const Dict& message = parsed.value.as_dict();
  const std::string type = message.get_string("type");
  // The hello comes before the admission test because it is the one message an unadmitted
  // connection may send. Other types from such a connection are ignored without a reply.
  if (type == "hello") return _hello(*c, message);
  if (!c->admitted) return;
  auto room = rooms_.find(c->lobby_id);
  if (room == rooms_.end()) return;
  // Anything well-formed from an admitted player shows the link is alive.
  c->last_seen_ms = now;
  // An unknown type gets no answer, but it has already counted as a sign of life.
  if (type == "ping") {
    _send(*c, Dict{{"type", "pong"}});
  } else if (type == "leave") {
    // This erases the connection, so c and room must not be used after it.
    _disconnect(key);
  } else if (type == "state") {
    _relay_state(*c, room->second, message);
  } else if (type == "action") {
    _relay_action(*c, room->second, message, size);
  }
}

// ---- Admission --------------------------------------------------------------------

void VeltoRoomServer::_hello(Connection& connection, const Dict& hello) {
  // A repeated hello is ignored and not refused, so a connection has at most one admission check
  // under way.
  if (connection.admitted || connection.verifying) return;
  if (hello.get_string("protocol_version") != settings_.protocol)
    return _reject(connection, text::needs_update);
  if (draining_ || admitted_count() >= static_cast<std::size_t>(settings_.server_capacity))
    return _reject(connection, text::busy);
  const std::string key = connection.key;
  const std::uint64_t request = next_request_++;
  connection.verifying = true;
  connection.request = request;
  // The request is recorded before the call, so an answer given during verify() would already find
  // it. If verify() reports an error, the erase succeeds only when no answer has taken the entry,
  // which prevents a second refusal. The connection is looked up again because it may be gone by
  // then.
  pending_admissions_[request] = key;
  const Error error = admission_->verify(static_cast<std::int64_t>(request), hello, request);
  if (error != Error::ok && pending_admissions_.erase(request) > 0) {
    if (Connection* c = _connection(key)) {
      c->verifying = false;
      _reject(*c, text::not_checked);
    }
  }
}

void VeltoRoomServer::_admission_rejected(std::uint64_t request, const std::string& reason) {
  auto it = pending_admissions_.find(request);
  if (it == pending_admissions_.end()) return;
  const std::string key = it->second;
  pending_admissions_.erase(it);
  Connection* c = _connection(key);
  // The answer may come late, so the connection must still exist and still be waiting for this
  // same request.
  if (!c || !c->verifying || c->request != request) return;
  c->verifying = false;
  log_info(TAG, {"admission_rejected", log_field("connection", key), log_field("reason", reason)});
  _reject(*c, text::web_rejected);
}

// Decides on the state at the time of the answer, since seats, rooms and the drain may have
// changed since the hello. The general refusal is set first, and only the case of an absent host
// replaces it.
bool VeltoRoomServer::_claims_usable(const Connection& c, std::uint64_t request, const Dict& claims,
                                     std::string& refusal) const {
  refusal = std::string(text::no_longer);
  if (!c.verifying || c.request != request || pending_drops_.count(c.key)) return false;
  if (draining_ || admitted_count() >= static_cast<std::size_t>(settings_.server_capacity))
    return false;
  const std::string lobby_id = claims.get_string("lobby_id");
  if (lobby_id.empty() || lobby_id.size() > 96) return false;
  const std::int64_t account_id = id_of(claims["account_id"]);
  if (account_id <= 0) return false;
  if (claims.get_string("game_key") != settings_.game_key ||
      claims.get_string("protocol_version") != settings_.protocol)
    return false;
  const std::int64_t host_account_id = id_of(claims.get_dict("context")["host_account_id"]);
  if (host_account_id <= 0) return false;
  // An account holds one seat across all rooms. A player who reconnects is refused until the old
  // connection has been removed.
  for (const auto& [key, other] : connections_)
    if (other.admitted && other.account_id == account_id) return false;
  auto room = rooms_.find(lobby_id);
  if (room == rooms_.end()) {
    // The first member admitted to a lobby becomes its host, so nobody but the account named as
    // host may open the room.
    if (account_id != host_account_id) {
      refusal = std::string(text::host_connecting);
      return false;
    }
    return true;
  }
  const Room& r = room->second;
  // Members waiting to be dropped still occupy their seats here; a seat becomes free in
  // _disconnect().
  if (r.ending || r.members.size() >= static_cast<std::size_t>(r.capacity)) return false;
  // The host named in the claims must be the account that is hosting the room now, so claims
  // naming someone else for the same lobby are refused.
  const Connection* host = _connection(r.host);
  return host != nullptr && host->account_id == host_account_id;
}

void VeltoRoomServer::_admission_accepted(std::uint64_t request, const Dict& claims) {
  std::string key;
  // Taking the entry out first means that a second answer to the same request finds no connection.
  if (auto it = pending_admissions_.find(request); it != pending_admissions_.end()) {
    key = it->second;
    pending_admissions_.erase(it);
  }
  Connection* c = key.empty() ? nullptr : _connection(key);
  std::string refusal;
  if (!c || !_claims_usable(*c, request, claims, refusal)) {
    // The ticket was spent for nothing: the web service hears the seat ended.
    _report_unseated(claims);
    // The connection hears of the refusal only if it still waits for this request. One that has
    // moved on is left alone.
    if (c && c->verifying && c->request == request) {
      c->verifying = false;
      log_info(TAG, {"admission_refused", log_field("connection", key),
                     log_field("lobby", claims.get_string("lobby_id"))});
      _reject(*c, refusal);
    }
    return;
  }
  _admit(*c, claims);
}

// Used both for an accepted ticket that got no seat and for a player who leaves. Claims without an
// allocation id are not reported.
void VeltoRoomServer::_report_unseated(const Dict& claims) {
  const std::string allocation_id = claims.get_string("allocation_id");
  if (!allocation_id.empty() && admission_) admission_->notify_disconnected(allocation_id);
}

// Expects claims that _claims_usable() has just accepted and does not check them again. The
// connection's fields are filled in before any message is built, because the roster reads the name
// from them.
void VeltoRoomServer::_admit(Connection& c, const Dict& claims) {
  const std::int64_t now = loop_.now_ms();
  c.claims = claims;
  c.lobby_id = claims.get_string("lobby_id");
  c.account_id = id_of(claims["account_id"]);
  c.name = display_name_of(claims);
  c.admitted = true;
  c.verifying = false;
  c.last_seen_ms = now;

  auto [it, created] = rooms_.try_emplace(c.lobby_id);
  Room& room = it->second;
  if (created) {
    room.host = c.key;
    // The claims can make a room smaller than the server's setting but not larger. With
    // max_players set to 8, a claim of 12 gives 8 and a claim of 5 gives 5. A claim that is not a
    // number is ignored.
    std::int64_t capacity = settings_.max_players;
    if (const Value* v = claims.get_dict("context").find("max_players"); v && v->is_number())
      capacity = v->as_int();
    room.capacity = static_cast<int>(std::clamp<std::int64_t>(
        capacity, VeltoRoomSettings::MIN_ROOM_SIZE, settings_.max_players));
    log_info(TAG,
             {"room_opened", log_field("lobby", c.lobby_id), log_field("capacity", room.capacity)});
  }
  // The newcomer is added before the roster is built, so the "joined" message already lists them.
  room.members.push_back(c.key);
  const bool is_host = room.host == c.key;
  log_info(TAG,
           {"admitted", log_field("player", c.id), log_field("lobby", c.lobby_id),
            log_field("account", c.account_id), log_field("host", is_host ? "true" : "false")});
  const std::string key = c.key;
  // Sent ahead of the roster and the state, so the client learns its own number first.
  _send(c, Dict{{"type", "joined"},
                {"player_id", c.id},
                {"is_host", is_host},
                {"players", _roster(room)},
                {"host_id", _player_number(room.host)},
                {"lobby_id", c.lobby_id}});
  _send_roster(room);
  // A late joiner gets the last accepted state at once and need not wait for the host's next
  // update.
  if (!is_host && !room.state.is_null())
    if (Connection* joined = _connection(key))
      _send(*joined, Dict{{"type", "state"}, {"state", room.state}});
}

// ---- Relaying -------------------------------------------------------------------------

void VeltoRoomServer::_relay_state(Connection& c, Room& room, const Dict& message) {
  // Only the host may set the state, and an ending room takes no more of it.
  if (room.host != c.key || room.ending) return;
  const std::int64_t now = loop_.now_ms();
  // An update that comes too soon is dropped, not queued. The time moves on only after an accepted
  // update, so an invalid one does not use up the interval.
  if (now - c.last_state_ms < STATE_INTERVAL_MS) return;
  const Value* state = message.find("state");
  if (!state || !state->is_dict() || !value_allowed(*state)) return;
  c.last_state_ms = now;
  // Kept whole for players who join later; each accepted state replaces the one before.
  room.state = *state;
  const Dict out{{"type", "state"}, {"state", room.state}};
  const std::vector<std::string> members = room.members;
  for (const std::string& key : members)
    if (key != c.key)
      if (Connection* member = _connection(key)) _send(*member, out);
}

void VeltoRoomServer::_relay_action(Connection& c, Room& room, const Dict& message,
                                    std::size_t bytes) {
  // The limit is for the whole received message, not for the action inside it.
  if (bytes > MAX_ACTION_BYTES || room.ending) return;
  const std::int64_t now = loop_.now_ms();
  if (now - c.last_action_ms < ACTION_INTERVAL_MS) return;
  const Value* action = message.find("action");
  if (!action || !action->is_dict() || !value_allowed(*action)) return;
  c.last_action_ms = now;
  Connection* host = _connection(room.host);
  if (!host) return;
  // Actions go to the host alone. The player number comes from the connection and not from the
  // message, so a sender cannot choose it. An action sent by the host comes back to the host the
  // same way.
  _send(*host, Dict{{"type", "action"}, {"action", *action}, {"player_id", c.id}});
}

bool VeltoRoomServer::value_allowed(const Value& value) { return value_within(value, 1); }

// ---- Sending, refusing, leaving -------------------------------------------------------

bool VeltoRoomServer::_send(Connection& c, const Dict& message) {
  // Any failure, be it size, a missing transport or a refused send, schedules a drop, because the
  // peer would otherwise go on without a message it was meant to get. The entry is not erased
  // here, so the caller's reference is not ended by the scheduled drop.
  std::string bytes = to_json(Value(message));
  bool sent = false;
  if (bytes.size() <= MAX_PACKET_BYTES) {
    if (c.transport == Transport::enet) {
      if (c.enet && host_) {
        ENetPacket* packet =
            enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        // ENet takes over the packet only when sending succeeds. After a failure it still belongs
        // to this code and has to be destroyed.
        sent = packet && enet_peer_send(c.enet, 0, packet) == 0;
        if (packet && !sent) enet_packet_destroy(packet);
      }
    } else if (gateway_) {
      sent = gateway_->send_text(c.peer, std::move(bytes));
    }
  }
  if (!sent) _schedule_drop(c);
  return sent;
}

void VeltoRoomServer::_schedule_drop(Connection& c) {
  // try_emplace keeps the first deadline. A drop scheduled at 1000 and again at 1100 still falls
  // due at 1000 + DROP_DELAY_MS, so repeated failures cannot put it off.
  pending_drops_.try_emplace(c.key, loop_.now_ms() + DROP_DELAY_MS);
}

void VeltoRoomServer::_reject(Connection& c, std::string_view message) {
  // A pending drop means that the connection has been told or can no longer be reached, so only
  // the first refusal is sent.
  if (pending_drops_.count(c.key)) return;
  log_info(TAG, {"rejected", log_field("connection", c.key), log_field("player", c.id),
                 log_field("message", message)});
  _send(c, Dict{{"type", "error"}, {"message", message}});
  _schedule_drop(c);
}

void VeltoRoomServer::_close_transport(const Connection& c) {
  if (c.transport == Transport::enet) {
    if (c.enet && host_) {
      // Clearing the number makes _poll_enet() ignore whatever this peer still sends, and its
      // disconnect event as well.
      c.enet->data = nullptr;
      // What was queued (the "error" or "ended") still goes out first.
      enet_peer_disconnect_later(c.enet, 0);
    }
  } else if (gateway_) {
    gateway_->disconnect_peer(c.peer);
  }
}

// The single place where a connection is removed while the server runs. transport_gone is true
// when the peer has closed by itself, and then the transport is not closed again.
void VeltoRoomServer::_disconnect(const std::string& key, bool transport_gone) {
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  // The entry is moved out and erased first, so the steps below, such as ending the room, no
  // longer find this connection or send to it.
  Connection c = std::move(it->second);
  connections_.erase(it);
  pending_drops_.erase(key);
  // A later acceptance finds no connection for the request and reports the seat as ended.
  if (c.verifying) pending_admissions_.erase(c.request);
  if (!transport_gone) _close_transport(c);
  if (!c.admitted) return;
  log_info(TAG, {"left", log_field("player", c.id), log_field("lobby", c.lobby_id)});
  _report_unseated(c.claims);
  auto room = rooms_.find(c.lobby_id);
  if (room == rooms_.end()) return;
  auto& members = room->second.members;
  members.erase(std::remove(members.begin(), members.end(), key), members.end());
  if (room->second.host == key) _end_room(c.lobby_id, text::host_left);
  // _end_room() erases a room that has no members left, so the iterator must be looked up again
  // before use.
  room = rooms_.find(c.lobby_id);
  if (room == rooms_.end()) return;
  // An ending room shrinks as its members are dropped and disappears with the last one. No roster
  // is sent while that happens.
  if (room->second.members.empty()) {
    rooms_.erase(room);
  } else if (!room->second.ending) {
    _send_roster(room->second);
  }
}

// Tells the members and schedules their drops, but leaves the room in place until _disconnect()
// has removed the last of them. Until then the ending mark blocks admissions, states and actions.
void VeltoRoomServer::_end_room(const std::string& lobby_id, std::string_view message) {
  auto it = rooms_.find(lobby_id);
  if (it == rooms_.end()) return;
  Room& room = it->second;
  if (room.ending && !room.members.empty()) return;  // told once already
  room.ending = true;
  room.state = Value();
  log_info(TAG, {"room_ended", log_field("lobby", lobby_id), log_field("message", message)});
  // Without members no later disconnect would clean up this room, so it is erased here.
  if (room.members.empty()) {
    rooms_.erase(it);
    return;
  }
  const Dict ended{{"type", "ended"}, {"message", message}};
  const std::vector<std::string> members = room.members;
  for (const std::string& key : members) {
    Connection* c = _connection(key);
    if (!c) continue;
    _send(*c, ended);
    // The drop is scheduled even when the message was sent, because a connection does not outlive
    // its room.
    _schedule_drop(*c);
  }
}

// Members waiting to be dropped are left out, so the list can be shorter than the number of seats
// taken.
Array VeltoRoomServer::_roster(const Room& room) const {
  Array players;
  for (const std::string& key : room.members) {
    const Connection* c = _connection(key);
    if (!c || pending_drops_.count(key)) continue;
    players.push_back(Dict{{"id", c->id}, {"name", c->name}});
  }
  return players;
}

void VeltoRoomServer::_send_roster(const Room& room) {
  // Built once, so all members get the same list. A member whose send fails is still on it for the
  // others.
  const Dict roster{
      {"type", "roster"}, {"players", _roster(room)}, {"host_id", _player_number(room.host)}};
  const std::vector<std::string> members = room.members;
  for (const std::string& key : members)
    if (Connection* c = _connection(key)) _send(*c, roster);
}

// Gives 0 when the key no longer has a connection.
std::int64_t VeltoRoomServer::_player_number(const std::string& key) const {
  const Connection* c = _connection(key);
  return c ? c->id : 0;
}

// ---- Checks -----------------------------------------------------------------------------

std::vector<std::int64_t> VeltoRoomServer::room_members(std::string_view lobby_id) const {
  std::vector<std::int64_t> out;
  auto it = rooms_.find(std::string(lobby_id));
  if (it == rooms_.end()) return out;
  // Unlike the roster, this includes members waiting to be dropped. An unknown lobby gives an
  // empty list.
  for (const std::string& key : it->second.members) out.push_back(_player_number(key));
  return out;
}

int VeltoRoomServer::room_capacity(std::string_view lobby_id) const {
  auto it = rooms_.find(std::string(lobby_id));
  // An unknown lobby gives 0, which no open room has because capacities are clamped to at least
  // MIN_ROOM_SIZE.
  return it == rooms_.end() ? 0 : it->second.capacity;
}

bool VeltoRoomServer::room_has_state(std::string_view lobby_id) const {
  auto it = rooms_.find(std::string(lobby_id));
  // False for an unknown lobby, before the host's first accepted state and again once the room is
  // ending, as _end_room() clears the state.
  return it != rooms_.end() && !it->second.state.is_null();
}

}  // namespace fernhop
