// VeltoLobbyActionGuard keeps a player's lobby actions (profile change, ready
// toggle, settings, start) in order between a client and an authoritative
// server of the game's own.
//
// The client tags each action with an id "session:kind:serial" and keeps its
// controls unsettled until the server echoes that id back in the member
// record it sends about the player ("profile_action_id", "ready_action_id").
// The server keeps, per member, the session and serial of the last action it
// accepted ("action_session", "action_serial") and refuses anything from the
// same session that is not newer; a new session (a restarted client) starts a
// new order. Actions without an id come from older clients and are always
// taken, without touching the order.
//
// Pure logic: no UI, no network. The clock only seeds new session ids.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/main_loop.h"
#include "core/value.h"

namespace fernhop {

class VeltoLobbyActionGuard {
 public:
  static constexpr std::size_t SESSION_ID_MAX_LENGTH = 32;
  static constexpr std::size_t KIND_MAX_LENGTH = 16;
  static constexpr std::size_t ACTION_ID_MAX_LENGTH = 96;
  // The serial never gets this far: the session is renewed instead, so ids
  // stay well inside a 32-bit signed integer on every peer.
  static constexpr std::int64_t SERIAL_LIMIT = 2000000000;

  // A source of random 32-bit numbers for new session ids; empty means the
  // system's secure random source.
  using RandomSource = std::function<std::uint32_t()>;

  explicit VeltoLobbyActionGuard(const Clock& clock = system_clock(),
                                 std::string_view session_hint = {}, RandomSource random = {});

  // ---- Client side ----
  // Starts over: the session id is the hint made safe, or a new random one
  // when that leaves nothing; serial 0, nothing received, nothing pending.
  void reset(std::string_view session_hint = {});
  // The id for the next action of `kind` ("profile", "ready", "settings" or
  // "start", any case), or "" for any other kind (nothing changes then).
  std::string next_action(std::string_view kind);
  // A profile change withdraws readiness; returns its id, now pending.
  std::string begin_profile_change();
  // Asks for ready or not ready; returns the id, now pending.
  std::string request_ready(bool desired);
  // The opposite of what the player last asked for while that is still
  // pending, else of what the server last said.
  std::string toggle_ready();
  bool has_pending_action() const;
  // The server has spoken about the player and acknowledged every action.
  bool controls_settled() const;
  // Takes one member record the server sent about the local player. Returns
  // {"ready_changed", "profile_acknowledged", "ready_acknowledged", "settled"}.
  Dict apply_authoritative_member(const Dict& member);

  // ---- Server side ----
  // {"valid", "legacy", "accepted", "session", "serial"} for a well-formed
  // id of `expected_kind` (or an empty one, a legacy client's), else
  // {"valid": false, "accepted": false}.
  static Dict parse_action_id(std::string_view token, std::string_view expected_kind);
  // As parse_action_id, with "accepted" false for an action of the member's
  // current session that is not newer than the last one taken.
  static Dict accept_member_action(const Dict& member, std::string_view token,
                                   std::string_view expected_kind);
  // Records an accepted action as the member's newest. Legacy, invalid and
  // refused actions leave the member's order as it is.
  static void apply_member_action_order(Dict& member, const Dict& parsed);

  // The rule for session ids and kinds: trimmed, lower-cased, only a-z, 0-9,
  // ".", "_" and "-" kept, at most `max_length` of them.
  static std::string _safe_action_token(std::string_view text, std::size_t max_length);

  // ---- State (read freely; the methods above keep it consistent) ----
  std::string session_id;
  std::int64_t serial = 0;
  bool authoritative_ready = false;
  bool desired_ready = false;
  bool authoritative_received = false;
  std::string pending_profile_action;
  std::string pending_ready_action;

 private:
  std::string _random_session_id() const;

  const Clock& _clock;
  RandomSource _random;
};

}  // namespace fernhop
