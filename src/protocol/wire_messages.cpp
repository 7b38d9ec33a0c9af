/*
 * Converts the race connection's typed messages to key/value dictionaries and back, and handles
 * the two texts that say where to connect. A message usually starts in a static builder that fills
 * the fields of one type; to_dict then writes the keys, and from_dict on the receiving side reads
 * them into the same struct. The two halves must change together: readers replace a missing key
 * with a default and report nothing, so a key renamed on one side is lost silently. For events,
 * the type field decides which other keys are written and read. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "protocol/wire_messages.h"

#include "protocol/wire_encoding.h"

#include <utility>

#include "core/text.h"

namespace fernhop::wire {

std::string web_socket_url_for(std::string_view web_service_base_url) {
  std::string_view base = trim_view(web_service_base_url);
  if (!starts_with(base, SECURE_WEB_SCHEME)) return {};
  base.remove_prefix(SECURE_WEB_SCHEME.size());
  base = strip_suffix_once(base, "/");
  // A base that was just the scheme, or the scheme and one slash, has nothing left here. Without
  // this check the result would be a socket scheme joined directly to the path, with no host.
  if (base.empty()) return {};
  std::string url(SECURE_WEB_SOCKET_SCHEME);
  url += base;
  url += WEB_SOCKET_PATH;
  return url;
}

// Works from the outside in: trims, removes one known scheme, splits at the last colon, then
// checks the port digit by digit. Any step that fails gives nullopt, so a caller never sees a
// half-filled endpoint.
std::optional<PeerEndpoint> parse_peer_endpoint(std::string_view endpoint) {
  std::string_view text = trim_view(endpoint);
  bool known_scheme = false;
  for (std::string_view scheme : PEER_ENDPOINT_SCHEMES) {
    if (starts_with(text, scheme)) {
      text.remove_prefix(scheme.size());
      known_scheme = true;
      break;
    }
  }
  if (!known_scheme) return std::nullopt;
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view port_text = text.substr(colon + 1);
  // The length limit keeps the sum below at 99999 or less, so the int cannot overflow before the
  // range check. It counts leading zeros too: "00080" is read as 80, while "000080" is refused.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "7350" the port goes 7, 73, 735, 7350. Signs and spaces were refused by the digit check
    // just above.
    port = port * 10 + (c - '0');
  }
  // Still needed after the length limit, since five digits reach 99999 and "0" passes the digit
  // check.
  if (port < 1 || port > 65535) return std::nullopt;
  return PeerEndpoint{std::string(text.substr(0, colon)), port};
}

// ---- Admission --------------------------------------------------------------

Dict AdmissionRequest::to_dict(Transport transport) const {
  Dict d;
  d.reserve(7);
  d.append(key::ticket, ticket);
  d.append(key::allocation_id, allocation_id);
  d.append(key::allocation_token, allocation_token);
  if (transport == Transport::peer) d.append(key::resume_token, resume_token);
  d.append(key::game, game);
  d.append(key::protocol, protocol);
  d.append(key::environment, environment);
  // When false the key is left out rather than sent as an empty list; from_dict reads both as
  // false.
  if (reads_compact_state)
    d.append(key::body_encodings,
             Array{Value(static_cast<std::int64_t>(BodyEncoding::compact_state))});
  return d;
}

// Every string field is overwritten with what get_string returns, so the struct's initial game,
// protocol and environment do not stand in for missing keys. Code that compares these fields sees
// what the request said, not this build's own values.
AdmissionRequest AdmissionRequest::from_dict(const Dict& request) {
  AdmissionRequest r;
  r.ticket = request.get_string(key::ticket);
  r.allocation_id = request.get_string(key::allocation_id);
  r.allocation_token = request.get_string(key::allocation_token);
  r.resume_token = request.get_string(key::resume_token);
  r.game = request.get_string(key::game);
  r.protocol = request.get_string(key::protocol);
  r.environment = request.get_string(key::environment);
  // Walks the whole list, so the compact encoding may stand at any position, and entries that are
  // not numbers or name another encoding are skipped: [7, 1] sets the flag, [7] does not. A
  // missing key or a value that is not an array leaves it false.
  if (const Value* encodings = request.find(key::body_encodings);
      encodings != nullptr && encodings->is_array())
    for (const Value& e : encodings->as_array())
      if (e.is_number() && e.as_int(-1) == static_cast<std::int64_t>(BodyEncoding::compact_state))
        r.reads_compact_state = true;
  return r;
}

// Leaves protocol_version at this build's PROTOCOL_VERSION and reads_compact_input at false. A
// server that wants to announce compact input has to set that flag on the returned value before
// calling to_dict.
AdmissionResult AdmissionResult::accepted(std::string allocation_id, std::int64_t account_id,
                                          std::string lobby_id, std::string server_id) {
  AdmissionResult r;
  r.ok = true;
  r.allocation_id = std::move(allocation_id);
  r.account_id = account_id;
  r.lobby_id = std::move(lobby_id);
  r.server_id = std::move(server_id);
  return r;
}

// The cut happens here and not in to_dict, so a reason assigned directly to the field is sent at
// its full length.
AdmissionResult AdmissionResult::refused(std::string_view reason) {
  AdmissionResult r;
  r.ok = false;
  r.reason = utf8_truncate(reason, MAX_REASON_CHARS);
  return r;
}

Dict AdmissionResult::to_dict() const {
  Dict d;
  // A refusal carries two keys and nothing else; whatever the accepted fields hold is not sent.
  // from_dict stops at the same point.
  if (!ok) {
    d.reserve(2);
    d.append(key::ok, false);
    d.append(key::reason, reason);
    return d;
  }
  d.reserve(7);
  d.append(key::ok, true);
  d.append(key::allocation_id, allocation_id);
  d.append(key::account_id, account_id);
  d.append(key::lobby_id, lobby_id);
  d.append(key::server_id, server_id);
  d.append(key::protocol_version, protocol_version);
  if (reads_compact_input)
    d.append(key::body_encodings,
             Array{Value(static_cast<std::int64_t>(BodyEncoding::compact_state))});
  return d;
}

// A missing "ok", or one of the wrong kind, counts as false, so an empty dictionary reads as a
// refusal and never as an admission with blank ids.
AdmissionResult AdmissionResult::from_dict(const Dict& result) {
  AdmissionResult r;
  r.ok = result.get_bool(key::ok, false);
  if (!r.ok) {
    r.reason = result.get_string(key::reason);
    return r;
  }
  r.allocation_id = result.get_string(key::allocation_id);
  r.account_id = result.get_int(key::account_id, 0);
  r.lobby_id = result.get_string(key::lobby_id);
  r.server_id = result.get_string(key::server_id);
  r.protocol_version = result.get_string(key::protocol_version);
  // Reached for an accepted result only, so a refusal cannot turn compact input on, even if it
  // carries the key.
  if (const Value* encodings = result.find(key::body_encodings);
      encodings != nullptr && encodings->is_array())
    for (const Value& e : encodings->as_array())
      if (e.is_number() && e.as_int(-1) == static_cast<std::int64_t>(BodyEncoding::compact_state))
        r.reads_compact_input = true;
  return r;
}

// ---- Input, ping, pong ------------------------------------------------------

Dict InputPacket::to_dict() const {
  Dict d;
  d.reserve(4);
  d.append(key::sequence, sequence);
  d.append(key::tick, tick);
  d.append(key::input, input);
  // These four keys with an empty "resume" are the common shape that the typed input reader takes
  // without building a dictionary. Another key here, or text in "resume", would send these calls
  // down the slower dictionary path.
  d.append(key::resume, "");
  return d;
}

// A missing sequence or tick becomes -1, which keeps it apart from a real 0. The "resume" key is
// not looked at.
InputPacket InputPacket::from_dict(const Dict& packet) {
  InputPacket p;
  p.sequence = packet.get_int(key::sequence, -1);
  p.tick = packet.get_int(key::tick, -1);
  p.input = packet.get_dict(key::input);
  return p;
}

Dict Ping::to_dict() const {
  Dict d;
  d.reserve(2);
  d.append(key::sequence, sequence);
  d.append(key::client_time_ms, client_time_ms);
  return d;
}

Ping Ping::from_dict(const Dict& ping) {
  Ping p;
  p.sequence = ping.get_int(key::sequence, -1);
  p.client_time_ms = ping.get_int(key::client_time_ms, 0);
  return p;
}

// Reading into a Ping and writing that out again is the filter: other keys have no field to land
// in. The pong always has both keys, so an empty ping is answered with sequence -1 and
// client_time_ms 0.
Dict pong_for(const Dict& ping) { return Ping::from_dict(ping).to_dict(); }

// ---- State packets ----------------------------------------------------------

void StateKeys::append_to(Dict& packet) const {
  // At most fourteen keys follow, eleven fixed and three optional, so 16 covers them on top of
  // what the snapshot already holds.
  packet.reserve(packet.size() + 16);
  packet.append(key::game, GAME_KEY);
  packet.append(key::protocol, PROTOCOL_VERSION);
  packet.append(key::lobby_id, lobby_id);
  packet.append(key::phase, phase);
  packet.append(key::race_duration_ms, race_duration_ms);
  // An unset optional is left out instead of being written as 0, so the reader can tell "no race
  // clock" from "0 ms left". The host reconnect time takes the other way: it is always written,
  // and -1 is its default.
  if (race_remaining_ms) packet.append(key::race_remaining_ms, *race_remaining_ms);
  packet.append(key::host_reconnect_remaining_ms, host_reconnect_remaining_ms);
  if (countdown_remaining_ms) packet.append(key::countdown_remaining_ms, *countdown_remaining_ms);
  packet.append(key::match_id, match_id);
  packet.append(key::state_sequence, state_sequence);
  packet.append(key::room_code, room_code);
  packet.append(key::server_id, server_id);
  packet.append(key::region_id, region_id);
  // Tests whether standings are set, not whether they have entries: a set but empty array is still
  // sent, and from_dict reads it back as set.
  if (standings) packet.append(key::standings, *standings);
}

Dict StateKeys::to_dict() const {
  Dict d;
  append_to(d);
  return d;
}

namespace {
// Keeps "absent" apart from zero, which get_int with a default cannot do: a key holding 0 gives an
// optional containing 0, while a missing key or a value that is not a number gives nullopt.
std::optional<std::int64_t> optional_int(const Dict& d, std::string_view k) {
  const Value* v = d.find(k);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_int(0);
}
}  // namespace

// "game" and "protocol" are written by append_to but not read here, so a packet from another game
// or protocol version is not noticed at this point. A missing state_sequence becomes 0 here but -1
// in StateHeader::read; the two results should not be compared as if they shared a default.
StateKeys StateKeys::from_dict(const Dict& packet) {
  StateKeys s;
  s.lobby_id = packet.get_string(key::lobby_id);
  s.phase = packet.get_string(key::phase);
  s.race_duration_ms = packet.get_int(key::race_duration_ms, RACE_DURATION_BEFORE_FIRST_RACE_MS);
  s.race_remaining_ms = optional_int(packet, key::race_remaining_ms);
  s.host_reconnect_remaining_ms = packet.get_int(key::host_reconnect_remaining_ms, -1);
  s.countdown_remaining_ms = optional_int(packet, key::countdown_remaining_ms);
  s.match_id = packet.get_string(key::match_id);
  s.state_sequence = packet.get_int(key::state_sequence, 0);
  s.room_code = packet.get_string(key::room_code);
  s.server_id = packet.get_string(key::server_id);
  s.region_id = packet.get_string(key::region_id);
  if (const Value* st = packet.find(key::standings); st != nullptr && st->is_array())
    s.standings = st->as_array();
  return s;
}

StateHeader StateHeader::read(const Dict& packet) {
  StateHeader h;
  h.match_id = packet.get_string(key::match_id);
  h.state_sequence = packet.get_int(key::state_sequence, -1);
  const Value* ack = packet.find(key::ack_input_sequence);
  // The flag separates a packet without an acknowledgement from one whose value is -1, since
  // ack_input_sequence is -1 in both cases.
  h.has_ack_input_sequence = ack != nullptr && ack->is_number();
  h.ack_input_sequence = h.has_ack_input_sequence ? ack->as_int(-1) : -1;
  h.tick = packet.get_int(key::tick, 0);
  h.server_time_ms = packet.get_int(key::server_time_ms, 0);
  h.packet_sequence = packet.get_int(key::packet_sequence, -1);
  h.full_snapshot = packet.get_bool(key::full_snapshot, false);
  h.phase = packet.get_string(key::phase);
  return h;
}

// ---- Server events ----------------------------------------------------------

ServerEvent ServerEvent::lobby_joined(Dict lobby, bool reconnected) {
  // The three rates are not parameters: they keep the constants from the struct, and to_dict sends
  // them with this event. A server running at other rates has to set the fields on the returned
  // event. The same holds for race_started.
  ServerEvent e;
  e.type = ServerEventType::lobby_joined;
  e.lobby = std::move(lobby);
  e.reconnected = reconnected;
  return e;
}

ServerEvent ServerEvent::lobby_state(Dict lobby) {
  ServerEvent e;
  e.type = ServerEventType::lobby_state;
  e.lobby = std::move(lobby);
  return e;
}

ServerEvent ServerEvent::countdown(std::int64_t seconds, std::int64_t race_seed,
                                   std::int64_t round) {
  ServerEvent e;
  e.type = ServerEventType::countdown;
  e.seconds = seconds;
  e.race_seed = race_seed;
  e.round = round;
  return e;
}

ServerEvent ServerEvent::race_started(std::string match_id, std::int64_t race_seed,
                                      std::string mode, std::int64_t race_seconds) {
  ServerEvent e;
  e.type = ServerEventType::race_started;
  e.match_id = std::move(match_id);
  e.race_seed = race_seed;
  e.mode = std::move(mode);
  e.race_seconds = race_seconds;
  return e;
}

ServerEvent ServerEvent::results(Array standings, std::int64_t winner_account_id,
                                 std::string_view reason) {
  ServerEvent e;
  e.type = ServerEventType::results;
  e.standings = std::move(standings);
  e.winner_account_id = winner_account_id;
  // Copied whole, unlike in disconnect_notice, which cuts its reason; the caller is responsible
  // for the length.
  e.reason = std::string(reason);
  return e;
}

ServerEvent ServerEvent::error(std::string_view message) {
  ServerEvent e;
  e.type = ServerEventType::error;
  e.message = std::string(message);
  return e;
}

ServerEvent ServerEvent::host_reconnecting(std::int64_t remaining_ms) {
  ServerEvent e;
  e.type = ServerEventType::host_reconnecting;
  // The text is fixed by the builder, so the time left travels only as a number in remaining_ms
  // and the message need not change as it runs down.
  e.message = std::string(text::host_reconnecting);
  e.remaining_ms = remaining_ms;
  return e;
}

ServerEvent ServerEvent::host_returned() {
  ServerEvent e;
  e.type = ServerEventType::host_returned;
  e.message = std::string(text::host_returned);
  return e;
}

ServerEvent ServerEvent::room_closed() {
  ServerEvent e;
  e.type = ServerEventType::room_closed;
  e.message = std::string(text::room_closed);
  return e;
}

ServerEvent ServerEvent::disconnect_notice(std::string_view reason) {
  ServerEvent e;
  e.type = ServerEventType::disconnect_notice;
  // Cut at build time, as in AdmissionResult::refused; to_dict writes the field as it stands.
  e.reason = utf8_truncate(reason, MAX_DISCONNECT_REASON_CHARS);
  return e;
}

namespace {
// Shared by lobby_joined and race_started, so both announce the rates under the same keys. A rate
// added here needs its line in read_rates.
void append_rates(Dict& d, const ServerEvent& e) {
  d.append(key::server_tick_rate, e.server_tick_rate);
  d.append(key::snapshot_rate, e.snapshot_rate);
  d.append(key::full_snapshot_rate, e.full_snapshot_rate);
}
// A rate the sender leaves out falls back to this build's own constant, not to zero.
void read_rates(const Dict& d, ServerEvent& e) {
  e.server_tick_rate = d.get_int(key::server_tick_rate, SERVER_TICK_RATE);
  e.snapshot_rate = d.get_int(key::snapshot_rate, SNAPSHOT_RATE);
  e.full_snapshot_rate = d.get_int(key::full_snapshot_rate, FULL_SNAPSHOT_RATE);
}
}  // namespace

Dict ServerEvent::to_dict() const {
  Dict d;
  d.reserve(8);
  d.append(key::type, server_event_name(type));
  // There is no default branch: a new event type without a case here would be sent with its type
  // key alone, and one without a case in from_dict would arrive with default fields.
  switch (type) {
    // This type has no row in the name table, so the dictionary holds just a type key with an
    // empty name.
    case ServerEventType::unknown: break;
    case ServerEventType::lobby_joined:
      d.append(key::lobby, lobby);
      d.append(key::reconnected, reconnected);
      append_rates(d, *this);
      break;
    case ServerEventType::lobby_state: d.append(key::lobby, lobby); break;
    case ServerEventType::countdown:
      d.append(key::seconds, seconds);
      d.append(key::race_seed, race_seed);
      d.append(key::round, round);
      break;
    case ServerEventType::race_started:
      d.append(key::match_id, match_id);
      d.append(key::race_seed, race_seed);
      d.append(key::mode, mode);
      d.append(key::race_seconds, race_seconds);
      append_rates(d, *this);
      break;
    case ServerEventType::results:
      d.append(key::standings, standings);
      d.append(key::winner_account_id, winner_account_id);
      d.append(key::reason, reason);
      break;
    case ServerEventType::error:
    case ServerEventType::host_returned:
    case ServerEventType::room_closed: d.append(key::message, message); break;
    case ServerEventType::host_reconnecting:
      d.append(key::message, message);
      d.append(key::remaining_ms, remaining_ms);
      break;
    case ServerEventType::disconnect_notice: d.append(key::reason, reason); break;
  }
  return d;
}

// The type is read first and picks the keys to look at; keys that belong to another type are
// ignored, so a countdown carrying a lobby arrives with an empty lobby. An unrecognised type name
// gives an unknown event with default fields, which the caller has to check for.
ServerEvent ServerEvent::from_dict(const Dict& event) {
  ServerEvent e;
  e.type = server_event_type_from_name(event.get_string(key::type));
  switch (e.type) {
    case ServerEventType::unknown: break;
    case ServerEventType::lobby_joined:
      e.lobby = event.get_dict(key::lobby);
      e.reconnected = event.get_bool(key::reconnected, false);
      read_rates(event, e);
      break;
    case ServerEventType::lobby_state: e.lobby = event.get_dict(key::lobby); break;
    case ServerEventType::countdown:
      e.seconds = event.get_int(key::seconds, 0);
      e.race_seed = event.get_int(key::race_seed, 0);
      e.round = event.get_int(key::round, 0);
      break;
    case ServerEventType::race_started:
      e.match_id = event.get_string(key::match_id);
      e.race_seed = event.get_int(key::race_seed, 0);
      e.mode = event.get_string(key::mode);
      e.race_seconds = event.get_int(key::race_seconds, 0);
      read_rates(event, e);
      break;
    case ServerEventType::results:
      e.standings = event.get_array(key::standings);
      e.winner_account_id = event.get_int(key::winner_account_id, 0);
      e.reason = event.get_string(key::reason);
      break;
    case ServerEventType::error:
    case ServerEventType::host_returned:
    case ServerEventType::room_closed: e.message = event.get_string(key::message); break;
    case ServerEventType::host_reconnecting:
      e.message = event.get_string(key::message);
      e.remaining_ms = event.get_int(key::remaining_ms, 0);
      break;
    case ServerEventType::disconnect_notice: e.reason = event.get_string(key::reason); break;
  }
  return e;
}

// ---- Client events ----------------------------------------------------------

ClientEvent ClientEvent::set_ready(bool ready) {
  ClientEvent e;
  e.type = ClientEventType::ready;
  e.ready = ready;
  return e;
}

ClientEvent ClientEvent::start() {
  ClientEvent e;
  e.type = ClientEventType::start;
  return e;
}

ClientEvent ClientEvent::cosmetics(Dict skin) {
  ClientEvent e;
  e.type = ClientEventType::cosmetics;
  e.skin = std::move(skin);
  return e;
}

ClientEvent ClientEvent::request_snapshot() {
  ClientEvent e;
  e.type = ClientEventType::request_snapshot;
  return e;
}

ClientEvent ClientEvent::return_lobby() {
  ClientEvent e;
  e.type = ClientEventType::return_lobby;
  return e;
}

Dict ClientEvent::to_dict() const {
  Dict d;
  d.append(key::type, client_event_name(type));
  // Types other than ready and cosmetics consist of the type key alone.
  if (type == ClientEventType::ready) d.append(key::ready, ready);
  if (type == ClientEventType::cosmetics) d.append(key::skin, skin);
  return d;
}

ClientEvent ClientEvent::from_dict(const Dict& event) {
  ClientEvent e;
  e.type = client_event_type_from_name(event.get_string(key::type));
  // A ready event without the key counts as ready, so a client that wants to withdraw must send
  // false explicitly.
  if (e.type == ClientEventType::ready) e.ready = event.get_bool(key::ready, true);
  if (e.type == ClientEventType::cosmetics) e.skin = event.get_dict(key::skin);
  return e;
}

}  // namespace fernhop::wire
