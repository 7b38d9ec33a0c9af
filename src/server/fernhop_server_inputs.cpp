// A runner's input intake: inputs wait in a short queue and each tick applies
// the one due, before the world steps.
//
// The client predicts its runner one input per tick and replays its
// unacknowledged inputs one per tick on every state packet. Applying every
// input that came in since the last tick before one step (two from a client
// whose loop caught up, or bunched by the network) would give the server's
// runner fewer steps than the prediction and force a correction the client
// did nothing to earn. So the server keeps the client's rhythm:
//
// - The queue starts once INPUT_START_DEPTH inputs wait: that much slack lets
//   an input arrive a tick or two late and still find its tick.
// - An empty queue at a tick (the input is late) lets the tick pass; the
//   schedule slips one tick and the slack grows by one.
// - A small gap in the sequences is lost packets: their ticks pass as if the
//   client had held its last input, so the inputs after the gap keep their
//   ticks. Each such tick counts as its lost input's: the state packets
//   acknowledge it, and the client stops replaying an input whose tick is
//   gone (replayed a tick late, it would put every input after it a tick off
//   the server's). A long gap (a blackout, a stall) starts the count again at
//   the first input after it.
// - A queue longer than INPUT_CATCH_UP_ABOVE shrinks one input per tick, and
//   only where that cannot show: an idle input (no press, no release, the held
//   state unchanged) of a grounded runner goes in the same tick as the one
//   before it. The slack a stall left behind thus drains without a jump
//   moving.
// - The queue never holds more than INPUT_QUEUE_LIMIT: a flood applies its
//   oldest at once, as before the queue, so no press or release is lost and
//   memory stays bounded.
//
// Duplicates and old inputs are refused on arrival (a sequence not above the
// newest applied, queued or given up as lost), and so is a sequence more than
// the world's window above it; the world checks its own rule again when the
// input is applied. The acknowledged sequence the state packets carry is the
// last one applied, so queued inputs stay pending, and replayed, at the client.
#include "server/fernhop_server_lobbies.h"

#include <algorithm>

#include "protocol/wire_messages.h"

namespace fernhop {

using namespace fernhop_server_limits;

namespace {

// Applying `input` now rather than at the next tick changes nothing the
// runner shows.
bool invisible_early(const FernhopRunner& runner, const wire::InputCall& packet) {
  if (!runner.alive || runner.finished) return true;
  const InputFrame& input = packet.input;
  return runner.grounded && runner.jump_buffer_ticks == 0 && runner.boost_ticks <= 0 &&
         !input.jump_pressed && !input.jump_released && input.jump_held == runner.jump_held;
}

// A lost input's tick: the runner keeps the button as it stands (no press,
// no release), and the lost sequence is the one last applied.
void pass_lost_input(FernhopWorld& world, std::int64_t account_id, std::int64_t sequence) {
  const FernhopRunner* runner = world.find_player(account_id);
  if (!runner) return;
  InputFrame as_held;
  as_held.jump_held = runner->jump_held;
  world.apply_input(account_id, sequence, runner->last_client_tick + 1, as_held);
}

}  // namespace

void FernhopLobbyTable::on_input(const PeerRef& peer, const Dict& packet) {
  on_input(peer, wire::InputCall::from_dict(packet));
}

void FernhopLobbyTable::on_input(const PeerRef& peer, const wire::InputCall& input) {
  FernhopLobby* lobby = _lobby_seating(peer);
  if (!lobby || lobby->phase != LobbyPhase::racing || !lobby->world) return;
  FernhopMember* member = lobby->member_on(peer);
  if (!member || member->is_spectator()) return;
  const FernhopRunner* runner = lobby->world->find_player(member->account_id);
  if (!runner) return;
  RunnerInputQueue& queue = member->inputs;
  std::int64_t newest = runner->last_input_sequence;
  if (queue.started) newest = std::max(newest, queue.next_sequence - 1);
  if (!queue.waiting.empty()) newest = std::max(newest, queue.waiting.back().sequence);
  if (input.sequence <= newest || input.sequence - newest > FernhopWorld::INPUT_SEQUENCE_WINDOW)
    return;
  if (queue.waiting.size() >= INPUT_QUEUE_LIMIT) _apply_input_now(*lobby, *member);
  queue.waiting.push_back(input);
  ++racing_inputs_taken_;
}

void FernhopLobbyTable::on_state_acknowledged(const PeerRef& peer, std::uint64_t packet_id) {
  auto lobby_id = lobby_of(peer);
  if (!lobby_id) return;
  FernhopLobby* lobby = find_lobby(*lobby_id);
  FernhopMember* member = lobby ? lobby->member_on(peer) : nullptr;
  if (member && member->reads_compact_state) member->state_baselines.acknowledge(packet_id);
}

int FernhopLobbyTable::racing_sessions() const {
  int racing = 0;
  for (const auto& lobby : lobbies_) {
    if (lobby->phase != LobbyPhase::racing || !lobby->world) continue;
    for (const FernhopMember& m : lobby->members)
      if (m.connected && !m.is_spectator()) ++racing;
  }
  return racing;
}

void FernhopLobbyTable::_apply_input_now(FernhopLobby& lobby, FernhopMember& member) {
  RunnerInputQueue& queue = member.inputs;
  if (queue.waiting.empty()) return;
  const wire::InputCall input = queue.waiting.front();
  queue.waiting.pop_front();
  queue.started = true;
  queue.next_sequence = input.sequence + 1;
  lobby.world->apply_input(member.account_id, input.sequence, input.tick, input.input);
}

void FernhopLobbyTable::_apply_queued_inputs(FernhopLobby& lobby) {
  for (FernhopMember& member : lobby.members) {
    RunnerInputQueue& queue = member.inputs;
    if (member.is_spectator() || queue.waiting.empty()) continue;
    if (!queue.started) {
      if (queue.waiting.size() < INPUT_START_DEPTH) continue;
      queue.started = true;
      queue.next_sequence = queue.waiting.front().sequence;
    }
    const std::int64_t missing = queue.waiting.front().sequence - queue.next_sequence;
    if (missing > 0 && missing <= INPUT_LOSS_SKIP_LIMIT) {
      pass_lost_input(*lobby.world, member.account_id, queue.next_sequence);
      queue.next_sequence += 1;
      continue;
    }
    _apply_input_now(lobby, member);
    if (queue.waiting.size() <= INPUT_CATCH_UP_ABOVE) continue;
    const FernhopRunner* runner = lobby.world->find_player(member.account_id);
    if (runner && queue.waiting.front().sequence == queue.next_sequence &&
        invisible_early(*runner, queue.waiting.front()))
      _apply_input_now(lobby, member);
  }
}

}  // namespace fernhop
