/*
 * Keeps the race connection tied to one wanted room and decides which answers, state packets and
 * refusals still count. allocate_and_connect stamps a request with the current generation and
 * account binding; when the answer comes, the two allocation handlers compare that stamp with the
 * present values and drop what no longer fits. Retries are handed to the base class through
 * _retry_in, whose frame callback calls allocate_and_connect again. Two signal handlers line up
 * input numbering with the match being played, and _schedule_reconnect turns a refusal either into
 * a final goodbye or into another attempt.
 */
#include "net/fernhop_multiplayer.h"

#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"
#include "net/velto_web_session_transport.h"
#include "protocol/wire_messages.h"

namespace fernhop {

namespace {

// A plain, case-sensitive substring search: the caller lowers the text first and the phrases must
// be written in lower case. A phrase counts wherever it stands, so "room_closed" is also found in
// "admission_rejected:room_closed".
bool contains_any(const std::string& lower, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

// Used for both the text in _connection_message and the choice of signal in _schedule_reconnect,
// so the two agree on what a closed room is.
bool is_room_closed_reason(const std::string& lower) {
  return contains_any(lower, {"room_closed", "no longer active", "join this fernhop lobby"});
}

}  // namespace

FernhopMultiplayer::FernhopMultiplayer(MainLoop& loop, HttpClient& http)
    : VeltoMultiplayer(loop, http) {
  // handle_snapshot emits this signal ahead of reconciliation_requested; keep that order, since
  // _on_own_snapshot may change input_sequence and local_tick.
  authoritative_snapshot_received.connect([this](const Dict& packet) { _on_own_snapshot(packet); });
  reliable_event_received.connect([this](const Dict& event) { _on_own_event(event); });
}

FernhopMultiplayer::~FernhopMultiplayer() = default;

std::string FernhopMultiplayer::resume_path() { return data_path(RESUME_FILE_NAME); }

void FernhopMultiplayer::configure(const Dict& options) {
  VeltoMultiplayer::configure(options);
  _browser_account_id = options.get_int("account_id", 0);
  _websocket_url = trim(options.get_string("websocket_url"));
}

// The binding follows the current token, so a changed token makes a pending request stale and an
// existing resume file unfit. In a browser build the account id stands in for the token: id 7
// hashes "browser:7".
std::string FernhopMultiplayer::_account_binding() const {
  if (VeltoWebSessionTransport::is_browser_build())
    return sha256_hex("browser:" + std::to_string(_browser_account_id));
  return sha256_hex(account_token());
}

// ---- Connecting ----------------------------------------------------------------

Error FernhopMultiplayer::allocate_and_connect(std::string_view lobby_id) {
  // An empty lobby id means the last room, which is how a caller can reconnect without naming it.
  const std::string room = _safe_token(lobby_id.empty() ? _last_lobby_id : lobby_id, 96);
  if (room.empty()) return Error::invalid_parameter;
  // The generation moves only when the room changes. A retry for the same room keeps it, so that
  // room's answer still matches its stamp.
  if (room != _wanted_lobby) {
    ++_generation;
    _wanted_lobby = room;
  }
  _last_lobby_id = room;
  set_reconnect_enabled(true);
  // One request is already under way and keeps its old stamp. If the room has changed, its answer
  // will be found stale, and the retry asks for the room now stored in _wanted_lobby.
  if (ticket_client().is_busy()) {
    _retry_in(RETRY_DELAY_MS);
    return Error::ok;
  }
  _discarding = false;
  // The base leaves the count one past the maximum after giving up. Without this reset a new call
  // would fail for good on its first setback, because _frame ignores counts above the maximum.
  if (reconnect_attempt > reconnect_max_attempts) reconnect_attempt = 0;
  // Must come before the base call, which sends the held id and token along with the request. An
  // allocation already in memory takes precedence over the file.
  if (allocation.get_string(wire::key::allocation_id).empty()) _restore_resume_file(room);
  // The stamp is taken just before the request goes out; both allocation handlers compare it with
  // the values at the time of the answer.
  _request_generation = _generation;
  _request_binding = _account_binding();
  if (VeltoWebSessionTransport::is_browser_build()) {
    // Switched off so that _frame does not keep retrying a connection this path cannot open.
    set_reconnect_enabled(false);
    connection_state_changed.emit("failed", std::string(BROWSER_UNAVAILABLE_TEXT));
    return Error::unavailable;
  }
  return VeltoMultiplayer::allocate_and_connect(room);
}

// Raising the generation and clearing the wanted room make an answer still under way stale. With
// release_allocation false the resume file stays, so a later call for the same room and account
// can pick the seat up again.
void FernhopMultiplayer::disconnect_from_server(bool release_allocation) {
  ++_generation;
  _wanted_lobby.clear();
  if (release_allocation) _delete_resume_file();
  VeltoMultiplayer::disconnect_from_server(release_allocation);
}

void FernhopMultiplayer::_on_allocation_failed(const std::string& message) {
  if (_discarding) {
    // The answer to the release of a stale allocation, not to a request.
    _discarding = false;
    if (!_wanted_lobby.empty()) _retry_in(RETRY_DELAY_MS);
    return;
  }
  // The failure belongs to a request nobody waits for now, so it is neither shown nor counted as
  // an attempt; the room wanted now, if there is one, is asked for shortly.
  if (_wanted_lobby.empty() || _request_generation != _generation ||
      _request_binding != _account_binding()) {
    if (!_wanted_lobby.empty()) _retry_in(RETRY_DELAY_MS);
    return;
  }
  // The base clears the refused allocation from memory. The file has to go too, or the next
  // allocate_and_connect would restore the same refused proof.
  if (_is_resume_refusal(message)) _delete_resume_file();
  _base_on_allocation_failed(message);
}

void FernhopMultiplayer::_on_allocation_received(const Dict& result) {
  // For example, a request stamped with generation 4 is answered after disconnect_from_server has
  // raised it to 5: the seat is given back instead of used.
  const bool stale = !reconnect_enabled() || _wanted_lobby.empty() ||
                     result.get_string(wire::key::lobby_id) != _wanted_lobby ||
                     _request_generation != _generation || _request_binding != _account_binding();
  if (stale) {
    const std::string id = result.get_string(wire::key::allocation_id);
    const std::string token = result.get_string(wire::key::allocation_token);
    // The flag is set only if the release really started, because it makes _on_allocation_failed
    // swallow the next failure.
    if (!id.empty() && !token.empty() && ticket_client().release(id, token) == Error::ok)
      _discarding = true;
    if (!_wanted_lobby.empty()) _retry_in(RETRY_DELAY_MS);
    return;
  }
  _discarding = false;
  // A new allocation means a new connection, so the next racing or results snapshot sets the input
  // numbers again.
  _alignment_pending = true;
  Dict kept = result;
  // _write_resume_file reads this member, so it has to be filled before the write.
  allocation = kept;
  _write_resume_file();
  _base_on_allocation_received(kept);
}

// These phrases must match RESUME_REFUSALS in the base class: that list clears the allocation in
// memory, this one its copy on disk. A phrase missing from one would leave a refused proof behind.
bool FernhopMultiplayer::_is_resume_refusal(std::string_view message) {
  const std::string lower = to_lower_ascii(message);
  return contains_any(lower, {"resume proof was rejected", "can no longer be resumed",
                              "no longer available for reconnect", "lobby/server binding changed",
                              "allocation expired"});
}

// ---- Resume file -----------------------------------------------------------------

Error FernhopMultiplayer::_write_resume_file() const {
  // The first three fields are the conditions for use: _restore_resume_file compares service
  // address, account and room before it takes the id and token.
  const Dict record{{"api_base_url", api_base_url()},
                    {"account_binding", _account_binding()},
                    {"lobby_id", allocation.get_string(wire::key::lobby_id)},
                    {"allocation_id", allocation.get_string(wire::key::allocation_id)},
                    {"allocation_token", allocation.get_string(wire::key::allocation_token)}};
  if (Error e = ensure_data_directory(); e != Error::ok) return e;
  // Written whole under a temporary name (owner-only) and renamed over the
  // old one: a crash mid-write must not leave half a token behind.
  return write_file_atomic(resume_path(), to_json(Value(record)), ".tmp");
}

void FernhopMultiplayer::_delete_resume_file() {
  const std::string path = resume_path();
  if (!path.empty() && file_exists(path)) remove_file(path);
}

// Whatever the reason for a false result, the held allocation is left as it was, and the caller
// goes on to ask without a resume proof.
bool FernhopMultiplayer::_restore_resume_file(std::string_view lobby_id) {
  if (account_token().empty()) return false;
  const std::string path = resume_path();
  if (path.empty() || !file_exists(path)) return false;
  std::string text;
  if (read_file(path, text, RESUME_FILE_LIMIT_BYTES) != Error::ok) return false;
  JsonParseResult parsed = parse_json(text);
  if (!parsed.ok || !parsed.value.is_dict()) return false;
  const Dict& record = parsed.value.as_dict();
  if (record.get_string("api_base_url") != api_base_url() ||
      record.get_string("account_binding") != _account_binding() ||
      record.get_string("lobby_id") != lobby_id)
    return false;
  const std::string id = _safe_token(record.get_string("allocation_id"), 64);
  const std::string token = record.get_string("allocation_token");
  if (id.empty() || token.empty()) return false;
  // Just enough for the base to ask for the same seat. The ticket and the server endpoint are not
  // kept; they come with the answer.
  allocation =
      Dict{{"allocation_id", id}, {"allocation_token", token}, {"lobby_id", std::string(lobby_id)}};
  return true;
}

// ---- Match gating and input numbering --------------------------------------------

bool FernhopMultiplayer::_select_state_match(std::string_view match_id) {
  if (match_id.empty() || match_id == _state_match_id) return true;
  // Packets can arrive late: once match B has replaced A, a straggler from A must not switch the
  // gate back and wipe B's state.
  if (_retired_matches.count(std::string(match_id))) return false;
  if (!_state_match_id.empty()) _retired_matches.insert(_state_match_id);
  _state_match_id = std::string(match_id);
  // If match A ended at sequence 900, match B's packet 0 would be refused as old without this.
  _highest_state_sequence = -1;
  // Emptied so that interpolation does not blend a snapshot of the old match with one of the new.
  _snapshot_buffer.clear();
  return true;
}

bool FernhopMultiplayer::_state_packet_is_fresh(const Dict& packet) {
  // The match gate goes first because it may reset the highest sequence that the next check
  // compares with.
  if (!_select_state_match(packet.get_string(wire::key::match_id))) return false;
  return _sequence_is_fresh(packet);
}

void FernhopMultiplayer::_on_own_event(const Dict& event) {
  if (event.get_string(wire::key::type) != wire::event_type::race_started) return;
  const std::string match = event.get_string(wire::key::match_id);
  if (!_select_state_match(match)) return;
  // A new race numbers its state afresh: whatever the previous match left as
  // the highest accepted sequence must not hold back the new one's packets.
  if (match == _state_match_id) _highest_state_sequence = -1;
  // A repeated start notice for a match already aligned must not set the numbering back to zero in
  // mid-race.
  if (match == _input_match_id && !_alignment_pending) return;
  // The next send_input sends number 1. The pending flag stays up, so the first racing or results
  // snapshot still replaces these zeros with the server's numbers.
  input_sequence = 0;
  local_tick = 0;
  _input_match_id = match;
  _alignment_pending = true;
}

void FernhopMultiplayer::_on_own_snapshot(const Dict& packet) {
  const std::string match = packet.get_string(wire::key::match_id);
  if (match.empty() || !packet.has(wire::key::ack_input_sequence)) return;
  // Only a running or finished race knows which inputs it took: a lobby or
  // countdown packet carries an acknowledgement that a new match resets.
  const std::string phase = packet.get_string(wire::key::phase);
  if (phase != wire::phase::racing && phase != wire::phase::results) return;
  // Aligned once per match or connection. Doing it for later snapshots would pull the counter
  // back: with 12 sent and 9 acknowledged, the next input would be number 10 again.
  if (!_alignment_pending && match == _input_match_id) return;
  // Numbering continues from what the server has taken: an acknowledgement of 41 makes the next
  // input 42. Negative values count as 0.
  input_sequence = std::max<std::int64_t>(0, packet.get_int(wire::key::ack_input_sequence));
  local_tick = std::max<std::int64_t>(0, packet.get_int(wire::key::tick));
  _input_match_id = match;
  _alignment_pending = false;
}

void FernhopMultiplayer::_close_transport() {
  // The gate belongs to one connection. After a reconnect the first match id seen is accepted,
  // even one that was retired before.
  _state_match_id.clear();
  _retired_matches.clear();
  VeltoMultiplayer::_close_transport();
}

// ---- Refusals and texts ------------------------------------------------------------

bool FernhopMultiplayer::_is_terminal_refusal(std::string_view reason) {
  const std::string lower = to_lower_ascii(reason);
  return contains_any(
      lower, {"room_closed", "mid_game_join_disabled", "role_change_during_race",
              "player_capacity_reached", "spectator_capacity_reached", "game_or_protocol_mismatch",
              "invalid_fernhop", "lobby or protocol is invalid", "permission_missing",
              "host_identity_mismatch", "invalid or revoked", "no longer active",
              "join this fernhop lobby"});
}

std::string FernhopMultiplayer::_connection_message(std::string_view reason) {
  // The first match wins, so the order of the checks matters: the broad test for bare codes near
  // the end must stay behind the specific ones.
  const std::string lower = to_lower_ascii(reason);
  if (is_room_closed_reason(lower))
    return "This room has closed. Choose another room or start your own.";
  if (contains_any(lower, {"mid_game_join_disabled"}))
    return "This race has already started. Watch this round or join when it finishes.";
  if (contains_any(lower, {"role_change_during_race"}))
    return "Finish this round before switching between playing and watching.";
  if (contains_any(lower, {"player_capacity_reached"}))
    return "All runner places are taken. You can still try Watch.";
  if (contains_any(lower, {"spectator_capacity_reached"}))
    return "The viewing places are full. Try another room.";
  if (contains_any(lower, {"no healthy multiplayer server", "server_capacity_reached"}))
    return "No race server has a free place right now. Please try again shortly.";
  if (contains_any(
          lower, {"game_or_protocol_mismatch", "invalid_fernhop", "lobby or protocol is invalid"}))
    return "The game and race server need the same update. Reopen the latest Fernhop build.";
  if (contains_any(lower, {"permission_missing", "host_identity_mismatch", "invalid or revoked"}))
    return "Your account could not join this room. Reopen Online Races and check your account "
           "link.";
  if (contains_any(lower, {"connection_failed", "server_disconnected", "admission_timeout"}))
    return "The race connection was interrupted. Reconnecting to your room…";
  if (contains_any(lower, {"session_replaced_by_reconnect"}))
    return std::string(SESSION_REPLACED_TEXT);
  // An underscore and no space marks a bare code, such as "invalid_server_endpoint", which gets a
  // general sentence. Text with spaces, such as "allocation expired", is passed on unchanged.
  if (lower.find('_') != std::string::npos && lower.find(' ') == std::string::npos)
    return "Could not finish joining this room. Please try again.";
  return std::string(reason);
}

void FernhopMultiplayer::_schedule_reconnect(const std::string& reason) {
  const std::string message = _connection_message(reason);
  if (_is_terminal_refusal(reason)) {
    // Also deletes the resume file and emits "disconnected"; the room_closed event or the "failed"
    // state below follows that, so it is the last word listeners get.
    disconnect_from_server(true);
    if (is_room_closed_reason(to_lower_ascii(reason))) {
      reliable_event_received.emit(
          Dict{{"type", std::string(wire::event_type::room_closed)}, {"message", message}});
    } else {
      connection_state_changed.emit("failed", message);
    }
    return;
  }
  // The player's text goes to the connection state, the raw reason to the admission state, where
  // the base looks for the prefix "admission".
  _base_schedule_reconnect(message, reason);
}

// Carries out the base method's steps itself and ends in "failed" with the player's text, where
// the base emits "disconnected". The raised generation and the cleared room also make a late
// allocation stale. The allocation is dropped without a release, because the other connection is
// using that seat.
void FernhopMultiplayer::_on_session_replaced(const std::string& reason) {
  ++_generation;
  _wanted_lobby.clear();
  set_reconnect_enabled(false);
  _close_transport();
  allocation.clear();
  session_resume_token.clear();
  _pending_ticket.clear();
  _pending_allocation_id.clear();
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  admission_state_changed.emit("interrupted", reason);
  connection_state_changed.emit("failed", _connection_message(reason));
}

}  // namespace fernhop
