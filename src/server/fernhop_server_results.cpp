// Each race's result: its body, delivery until the web service accepts it,
// and forgetting closed lobbies once nothing of theirs is owed any more.
#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "server/fernhop_server_lobbies.h"

namespace fernhop {

using namespace fernhop_server_limits;

namespace {

// A post that has not ended after this long is taken as lost (the HTTP
// request gives up long before), so a reply that never names its lobby cannot
// stop delivery for good.
constexpr std::int64_t RESULT_POST_LOST_AFTER_MS = 60000;

}  // namespace

Dict FernhopLobbyTable::_match_result_body(const FernhopLobby& lobby, std::string_view reason,
                                           std::int64_t winner) const {
  const FernhopWorld& world = *lobby.world;
  return Dict{
      {"lobby_id", lobby.lobby_id},
      {"match_id", lobby.match_id},
      {"mode", lobby.mode},
      {"rounds_played", lobby.round},
      {"race_seed", lobby.race_seed},
      {"duration_ms", world.state().tick * 1000 / FernhopWorld::TICK_RATE},
      {"reason", reason},
      {"winner_account_id", winner},
      {"server_tick_rate", SIMULATION_TICK_RATE},
      {"snapshot_rate", SNAPSHOT_RATE},
      {"server_time_unix", clock_.unix_seconds()},
      {"diagnostics", Dict{{"state_sequence", lobby.state_sequence},
                           {"full_snapshot_rate", FULL_SNAPSHOT_RATE},
                           {"delta_rate", SNAPSHOT_RATE}}},
      {"integrity", Dict{{"authoritative_simulation", true},
                         {"sequence_validated_inputs", true},
                         {"server_owned_collision", true},
                         {"immutable_result_callback", true}}},
      {"players", world.result_players()},
  };
}

void FernhopLobbyTable::_post_match_result(FernhopLobby& lobby) {
  if (!lobby.result_pending()) return;
  const std::int64_t now = _now_ms();
  if (lobby.result_post_in_flight) {
    if (now < lobby.next_result_post_ms) return;
    lobby.result_post_in_flight = false;  // lost: try again now
  }
  OutgoingMessage out;
  out.kind = OutgoingMessage::Kind::post_result;
  out.body = std::make_shared<const Dict>(lobby.pending_result);
  out.lobby_id = lobby.lobby_id;
  out.match_id = lobby.pending_result.get_string("match_id");
  outbox_.push_back(std::move(out));
  lobby.result_post_in_flight = true;
  // While in flight this is the give-up time; the answer sets the next try.
  lobby.next_result_post_ms = now + RESULT_POST_LOST_AFTER_MS;
}

void FernhopLobbyTable::on_result_answer(std::string_view lobby_id, std::string_view match_id,
                                         bool ok, bool started) {
  FernhopLobby* lobby = find_lobby(lobby_id);
  if (!lobby || !lobby->result_post_in_flight) return;
  if (!lobby->result_pending()) {
    lobby->result_post_in_flight = false;
    return;
  }
  const std::string pending_match = lobby->pending_result.get_string("match_id");
  if (match_id != pending_match) return;  // not the post in flight: changes nothing
  lobby->result_post_in_flight = false;
  const std::int64_t now = _now_ms();
  if (ok && started) {
    lobby->result_reported = true;
    lobby->pending_result.clear();
    log_info("FERNHOP_RESULT", {"delivered", "lobby=" + lobby->lobby_id, "match=" + pending_match});
    return;
  }
  lobby->next_result_post_ms = now + RESULT_RETRY_MS;
  log_error("FERNHOP_RESULT",
            {started ? "refused" : "not_started", "lobby=" + lobby->lobby_id,
             "match=" + pending_match, "retry_ms=" + std::to_string(RESULT_RETRY_MS)});
}

void FernhopLobbyTable::_forget_closed_lobby(std::size_t index) {
  FernhopLobby& lobby = *lobbies_[index];
  for (const auto& m : lobby.members) {
    if (m.peer.peer_id <= 0) continue;
    auto it = peer_lobbies_.find(_peer_key(m.peer));
    if (it != peer_lobbies_.end() && it->second == lobby.lobby_id) peer_lobbies_.erase(it);
  }
  const std::int64_t now = _now_ms();
  closed_ids_[lobby.lobby_id] = now;
  closed_order_.emplace_back(lobby.lobby_id, now);
  lobbies_.erase(lobbies_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FernhopLobbyTable::_prune_closed_memory() {
  // A closed lobby whose result is delivered (or that never raced) keeps
  // nothing anyone can use: its world and members go, its id stays known.
  bool removed = false;
  for (std::size_t i = lobbies_.size(); i-- > 0;) {
    const FernhopLobby& lobby = *lobbies_[i];
    if (lobby.phase == LobbyPhase::closed && !lobby.result_pending() &&
        !lobby.result_post_in_flight) {
      _forget_closed_lobby(i);
      removed = true;
    }
  }
  if (removed) {
    lobby_index_.clear();
    for (std::size_t i = 0; i < lobbies_.size(); ++i) lobby_index_[lobbies_[i]->lobby_id] = i;
  }
  const std::int64_t now = _now_ms();
  while (!closed_order_.empty() && (closed_order_.size() > CLOSED_LOBBY_MEMORY_COUNT ||
                                    now - closed_order_.front().second >= CLOSED_LOBBY_MEMORY_MS)) {
    auto it = closed_ids_.find(closed_order_.front().first);
    if (it != closed_ids_.end() && it->second == closed_order_.front().second)
      closed_ids_.erase(it);
    closed_order_.pop_front();
  }
}

}  // namespace fernhop
