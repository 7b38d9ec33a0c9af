/*
 * Runs the ENet side of a dedicated game server: it takes connections, has their admission
 * requests verified, passes game calls on through signals and reports the server to a web
 * registry. A peer goes from pending through verifying, and sometimes deciding, to admitted or
 * refused; game traffic flows only while it is admitted. Call configure before start; from then on
 * two loop hooks drive the work, one servicing the socket, the other expiring admissions, sending
 * heartbeats and flushing packets. Signal handlers may call back in, so a peer's state changes
 * before its signal goes out and peers are found by id.
 */
#include "server/velto_dedicated_server.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "http/request_signing.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"

namespace fernhop {

namespace {

constexpr std::string_view REGISTRY_TAG = "VELTO_SERVER_REGISTRY";
constexpr std::string_view SERVER_TAG = "VELTO_DEDICATED_SERVER";
// Bounds both the error text read from a registry answer and the final failure reason, which may
// wrap that text in more words and is cut again.
constexpr std::size_t HEARTBEAT_REASON_CHARS = 240;

// ENet's global setup runs once per process, however many servers are created. A failure sticks:
// later calls return the same false without trying again.
bool _init_enet_once() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = enet_initialize() == 0;
    // Teardown is left to process exit, because another server object in the process may still be
    // using ENet when one stops.
    if (ok) std::atexit(enet_deinitialize);
  });
  return ok;
}

// A value of the wrong type counts as missing: a numeric server_id gives the fallback, not its
// digits.
std::string _option_string(const Dict& options, std::string_view key, std::string_view fallback) {
  const Value* v = options.find(key);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

// A number option, or nothing when it is missing or not a number.
bool _option_int(const Dict& options, std::string_view key, std::int64_t& out) {
  // A fraction is cut toward zero, so 29.9 becomes 29. When this returns false, out is left
  // untouched.
  const Value* v = options.find(key);
  if (!v || !v->is_number()) return false;
  out = v->is_int() ? v->as_int() : static_cast<std::int64_t>(v->as_double());
  return true;
}

// Clamps while the value is still 64 bits wide; narrowing first could wrap a huge option into the
// allowed range. With limits 1 and 1000, 5000000000 gives 1000.
int _clamp_int(std::int64_t value, int low, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

// Text from outside (the web service, a client) on its way into a log line or
// a reason: valid UTF-8, no line breaks, bounded.
std::string _clean_text(std::string_view text, std::size_t max_chars) {
  // Line breaks become spaces one for one, so "a\r\nb" gets two spaces. The cut comes last, so the
  // limit holds for the text that is returned.
  std::string out = utf8_sanitize(trim(text));
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return utf8_truncate(out, max_chars);
}

// The claim may arrive as an integer, a double or a string: 42, 42.0 and "42" all give 42. Zero
// stands for no usable account id, as for a missing claim or the text "abc".
std::int64_t _account_id_of(const Dict& claims) {
  const Value* v = claims.find(wire::key::account_id);
  if (!v) return 0;
  if (v->is_int()) return v->as_int();
  if (v->is_double()) return static_cast<std::int64_t>(v->as_double());
  if (v->is_string()) return to_int64_or(v->as_string(), 0);
  return 0;
}

}  // namespace

VeltoDedicatedServer::VeltoDedicatedServer(MainLoop& loop)
    : loop_(loop), admission_(loop), shared_http_(loop), signed_http_(loop) {
  // Made anew for each server object and sent in the heartbeat metadata beside the start time, so
  // two runs under the same server_id can be told apart.
  runtime_instance_id_ = "runtime_" + random_token(18);
  process_started_unix_ = loop.clock().unix_seconds();
  poll_hook_ = loop.add_poll_hook([this] { _poll(); });
  frame_hook_ = loop.add_frame_callback([this](double delta) { _frame(delta); });
  // Connected once here and not in configure, which may run again and would then add a second
  // handler for each answer.
  admission_.admission_accepted.connect(
      [this](std::int64_t peer_id, const Dict& claims, std::uint64_t tag) {
        _verification_accepted(peer_id, claims, tag);
      });
  admission_.admission_rejected.connect(
      [this](std::int64_t peer_id, const std::string& reason, std::uint64_t tag) {
        _verification_rejected(peer_id, reason, tag);
      });
}

VeltoDedicatedServer::~VeltoDedicatedServer() {
  // Both hooks capture this, so they have to be cancelled before the object goes away.
  loop_.cancel(poll_hook_);
  loop_.cancel(frame_hook_);
  stop();
}

// ---- Configuration and start -------------------------------------------------

void VeltoDedicatedServer::configure(const Dict& options) {
  // Text options that are missing go back to their defaults on each call, and so does
  // defer_admission_acceptance. The numeric and heartbeat options below keep their current value
  // instead, so a second call with fewer options resets some settings and not others.
  server_id_ = _safe_token(_option_string(options, "server_id", ""), 96);
  environment_ = to_lower_ascii(_option_string(options, "environment", "sandbox"));
  game_key_ = _safe_token(to_lower_ascii(_option_string(options, "game_key", "")), 80);
  protocol_version_ = _safe_token(_option_string(options, "protocol_version", ""), 80);
  region_id_ = _safe_token(to_lower_ascii(_option_string(options, "region_id", "default")), 48);
  endpoint_ = trim(_option_string(options, "endpoint", ""));
  // One trailing slash is removed because request URLs are built by plain concatenation of this
  // base and a path.
  registry_api_base_url_ =
      std::string(strip_suffix_once(_option_string(options, "registry_api_base_url", ""), "/"));
  // The presence of server_auth_secret decides, not its content: if the key exists but is blank,
  // shared_secret is not consulted.
  std::string secret = options.has("server_auth_secret")
                           ? _option_string(options, "server_auth_secret", "")
                           : _option_string(options, "shared_secret", "");
  server_auth_secret_ = trim(secret);
  register_log_secret(server_auth_secret_);
  build_version_ = utf8_truncate(_option_string(options, "build_version", ""), 80);
  const Value* defer = options.find("defer_admission_acceptance");
  defer_admission_acceptance_ = defer ? defer->as_bool(false) : false;

  std::int64_t n = 0;
  if (_option_int(options, "capacity", n)) capacity_ = _clamp_int(n, 1, 1000);
  // The tick rate must be settled before the snapshot rate, which it caps. With a tick rate of 30,
  // a requested snapshot rate of 60 becomes 30.
  if (_option_int(options, "tick_rate", n)) tick_rate_ = _clamp_int(n, 10, 240);
  if (_option_int(options, "snapshot_rate", n)) snapshot_rate_ = _clamp_int(n, 1, tick_rate_);
  // Needed even when no snapshot_rate was given: a call that only lowers the tick rate from 60 to
  // 20 must also pull an earlier snapshot rate of 30 down to 20.
  snapshot_rate_ = std::clamp(snapshot_rate_, 1, tick_rate_);
  if (_option_int(options, "max_packet_bytes", n))
    max_packet_bytes_ = wire::clamp_max_packet_bytes(n);
  if (_option_int(options, "max_send_packet_bytes", n))
    max_send_packet_bytes_ = wire::clamp_max_packet_bytes(n);
  if (const Value* v = options.find("heartbeat_enabled"); v && v->is_bool())
    heartbeat_enabled_ = v->as_bool();
  if (const Value* v = options.find("heartbeat_fail_closed"); v && v->is_bool())
    heartbeat_fail_closed_ = v->as_bool();
  if (_option_int(options, "startup_heartbeat_failure_limit", n))
    startup_failure_limit_ = _clamp_int(n, 1, 120);
  // Read after the startup limit, which is its lower bound: a startup limit of 10 and a runtime
  // limit of 5 give 10 for both.
  if (_option_int(options, "runtime_heartbeat_failure_limit", n))
    runtime_failure_limit_ = _clamp_int(n, startup_failure_limit_, 600);
  // The runtime limit is never below the startup one, whichever was set.
  runtime_failure_limit_ = std::clamp(runtime_failure_limit_, startup_failure_limit_, 600);

  // The admission client gets the cleaned values, not the raw options, so both sides use the same
  // id, base URL and secret.
  admission_.configure(Dict{{"api_base_url", registry_api_base_url_},
                            {"server_id", server_id_},
                            {"server_auth_secret", server_auth_secret_}});
}

// Opens the UDP host. The checks run before anything is acquired, so an early error leaves nothing
// to undo. Port 0 is accepted and lets the system choose; port_ and server_started then carry the
// real number.
Error VeltoDedicatedServer::start(int port, std::string_view bind_address) {
  if (server_id_.empty() || game_key_.empty() || protocol_version_.empty())
    return Error::not_configured;
  if (!admission_.ready_for_admission()) return Error::unauthorised;
  if (host_) return Error::busy;
  if (!_init_enet_once()) return Error::unavailable;
  if (port < 0 || port > 65535) return Error::invalid_parameter;

  ENetAddress address{};
  address.port = static_cast<enet_uint16>(port);
  if (bind_address.empty() || bind_address == "*") {
    address.host = ENET_HOST_ANY;
  } else if (enet_address_set_host_ip(&address, std::string(bind_address).c_str()) != 0) {
    return Error::invalid_parameter;
  }
  // ENet sizes its peer table here, so a capacity configured later does not resize a running host.
  // Connections still waiting for admission, and refused ones not yet dropped, take slots from the
  // same capacity_. The two zeros leave bandwidth unlimited in both directions.
  host_ = enet_host_create(&address, static_cast<std::size_t>(capacity_), CHANNEL_COUNT, 0, 0);
  if (!host_) {
    log_error(SERVER_TAG, {"listen_failed", log_field("port", port),
                           log_field("bind", std::string(bind_address))});
    return Error::cannot_connect;
  }
  ENetAddress bound{};
  // Asks the socket for its port, since with port 0 the requested number says nothing. If the
  // query fails, the requested port is kept.
  port_ = enet_socket_get_address(host_->socket, &bound) == 0 ? bound.port : port;
  // A datagram wakes the loop: between ticks it need not wake to look.
  wake_fd_ = loop_.add_wake_fd(static_cast<int>(host_->socket));
  log_info(SERVER_TAG,
           {"listening", log_field("udp", port_), log_field("bind", std::string(bind_address)),
            log_field("capacity", capacity_), log_field("server", server_id_)});
  server_started.emit(port_);
  // The first heartbeat goes out at once, so the registry need not wait a whole interval to hear
  // of the server.
  if (heartbeat_enabled_) send_heartbeat();
  return Error::ok;
}

// Ends all connections on this side without emitting peer_session_disconnected or notifying the
// registry. Handlers may call it while _poll is running, which is why _poll checks host_ again
// after each event.
void VeltoDedicatedServer::stop() {
  for (auto& [id, peer] : peers_) {
    // The timers go before the entries that hold their handles; once peers_ is cleared they could
    // no longer be cancelled.
    loop_.cancel(peer.drop_timer);
    if (peer.enet) peer.enet->data = nullptr;
  }
  peers_.clear();
  // With no peer waiting, the deadline goes back to its idle value, so _expire_admissions returns
  // at once.
  waiting_deadline_ms_ = NO_DEADLINE;
  loop_.cancel(wake_fd_);
  wake_fd_ = 0;
  if (host_) {
    enet_host_destroy(host_);
    host_ = nullptr;
  }
}

// The counters belong to the ENet host: they start from zero at each start, and as 32-bit values
// they wrap on a long run. A caller that wants rates should work with differences.
VeltoDedicatedServer::TransportTotals VeltoDedicatedServer::transport_totals() const {
  TransportTotals totals;
  if (!host_) return totals;
  totals.sent_datagrams = host_->totalSentPackets;
  totals.sent_bytes = host_->totalSentData;
  totals.received_datagrams = host_->totalReceivedPackets;
  totals.received_bytes = host_->totalReceivedData;
  return totals;
}

void VeltoDedicatedServer::set_external_session_count(int count) {
  // Bounded by the capacity in force now, so configure the capacity first. heartbeat_body adds
  // this number to the admitted peers.
  external_session_count_ = std::clamp(count, 0, capacity_);
}

// ---- Loop hooks ----------------------------------------------------------------

void VeltoDedicatedServer::_poll() {
  // One service with a zero timeout does the socket work (and walks every
  // peer); the events it queued beyond the first are then drained without
  // touching the socket. A service takes at most a batch of datagrams: when
  // it took a whole one more wait, and the socket is serviced again, a few
  // rounds at most, so a burst neither waits for the next frame nor keeps
  // this one from ending.
  for (int round = 0; round < MAX_SERVICE_ROUNDS && host_; ++round) {
    // Kept to measure how many datagrams this round took. The subtraction below is unsigned and
    // stays right when the counter wraps: from 4294967290 to 10 it gives 16.
    const std::uint32_t received_before = host_->totalReceivedPackets;
    ENetEvent event;
    int got = enet_host_service(host_, &event, 0);
    while (got > 0 && host_) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: _on_connect(event.peer); break;
        case ENET_EVENT_TYPE_RECEIVE:
          _on_receive(event.peer, event.channelID, event.packet);
          // ENet hands the packet over with the event, so it is released here. _on_receive reads
          // the bytes in place, so this has to come after it.
          enet_packet_destroy(event.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT: _on_disconnect(event.peer); break;
        case ENET_EVENT_TYPE_NONE: break;
      }
      // A handler may have called stop, which destroys the host; asking it for more events would
      // then use freed memory.
      if (!host_) return;
      got = enet_host_check_events(host_, &event);
    }
    if (!host_ || host_->totalReceivedPackets - received_before < ENET_RECEIVE_BATCH) return;
  }
}

void VeltoDedicatedServer::_expire_admissions() {
  const std::int64_t now = loop_.now_ms();
  // Only when the earliest deadline has come: the walk over every peer is
  // not made for nothing each frame.
  if (now < waiting_deadline_ms_) return;
  std::vector<std::int64_t> expired;
  // The earliest deadline is worked out afresh during the walk. With deadlines 1000 and 4000 and
  // the clock at 1500, the first peer is collected and 4000 becomes the next time to look. Peers
  // admitted or refused meanwhile simply no longer count.
  waiting_deadline_ms_ = NO_DEADLINE;
  for (const auto& [id, peer] : peers_) {
    const bool waiting = peer.stage == Stage::pending || peer.stage == Stage::verifying ||
                         peer.stage == Stage::deciding;
    if (!waiting) continue;
    if (now >= peer.deadline_ms)
      expired.push_back(id);
    else
      waiting_deadline_ms_ = std::min(waiting_deadline_ms_, peer.deadline_ms);
  }
  // The ids are gathered first because reject_admission emits a signal, and a handler may change
  // peers_, which would upset a walk in progress.
  for (std::int64_t id : expired) reject_admission(id, wire::reason::admission_timeout);
}

void VeltoDedicatedServer::_frame(double delta_seconds) {
  // Runs before the flush at the end, so the refusals it queues leave in this same frame.
  _expire_admissions();

  if (heartbeat_enabled_) {
    heartbeat_elapsed_ += delta_seconds;
    if (heartbeat_elapsed_ >= heartbeat_interval_) {
      // Set to zero and not reduced by one interval, so a long stall is followed by one heartbeat
      // and not a burst of them.
      heartbeat_elapsed_ = 0.0;
      send_heartbeat();
    }
  }
  // Whatever the ticks and callbacks of this frame sent leaves now, not at
  // the next frame's service.
  if (host_ && sent_since_flush_) {
    enet_host_flush(host_);
    sent_since_flush_ = false;
  }
}

// ---- Peers -----------------------------------------------------------------------

VeltoDedicatedServer::Peer* VeltoDedicatedServer::_peer(std::int64_t peer_id) {
  // The pointer is valid only until the entry is erased. Code that has emitted a signal or called
  // admission_ must look the peer up again before using it.
  auto it = peers_.find(peer_id);
  return it == peers_.end() ? nullptr : &it->second;
}

const VeltoDedicatedServer::Peer* VeltoDedicatedServer::_peer(std::int64_t peer_id) const {
  auto it = peers_.find(peer_id);
  return it == peers_.end() ? nullptr : &it->second;
}

bool VeltoDedicatedServer::is_admitted(std::int64_t peer_id) const {
  const Peer* p = _peer(peer_id);
  return p && p->stage == Stage::admitted;
}

const Dict& VeltoDedicatedServer::claims_for(std::int64_t peer_id) const {
  // Gives callers a lasting object to refer to when there are no claims. A reference to real
  // claims is good only while the peer stays admitted: a refusal clears them and a disconnect
  // removes the entry.
  static const Dict empty;
  const Peer* p = _peer(peer_id);
  return p && p->stage == Stage::admitted ? p->claims : empty;
}

std::size_t VeltoDedicatedServer::admitted_count() const {
  return static_cast<std::size_t>(std::count_if(peers_.begin(), peers_.end(), [](const auto& e) {
    return e.second.stage == Stage::admitted;
  }));
}

std::size_t VeltoDedicatedServer::pending_count() const {
  return static_cast<std::size_t>(std::count_if(peers_.begin(), peers_.end(), [](const auto& e) {
    // These are the same three stages that _expire_admissions treats as waiting; a new waiting
    // stage has to be added in both places.
    return e.second.stage == Stage::pending || e.second.stage == Stage::verifying ||
           e.second.stage == Stage::deciding;
  }));
}

bool VeltoDedicatedServer::_packet_allowed(const Dict& body) const {
  return wire::packet_allowed(body, max_send_packet_bytes_);
}

void VeltoDedicatedServer::_on_connect(ENetPeer* enet) {
  std::int64_t id = next_peer_id_++;
  // ENet reuses its peer slots, so the slot carries our own rising id and not a pointer into
  // peers_. A null data field means no peer is attached, so an id must never be 0.
  enet->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
  enet_peer_timeout(enet, 0, SILENT_PEER_TIMEOUT_MIN_MS, 0);  // 0: the default limit and maximum
  Peer peer;
  peer.enet = enet;
  peer.id = id;
  // Set once, on connecting, and not extended later: sending the request, the verification and a
  // deferred decision all share this one allowance.
  peer.deadline_ms = loop_.now_ms() + ADMISSION_TIMEOUT_MS;
  // The shared deadline may only move earlier here; otherwise a newcomer could delay the expiry of
  // a peer that was already waiting.
  waiting_deadline_ms_ = std::min(waiting_deadline_ms_, peer.deadline_ms);
  peers_.emplace(id, std::move(peer));
}

void VeltoDedicatedServer::_on_disconnect(ENetPeer* enet) {
  // Null means the end was already handled by _peer_ended or stop, so a late event cannot end the
  // same session twice.
  if (!enet->data) return;
  std::int64_t id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(enet->data));
  enet->data = nullptr;
  _peer_ended(id);
}

void VeltoDedicatedServer::_on_receive(ENetPeer* enet, int channel, const ENetPacket* packet) {
  if (!enet->data) return;
  std::int64_t id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(enet->data));
  Peer* peer = _peer(id);
  if (!peer) return;
  std::string_view frame(reinterpret_cast<const char*>(packet->data), packet->dataLength);
  std::uint64_t acknowledged = 0;
  // The fast path is taken only if somebody listens to input_call_received; otherwise inputs are
  // decoded to a dictionary and go out through input_received. An empty status means the frame is
  // not for this path, and the general decoder below takes it.
  if (input_call_received.handler_count() > 0) {
    // Sixty a second from every runner: no dictionary on the way.
    wire::InputCall input;
    const std::optional<wire::DecodeStatus> status =
        wire::decode_input_call(frame, channel, max_packet_bytes_, input, acknowledged);
    if (status) {
      if (*status != wire::DecodeStatus::ok || peer->stage != Stage::admitted) return;
      // The acknowledgement goes out before the input that carried it, so the game knows what the
      // client has seen when it handles that input. Zero means the frame acknowledged nothing.
      if (acknowledged != 0) state_acknowledged.emit(id, acknowledged);
      input_call_received.emit(id, input);
      return;
    }
  }
  wire::DecodedCall decoded =
      wire::decode_client_call(frame, channel, max_packet_bytes_, acknowledged);
  // Only an oversized admission request gets an answer, so a client waiting for a verdict learns
  // the reason. Other oversized calls are dropped silently.
  if (decoded.status == wire::DecodeStatus::too_large) {
    if (decoded.call == wire::RemoteCall::server_admission) _server_admission(*peer, {}, true);
    return;
  }
  if (decoded.status != wire::DecodeStatus::ok) return;
  // Admission requests are handled in any stage, since _server_admission sorts them out itself.
  // The other calls have no effect before admission.
  bool admitted = peer->stage == Stage::admitted;
  switch (decoded.call) {
    case wire::RemoteCall::server_admission: _server_admission(*peer, decoded.body, false); break;
    case wire::RemoteCall::server_input:
      if (!admitted) break;
      if (acknowledged != 0) state_acknowledged.emit(id, acknowledged);
      input_received.emit(id, decoded.body);
      break;
    case wire::RemoteCall::server_reliable_event:
      if (admitted) reliable_event_received.emit(id, decoded.body);
      break;
    case wire::RemoteCall::server_ping:
      // Only the ping's own two fields go back: the pong is no echo service.
      if (admitted) _send_call(*peer, wire::RemoteCall::client_pong, wire::pong_for(decoded.body));
      break;
    default: break;
  }
}

void VeltoDedicatedServer::_peer_ended(std::int64_t peer_id) {
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return;
  // The entry is moved out and erased before anything is emitted, so handlers already see the id
  // as gone while the claims remain valid in the local copy.
  Peer peer = std::move(it->second);
  peers_.erase(it);
  loop_.cancel(peer.drop_timer);
  if (peer.enet) peer.enet->data = nullptr;
  // Peers that never got in have no session to close, and for a refused one reject_admission has
  // already told the game and the registry. Returning here keeps the disconnect from being
  // reported twice.
  if (peer.stage != Stage::admitted) return;
  log_info(SERVER_TAG, {"peer_disconnected", log_field("peer", peer_id),
                        log_field("account", _account_id_of(peer.claims))});
  std::string allocation_id = peer.claims.get_string(wire::key::allocation_id);
  // The do_not_report flag silences only the registry; the signal below is emitted either way.
  if (!peer.do_not_report && !allocation_id.empty()) admission_.notify_disconnected(allocation_id);
  peer_session_disconnected.emit(peer_id, peer.claims);
}

// ---- Admission ---------------------------------------------------------------------

void VeltoDedicatedServer::_server_admission(Peer& peer, const Dict& payload, bool too_large) {
  std::int64_t id = peer.id;
  if (draining_) return reject_admission(id, wire::reason::server_draining);
  // A second request from an admitted peer costs it its session: reject_admission sends the
  // refusal, reports the disconnect and schedules the drop.
  if (peer.stage == Stage::admitted) return reject_admission(id, wire::reason::duplicate_admission);
  // One verification at a time; a refused peer is on its way out.
  if (peer.stage != Stage::pending) return;
  if (too_large) return reject_admission(id, wire::reason::admission_payload_too_large);
  // Stored before verification because the payload is not kept, while accept_admission and
  // reads_compact_state need the answer later.
  peer.reads_compact_state = wire::AdmissionRequest::from_dict(payload).reads_compact_state;
  // Without a configured verifier the decision goes to the game. The peer stays pending, so
  // accept_admission or reject_admission must be called before its deadline.
  if (!admission_.ready_for_admission()) {
    admission_requested.emit(id, payload);
    return;
  }
  // The tag ties an answer to this one request. Stage and tag are set before verify is called, so
  // an answer that came during the call would already match.
  std::uint64_t tag = ++next_verification_tag_;
  peer.stage = Stage::verifying;
  peer.verification_tag = tag;
  Error error = admission_.verify(id, payload, tag);
  // The peer reference is not used after verify, since handlers run from it could have removed the
  // entry. The refusal below applies only if the peer still waits on this very tag.
  Peer* still = _peer(id);
  if (error != Error::ok && still && still->stage == Stage::verifying &&
      still->verification_tag == tag) {
    still->verification_tag = 0;
    still->stage = Stage::pending;
    reject_admission(id, wire::reason::admission_request(error_number(error)));
  }
}

// The registry has verified an allocation that got no seat here. Reporting it as disconnected
// keeps it from being counted as a running session; claims without an allocation id are only
// logged.
void VeltoDedicatedServer::_report_unseated(const Dict& claims, std::string_view why) {
  std::string allocation_id = claims.get_string(wire::key::allocation_id);
  log_info(SERVER_TAG, {"verification_answer_unused", log_field("why", why),
                        log_field("allocation", _safe_token(allocation_id, 64))});
  if (!allocation_id.empty()) admission_.notify_disconnected(allocation_id);
}

void VeltoDedicatedServer::_verification_accepted(std::int64_t peer_id, const Dict& claims,
                                                  std::uint64_t tag) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage != Stage::verifying || peer->verification_tag != tag) {
    // Verified for a connection that is gone or no longer waiting on this
    // request: seat nobody, and let the web service know the session is over.
    _report_unseated(claims, peer ? "not_waiting" : "peer_gone");
    return;
  }
  peer->verification_tag = 0;
  if (defer_admission_acceptance_) {
    // The peer keeps its original deadline while the game decides, so an undecided one is refused
    // with the timeout reason.
    peer->stage = Stage::deciding;
    admission_verified.emit(peer_id, claims);
  } else {
    accept_admission(peer_id, claims);
  }
}

void VeltoDedicatedServer::_verification_rejected(std::int64_t peer_id, const std::string& reason,
                                                  std::uint64_t tag) {
  Peer* peer = _peer(peer_id);
  // A stale rejection can be dropped without a report: unlike an acceptance, it leaves no session
  // open at the registry.
  if (!peer || peer->stage != Stage::verifying || peer->verification_tag != tag) return;
  peer->verification_tag = 0;
  reject_admission(peer_id, reason);
}

// Seats a peer from any waiting stage and does not check that a verification took place, so a
// caller outside the verification path answers for the claims itself. Claims that cannot be seated
// are reported back through _report_unseated.
void VeltoDedicatedServer::accept_admission(std::int64_t peer_id, const Dict& claims) {
  Peer* peer = _peer(peer_id);
  if (!peer) return _report_unseated(claims, "peer_gone");
  // Logged but not reported as unseated: the claims may be those of the session already running,
  // and a report would close its allocation.
  if (peer->stage == Stage::admitted) {
    log_info(SERVER_TAG, {"accept_ignored", log_field("peer", peer_id), "why=already_admitted"});
    return;
  }
  if (peer->stage == Stage::refused) return _report_unseated(claims, "peer_refused");
  peer->verification_tag = 0;
  if (draining_) {
    // The peer is not yet admitted, so reject_admission sends no registry notice of its own; the
    // line after it closes the verified allocation.
    reject_admission(peer_id, wire::reason::server_draining);
    return _report_unseated(claims, "server_draining");
  }
  peer->stage = Stage::admitted;
  peer->claims = claims;
  wire::AdmissionResult result = wire::AdmissionResult::accepted(
      claims.get_string(wire::key::allocation_id), _account_id_of(claims),
      claims.get_string(wire::key::lobby_id), server_id_);
  result.protocol_version = protocol_version_;
  result.reads_compact_input = peer->reads_compact_state;
  // The result is queued before the signal goes out, ahead of whatever handlers send to the new
  // player.
  _send_call(*peer, wire::RemoteCall::client_admission_result, result.to_dict());
  log_info(SERVER_TAG,
           {"admission_accepted", log_field("peer", peer_id),
            log_field("account", _account_id_of(claims)),
            log_field("lobby", _safe_token(claims.get_string(wire::key::lobby_id), 96))});
  admission_accepted.emit(peer_id, claims);
}

// Refuses a waiting peer or ends an admitted one. The client is told first and dropped a little
// later, so the reason has time to arrive.
void VeltoDedicatedServer::reject_admission(std::int64_t peer_id, std::string_view reason) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage == Stage::refused) return;  // each connection is refused once
  std::string text = _clean_text(reason, wire::MAX_REASON_CHARS);
  bool was_admitted = peer->stage == Stage::admitted;
  // The claims are copied before they are cleared, because the closing notices at the end still
  // need them.
  Dict ended_claims = was_admitted ? peer->claims : Dict{};
  // Marked refused before anything is emitted, so a handler that rejects the same peer again
  // returns at the check above.
  peer->stage = Stage::refused;
  peer->claims.clear();
  peer->verification_tag = 0;
  _send_call(*peer, wire::RemoteCall::client_admission_result,
             wire::AdmissionResult::refused(text).to_dict());
  log_error(SERVER_TAG,
            {"admission_refused", log_field("peer", peer_id), log_field("reason", text)});
  admission_rejected.emit(peer_id, text);
  // Takes the id and looks the peer up anew, since a handler of the signal just emitted may
  // already have removed it.
  _drop_after(peer_id, wire::REFUSAL_DROP_DELAY_MS);
  if (was_admitted) {
    // An admitted session that is refused (a second admission request) has
    // ended all the same: the game must stop counting it as connected.
    std::string allocation_id = ended_claims.get_string(wire::key::allocation_id);
    if (!allocation_id.empty()) admission_.notify_disconnected(allocation_id);
    peer_session_disconnected.emit(peer_id, ended_claims);
  }
}

void VeltoDedicatedServer::_drop_after(std::int64_t peer_id, std::int64_t delay_ms) {
  Peer* peer = _peer(peer_id);
  if (!peer) return;
  // A peer has one drop timer and the latest call wins: a new delay replaces the old one, whether
  // shorter or longer. The callback holds the id, so a peer that leaves earlier does no harm.
  loop_.cancel(peer->drop_timer);
  peer->drop_timer = loop_.call_after_ms(delay_ms, [this, peer_id] { _drop_now(peer_id); });
}

void VeltoDedicatedServer::_drop_now(std::int64_t peer_id) {
  Peer* peer = _peer(peer_id);
  if (!peer) return;
  // The timer has just fired, so its handle is forgotten before _peer_ended tries to cancel it.
  peer->drop_timer = 0;
  // A forced drop raises no transport event, so the end is handled here.
  if (peer->enet) enet_peer_disconnect_now(peer->enet, 0);
  _peer_ended(peer_id);
}

void VeltoDedicatedServer::disconnect_peer(std::int64_t peer_id, std::string_view reason,
                                           bool notify_registry) {
  Peer* peer = _peer(peer_id);
  if (!peer) return;
  // The flag is only ever set here: a later call with notify_registry true does not bring the
  // report back.
  if (!notify_registry) peer->do_not_report = true;
  // The peer stays admitted until the delay runs out, so its input still arrives meanwhile. The
  // session signal follows from _peer_ended when the drop happens.
  if (peer->stage == Stage::admitted)
    _send_call(*peer, wire::RemoteCall::client_reliable_event,
               wire::ServerEvent::disconnect_notice(reason).to_dict());
  _drop_after(peer_id, wire::DISCONNECT_NOTICE_DELAY_MS);
}

// ---- Sending ---------------------------------------------------------------------------

namespace {

enet_uint32 _flags_for(wire::RemoteCall call) {
  // Unreliable packets above the MTU stay unreliable (lost whole when a
  // fragment is lost) instead of ENet's silent switch to reliable delivery.
  return wire::remote_call_is_reliable(call) ? ENET_PACKET_FLAG_RELIABLE
                                             : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
}

}  // namespace

bool VeltoDedicatedServer::_send_call(Peer& peer, wire::RemoteCall call, const Dict& body) {
  if (!peer.enet || !host_) return false;
  return _send_frame(peer, call, wire::encode_call(call, body));
}

// True means the packet was queued, not that it arrived. ENet copies the bytes when it creates the
// packet, so the frame may be a temporary.
bool VeltoDedicatedServer::_send_frame(Peer& peer, wire::RemoteCall call, std::string_view frame) {
  if (!peer.enet || !host_) return false;
  ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), _flags_for(call));
  if (!packet) return false;
  if (enet_peer_send(peer.enet, static_cast<enet_uint8>(wire::remote_call_channel(call)), packet) <
      0) {
    // ENet takes ownership only when the send succeeds; after a failure the packet is still ours
    // to free.
    enet_packet_destroy(packet);
    return false;
  }
  // Tells _frame to flush, so frames in which nothing was sent skip that work.
  sent_since_flush_ = true;
  return true;
}

// False covers an unknown or unadmitted peer, a body over the send limit and a failed send; the
// caller cannot tell which.
bool VeltoDedicatedServer::send_snapshot(std::int64_t peer_id, const Dict& snapshot) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage != Stage::admitted || !_packet_allowed(snapshot)) return false;
  return _send_call(*peer, wire::RemoteCall::client_snapshot, snapshot);
}

bool VeltoDedicatedServer::send_delta(std::int64_t peer_id, const Dict& delta) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage != Stage::admitted || !_packet_allowed(delta)) return false;
  return _send_call(*peer, wire::RemoteCall::client_delta, delta);
}

// Sends bytes the caller has already encoded, so one encoding can serve many peers. No size limit
// is checked here, and the frame must have been encoded for the same call, which picks the channel
// and the reliability.
bool VeltoDedicatedServer::send_prepared(std::int64_t peer_id, wire::RemoteCall call,
                                         std::string_view frame) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage != Stage::admitted || frame.empty()) return false;
  return _send_frame(*peer, call, frame);
}

bool VeltoDedicatedServer::reads_compact_state(std::int64_t peer_id) const {
  const Peer* p = _peer(peer_id);
  // Holds what the peer's admission request declared, in whatever stage the peer is; an unknown
  // peer gives false.
  return p != nullptr && p->reads_compact_state;
}

bool VeltoDedicatedServer::send_reliable_event(std::int64_t peer_id, const Dict& event) {
  Peer* peer = _peer(peer_id);
  if (!peer || peer->stage != Stage::admitted || !_packet_allowed(event)) return false;
  return _send_call(*peer, wire::RemoteCall::client_reliable_event, event);
}

namespace {

// One packet shared by every recipient (ENet counts its references); freed
// here when nobody took it.
bool _broadcast(ENetHost* host, const std::vector<ENetPeer*>& recipients, wire::RemoteCall call,
                const Dict& body) {
  if (!host) return false;
  // Having nobody to send to counts as success, and the encoding is skipped. With recipients, true
  // means the packet was made and offered, not that each of them took it.
  if (recipients.empty()) return true;
  std::string frame = wire::encode_call(call, body);
  ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), _flags_for(call));
  if (!packet) return false;
  auto channel = static_cast<enet_uint8>(wire::remote_call_channel(call));
  for (ENetPeer* peer : recipients) enet_peer_send(peer, channel, packet);
  if (packet->referenceCount == 0) enet_packet_destroy(packet);
  return true;
}

}  // namespace

bool VeltoDedicatedServer::broadcast_snapshot(const Dict& snapshot) {
  return _broadcast_call(snapshot, wire::RemoteCall::client_snapshot, "");
}

bool VeltoDedicatedServer::broadcast_delta(const Dict& delta) {
  return _broadcast_call(delta, wire::RemoteCall::client_delta, "");
}

bool VeltoDedicatedServer::broadcast_reliable_event(const Dict& event, std::string_view lobby_id) {
  return _broadcast_call(event, wire::RemoteCall::client_reliable_event, lobby_id);
}

bool VeltoDedicatedServer::_broadcast_call(const Dict& body, wire::RemoteCall call,
                                           std::string_view lobby_id) {
  if (!_packet_allowed(body)) return false;
  std::vector<ENetPeer*> recipients;
  for (const auto& [id, peer] : peers_) {
    if (peer.stage != Stage::admitted || !peer.enet) continue;
    // An empty lobby_id means no filter. Otherwise the lobby in the verified claims decides, not
    // anything the client sends later.
    if (!lobby_id.empty() && peer.claims.get_string(wire::key::lobby_id) != lobby_id) continue;
    recipients.push_back(peer.enet);
  }
  bool sent = _broadcast(host_, recipients, call, body);
  if (sent && !recipients.empty()) sent_since_flush_ = true;
  return sent;
}

// ---- Registry: heartbeats, drain, signed requests -------------------------------------

bool VeltoDedicatedServer::_registry_authorised() const {
  return !registry_api_base_url_.empty() && server_auth_secret_.size() >= MIN_SERVER_SECRET_LENGTH;
}

std::vector<HttpHeader> VeltoDedicatedServer::_signed_headers(std::string_view raw_body) const {
  // The signature covers the exact body bytes and the current time, so the body must be final
  // before this is called. Callers treat an empty list as a failure to sign.
  return sign_request(server_id_, server_auth_secret_, raw_body, loop_.clock().unix_seconds())
      .headers;
}

Dict VeltoDedicatedServer::heartbeat_body() const {
  // Capped so the registry never sees more sessions than seats: with a capacity of 16, 10 admitted
  // and 9 external sessions are reported as 16.
  std::int64_t sessions = std::min<std::int64_t>(
      capacity_, static_cast<std::int64_t>(admitted_count()) + external_session_count_);
  return Dict{
      {"server_id", server_id_},
      {"game_key", game_key_},
      {"region_id", region_id_},
      {"endpoint", endpoint_},
      {"transport", "enet_udp"},
      {"protocol_version", protocol_version_},
      {"status", draining_ ? "draining" : "online"},
      {"capacity", capacity_},
      {"current_sessions", sessions},
      {"tick_rate", tick_rate_},
      {"snapshot_rate", snapshot_rate_},
      {"build_version", build_version_},
      {"metadata", Dict{{"runtime_instance_id", runtime_instance_id_},
                        {"process_started_unix", process_started_unix_},
                        {"pending_admissions", static_cast<std::int64_t>(pending_count())}}},
  };
}

// Heartbeats and drain notices share one request slot, so a second call while one is in flight
// gets busy and is not queued. Success means the request has started; the answer comes to
// _shared_answered.
Error VeltoDedicatedServer::_post_shared(std::string_view path, const Dict& body) {
  if (!_registry_authorised()) return Error::unauthorised;
  if (shared_request_ != 0) return Error::busy;
  HttpRequest request;
  request.method = "POST";
  request.url = registry_api_base_url_ + std::string(path);
  request.body = to_json(Value(body));
  request.timeout_ms = SHARED_REQUEST_TIMEOUT_MS;
  request.max_response_bytes = SHARED_RESPONSE_LIMIT;
  request.headers = _signed_headers(request.body);
  Error error = request.headers.empty() ? Error::unavailable : Error::ok;
  if (error == Error::ok) {
    // The path is noted before sending, because _shared_answered uses it to tell a heartbeat's
    // answer from the others.
    shared_request_path_ = std::string(path);
    shared_request_ = shared_http_.send(
        std::move(request), [this](const HttpResponse& response) { _shared_answered(response); },
        &error);
  }
  if (shared_request_ == 0) {
    shared_request_path_.clear();
    log_error(REGISTRY_TAG, {"request_start_failed", log_field("path", path),
                             log_field("error", error_number(error)), _registry_field()});
    return error;
  }
  return Error::ok;
}

std::string VeltoDedicatedServer::_registry_field() const {
  return log_field("api", registry_api_base_url_);
}

namespace {

struct RegistryAnswer {
  bool ok = false;
  Dict payload;
  std::string error_text;  // trimmed, at most 240, "no_json_error" when empty
};

// Success needs both a good HTTP status and a true "ok" in the body. A 200 with a body that is not
// a JSON object therefore fails, with an empty payload and the text "no_json_error".
RegistryAnswer _read_answer(const HttpResponse& response) {
  RegistryAnswer out;
  JsonParseResult parsed = parse_json(response.body);
  if (parsed.ok && parsed.value.is_dict()) out.payload = parsed.value.as_dict();
  out.ok = response.status_ok() && out.payload.get_bool("ok");
  out.error_text = _clean_text(out.payload.get_string("error"), HEARTBEAT_REASON_CHARS);
  if (out.error_text.empty()) out.error_text = "no_json_error";
  return out;
}

}  // namespace

void VeltoDedicatedServer::_shared_answered(const HttpResponse& response) {
  // The slot is freed before the answer is handled, so a handler can start the next shared request
  // at once.
  shared_request_ = 0;
  std::string path = std::move(shared_request_path_);
  shared_request_path_.clear();
  if (path == HEARTBEAT_PATH) return _heartbeat_answered(response);
  RegistryAnswer answer = _read_answer(response);
  if (!answer.ok)
    log_error(REGISTRY_TAG,
              {"request_failed", log_field("path", path),
               log_field("result", response.transfer_result), log_field("http", response.status),
               log_field("error", answer.error_text), _registry_field()});
}

void VeltoDedicatedServer::send_heartbeat() {
  if (!heartbeat_enabled_) return;
  // Missing settings count as failures like any other, so a misconfigured server can also reach
  // the shutdown limit.
  if (registry_api_base_url_.empty())
    return _record_heartbeat_failure("registry_api_base_url_missing");
  if (server_auth_secret_.size() < MIN_SERVER_SECRET_LENGTH)
    return _record_heartbeat_failure("server_auth_secret_missing_or_too_short");
  ++heartbeat_attempts_;
  if (heartbeat_attempts_ == 1)
    log_info(REGISTRY_TAG,
             {"heartbeat_attempt", log_field("server", server_id_), log_field("game", game_key_),
              log_field("version", build_version_), _registry_field()});
  Error error = _post_shared(HEARTBEAT_PATH, heartbeat_body());
  if (error == Error::ok) return;
  // Busy means another shared request holds the slot. The heartbeat is tried again after the retry
  // delay, but this is not counted as a failure.
  heartbeat_interval_ = HEARTBEAT_RETRY_SECONDS;
  if (error != Error::busy)
    _record_heartbeat_failure(format_text("heartbeat_request_start_%d", error_number(error)));
}

void VeltoDedicatedServer::_heartbeat_answered(const HttpResponse& response) {
  RegistryAnswer answer = _read_answer(response);
  if (answer.ok) {
    // One success wipes the count, so the limits apply to failures in a row. It also switches the
    // server for good from the startup limit to the runtime one.
    heartbeat_failures_ = 0;
    heartbeat_interval_ = HEARTBEAT_INTERVAL_SECONDS;
    heartbeat_ever_succeeded_ = true;
    if (!heartbeat_ok_logged_) {
      heartbeat_ok_logged_ = true;
      log_info(REGISTRY_TAG,
               {"heartbeat_ok", log_field("server", server_id_), log_field("game", game_key_),
                log_field("version", build_version_), _registry_field()});
    }
    registry_heartbeat_succeeded.emit(answer.payload);
    return;
  }
  _record_heartbeat_failure(format_text("result=%d http=%d error=%s", response.transfer_result,
                                        response.status, answer.error_text.c_str()));
}

void VeltoDedicatedServer::_record_heartbeat_failure(std::string_view reason) {
  if (!heartbeat_enabled_) return;
  std::string text = _clean_text(reason, HEARTBEAT_REASON_CHARS);
  if (text.empty()) text = "unknown_heartbeat_failure";
  ++heartbeat_failures_;
  heartbeat_interval_ = HEARTBEAT_RETRY_SECONDS;
  log_error(REGISTRY_TAG, {"heartbeat_failed", log_field("failures", heartbeat_failures_),
                           log_field("reason", text), _registry_field()});
  registry_heartbeat_failed.emit(text, heartbeat_failures_);
  // With a startup limit of 5 and a runtime limit of 20, a server that has never reached the
  // registry gives up at the fifth failure, while one that has been online holds out until the
  // twentieth.
  int limit = heartbeat_ever_succeeded_ ? runtime_failure_limit_ : startup_failure_limit_;
  if (heartbeat_fail_closed_ && heartbeat_failures_ >= limit && !shutdown_scheduled_) {
    // Failures may go on being recorded until the loop ends, and the flag keeps the exit from
    // being scheduled again.
    shutdown_scheduled_ = true;
    log_error(REGISTRY_TAG, {"heartbeat_failure_limit", log_field("failures", heartbeat_failures_),
                             log_field("exiting", FAIL_CLOSED_EXIT_CODE)});
    // The limit line goes out first; the process ends at the next frame.
    MainLoop* loop = &loop_;
    // The callbacks hold the loop and not this object, which may be destroyed before they run.
    loop_.defer([loop] { loop->defer([loop] { loop->request_quit(FAIL_CLOSED_EXIT_CODE); }); });
  }
}

void VeltoDedicatedServer::begin_drain(bool offline) {
  // Set before the signal and the request, so new admissions are refused from here on. Peers
  // already admitted are kept.
  draining_ = true;
  log_info(SERVER_TAG, {"drain_started", log_field("offline", offline ? "true" : "false")});
  drain_started.emit();
  Error error = _post_shared(DRAIN_PATH, Dict{{"server_id", server_id_}, {"offline", offline}});
  // Busy is left unlogged; heartbeats sent from now on carry the status "draining" as well.
  if (error != Error::ok && error != Error::busy)
    log_text(LogLevel::error,
             format_text("Dedicated-server drain update could not start: %d", error_number(error)));
}

// Posts a game request to one of the listed paths with this server's signature. An ok result means
// only that the request has started; the outcome arrives through signed_request_completed. It does
// not use the slot shared by heartbeats and drain notices.
Error VeltoDedicatedServer::post_signed(std::string_view path, const Dict& body,
                                        const Dict& context) {
  bool allowed = std::find(SIGNED_GAME_POST_PATHS.begin(), SIGNED_GAME_POST_PATHS.end(), path) !=
                 SIGNED_GAME_POST_PATHS.end();
  if (!allowed || !_registry_authorised()) return Error::unauthorised;
  // Web service bodies keep the smaller limit; only state for the peers needs more.
  if (!wire::packet_allowed(body, max_packet_bytes_)) return Error::invalid_data;
  HttpRequest request;
  request.method = "POST";
  request.url = registry_api_base_url_ + std::string(path);
  request.body = to_json(Value(body));
  request.timeout_ms = SIGNED_POST_TIMEOUT_MS;
  request.max_response_bytes = max_packet_bytes_;
  request.headers = _signed_headers(request.body);
  if (request.headers.empty()) return Error::unavailable;
  Error error = Error::ok;
  // The view may not outlive this call, so the callback keeps its own copy of the path.
  std::string path_text(path);
  signed_http_.send(
      std::move(request),
      [this, path_text, context](const HttpResponse& response) {
        RegistryAnswer answer = _read_answer(response);
        Dict payload = std::move(answer.payload);
        // The caller's context comes back with the answer, so a handler can match the two. Fields
        // the service sent win over context fields of the same name.
        for (const auto& [key, value] : context)
          if (!payload.has(key)) payload.set(key, value);
        // A failure always reaches the handler with an error field: a 503 without one gives
        // "signed_http_503".
        if (!answer.ok && !payload.has("error"))
          payload.set("error", format_text("signed_http_%d", response.status));
        signed_request_completed.emit(path_text, answer.ok, payload);
      },
      &error);
  if (error != Error::ok)
    log_error(SERVER_TAG, {"signed_request_start_failed", log_field("path", path),
                           log_field("error", error_number(error))});
  return error;
}

}  // namespace fernhop
