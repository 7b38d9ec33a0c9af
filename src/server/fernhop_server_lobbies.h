// The race server's lobbies: admission claims, members across disconnections,
// client events and inputs, the phases of a race on each lobby's own world,
// state packets and the delivery of each race's result.
//
// `FernhopLobbyTable` holds no connection. Everything it wants sent (events,
// state packets, drops, result posts) goes into its outbox in order; the
// server (fernhop_server.h) hands the outbox to the two transports after each
// call. That keeps all lobby rules in one place that runs the same for peers
// of the peer transport and of the WebSocket, and lets several lobby-state
// changes in one tick leave as one broadcast.
//
// Time comes from the given clock only (monotonic milliseconds for deadlines,
// Unix seconds for seeds and result stamps), so an injected clock drives the
// five-minute windows and the retry schedule.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/main_loop.h"
#include "core/value.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_input.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_state_writer.h"
#include "sim/fernhop_world.h"

namespace fernhop {

namespace fernhop_server_limits {
inline constexpr std::int64_t DISCONNECTED_PLAYER_TTL_MS = wire::HOST_RECONNECT_WINDOW_MS;
inline constexpr std::int64_t RESULT_RETRY_MS = 5000;
inline constexpr int SIMULATION_TICK_RATE = wire::SERVER_TICK_RATE;
inline constexpr int DELTA_EVERY_TICKS = wire::DELTA_EVERY_TICKS;
inline constexpr int FULL_SNAPSHOT_EVERY_TICKS = wire::FULL_SNAPSHOT_EVERY_TICKS;
inline constexpr int SNAPSHOT_RATE = wire::SNAPSHOT_RATE;
inline constexpr int FULL_SNAPSHOT_RATE = wire::FULL_SNAPSHOT_RATE;
inline constexpr int MAX_SPECTATORS = 64;
inline constexpr int DEFAULT_MAX_PLAYERS = 8;
inline constexpr int MIN_MAX_PLAYERS = 2;
inline constexpr int MAX_MAX_PLAYERS = 40;
inline constexpr std::size_t DISPLAY_NAME_MAX = 80;
inline constexpr std::size_t REASON_MAX = wire::MAX_REASON_CHARS;
inline constexpr std::int64_t ROOM_CLOSED_DROP_DELAY_MS = 200;
// A member may ask for a full packet at most this often; more requests inside
// the window are answered by the packet already on its way.
inline constexpr std::int64_t SNAPSHOT_REQUEST_INTERVAL_MS = 250;
// Closed lobbies are forgotten once their result is delivered; their ids stay
// known this long (or until this many are kept) so that a late admission still
// hears "room_closed".
inline constexpr std::int64_t CLOSED_LOBBY_MEMORY_MS = 24LL * 60 * 60 * 1000;
inline constexpr std::size_t CLOSED_LOBBY_MEMORY_COUNT = 20000;
// A runner's inputs are applied one per tick, as its client predicted them.
// The first waits until this many have arrived, so an input a tick or two
// late still finds its tick (fernhop_server_inputs.cpp).
inline constexpr std::size_t INPUT_START_DEPTH = 3;
// More waiting than this, and idle inputs of a grounded runner go two to a
// tick until the queue is short again (only there is it invisible).
inline constexpr std::size_t INPUT_CATCH_UP_ABOVE = 8;
// No more wait than this (two seconds); a flood applies its oldest at once.
inline constexpr std::size_t INPUT_QUEUE_LIMIT = 120;
// A gap up to this long in the sequences is lost packets, whose ticks pass
// without an input; a longer one (a blackout, a stall) restarts the count.
inline constexpr std::int64_t INPUT_LOSS_SKIP_LIMIT = 8;
}  // namespace fernhop_server_limits

enum class PeerTransport { enet, websocket };
std::string_view transport_name(PeerTransport transport);

// One connection of either transport. The two number their peers
// independently, so a peer is always named with its transport.
struct PeerRef {
  PeerTransport transport = PeerTransport::enet;
  std::int64_t peer_id = 0;
  bool operator==(const PeerRef& other) const = default;
};
// "enet:7", "websocket:3".
std::string _peer_key(const PeerRef& peer);

enum class LobbyPhase { lobby, countdown, racing, results, closed };
std::string_view phase_name(LobbyPhase phase);

// A runner's inputs between their arrival and the tick that applies them.
struct RunnerInputQueue {
  std::deque<wire::InputCall> waiting;  // oldest first, sequences rising
  bool started = false;                 // INPUT_START_DEPTH reached once
  std::int64_t next_sequence = 0;       // the sequence the next tick wants
  void clear() { *this = RunnerInputQueue(); }
};

struct FernhopMember {
  std::int64_t account_id = 0;
  std::string display_name;
  std::string role;  // "host", "player" or "spectator"
  PeerRef peer;      // peer_id 0 while disconnected
  bool connected = false;
  std::int64_t disconnected_at_ms = 0;
  bool ready = false;
  Dict skin;
  // When its last "rabbit_request_snapshot" was answered; none before.
  std::optional<std::int64_t> snapshot_answered_ms;
  RunnerInputQueue inputs;
  // The connection reads compact state packets, each taken against one it
  // is known to hold.
  bool reads_compact_state = false;
  wire::RecipientBaselines state_baselines;

  bool is_spectator() const { return role == "spectator"; }
};

struct FernhopLobby {
  std::string lobby_id;
  std::string room_code;
  std::int64_t host_account_id = 0;
  std::string mode;  // "classic_race" or "friend_zone"
  int max_players = fernhop_server_limits::DEFAULT_MAX_PLAYERS;
  Dict settings;
  LobbyPhase phase = LobbyPhase::lobby;
  std::int64_t created_ms = 0;
  std::int64_t phase_deadline_ms = 0;
  // The table tick the race began on (its full state packets go out on the
  // ticks congruent to it modulo FULL_SNAPSHOT_EVERY_TICKS), or, in a
  // countdown that is over, the tick it will begin on; 0 before that.
  std::uint64_t race_start_tick = 0;
  std::int64_t race_deadline_tick = 0;
  std::optional<int> race_duration_seconds;
  int round = 0;
  std::string match_id;
  std::int64_t race_seed = 0;
  std::unique_ptr<FernhopWorld> world;
  std::vector<FernhopMember> members;  // in order of first arrival
  std::int64_t state_sequence = 0;
  // Names every state packet written for this lobby (a compact packet's
  // baseline is named by it); never reused while the lobby lives.
  std::uint64_t next_state_packet_id = 1;
  bool result_reported = false;
  Dict pending_result;
  std::int64_t next_result_post_ms = 0;
  // One result post at a time: the next try is scheduled when this one ends.
  bool result_post_in_flight = false;
  // A lobby-state broadcast is owed at the next tick.
  bool lobby_state_due = false;

  FernhopMember* find_member(std::int64_t account_id);
  const FernhopMember* find_member(std::int64_t account_id) const;
  FernhopMember* member_on(const PeerRef& peer);
  const FernhopMember* host_member() const;
  bool result_pending() const { return !pending_result.empty() && !result_reported; }
  bool is_racing() const { return phase == LobbyPhase::countdown || phase == LobbyPhase::racing; }
};

// What the table asks the transports to do, in order.
struct OutgoingMessage {
  enum class Kind {
    event,        // reliable server event
    light_state,  // light state packet (delta)
    full_state,   // full state packet (snapshot)
    drop,         // close the connection after `delay_ms`
    post_result,  // post `body` as the match result of `lobby_id` / `match_id`
  };
  Kind kind = Kind::event;
  PeerRef to;
  // Shared: a lobby-wide event is built once and handed to every member.
  std::shared_ptr<const Dict> body;
  // State packets: the frame (peer transport) or message (WebSocket) as it
  // goes on the wire, size rule already judged.
  std::string frame;
  std::string reason;  // drop: the reason given to the peer
  bool notify = true;  // drop: report the session's end to the web service
  std::int64_t delay_ms = 0;
  std::string lobby_id;  // post_result
  std::string match_id;  // post_result

  // The body; for a state packet in the plain encoding, its frame read back.
  const Dict& payload() const;

 private:
  mutable std::shared_ptr<const Dict> decoded_body_;
};

// What the server knows that the claims check needs.
struct AdmissionContext {
  bool draining = false;
  int capacity = 160;
  int admitted_sessions = 0;  // native + browser peers admitted right now
  // The connection's admission request listed the compact state encoding.
  bool reads_compact_state = false;
};

struct AdmissionDecision {
  bool accepted = false;
  std::string reason;  // when refused
  std::string lobby_id;
  std::int64_t account_id = 0;
  std::string role;
  bool reconnected = false;    // the account already had a seat
  bool host_returned = false;  // the host came back after a drop
  // The member's previous live connection, to be dropped without reporting.
  std::optional<PeerRef> replaced;
};

class FernhopLobbyTable {
 public:
  // `server_id` and `region_id` go into every state packet.
  FernhopLobbyTable(Clock& clock, std::string server_id, std::string region_id);

  // ---- Admission (claims check steps that need no transport) ----
  // Checks the claims and, when they pass, seats the member. The caller has
  // already checked that the peer is still there and waiting; on acceptance
  // it drops `replaced`, answers the admission and then calls `admitted`.
  AdmissionDecision admit(const PeerRef& peer, const Dict& claims, const AdmissionContext& ctx);
  // Queues "rabbit_lobby_joined", one full state packet, "rabbit_host_returned"
  // when due, and the lobby state.
  void admitted(const PeerRef& peer, const AdmissionDecision& decision);

  // ---- Traffic of admitted peers ----
  void on_reliable_event(const PeerRef& peer, const Dict& event);
  void on_input(const PeerRef& peer, const Dict& packet);
  void on_input(const PeerRef& peer, const wire::InputCall& input);
  // The member's client holds this state packet: later ones may be taken
  // against it when it is one of the light packets it was sent last.
  void on_state_acknowledged(const PeerRef& peer, std::uint64_t packet_id);
  void on_peer_disconnected(const PeerRef& peer);

  // ---- The fixed tick (every lobby, in order of creation) ----
  void tick();
  // A race whose countdown is over begins on one of the next
  // FULL_SNAPSHOT_EVERY_TICKS ticks, the first whose full state packets the
  // fewest other races share (writing them is most of a tick's work): races
  // whose countdowns end together would otherwise write all their full
  // packets on the same ticks. It waits less than this after its deadline.
  static constexpr std::int64_t RACE_START_SPREAD_MS =
      fernhop_server_limits::FULL_SNAPSHOT_EVERY_TICKS * 1000 / FernhopWorld::TICK_RATE;

  // ---- Result delivery ----
  // The answer to a result post. `lobby_id` / `match_id` come from the answer
  // (or the post's context). A post that could not start is reported the same
  // way with `started` false.
  void on_result_answer(std::string_view lobby_id, std::string_view match_id, bool ok,
                        bool started = true);

  // ---- Outbox ----
  std::vector<OutgoingMessage> take_outbox();
  bool outbox_empty() const { return outbox_.empty(); }

  // ---- Views ----
  FernhopLobby* find_lobby(std::string_view lobby_id);
  const FernhopLobby* find_lobby(std::string_view lobby_id) const;
  std::optional<std::string> lobby_of(const PeerRef& peer) const;
  bool is_closed_lobby(std::string_view lobby_id) const;
  std::size_t lobby_count() const { return lobbies_.size(); }
  // Connected runners of racing lobbies right now, and the inputs taken for
  // them so far: a load run reads both to know that everyone really raced.
  int racing_sessions() const;
  std::int64_t racing_inputs_taken() const { return racing_inputs_taken_; }
  // Every lobby still held, in order of creation.
  std::vector<const FernhopLobby*> all_lobbies() const {
    std::vector<const FernhopLobby*> out;
    for (const auto& l : lobbies_) out.push_back(l.get());
    return out;
  }
  std::size_t closed_lobby_memory_count() const { return closed_ids_.size(); }
  Dict _public_lobby(const FernhopLobby& lobby) const;
  // The state packet for `account_id` (or the server keys alone without a
  // world), `full` or light.
  Dict state_packet_for(const FernhopLobby& lobby, std::int64_t account_id, bool full) const;
  wire::StateKeys state_keys_for(const FernhopLobby& lobby) const;
  std::int64_t _host_reconnect_remaining_ms(const FernhopLobby& lobby) const;
  static Dict _skin_for(std::int64_t account_id);
  // Race length in seconds for the world about to run (settings and course).
  static int race_length_seconds(const Dict& settings, const FernhopWorld& world);
  static int countdown_length_seconds(const Dict& settings);

 private:
  FernhopLobby& _new_lobby(const std::string& lobby_id, const Dict& claims, const Dict& context);
  void _handle_event(FernhopLobby& lobby, FernhopMember& member, const Dict& event);
  void _expire_disconnected_players(FernhopLobby& lobby);
  // The lobby the peer is seated in, without copying its id (what lobby_of
  // gives): inputs look it up sixty times a second per runner.
  FernhopLobby* _lobby_seating(const PeerRef& peer);
  void _apply_queued_inputs(FernhopLobby& lobby);
  void _apply_input_now(FernhopLobby& lobby, FernhopMember& member);
  void _start_countdown(FernhopLobby& lobby);
  void _begin_race(FernhopLobby& lobby);
  // The tick a race whose countdown is over now begins on (see
  // RACE_START_SPREAD_MS).
  std::uint64_t _race_start_tick_to_spread_full_packets() const;
  void _finish_race(FernhopLobby& lobby, std::string_view reason);
  void _close_lobby(FernhopLobby& lobby);
  void _post_match_result(FernhopLobby& lobby);
  void _forget_closed_lobby(std::size_t index);
  void _prune_closed_memory();
  Dict _match_result_body(const FernhopLobby& lobby, std::string_view reason,
                          std::int64_t winner) const;

  void _send_event(const FernhopMember& member, Dict event);
  void _send_shared_event(const FernhopMember& member, std::shared_ptr<const Dict> event);
  void _send_event_to_lobby(const FernhopLobby& lobby, const Dict& event);
  void _send_state(FernhopLobby& lobby, FernhopMember& member, bool full);
  void _broadcast_state(FernhopLobby& lobby, bool full);
  // `shared_choice`: the light baseline the lobby's compact recipients share
  // (0: each its own).
  void _queue_state(FernhopMember& member, bool full, std::uint64_t shared_choice = 0);
  void _broadcast_lobby(FernhopLobby& lobby);
  void _send_error(const FernhopMember& member, std::string_view message);

  std::int64_t _now_ms() const { return clock_.monotonic_ms(); }

  Clock& clock_;
  std::string server_id_;
  std::string region_id_;
  // In order of creation (the tick walks them so); `lobby_index_` finds one.
  std::vector<std::unique_ptr<FernhopLobby>> lobbies_;
  std::unordered_map<std::string, std::size_t> lobby_index_;
  std::unordered_map<std::string, std::string> peer_lobbies_;  // peer key -> lobby id
  // Closed and forgotten lobbies: id -> when forgotten, oldest first.
  std::unordered_map<std::string, std::int64_t> closed_ids_;
  std::deque<std::pair<std::string, std::int64_t>> closed_order_;
  std::vector<OutgoingMessage> outbox_;
  std::int64_t racing_inputs_taken_ = 0;
  std::uint64_t ticks_ = 0;  // table ticks run
  wire::StateBroadcastWriter state_writer_;
  std::string retry_frame_;  // a light packet written again against another baseline
  std::vector<const wire::RecipientBaselines*> compact_recipients_;  // reused by each broadcast
};

}  // namespace fernhop
