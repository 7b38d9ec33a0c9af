/*
 * Runs ticket admission for a game server that accepts its own players. start() checks the
 * environment, connects the admission client, opens the game's listeners and then begins reporting
 * to the registry. verify() parks a peer in pending_ under a request number; the client's answer
 * comes back with that number and either moves the peer to admitted_ or drops it with a reason.
 * forget() clears a peer from both maps. The per-frame hook reports the admitted count and, once
 * the drain file is seen, turns everybody away and asks the loop to quit.
 */
#include "rooms/relay/velto_managed_authority.h"

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "server/velto_dedicated_server.h"
#include "server/velto_server_admission_client.h"

namespace fernhop {

namespace {

constexpr std::string_view TAG = "VELTO_MANAGED_AUTHORITY";

namespace say {
// The first three texts go only to the log when start() fails; those from `full` on are sent to
// players through `rejected`.
constexpr std::string_view mismatch = "Managed game build/environment mismatch.";
constexpr std::string_view identity = "Managed game identity or website credential is missing.";
constexpr std::string_view ports = "Managed game ports or browser proxy bind are invalid.";
constexpr std::string_view full = "This lobby is full or updating. Choose another lobby.";
constexpr std::string_view not_checked =
    "Your lobby admission could not be checked. Rejoin through Multiplayer.";
constexpr std::string_view no_longer = "This admission is no longer available. Rejoin the lobby.";
constexpr std::string_view web_rejected =
    "Your lobby admission was rejected. Rejoin with your VELTO account.";
constexpr std::string_view updating = "The game is updating. Rejoin in a moment.";
}  // namespace say

// The id may arrive as a number or as text, so " 42 " and 42 compare equal. Anything else gives 0,
// which _claims_valid refuses as no account.
std::int64_t account_of(const Dict& claims) {
  const Value& v = claims["account_id"];
  if (v.is_number()) return v.as_int();
  if (v.is_string()) return to_int64_or(trim_view(v.as_string()), 0);
  return 0;
}

}  // namespace

VeltoManagedAuthority::VeltoManagedAuthority(MainLoop& loop, VeltoBuildFacts build,
                                             ServerEnvLookup env)
    : loop_(loop), build_(std::move(build)), env_lookup_(std::move(env)) {}

// The frame callback captures `this`, so it must be gone from the loop before the object is. A
// handle of 0 means start() never got as far as adding it.
VeltoManagedAuthority::~VeltoManagedAuthority() {
  if (frame_hook_ != 0) loop_.cancel(frame_hook_);
}

bool VeltoManagedAuthority::start(VeltoAuthorityServer& authority, std::string_view key,
                                  std::string_view wire_protocol, int maximum) {
  // An empty lookup falls back to the real process environment.
  env_ = read_managed_environment(env_lookup_ ? env_lookup_ : ServerEnvLookup(server_process_env));
  auto fail = [](std::string_view message) {
    log_error(TAG, {"start_failed", message});
    return false;
  };
  // The environment must be a known one and also the one this build was made for: a "live" build
  // refuses to start under "sandbox".
  if (!env_.environment_known() || env_.environment != build_.environment)
    return fail(say::mismatch);
  if (!env_.secret_usable() || env_.server_id.empty() || env_.public_endpoint.empty() ||
      env_.api_base_url != build_.api_base_url())
    return fail(say::identity);
  if (!env_.listeners_valid()) return fail(say::ports);

  game_key_ = _safe_token(to_lower_ascii(key), 80);
  protocol_ = _safe_token(wire_protocol, 80);
  // At least one place is kept, so a maximum of 0 or less still gives a capacity of 1.
  capacity_ = std::max(1, maximum);
  const Dict options = managed_server_options(env_, game_key_, protocol_, capacity_, TICK_RATE,
                                              SNAPSHOT_RATE, build_.application_version);
  admission_ = std::make_unique<VeltoServerAdmissionClient>(loop_);
  admission_->configure(options);
  // The request number given to verify() comes back here and is the only link from an answer to
  // its peer.
  admission_->admission_accepted.connect(
      [this](std::int64_t request, const Dict& claims, std::uint64_t) {
        _accepted(static_cast<std::uint64_t>(request), claims);
      });
  admission_->admission_rejected.connect(
      [this](std::int64_t request, const std::string&, std::uint64_t) {
        _rejected(static_cast<std::uint64_t>(request));
      });
  // The admission handlers are connected before the listeners open, so a player can be verified
  // from the first connection. The reporter is created only after the listeners are up, so a
  // failed start sends no heartbeat.
  if (!authority.start_server(env_.native_port, env_.web_port, MANAGED_WEBSOCKET_BIND)) {
    log_error(TAG, {"start_failed", "The game server's listeners could not start."});
    return false;
  }
  reporter_ = std::make_unique<VeltoDedicatedServer>(loop_);
  reporter_->configure(options);
  reporter_->set_external_session_count(0);
  reporter_->send_heartbeat();
  if (frame_hook_ == 0) frame_hook_ = loop_.add_frame_callback([this](double) { _frame(); });
  log_info(TAG, {"online", "game=" + game_key_, "protocol=" + protocol_,
                 "UDP=" + std::to_string(env_.native_port), "WS=" + std::to_string(env_.web_port)});
  return true;
}

bool VeltoManagedAuthority::is_admitted(std::string_view peer_key) const {
  return admitted_.find(peer_key) != admitted_.end();
}

void VeltoManagedAuthority::verify(std::string_view peer_key, const Dict& hello) {
  const std::string key(peer_key);
  // Only admitted peers count here, so more requests than free places can be waiting at once;
  // _claims_valid checks capacity again when each answer arrives.
  if (draining_ || admitted_.size() >= static_cast<std::size_t>(capacity_)) {
    rejected.emit(key, std::string(say::full));
    return;
  }
  if (is_admitted(key)) return;
  // A peer that repeats its hello while its first request is waiting gets no second request, which
  // keeps it to one answer.
  for (const auto& [request, pending] : pending_)
    if (pending.key == key) return;
  const std::uint64_t request = next_request_++;
  // The entry must exist before the client is called, because an answer raised during the call
  // looks it up in pending_.
  pending_[request] = Pending{key, hello};
  const Error error = admission_
                          ? admission_->verify(static_cast<std::int64_t>(request), hello, request)
                          : Error::not_configured;
  // A refusal the admission client raised during the call has already been
  // answered; only a request still waiting gets this one.
  if (error != Error::ok && pending_.erase(request) > 0)
    rejected.emit(key, std::string(say::not_checked));
}

void VeltoManagedAuthority::forget(std::string_view peer_key) {
  auto it = admitted_.find(peer_key);
  if (it != admitted_.end()) {
    const std::string allocation_id = it->second.get_string("allocation_id");
    // Tells the admission client that the allocation is no longer in use; this needs the claims,
    // so it comes before the erase.
    if (!allocation_id.empty() && admission_) admission_->notify_disconnected(allocation_id);
    admitted_.erase(it);
  }
  // Dropping the waiting request makes a late answer harmless: _rejected ignores it, and _accepted
  // hands its allocation back without admitting anyone.
  for (auto p = pending_.begin(); p != pending_.end();)
    p = p->second.key == peer_key ? pending_.erase(p) : std::next(p);
}

// Repeats the draining and capacity checks because both can change while the website answers. With
// capacity 2 and three requests waiting, the third acceptance fails here.
bool VeltoManagedAuthority::_claims_valid(const Dict& claims) const {
  if (draining_ || admitted_.size() >= static_cast<std::size_t>(capacity_)) return false;
  if (claims.get_string("game_key") != game_key_ ||
      claims.get_string("protocol_version") != protocol_)
    return false;
  const std::int64_t account_id = account_of(claims);
  if (account_id <= 0) return false;
  // An account may hold one place at a time, whatever peer key it connects under.
  for (const auto& [key, other] : admitted_)
    if (account_of(other) == account_id) return false;
  return true;
}

void VeltoManagedAuthority::_accepted(std::uint64_t request, const Dict& claims) {
  auto it = pending_.find(request);
  const bool was_pending = it != pending_.end();
  // An acceptance that cannot be used still holds an allocation, so that is given back first. The
  // peer is told only if it is still waiting.
  if (!was_pending || !_claims_valid(claims)) {
    const std::string allocation_id = claims.get_string("allocation_id");
    if (!allocation_id.empty()) admission_->notify_disconnected(allocation_id);
    if (was_pending) {
      const std::string key = it->second.key;
      pending_.erase(it);
      rejected.emit(key, std::string(say::no_longer));
    }
    return;
  }
  Pending pending = std::move(it->second);
  pending_.erase(it);
  // Recorded before `accepted` is emitted, so a handler that calls is_admitted() or forget() finds
  // the peer.
  admitted_[pending.key] = claims;
  log_info(TAG, {"admitted", "peer=" + pending.key, "account=" + std::to_string(account_of(claims)),
                 "lobby=" + claims.get_string("lobby_id")});
  accepted.emit(pending.key, claims, pending.hello);
}

void VeltoManagedAuthority::_rejected(std::uint64_t request) {
  auto it = pending_.find(request);
  if (it == pending_.end()) return;
  const std::string key = it->second.key;
  pending_.erase(it);
  rejected.emit(key, std::string(say::web_rejected));
}

void VeltoManagedAuthority::_frame() {
  // Once an exit code is set the quit has been requested, and later frames do nothing.
  if (!reporter_ || requested_exit_code_ >= 0) return;
  reporter_->set_external_session_count(static_cast<int>(admitted_.size()));
  const std::int64_t now = loop_.now_ms();
  if (!draining_ && !env_.drain_file.empty() && file_exists(env_.drain_file)) {
    draining_ = true;
    drain_started_ms_ = now;
    log_info(TAG, {"draining", "admitted=" + std::to_string(admitted_.size())});
    reporter_->begin_drain();
    std::vector<std::string> keys;
    // Keys are copied first because a handler of `rejected` may call forget(), which erases from
    // admitted_ and would break a loop running over it.
    for (const auto& [key, claims] : admitted_) keys.push_back(key);
    for (const std::string& key : keys) rejected.emit(key, std::string(say::updating));
  }
  // Quits as soon as the last admitted peer is forgotten, or after the grace time: a drain begun
  // at 10000 ms ends by the first frame at or after 18000 ms.
  if (draining_ && (admitted_.empty() || now - drain_started_ms_ >= DRAIN_GRACE_MS)) {
    requested_exit_code_ = 0;
    loop_.request_quit(0);
  }
}

}  // namespace fernhop
