/*
 * Makes, checks and orders the ids that tie a player's lobby actions to the server's answers. On
 * the client, next_action builds an id, begin_profile_change and request_ready keep it as pending,
 * and apply_authoritative_member clears it once the server's member record echoes it. On the
 * server, accept_member_action parses an id and compares it with the member's stored session and
 * serial, but stores nothing itself. The caller must then pass the result to
 * apply_member_action_order, or the same id would be accepted again.
 */
#include "rooms/velto_lobby_action_guard.h"

#include <array>
#include <random>

#include "core/crypto.h"
#include "core/text.h"

namespace fernhop {
namespace {

constexpr std::array<std::string_view, 4> ACTION_KINDS = {"profile", "ready", "settings", "start"};

bool is_action_kind(std::string_view kind) {
  for (std::string_view k : ACTION_KINDS)
    if (k == kind) return true;
  return false;
}

std::uint32_t system_random_32() {
  std::string bytes;
  if (secure_random_bytes(4, bytes) && bytes.size() == 4) {
    std::uint32_t v = 0;
    // The first byte becomes the highest: 01 02 03 04 gives 0x01020304. Reading as unsigned char
    // matters, because a negative char would fill the upper bits with ones.
    for (unsigned char b : bytes) v = (v << 8) | b;
    return v;
  }
  // Session ids only have to differ between runs, not resist guessing.
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

Dict invalid_action() { return Dict{{"valid", false}, {"accepted", false}}; }

}  // namespace

VeltoLobbyActionGuard::VeltoLobbyActionGuard(const Clock& clock, std::string_view session_hint,
                                             RandomSource random)
    : _clock(clock), _random(std::move(random)) {
  // Runs in the body because reset may need both _clock and _random to make an id.
  reset(session_hint);
}

// The limit counts kept characters, not those read: "A b!c" with a limit of 2 gives "ab". A ":" is
// dropped, so no part of an id can bring in an extra separator.
std::string VeltoLobbyActionGuard::_safe_action_token(std::string_view text,
                                                      std::size_t max_length) {
  std::string out;
  for (char c : trim_view(text)) {
    if (out.size() >= max_length) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

// Gives 16 hex digits, which fit SESSION_ID_MAX_LENGTH and pass _safe_action_token unchanged. A
// random 0x1a2b at 5000 ms gives "00001a2b00001388".
std::string VeltoLobbyActionGuard::_random_session_id() const {
  const std::uint32_t random = _random ? _random() : system_random_32();
  const auto clock_part = static_cast<std::uint32_t>(_clock.monotonic_ms() & 0xffffffffLL);
  return format_text("%08x%08x", random, clock_part);
}

void VeltoLobbyActionGuard::reset(std::string_view session_hint) {
  // Reusing a hint restarts the serials at 1 under the same session. A server still holding a
  // higher serial for it refuses them until they pass that number, so a fresh order needs another
  // hint or none.
  session_id = _safe_action_token(session_hint, SESSION_ID_MAX_LENGTH);
  if (session_id.empty()) session_id = _random_session_id();
  serial = 0;
  authoritative_ready = false;
  desired_ready = false;
  authoritative_received = false;
  pending_profile_action.clear();
  pending_ready_action.clear();
}

std::string VeltoLobbyActionGuard::next_action(std::string_view kind) {
  const std::string safe_kind = _safe_action_token(kind, KIND_MAX_LENGTH);
  if (!is_action_kind(safe_kind)) return {};
  ++serial;
  // The highest serial handed out is 1999999999; the next call starts a new session at 1.
  if (serial >= SERIAL_LIMIT) {
    // A fresh session restarts the server's order for this player. What the
    // server last said and what is still pending stay true, so only the id
    // parts are renewed.
    session_id = _random_session_id();
    serial = 1;
  }
  // The third action of session "abc" could be "abc:ready:3". The longest id is 32 + 1 + 8 + 1 +
  // 10 = 52 characters, well within ACTION_ID_MAX_LENGTH.
  return format_text("%s:%s:%lld", session_id.c_str(), safe_kind.c_str(),
                     static_cast<long long>(serial));
}

std::string VeltoLobbyActionGuard::begin_profile_change() {
  desired_ready = false;
  pending_ready_action.clear();
  pending_profile_action = next_action("profile");
  return pending_profile_action;
}

// A newer request replaces the pending id, so an echo of the older one no longer settles anything.
std::string VeltoLobbyActionGuard::request_ready(bool desired) {
  desired_ready = desired;
  pending_ready_action = next_action("ready");
  return pending_ready_action;
}

std::string VeltoLobbyActionGuard::toggle_ready() {
  // Two quick toggles from "not ready" ask for true and then false, even if the server has
  // answered neither.
  const bool current = pending_ready_action.empty() ? authoritative_ready : desired_ready;
  return request_ready(!current);
}

bool VeltoLobbyActionGuard::has_pending_action() const {
  return !pending_profile_action.empty() || !pending_ready_action.empty();
}

bool VeltoLobbyActionGuard::controls_settled() const {
  // Without authoritative_received, a guard that has just been reset would count as settled before
  // the server had said anything.
  return authoritative_received && !has_pending_action();
}

Dict VeltoLobbyActionGuard::apply_authoritative_member(const Dict& member) {
  const bool was_ready = authoritative_ready;
  authoritative_received = true;
  authoritative_ready = member.get_bool("ready");
  bool profile_acknowledged = false;
  bool ready_acknowledged = false;
  if (!pending_profile_action.empty() &&
      pending_profile_action == member.get_string("profile_action_id")) {
    pending_profile_action.clear();
    profile_acknowledged = true;
  }
  if (!pending_ready_action.empty() &&
      pending_ready_action == member.get_string("ready_action_id")) {
    pending_ready_action.clear();
    ready_acknowledged = true;
  }
  // While an action is pending, desired_ready keeps the player's wish, so a record sent before the
  // server saw the request can't flip the next toggle.
  if (!has_pending_action()) desired_ready = authoritative_ready;
  return Dict{{"ready_changed", was_ready != authoritative_ready},
              {"profile_acknowledged", profile_acknowledged},
              {"ready_acknowledged", ready_acknowledged},
              {"settled", controls_settled()}};
}

Dict VeltoLobbyActionGuard::parse_action_id(std::string_view token,
                                            std::string_view expected_kind) {
  const std::string cut = utf8_truncate(trim_view(token), ACTION_ID_MAX_LENGTH);
  if (cut.empty()) {
    return Dict{
        {"valid", true}, {"legacy", true}, {"accepted", true}, {"session", ""}, {"serial", 0}};
  }
  const std::size_t first = cut.find(':');
  if (first == std::string::npos) return invalid_action();
  const std::size_t second = cut.find(':', first + 1);
  if (second == std::string::npos) return invalid_action();
  const std::string_view raw_session = std::string_view(cut).substr(0, first);
  // In "abc:ready:7" the separators are at 3 and 9, so the kind is the 5 characters from 4 and the
  // serial is "7".
  const std::string_view raw_kind = std::string_view(cut).substr(first + 1, second - first - 1);
  // The serial part keeps any further ":", which then fails as a number.
  const std::string_view raw_serial = std::string_view(cut).substr(second + 1);
  if (raw_session.empty() || raw_kind.empty() || raw_serial.empty()) return invalid_action();

  // Cleaning comes before the comparisons, so "ABC" and "abc" are one session. A part left empty
  // by it makes the id invalid.
  const std::string session = _safe_action_token(raw_session, SESSION_ID_MAX_LENGTH);
  const std::string kind = _safe_action_token(raw_kind, KIND_MAX_LENGTH);
  std::int64_t number = 0;
  if (session.empty() || kind.empty() ||
      kind != _safe_action_token(expected_kind, KIND_MAX_LENGTH) ||
      !parse_int64(raw_serial, number) || number <= 0)
    return invalid_action();
  return Dict{{"valid", true},
              {"legacy", false},
              {"accepted", true},
              {"session", session},
              {"serial", number}};
}

Dict VeltoLobbyActionGuard::accept_member_action(const Dict& member, std::string_view token,
                                                 std::string_view expected_kind) {
  Dict parsed = parse_action_id(token, expected_kind);
  if (!parsed.get_bool("valid") || parsed.get_bool("legacy")) return parsed;
  // With "abc" and serial 5 stored, "abc:ready:5" is refused, "abc:ready:6" passes and
  // "xyz:ready:1" passes as a new session. The kinds share one serial, so "abc:settings:5" is
  // refused too.
  if (parsed.get_string("session") == member.get_string("action_session") &&
      parsed.get_int("serial") <= member.get_int("action_serial"))
    parsed.set("accepted", Value(false));
  return parsed;
}

void VeltoLobbyActionGuard::apply_member_action_order(Dict& member, const Dict& parsed) {
  // Storing a refused or malformed action would move the order backwards (or
  // wipe it) and let old actions through again.
  if (!parsed.get_bool("valid") || parsed.get_bool("legacy") || !parsed.get_bool("accepted"))
    return;
  // Session and serial are stored as a pair, since a serial only has meaning within its own
  // session.
  member.set("action_session", Value(parsed.get_string("session")));
  member.set("action_serial", Value(parsed.get_int("serial")));
}

}  // namespace fernhop
