// Admission claims, members across disconnections, client events and inputs.
#include "server/fernhop_server_lobbies.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "sim/fernhop_cosmetic_catalog.h"

namespace fernhop {

using namespace fernhop_server_limits;

namespace {

// The match is exact and case-sensitive. Entries that are not strings are passed over, and an
// empty list grants nothing.
bool has_permission(const Array& permissions, std::string_view wanted) {
  for (const Value& p : permissions)
    if (p.is_string() && p.string_ref() == wanted) return true;
  return false;
}

void log_admission(std::string_view what, const PeerRef& peer, std::string_view lobby_id,
                   std::int64_t account_id, std::string_view detail) {
  log_info("FERNHOP_ADMISSION", {what, "peer=" + _peer_key(peer), "lobby=" + std::string(lobby_id),
                                 "account=" + std::to_string(account_id), detail});
}

}  // namespace

std::string_view transport_name(PeerTransport transport) {
  return transport == PeerTransport::websocket ? "websocket" : "enet";
}

// This string is the key of `peer_lobbies_`, so each insert, lookup and erase has to build it
// here. The transport prefix keeps enet peer 7 and websocket peer 7 apart.
std::string _peer_key(const PeerRef& peer) {
  return std::string(transport_name(peer.transport)) + ":" + std::to_string(peer.peer_id);
}

std::string_view phase_name(LobbyPhase phase) {
  switch (phase) {
    case LobbyPhase::lobby: return "lobby";
    case LobbyPhase::countdown: return "countdown";
    case LobbyPhase::racing: return "racing";
    case LobbyPhase::results: return "results";
    case LobbyPhase::closed: return "closed";
  }
  // Reached just for a value outside the enum; the switch has no default.
  return "lobby";
}

// A linear scan by account. The pointer goes into the `members` vector, so adding or erasing a
// member can leave it dangling; look it up again afterwards.
FernhopMember* FernhopLobby::find_member(std::int64_t account_id) {
  for (auto& m : members)
    if (m.account_id == account_id) return &m;
  return nullptr;
}

const FernhopMember* FernhopLobby::find_member(std::int64_t account_id) const {
  // The cast is sound because the non-const version changes nothing, and the result is handed out
  // as const again.
  return const_cast<FernhopLobby*>(this)->find_member(account_id);
}

// Finds the member by its live connection. Disconnected members have their `peer_id` set to 0, so
// ids of 0 or less are turned away before the scan, and `connected` is checked as well.
FernhopMember* FernhopLobby::member_on(const PeerRef& peer) {
  if (peer.peer_id <= 0) return nullptr;
  for (auto& m : members)
    if (m.connected && m.peer == peer) return &m;
  return nullptr;
}

const FernhopMember* FernhopLobby::host_member() const { return find_member(host_account_id); }

// The clock is kept by reference and not owned, so it must outlive the table.
FernhopLobbyTable::FernhopLobbyTable(Clock& clock, std::string server_id, std::string region_id)
    : clock_(clock), server_id_(std::move(server_id)), region_id_(std::move(region_id)) {}

Dict FernhopLobbyTable::_skin_for(std::int64_t account_id) {
  Dict skin;
  // The palette follows from the account, so the same account gets the same default each time.
  // Account 5 gives 35 % 12 = 11, account 6 gives 42 % 12 = 6. As 7 and 12 share no factor, twelve
  // consecutive accounts get twelve different palettes. Ids below 1 count as 1, which keeps the
  // remainder from going negative.
  skin.set("palette", static_cast<std::int64_t>((std::max<std::int64_t>(1, account_id) * 7) % 12));
  for (std::string_view slot : {"headwear", "eyewear", "facial_hair", "back_attachment", "outfit",
                                "footwear", "hat", "gear"})
    skin.set(slot, "none");
  return skin;
}

// The index holds positions in `lobbies_`, so whoever removes or reorders lobbies has to correct
// the index too. The lobbies are held by unique_ptr, so a returned pointer stays good when the
// vector grows.
FernhopLobby* FernhopLobbyTable::find_lobby(std::string_view lobby_id) {
  auto it = lobby_index_.find(std::string(lobby_id));
  return it == lobby_index_.end() ? nullptr : lobbies_[it->second].get();
}

const FernhopLobby* FernhopLobbyTable::find_lobby(std::string_view lobby_id) const {
  return const_cast<FernhopLobbyTable*>(this)->find_lobby(lobby_id);
}

// Gives a copy of the id, which stays usable after the peer's entry is erased.
std::optional<std::string> FernhopLobbyTable::lobby_of(const PeerRef& peer) const {
  auto it = peer_lobbies_.find(_peer_key(peer));
  if (it == peer_lobbies_.end()) return std::nullopt;
  return it->second;
}

FernhopLobby* FernhopLobbyTable::_lobby_seating(const PeerRef& peer) {
  auto it = peer_lobbies_.find(_peer_key(peer));
  if (it == peer_lobbies_.end()) return nullptr;
  auto at = lobby_index_.find(it->second);
  // The peer's entry may name a lobby that the table does not hold; that yields null, the same as
  // a peer without a seat.
  return at == lobby_index_.end() ? nullptr : lobbies_[at->second].get();
}

// Covers both stages of closing: a lobby already forgotten, whose id is still remembered, and one
// still held in the closed phase.
bool FernhopLobbyTable::is_closed_lobby(std::string_view lobby_id) const {
  if (closed_ids_.count(std::string(lobby_id))) return true;
  const FernhopLobby* lobby = find_lobby(lobby_id);
  return lobby && lobby->phase == LobbyPhase::closed;
}

// Builds a lobby from the context of the first admission that names it. Settings and the player
// limit are taken here alone, so what later admissions say about them has no effect.
FernhopLobby& FernhopLobbyTable::_new_lobby(const std::string& lobby_id, const Dict& claims,
                                            const Dict& context) {
  auto lobby = std::make_unique<FernhopLobby>();
  lobby->lobby_id = lobby_id;
  lobby->room_code = _safe_room_code(context.get_string("room_code"));
  lobby->host_account_id = context.get_int("host_account_id", 0);
  lobby->mode = context.get_string("mode") == "friend_zone" ? "friend_zone" : "classic_race";
  // Clamped while still 64 bits wide, so the narrowing cast cannot overflow: 1 becomes 2, 100
  // becomes 40, and a missing value gives 8.
  lobby->max_players = static_cast<int>(std::clamp<std::int64_t>(
      context.get_int("max_players", DEFAULT_MAX_PLAYERS), MIN_MAX_PLAYERS, MAX_MAX_PLAYERS));
  lobby->settings = context.get_dict("settings");  // a copy; {} when not a dictionary
  lobby->phase = LobbyPhase::lobby;
  lobby->created_ms = _now_ms();
  // The size before the push is the position the new lobby will get, so this has to come before
  // push_back.
  lobby_index_[lobby_id] = lobbies_.size();
  lobbies_.push_back(std::move(lobby));
  return *lobbies_.back();
}

// Checks run from the claims alone, to the lobby, to its free places, and the member list is left
// untouched until all of them have passed. A seat belongs to the account, not the connection: an
// account already in the list gets its old record back, with the new peer put into it.
AdmissionDecision FernhopLobbyTable::admit(const PeerRef& peer, const Dict& claims,
                                           const AdmissionContext& ctx) {
  AdmissionDecision d;
  const Dict& context = claims.get_dict("context");
  d.lobby_id = _safe_token(claims.get_string("lobby_id"), 96);
  d.account_id = claims.get_int("account_id", 0);
  d.role = context.get_string("role", "player");
  // Works on `d` by reference, so the lobby and account must be read from the claims first for the
  // log line to name them.
  auto refuse = [&](std::string_view reason) {
    d.accepted = false;
    d.reason = utf8_truncate(reason, REASON_MAX);
    log_admission("refused", peer, d.lobby_id, d.account_id, "reason=" + d.reason);
    return d;
  };

  if (claims.get_string("game_key") != wire::GAME_KEY ||
      claims.get_string("protocol_version") != wire::PROTOCOL_VERSION)
    return refuse(wire::reason::game_or_protocol_mismatch);
  if (ctx.draining) return refuse(wire::reason::server_draining);

  const std::string mode = context.get_string("mode", "classic_race");
  const std::int64_t host_account_id = context.get_int("host_account_id", 0);
  const std::string room_code = _safe_room_code(context.get_string("room_code"));
  // The room code is tested after `_safe_room_code`, so a code of which nothing is left there is
  // refused like a missing one.
  if (d.lobby_id.empty() || d.account_id <= 0 || host_account_id <= 0 || room_code.empty())
    return refuse(wire::reason::invalid_fernhop_claims);
  if ((d.role != "host" && d.role != "player" && d.role != "spectator") ||
      (mode != "classic_race" && mode != "friend_zone"))
    return refuse(wire::reason::invalid_fernhop_role_or_mode);
  if (d.role == "host" && d.account_id != host_account_id)
    return refuse(wire::reason::host_identity_mismatch);
  const Array& permissions = claims.get_array("permissions");
  if (d.role == "spectator" && !has_permission(permissions, "rabbit:spectate"))
    return refuse(wire::reason::spectator_permission_missing);
  // A host passes through this check and the next one, so it needs both the play and the host
  // permission.
  if (d.role != "spectator" && !has_permission(permissions, "rabbit:play"))
    return refuse(wire::reason::player_permission_missing);
  if (d.role == "host" && !has_permission(permissions, "rabbit:host"))
    return refuse(wire::reason::host_permission_missing);

  // A lobby that closed and was forgotten must not come back to life.
  if (closed_ids_.count(d.lobby_id)) return refuse(wire::reason::room_closed);
  FernhopLobby* found = find_lobby(d.lobby_id);
  FernhopLobby& lobby = found ? *found : _new_lobby(d.lobby_id, claims, context);
  // The first admission fixed the host, mode and room code. Later claims for the same lobby id
  // must agree with all three, or two different rooms would end up sharing one lobby.
  if (found && (lobby.host_account_id != host_account_id || lobby.mode != mode ||
                lobby.room_code != room_code))
    return refuse(wire::reason::lobby_claims_changed);
  if (lobby.phase == LobbyPhase::closed) return refuse(wire::reason::room_closed);

  FernhopMember* existing = lobby.find_member(d.account_id);
  const bool returning = existing != nullptr;
  const std::string previous_role = returning ? existing->role : "";
  // Needed below wherever the account's own live connection must not count against it, since the
  // new connection takes that one's place.
  const bool connected_now = returning && existing->connected;

  // A connected account swaps one session for another, so it may enter a full server. With a
  // capacity of 160 and 160 admitted, it passes, while a new or disconnected account is refused.
  if (ctx.admitted_sessions >= ctx.capacity && !connected_now)
    return refuse(wire::reason::server_capacity_reached);

  const bool racing = lobby.is_racing();
  bool returning_runner = returning && previous_role != "spectator";
  // During the race itself the earlier role is not enough: the world must still have this runner,
  // or the admission is treated as a mid-game join.
  if (returning_runner && lobby.phase == LobbyPhase::racing && lobby.world)
    returning_runner = lobby.world->has_player(d.account_id);
  // `racing` includes the countdown. A runner whose record was turned into a spectator by
  // `_expire_disconnected_players` can therefore come back as a spectator, but not as a player
  // until the race is over.
  if (returning && racing && d.role != previous_role)
    return refuse(wire::reason::role_change_during_race);

  // Places are counted by live connections, so a disconnected runner does not hold one. The
  // account's own connection is taken off again: with a limit of 8 and 8 runners connected, one of
  // them reconnecting sees 7 others and passes, while a ninth sees 8 and is refused.
  int other_runners = 0, other_spectators = 0;
  for (const auto& m : lobby.members) {
    if (!m.connected) continue;
    if (m.is_spectator())
      ++other_spectators;
    else
      ++other_runners;
  }
  if (connected_now) {
    if (existing->is_spectator())
      --other_spectators;
    else
      --other_runners;
  }
  const bool spectator = d.role == "spectator";
  if (spectator && other_spectators >= MAX_SPECTATORS)
    return refuse(wire::reason::spectator_capacity_reached);
  if (!spectator && other_runners >= lobby.max_players)
    return refuse(wire::reason::player_capacity_reached);
  // Applies to the countdown as well as the race. Runners who are coming back are exempt, and the
  // lobby's settings must allow anyone else explicitly, as the default is false.
  if (!spectator && !returning_runner && racing &&
      !lobby.settings.get_bool("allow_mid_game_joins", false))
    return refuse(wire::reason::mid_game_join_disabled);

  // Has to be read before `existing->peer` is overwritten below, or the connection to drop would
  // be lost.
  if (connected_now && !(existing->peer == peer)) d.replaced = existing->peer;

  // The name in the context goes before the one in the claims. If both are empty, a new member
  // becomes "Runner" and a returning one keeps its name.
  const std::string name_choice =
      context.get_string("display_name", claims.get_string("display_name"));
  if (!returning) {
    FernhopMember member;
    member.account_id = d.account_id;
    member.display_name =
        utf8_truncate(name_choice.empty() ? "Runner" : name_choice, DISPLAY_NAME_MAX);
    member.role = d.role;
    member.skin = _skin_for(d.account_id);
    lobby.members.push_back(std::move(member));
    // push_back may move the whole vector, so the pointer is taken afresh from the back.
    existing = &lobby.members.back();
  } else if (!name_choice.empty()) {
    existing->display_name = utf8_truncate(name_choice, DISPLAY_NAME_MAX);
  }
  // Once the old key is gone, a late disconnection of the replaced connection finds no entry in
  // `on_peer_disconnected` and cannot mark the returned member as gone. A member that was already
  // disconnected has peer id 0, and its key was erased at that time.
  if (returning && !(existing->peer == peer) && existing->peer.peer_id > 0)
    peer_lobbies_.erase(_peer_key(existing->peer));
  existing->peer = peer;
  // A returning client numbers its inputs afresh from what was acknowledged.
  existing->inputs.clear();
  // A new connection holds nothing yet: its first state packet stands alone.
  existing->reads_compact_state = ctx.reads_compact_state;
  existing->state_baselines.reset();
  existing->connected = true;
  existing->disconnected_at_ms = 0;
  existing->role = d.role;
  peer_lobbies_[_peer_key(peer)] = lobby.lobby_id;

  // Spectators get no runner. In the race phase a newcomer is added to the world here; in any
  // other phase just a runner that the world already has is brought up to date.
  if (lobby.world && !spectator &&
      (lobby.phase == LobbyPhase::racing || lobby.world->has_player(d.account_id))) {
    lobby.world->add_player(d.account_id, existing->display_name, existing->role, existing->skin);
    lobby.world->set_connected(d.account_id, true);
  }

  d.accepted = true;
  d.reconnected = returning;
  // True just when the host had really been away. Replacing a live connection sent no "host
  // reconnecting" to the lobby, so there is nothing to take back.
  d.host_returned = d.role == "host" && returning && !connected_now;
  log_admission("admitted", peer, lobby.lobby_id, d.account_id,
                "role=" + d.role + (returning ? " | reconnected=true" : ""));
  return d;
}

// Finds lobby and member again from the decision and the peer, because a decision carries no
// pointers. If the peer has lost its seat in the meantime, nothing is queued.
void FernhopLobbyTable::admitted(const PeerRef& peer, const AdmissionDecision& decision) {
  FernhopLobby* lobby = find_lobby(decision.lobby_id);
  if (!lobby) return;
  FernhopMember* member = lobby->member_on(peer);
  if (!member) return;

  _send_event(
      *member,
      wire::ServerEvent::lobby_joined(_public_lobby(*lobby), decision.reconnected).to_dict());
  _send_state(*lobby, *member, true);
  if (decision.host_returned)
    _send_event_to_lobby(*lobby, wire::ServerEvent::host_returned().to_dict());
  _broadcast_lobby(*lobby);
}

// Events from a peer without a seat, or whose member is no longer on this connection, are dropped
// without an answer.
void FernhopLobbyTable::on_reliable_event(const PeerRef& peer, const Dict& event) {
  auto lobby_id = lobby_of(peer);
  if (!lobby_id) return;
  FernhopLobby* lobby = find_lobby(*lobby_id);
  if (!lobby) return;
  FernhopMember* member = lobby->member_on(peer);
  if (!member) return;
  _handle_event(*lobby, *member, event);
}

// Requests that do not fit the phase are mostly ignored in silence; errors go out where the host
// should learn why a start or return was held back. `member` refers into `lobby.members`, so no
// branch may add or remove members while it is in use.
void FernhopLobbyTable::_handle_event(FernhopLobby& lobby, FernhopMember& member,
                                      const Dict& event) {
  const wire::ClientEvent client_event = wire::ClientEvent::from_dict(event);
  const wire::ClientEventType type = client_event.type;
  using wire::ClientEventType;
  const bool gathering = lobby.phase == LobbyPhase::lobby || lobby.phase == LobbyPhase::results;
  if (type == ClientEventType::ready) {
    if (member.is_spectator() || !gathering) return;
    member.ready = client_event.ready;
    // Many toggles in one tick leave as one broadcast.
    lobby.lobby_state_due = true;
  } else if (type == ClientEventType::start) {
    // Both are required: the role the member was admitted with and the account that the lobby was
    // created for.
    if (member.role != "host" || member.account_id != lobby.host_account_id) {
      _send_error(member, wire::text::only_host_can_start);
      return;
    }
    if (!gathering) return;
    // A lobby has room for a single pending result, so the last one must be delivered before
    // another race can produce its own.
    if (lobby.result_pending()) {
      _send_error(member, wire::text::saving_last_race_start);
      return;
    }
    std::vector<std::string> waiting;
    // Connected members with the role "player" hold up the start. The host, spectators and
    // disconnected players do not, so a host alone in the lobby can start at once.
    for (const auto& m : lobby.members)
      if (m.connected && m.role == "player" && !m.ready) waiting.push_back(m.display_name);
    if (!waiting.empty()) {
      _send_error(member, wire::text::waiting_for_ready(waiting));
      return;
    }
    _start_countdown(lobby);
  } else if (type == ClientEventType::cosmetics) {
    member.skin = FernhopCosmeticCatalog::normalize_skin(client_event.skin);
    // A world that already exists has its own copy of the look to update; without this the change
    // would show in the lobby state but not in the world.
    if (lobby.world) lobby.world->set_player_skin(member.account_id, member.skin);
    lobby.lobby_state_due = true;
  } else if (type == ClientEventType::request_snapshot) {
    const std::int64_t now = _now_ms();
    // Answered at 1000 ms, a request at 1100 is ignored and one at 1250 is answered, as the
    // difference is then no longer below 250. Ignored requests leave the time alone, so a client
    // that keeps asking is still served. The optional lets the first request through even when the
    // clock reads 0.
    if (member.snapshot_answered_ms &&
        now - *member.snapshot_answered_ms < SNAPSHOT_REQUEST_INTERVAL_MS)
      return;
    member.snapshot_answered_ms = now;
    // Asked for because something was missing: the answer stands alone.
    member.state_baselines.reset();
    _send_state(lobby, member, true);
  } else if (type == ClientEventType::return_lobby) {
    if (member.role != "host" || lobby.phase != LobbyPhase::results) return;
    if (lobby.result_pending()) {
      _send_error(member, wire::text::saving_last_race_return);
      return;
    }
    lobby.phase = LobbyPhase::lobby;
    // The pending result was checked just above, so clearing the world, match id and result here
    // discards nothing that is still to be delivered.
    lobby.world.reset();
    lobby.match_id.clear();
    lobby.pending_result.clear();
    lobby.result_reported = false;
    _broadcast_lobby(lobby);
  }
}

// Keeps the member's record so that the account can return to it; `_expire_disconnected_players`
// decides when it goes. A peer without an entry, such as one whose seat has moved to a newer
// connection, ends at the first lookup.
void FernhopLobbyTable::on_peer_disconnected(const PeerRef& peer) {
  const std::string key = _peer_key(peer);
  auto it = peer_lobbies_.find(key);
  if (it == peer_lobbies_.end()) return;
  // Copied before the erase, which destroys the string the iterator points to.
  const std::string lobby_id = it->second;
  peer_lobbies_.erase(it);
  FernhopLobby* lobby = find_lobby(lobby_id);
  if (!lobby) return;
  // Must come before `connected` is cleared, because `member_on` finds connected members alone.
  FernhopMember* member = lobby->member_on(peer);
  if (!member) return;
  member->connected = false;
  member->peer.peer_id = 0;
  member->disconnected_at_ms = _now_ms();
  member->inputs.clear();
  if (lobby->world) lobby->world->set_connected(member->account_id, false);
  log_info("FERNHOP_MEMBER", {"disconnected", "peer=" + key, "lobby=" + lobby_id,
                              "account=" + std::to_string(member->account_id)});
  // The member is already marked as disconnected, so this reaches the others and not the host who
  // left.
  if (member->role == "host" && lobby->phase != LobbyPhase::closed)
    _send_event_to_lobby(
        *lobby, wire::ServerEvent::host_reconnecting(DISCONNECTED_PLAYER_TTL_MS).to_dict());
  // Losing a runner, the host included, stops the countdown, and the host has to start it again. A
  // spectator leaving does not. The phase is set back before the broadcast below so that clients
  // see the lobby phase.
  if (lobby->phase == LobbyPhase::countdown && !member->is_spectator()) {
    lobby->phase = LobbyPhase::lobby;
    lobby->phase_deadline_ms = 0;
    _send_event_to_lobby(*lobby, wire::ServerEvent::error(wire::text::countdown_paused).to_dict());
  }
  _broadcast_lobby(*lobby);
}

// Works in two steps for a runner lost in a race: the first pass after the time limit turns its
// record into a spectator, and a pass after the race removes it, unless the account has returned
// by then.
void FernhopLobbyTable::_expire_disconnected_players(FernhopLobby& lobby) {
  const std::int64_t now = _now_ms();
  bool changed = false;
  for (auto it = lobby.members.begin(); it != lobby.members.end();) {
    FernhopMember& m = *it;
    // Every disconnected member carries its disconnection time (which may be
    // 0 on a clock that starts with the process).
    const bool expired = !m.connected && now - m.disconnected_at_ms >= DISCONNECTED_PLAYER_TTL_MS;
    // The host's record is kept however long the host is away, so `host_member` can still find it.
    if (!expired || m.account_id == lobby.host_account_id) {
      ++it;
      continue;
    }
    // During a countdown or a race a runner keeps its record as a spectator
    // (its runner stays in the world). Once no race is running the record
    // serves nothing, and keeping it would let the member list grow without
    // bound, so it goes.
    if (lobby.is_racing() && !m.is_spectator()) {
      m.role = "spectator";
      ++it;
    } else if (lobby.is_racing()) {
      ++it;
    } else {
      // erase gives the next element, so the iterator is not advanced here. It also shifts the
      // later members, so pointers into the list must not be kept across this call.
      it = lobby.members.erase(it);
      changed = true;
    }
  }
  (void)changed;
}

// ---- Sending -----------------------------------------------------------------

const Dict& OutgoingMessage::payload() const {
  // Static, so that the reference returned for a message without a readable body stays valid.
  static const Dict empty;
  if (body) return *body;
  if (frame.empty() || (kind != Kind::light_state && kind != Kind::full_state)) return empty;
  // A state packet travels as its frame; read back (plain encoding) for
  // whoever looks at the outbox.
  Dict decoded;
  // The two transports frame a state packet differently, so the recipient's transport chooses the
  // decoder. If decoding fails, the result is an empty dictionary and not an error.
  if (to.transport == PeerTransport::websocket) {
    wire::DecodedWebPacket packet = wire::decode_web_packet(
        frame, wire::Direction::server_to_client, wire::SERVER_PACKET_LIMIT);
    if (packet.status == wire::DecodeStatus::ok) decoded = std::move(packet.body);
  } else {
    wire::DecodedCall call = wire::decode_call(frame, wire::Direction::server_to_client,
                                               wire::CHANNEL_STATE, wire::SERVER_PACKET_LIMIT);
    if (call.status == wire::DecodeStatus::ok) decoded = std::move(call.body);
  }
  decoded_body_ = std::make_shared<const Dict>(std::move(decoded));
  return *decoded_body_;
}

// The point that every event passes on its way to the outbox. Members without a live connection
// are skipped here, so callers need not check first.
void FernhopLobbyTable::_send_shared_event(const FernhopMember& member,
                                           std::shared_ptr<const Dict> event) {
  if (!member.connected || member.peer.peer_id <= 0) return;
  OutgoingMessage out;
  out.kind = OutgoingMessage::Kind::event;
  out.to = member.peer;
  out.body = std::move(event);
  outbox_.push_back(std::move(out));
}

void FernhopLobbyTable::_send_event(const FernhopMember& member, Dict event) {
  _send_shared_event(member, std::make_shared<const Dict>(std::move(event)));
}

// The event is copied once and the members share it; as it is const, no recipient's message can
// alter another's.
void FernhopLobbyTable::_send_event_to_lobby(const FernhopLobby& lobby, const Dict& event) {
  auto shared = std::make_shared<const Dict>(event);
  for (const auto& m : lobby.members)
    if (m.connected) _send_shared_event(m, shared);
}

void FernhopLobbyTable::_send_error(const FernhopMember& member, std::string_view message) {
  _send_event(member, wire::ServerEvent::error(message).to_dict());
}

// Clears the owed broadcast, since this one carries the current state of the lobby, including any
// ready or cosmetics changes still waiting for the tick.
void FernhopLobbyTable::_broadcast_lobby(FernhopLobby& lobby) {
  lobby.lobby_state_due = false;
  _send_event_to_lobby(lobby, wire::ServerEvent::lobby_state(_public_lobby(lobby)).to_dict());
}

// The swap hands over the messages in the order they were queued and leaves the outbox empty, so
// none is given out twice.
std::vector<OutgoingMessage> FernhopLobbyTable::take_outbox() {
  std::vector<OutgoingMessage> out;
  out.swap(outbox_);
  return out;
}

// Counts the races per slot, a slot being the start tick modulo the spacing of full packets, then
// picks the least used slot among the coming ticks. If the spacing were 4, `ticks_` 10 and the
// counts {1, 0, 1, 1}, ticks 10, 11 and 12 would each meet one race and tick 13, slot 1, none, so
// 13 is returned.
std::uint64_t FernhopLobbyTable::_race_start_tick_to_spread_full_packets() const {
  constexpr std::uint64_t SLOTS = FULL_SNAPSHOT_EVERY_TICKS;
  std::array<int, SLOTS> races_in_slot{};
  for (const auto& lobby : lobbies_) {
    const bool racing = lobby->phase == LobbyPhase::racing && lobby->world;
    // Races that have a start tick but have not begun are counted too; otherwise countdowns ending
    // together would all choose the same slot.
    const bool waiting = lobby->phase == LobbyPhase::countdown && lobby->race_start_tick != 0;
    if (racing || waiting) races_in_slot[lobby->race_start_tick % SLOTS] += 1;
  }
  std::uint64_t best = ticks_;
  // The strict comparison keeps the earliest tick on a tie, so with no other races the current
  // tick is returned and the race does not wait.
  for (std::uint64_t t = ticks_ + 1; t < ticks_ + SLOTS; ++t)
    if (races_in_slot[t % SLOTS] < races_in_slot[best % SLOTS]) best = t;
  return best;
}

}  // namespace fernhop
