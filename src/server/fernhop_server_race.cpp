// The phases of a lobby, the per-tick work, state packets and lobby closing.
#include "server/fernhop_server_lobbies.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/text.h"
#include "protocol/wire_messages.h"

namespace fernhop {

using namespace fernhop_server_limits;

namespace {

// Also the duration state packets report for a lobby whose race_duration_seconds is still unset,
// that is, before its first race begins.
constexpr int DEFAULT_RACE_SECONDS = 300;
constexpr int DEFAULT_COUNTDOWN_SECONDS = 5;
// A light packet above this may not fit one datagram on every path (IPv6's
// smallest link is 1280 bytes, headers included): unreliable, it would then
// travel in pieces and be lost whenever any piece is.
constexpr std::size_t LIGHT_PACKET_DATAGRAM_BYTES = 1200;

}  // namespace

// Any setting outside 3 to 20 is pulled to the nearer end: 0 gives 3, 60 gives 20. The clamp works
// on 64 bits, so a huge value cannot wrap when narrowed to int.
int FernhopLobbyTable::countdown_length_seconds(const Dict& settings) {
  return static_cast<int>(std::clamp<std::int64_t>(
      settings.get_int("countdown_seconds", DEFAULT_COUNTDOWN_SECONDS), 3, 20));
}

// On a trail course the length follows from the course and race_seconds is ignored: the time to
// cover it at the definition's speed, rounded up, plus 30 s. A course_length of 25500 at speed 255
// gives 100 + 30 = 130 s; one of 1000 gives 4 + 30 = 34, raised to 45. Other modes use the
// setting, held to the same 45 to 600.
int FernhopLobbyTable::race_length_seconds(const Dict& settings, const FernhopWorld& world) {
  std::int64_t seconds = settings.get_int("race_seconds", DEFAULT_RACE_SECONDS);
  if (world.state().course_mode == "trail") {
    // The floor of 1.0 keeps a zero or negative speed from breaking the division below.
    const double speed =
        std::max(1.0, world.state().difficulty_definition.get_double("speed", 255.0));
    seconds = static_cast<std::int64_t>(std::ceil(world.state().course_length / speed)) + 30;
  }
  return static_cast<int>(std::clamp<std::int64_t>(seconds, 45, 600));
}

// Returns -1 while the host is connected, so 0 means only that the wait has run out; tick() closes
// the lobby on exactly 0. A lobby with no host member counts from its creation instead of from a
// disconnect.
std::int64_t FernhopLobbyTable::_host_reconnect_remaining_ms(const FernhopLobby& lobby) const {
  const FernhopMember* host = lobby.host_member();
  if (host && host->connected) return -1;
  const std::int64_t since = host ? host->disconnected_at_ms : lobby.created_ms;
  return std::max<std::int64_t>(0, DISCONNECTED_PLAYER_TTL_MS - (_now_ms() - since));
}

Dict FernhopLobbyTable::_public_lobby(const FernhopLobby& lobby) const {
  const FernhopMember* host = lobby.host_member();
  Array members;
  members.reserve(lobby.members.size());
  for (const auto& m : lobby.members)
    members.push_back(Dict{{"account_id", m.account_id},
                           {"display_name", m.display_name},
                           {"role", m.role},
                           {"connected", m.connected},
                           {"ready", m.ready},
                           {"skin", m.skin}});
  return Dict{{"lobby_id", lobby.lobby_id},
              {"room_code", lobby.room_code},
              {"host_account_id", lobby.host_account_id},
              {"mode", lobby.mode},
              {"max_players", lobby.max_players},
              {"settings", lobby.settings},
              {"phase", phase_name(lobby.phase)},
              {"host_connected", host != nullptr && host->connected},
              {"host_reconnect_remaining_ms", _host_reconnect_remaining_ms(lobby)},
              {"round", lobby.round},
              {"match_id", lobby.match_id},
              {"members", std::move(members)}};
}

// Gathers the lobby-level keys for a state packet. Remaining times are floored at 0, so a deadline
// already passed never shows as negative, and keys that do not apply to the phase keep their
// defaults.
wire::StateKeys FernhopLobbyTable::state_keys_for(const FernhopLobby& lobby) const {
  wire::StateKeys keys;
  keys.lobby_id = lobby.lobby_id;
  keys.phase = std::string(phase_name(lobby.phase));
  keys.race_duration_ms =
      static_cast<std::int64_t>(lobby.race_duration_seconds.value_or(DEFAULT_RACE_SECONDS)) * 1000;
  if (lobby.phase == LobbyPhase::racing && lobby.world) {
    // The deadline is on the world's own tick count, not on ticks_. Multiplying before dividing
    // keeps the part seconds: at 60 ticks per second, 90 ticks left give 1500 ms.
    const std::int64_t ticks_left = lobby.race_deadline_tick - lobby.world->state().tick;
    keys.race_remaining_ms = std::max<std::int64_t>(0, ticks_left * 1000 / FernhopWorld::TICK_RATE);
  } else if (lobby.phase == LobbyPhase::results || lobby.phase == LobbyPhase::closed) {
    keys.race_remaining_ms = 0;
  }
  keys.host_reconnect_remaining_ms = _host_reconnect_remaining_ms(lobby);
  if (lobby.phase == LobbyPhase::countdown)
    keys.countdown_remaining_ms = std::max<std::int64_t>(0, lobby.phase_deadline_ms - _now_ms());
  keys.match_id = lobby.match_id;
  keys.state_sequence = lobby.state_sequence;
  keys.room_code = lobby.room_code;
  keys.server_id = server_id_;
  keys.region_id = region_id_;
  // _finish_race sets the results phase before it broadcasts, so the full packet that ends a race
  // already carries the standings.
  if (lobby.phase == LobbyPhase::results && lobby.world) keys.standings = lobby.world->standings();
  return keys;
}

Dict FernhopLobbyTable::state_packet_for(const FernhopLobby& lobby, std::int64_t account_id,
                                         bool full) const {
  // Before the first race there is no world, and the packet consists of the lobby keys alone.
  Dict packet = lobby.world ? lobby.world->snapshot_for(account_id, full) : Dict();
  state_keys_for(lobby).append_to(packet);
  return packet;
}

void FernhopLobbyTable::_queue_state(FernhopMember& member, bool full,
                                     std::uint64_t shared_choice) {
  // Nobody to send to: a disconnected member, or one without a peer, gets nothing and its
  // baselines stay as they were.
  if (!member.connected || member.peer.peer_id <= 0) return;
  const bool web = member.peer.transport == PeerTransport::websocket;
  OutgoingMessage out;
  out.kind = full ? OutgoingMessage::Kind::full_state : OutgoingMessage::Kind::light_state;
  out.to = member.peer;
  // A packet over the limit is not sent at all, as the transports' own rule
  // has it.
  const auto framing =
      web ? wire::StateBroadcastWriter::Framing::web : wire::StateBroadcastWriter::Framing::call;
  // Null for a member that does not read compact state, which turns off both the retry and the
  // baseline bookkeeping below. The caller must have run state_writer_.begin() for this lobby and
  // the same `full`, since write() adds only this member's part.
  wire::StateBaseline* baseline =
      member.reads_compact_state ? member.state_baselines.for_next(full, shared_choice) : nullptr;
  if (!state_writer_.write(out.frame, member.account_id, framing, wire::SERVER_PACKET_LIMIT,
                           baseline))
    return;
  if (baseline != nullptr && !full && out.frame.size() > LIGHT_PACKET_DATAGRAM_BYTES) {
    // The lobby's shared choice can be well older than what this member
    // holds (it lost the newer ones' acknowledgements to nobody else): its
    // own newest may bring the packet back into one datagram.
    wire::StateBaseline* own_newest = member.state_baselines.for_next(false);
    // The retry counts only if it used another baseline, could be written and came out smaller:
    // against a first try of 1350 bytes, 1100 replaces it and 1400 is discarded. Swapping hands
    // over the frame without copying it.
    if (own_newest != baseline &&
        state_writer_.write(retry_frame_, member.account_id, framing, wire::SERVER_PACKET_LIMIT,
                            own_newest) &&
        retry_frame_.size() < out.frame.size())
      std::swap(out.frame, retry_frame_);
  }
  // Noted only after a successful write: a packet refused for its size returned above and must not
  // become a baseline for later ones.
  if (member.reads_compact_state) member.state_baselines.note_sent(state_writer_);
  outbox_.push_back(std::move(out));
}

void FernhopLobbyTable::_send_state(FernhopLobby& lobby, FernhopMember& member, bool full) {
  if (!member.connected || member.peer.peer_id <= 0) return;
  // Each begin() uses up one packet id. A broadcast calls it once, so all members receive that
  // state under the same id.
  state_writer_.begin(lobby.world.get(), full, state_keys_for(lobby), lobby.next_state_packet_id++);
  _queue_state(member, full);
}

void FernhopLobbyTable::_broadcast_state(FernhopLobby& lobby, bool full) {
  // Written once for the lobby; each member adds only its own pieces.
  state_writer_.begin(lobby.world.get(), full, state_keys_for(lobby), lobby.next_state_packet_id++);
  // Members whose round trips differ hold different light packets; taking
  // the light packet against one most of them hold compresses the shared
  // section once rather than once per member.
  std::uint64_t shared_choice = 0;
  if (!full) {
    // The pointers lead into lobby.members, so the list is refilled for each light broadcast and
    // not relied on between them.
    compact_recipients_.clear();
    for (const auto& m : lobby.members)
      if (m.connected && m.reads_compact_state) compact_recipients_.push_back(&m.state_baselines);
    shared_choice = wire::shared_light_baseline(compact_recipients_);
  }
  for (auto& m : lobby.members) _queue_state(m, full, shared_choice);
}

// ---- Phases ------------------------------------------------------------------

void FernhopLobbyTable::_start_countdown(FernhopLobby& lobby) {
  // With no connected runner the call changes nothing: round, seed, match id and phase stay as
  // they are.
  const bool runner_connected =
      std::any_of(lobby.members.begin(), lobby.members.end(),
                  [](const FernhopMember& m) { return m.connected && !m.is_spectator(); });
  if (!runner_connected) return;
  lobby.round += 1;
  // The round's term keeps two rounds of one host apart even within the same second: rounds 1 and
  // 2 mix in 7919 and 15838.
  lobby.race_seed = clock_.unix_seconds() ^ lobby.host_account_id ^
                    (static_cast<std::int64_t>(lobby.round) * 7919);
  lobby.match_id = "fhm_" + _safe_token(lobby.lobby_id, 48) + "_" + std::to_string(_now_ms());
  // The new match starts its own count. A client treats a new match id as a
  // fresh sequence, so countdown packets that kept the last race's count
  // would make it drop every packet of the race until the count caught up.
  lobby.state_sequence = 0;
  lobby.phase = LobbyPhase::countdown;
  // 0 means not chosen yet; tick() picks the start tick once the countdown has run out.
  lobby.race_start_tick = 0;
  const int seconds = countdown_length_seconds(lobby.settings);
  lobby.phase_deadline_ms = _now_ms() + static_cast<std::int64_t>(seconds) * 1000;
  _send_event_to_lobby(
      lobby, wire::ServerEvent::countdown(seconds, lobby.race_seed, lobby.round).to_dict());
  _broadcast_lobby(lobby);
}

void FernhopLobbyTable::_begin_race(FernhopLobby& lobby) {
  // The world is set up completely before it replaces the last race's. Only runners connected at
  // this moment are added to it; spectators and absent runners are left out.
  auto world = std::make_unique<FernhopWorld>();
  // The world keeps this pointer in its clock function, so clock_ has to outlive every world that
  // uses it.
  Clock* clock = &clock_;
  world->set_clock([clock] { return clock->monotonic_ms(); });
  world->configure(lobby.race_seed, lobby.mode, lobby.settings);
  for (const auto& m : lobby.members) {
    if (!m.connected || m.is_spectator()) continue;
    world->add_player(m.account_id, m.display_name, m.role, m.skin);
    world->set_connected(m.account_id, true);
  }
  lobby.world = std::move(world);
  // This is on the server's tick count, while race_deadline_tick below is on the world's.
  lobby.race_start_tick = ticks_;
  // Inputs queued before the start belong to no tick of this race; left in place, the first step
  // would apply them.
  for (auto& m : lobby.members) m.inputs.clear();
  lobby.phase = LobbyPhase::racing;
  lobby.state_sequence = 0;
  // Needs the configured world, because a trail's length is worked out from its course.
  const int seconds = race_length_seconds(lobby.settings, *lobby.world);
  lobby.race_duration_seconds = seconds;
  // Counting ticks gives the race its full number of steps even when the server runs late: 300 s
  // at 60 ticks per second is 18000 steps. The wall-clock deadline is therefore cleared below.
  lobby.race_deadline_tick = static_cast<std::int64_t>(seconds) * FernhopWorld::TICK_RATE;
  lobby.phase_deadline_ms = 0;
  lobby.result_reported = false;
  lobby.pending_result.clear();
  log_info("FERNHOP_RACE", {"started", "lobby=" + lobby.lobby_id, "match=" + lobby.match_id,
                            "round=" + std::to_string(lobby.round),
                            "runners=" + std::to_string(lobby.world->state().players.size()),
                            "seconds=" + std::to_string(seconds)});
  _send_event_to_lobby(
      lobby, wire::ServerEvent::race_started(lobby.match_id, lobby.race_seed, lobby.mode, seconds)
                 .to_dict());
  _broadcast_state(lobby, true);
}

void FernhopLobbyTable::_finish_race(FernhopLobby& lobby, std::string_view reason) {
  // Makes a second call harmless: the phase is already results, so no race is reported twice.
  if (lobby.phase == LobbyPhase::results || !lobby.world) return;
  Array standings = lobby.world->standings();
  // Read before the standings are moved into the results event; 0 stands for no winner when they
  // are empty.
  const std::int64_t winner = standings.empty() ? 0 : standings[0].as_dict().get_int("account_id");
  lobby.phase = LobbyPhase::results;
  for (auto& m : lobby.members) m.ready = false;
  lobby.phase_deadline_ms = 0;
  // The body is built now, from the world as the race left it, and kept with the lobby so that
  // every retry sends the same result.
  lobby.pending_result = _match_result_body(lobby, reason, winner);
  lobby.result_reported = false;
  // Due at once, but not posted here: tick() does that when it next handles the lobby in its
  // results or closed phase.
  lobby.next_result_post_ms = _now_ms();
  log_info("FERNHOP_RACE", {"finished", "lobby=" + lobby.lobby_id, "match=" + lobby.match_id,
                            "reason=" + std::string(reason), "winner=" + std::to_string(winner),
                            "ticks=" + std::to_string(lobby.world->state().tick)});
  _send_event_to_lobby(lobby,
                       wire::ServerEvent::results(std::move(standings), winner, reason).to_dict());
  _broadcast_state(lobby, true);
}

void FernhopLobbyTable::_close_lobby(FernhopLobby& lobby) {
  // A running race is finished first, so that its result is pending before the phase becomes
  // closed; tick() goes on delivering it from there. The lobby stays in lobbies_ until
  // _prune_closed_memory() finds nothing left to deliver.
  if (lobby.phase == LobbyPhase::racing)
    _finish_race(lobby, wire::finish_reason::host_disconnected);
  lobby.phase = LobbyPhase::closed;
  lobby.phase_deadline_ms = 0;
  log_info("FERNHOP_LOBBY", {"closed", "lobby=" + lobby.lobby_id, "reason=host_did_not_return"});
  _send_event_to_lobby(lobby, wire::ServerEvent::room_closed().to_dict());
  for (const auto& m : lobby.members) {
    if (!m.connected || m.peer.peer_id <= 0) continue;
    OutgoingMessage out;
    out.kind = OutgoingMessage::Kind::drop;
    out.to = m.peer;
    out.reason = std::string(wire::reason::room_closed);
    out.notify = true;
    // The delay leaves a client time to receive the room_closed event before its connection is
    // dropped.
    out.delay_ms = ROOM_CLOSED_DROP_DELAY_MS;
    out.lobby_id = lobby.lobby_id;
    outbox_.push_back(std::move(out));
  }
}

// ---- The tick ----------------------------------------------------------------

void FernhopLobbyTable::tick() {
  ++ticks_;
  const std::int64_t now = _now_ms();
  for (std::size_t i = 0; i < lobbies_.size(); ++i) {
    FernhopLobby& lobby = *lobbies_[i];
    // Checked in every phase except closed, so an absent host ends a countdown or a race as well,
    // and no lobby is closed twice.
    if (lobby.phase != LobbyPhase::closed && _host_reconnect_remaining_ms(lobby) == 0)
      _close_lobby(lobby);
    _expire_disconnected_players(lobby);

    switch (lobby.phase) {
      case LobbyPhase::countdown:
        // Starting takes two steps: the countdown has to run out, then the chosen start tick has
        // to come. That tick may lie ahead, in which case clients see 0 ms left until the race
        // begins.
        if (now < lobby.phase_deadline_ms) break;
        if (lobby.race_start_tick == 0)
          lobby.race_start_tick = _race_start_tick_to_spread_full_packets();
        if (ticks_ >= lobby.race_start_tick) _begin_race(lobby);
        break;
      case LobbyPhase::racing: {
        if (!lobby.world) break;
        FernhopWorld& world = *lobby.world;
        // Inputs go in before the step so that this tick already acts on them.
        _apply_queued_inputs(lobby);
        world.step();
        // Counts steps, not packets: if light packets went out every 3 ticks, their sequences
        // would be 3 apart.
        lobby.state_sequence += 1;
        // On a tick that is a multiple of both intervals both packets go out, the light one first.
        if (world.state().tick % DELTA_EVERY_TICKS == 0) _broadcast_state(lobby, false);
        if (world.state().tick % FULL_SNAPSHOT_EVERY_TICKS == 0) _broadcast_state(lobby, true);
        const bool finished_by_itself = world.state().race_finished;
        if (finished_by_itself ||
            (lobby.race_deadline_tick > 0 && world.state().tick >= lobby.race_deadline_tick)) {
          // The world settles the timeout before _finish_race reads its standings. A race that
          // completes on the very tick of its deadline counts as completed.
          if (!finished_by_itself) world.finish_due_to_timer();
          _finish_race(lobby, finished_by_itself ? wire::finish_reason::completed
                                                 : wire::finish_reason::timer);
        }
        break;
      }
      case LobbyPhase::results:
      case LobbyPhase::closed:
        if (lobby.result_pending() && now >= lobby.next_result_post_ms) _post_match_result(lobby);
        break;
      case LobbyPhase::lobby: break;
    }
    // Comes after the switch, so the lobby broadcast shows any phase change made in this tick.
    if (lobby.lobby_state_due) _broadcast_lobby(lobby);
  }
  // Has to follow the loop: it erases from lobbies_, which would shift the indexes the loop walks
  // by.
  _prune_closed_memory();
}

}  // namespace fernhop
