// Race servers: the signed registry calls, allocation of a seat with its
// one-time ticket, admission, and the match results servers post.
#include <algorithm>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "service/service.h"
#include "service/web_text.h"

namespace fernhop::service {

namespace {

// A server that has missed three 15-second heartbeats is not offered.
constexpr std::int64_t SERVER_HEALTHY_SECONDS = 45;
// Time a client has to present its ticket. It also limits how long an unused seat weighs on a
// server: allocate() counts an issued seat as pending only while its ticket is unexpired.
constexpr std::int64_t TICKET_SECONDS = 60;
// Six hours, or 21600 seconds, for the seat itself as opposed to its ticket. Each successful
// resume in allocate() sets the expiry to the current time plus this span again.
constexpr std::int64_t ALLOCATION_SECONDS = 6 * 3600;
// 256 KiB. Only match_result() passes this limit to open_signed_call(); the other signed calls use
// MAX_JSON_BODY_BYTES.
constexpr std::size_t MAX_RESULT_BODY_BYTES = 262144;

// Accepts a scheme, a non-empty host and a port from 1 to 65535. The host text is not examined
// further, and the length limit is left to the caller, which checks it separately.
bool valid_race_endpoint(std::string_view endpoint) {
  std::string_view rest;
  if (starts_with(endpoint, "enet://"))
    rest = endpoint.substr(7);
  else if (starts_with(endpoint, "udp://"))
    rest = endpoint.substr(6);
  else
    return false;
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::int64_t port = 0;
  return parse_int64(rest.substr(colon + 1), port) && port >= 1 && port <= 65535;
}

// Checks only the scheme and the length, not host or port. The heartbeat treats a failure here as
// having no web endpoint, while a bad race endpoint refuses the whole call.
bool valid_web_endpoint(std::string_view endpoint) {
  return (starts_with(endpoint, "wss://") || starts_with(endpoint, "ws://")) &&
         endpoint.size() <= 256;
}

// The host's list contains all that a player and a spectator may do. A role that is neither "host"
// nor "spectator" gets the player's list, so a new role with fewer rights needs its own branch
// here.
Array permissions_for(std::string_view role) {
  if (role == "host") return Array{"rabbit:play", "rabbit:host", "rabbit:spectate"};
  if (role == "spectator") return Array{"rabbit:spectate"};
  return Array{"rabbit:play", "rabbit:spectate"};
}

// Shared by allocate() and admission_consume(), so that a person who is not a member reads the
// same advice at both steps.
std::string join_refusal(std::string_view game_key) {
  if (game_key == "fernhop") return "Create or join this Fernhop lobby before joining its race.";
  return "Create or join this room before connecting to it.";
}

}  // namespace

// Identifies the calling server from its headers. On success it returns the id and leaves id and
// nonce in the call for record_nonce(); on failure it returns nothing and has filled the refusal.
// The steps run from cheap to costly: id format, stored secret, signature, then the nonce table.
std::optional<std::string> FernhopService::verify_signed(Call& call, ServiceResponse& refusal) {
  SignedRequestParts parts;
  parts.server_id = call.request.header("x-velto-realtime-server");
  parts.timestamp = call.request.header("x-velto-realtime-timestamp");
  parts.nonce = call.request.header("x-velto-realtime-nonce");
  parts.signature = call.request.header("x-velto-realtime-signature");
  const std::string server_id = _safe_token(parts.server_id, 96);
  // The id must come through the cleaning unchanged. Otherwise the row looked up below would
  // belong to another id than the one in the signed parts.
  if (server_id.empty() || server_id != parts.server_id) {
    refusal = json_error(401, "This request is not signed by a registered server.");
    return std::nullopt;
  }
  SqlRows rows;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query("SELECT secret FROM servers WHERE server_id = ?", {server_id}, rows) ==
           StorageStatus::ok;
  });
  if (e != Error::ok) {
    refusal = storage_failure(call);
    return std::nullopt;
  }
  if (rows.empty()) {
    refusal = json_error(401, "This server is not registered with the service.");
    return std::nullopt;
  }
  // The signature is checked over the raw body, which is why open_signed_call() parses the JSON
  // only afterwards. The secret is the text stored by register_server().
  const SignatureCheck check =
      verifier_.verify(rows[0].text(0), parts, call.request.body, call.now);
  std::string reason;
  switch (check) {
    case SignatureCheck::accepted: break;
    case SignatureCheck::stale_timestamp:
      reason = "The request timestamp is outside the allowed window.";
      break;
    case SignatureCheck::replayed_nonce: reason = "The request nonce was already used."; break;
    case SignatureCheck::bad_signature: reason = "The request signature does not match."; break;
    // This case returns directly with 503 instead of setting a reason, because all reasons below
    // end as 401. The caller is told to try again, not that its signature is wrong.
    case SignatureCheck::nonce_memory_full:
      refusal = json_error(503, "The service is busy. Try again in a moment.");
      return std::nullopt;
    default: reason = "This request is not signed by a registered server."; break;
  }
  // An empty reason means accepted; each other case has set one or has returned already. A case
  // added to the switch must do the same, or it would pass as accepted.
  if (!reason.empty()) {
    log_info("FERNHOP_SERVICE", {"signature_refused", "env=" + call.env.name, "server=" + server_id,
                                 "check=" + std::string(signature_check_name(check))});
    refusal = json_error(401, reason);
    return std::nullopt;
  }
  // The verifier's memory ends with the process; the table carries seen
  // nonces across a restart for as long as their timestamp could pass. The
  // handler records this one in its own transaction (one commit per call).
  SqlRows seen;
  // This lookup is a transaction of its own that only reads. The nonce is written later by the
  // handler, so every handler of a signed call has to run record_nonce() in its transaction.
  const Error looked = call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query("SELECT 1 FROM server_nonces WHERE server_id = ? AND nonce = ?",
                     {server_id, parts.nonce}, seen) == StorageStatus::ok;
  });
  if (looked != Error::ok) {
    refusal = storage_failure(call);
    return std::nullopt;
  }
  if (!seen.empty()) {
    refusal = json_error(401, "The request nonce was already used.");
    return std::nullopt;
  }
  // Set only after all checks have passed, since record_nonce() writes these two values without
  // looking at them again.
  call.signed_server = server_id;
  call.signed_nonce = parts.nonce;
  return server_id;
}

// Must run inside the handler's own transaction, after verify_signed() has filled the call. The
// handlers here run it first and return false when it fails, so no other change is made for a call
// whose nonce could not be stored.
bool FernhopService::record_nonce(StorageTransaction& txn, const Call& call) {
  return txn.execute("INSERT INTO server_nonces(server_id, nonce, seen_at) VALUES(?, ?, ?)",
                     {call.signed_server, call.signed_nonce, call.now}) == StorageStatus::ok;
}

// The common entry of the signed handlers. The returned id is the proven one; ids named in the
// body are only claims, and handlers compare them with it or ignore them. When nothing is
// returned, the refusal is ready to send.
std::optional<std::string> FernhopService::open_signed_call(Call& call, std::size_t max_bytes,
                                                            ServiceResponse& refusal) {
  // The size is tested before the signature, so an oversized body costs neither a database lookup
  // nor a signature check.
  if (call.request.body.size() > max_bytes) {
    refusal = json_error(413, "The request is too large.");
    return std::nullopt;
  }
  std::optional<std::string> server_id = verify_signed(call, refusal);
  if (!server_id) return std::nullopt;
  // Parsing fills call.body, which the handlers read. It comes after the signature check, so the
  // parser sees only bodies that a registered server has signed.
  if (auto bad = parse_json_body(call, max_bytes)) {
    refusal = std::move(*bad);
    return std::nullopt;
  }
  return server_id;
}

// ---- Registry -----------------------------------------------------------------------

ServiceResponse FernhopService::server_heartbeat(Call& call) {
  ServiceResponse refusal;
  const auto server_id = open_signed_call(call, MAX_JSON_BODY_BYTES, refusal);
  if (!server_id) return refusal;
  const Dict& b = call.body;
  // The body repeats the id and has to agree with the signer, because the update below writes the
  // row of the signing server.
  if (b.get_string("server_id") != *server_id)
    return json_error(400, "The heartbeat names another server than the one that signed it.");
  const std::string game_key = _safe_token(to_lower_ascii(b.get_string("game_key")), 80);
  const std::string protocol = _safe_token(b.get_string("protocol_version"), 80);
  std::string region = _safe_token(to_lower_ascii(b.get_string("region_id")), 48);
  // allocate() falls back to the same word. A server and a client that both name no region
  // therefore match each other in the region ordering.
  if (region.empty()) region = "default";
  const std::string endpoint = trim(b.get_string("endpoint"));
  if (protocol.empty()) return json_error(400, "The heartbeat has no protocol version.");
  if (!valid_race_endpoint(endpoint) || endpoint.size() > 256)
    return json_error(400, "The heartbeat's endpoint must be enet://host:port or udp://host:port.");
  // A missing or zero capacity becomes 1, so the load division in allocate() has no zero divisor
  // from a heartbeat. Sessions are then held between 0 and this value: capacity 8 with 12 reported
  // sessions is stored as 8 of 8, a full server.
  const std::int64_t capacity = std::clamp<std::int64_t>(b.get_int("capacity", 0), 1, 1000);
  const std::int64_t sessions =
      std::clamp<std::int64_t>(b.get_int("current_sessions", 0), 0, capacity);
  const Dict& metadata = b.get_dict("metadata");
  // The older-looking key is only a fallback: "web_endpoint" is read when "websocket_endpoint" is
  // absent.
  std::string web =
      trim(metadata.get_string("websocket_endpoint", metadata.get_string("web_endpoint")));
  // A bad or missing web endpoint does not refuse the heartbeat. It is stored empty, and
  // allocate() then leaves the field out of its answer.
  if (!valid_web_endpoint(web)) web.clear();
  const std::string runtime = _safe_token(metadata.get_string("runtime_instance_id"), 64);
  const std::string build = utf8_truncate(utf8_sanitize(b.get_string("build_version")), 80);
  // Only this exact word has an effect. Any other reported status counts as not draining, and the
  // stored status is worked out below.
  const bool draining_reported = b.get_string("status") == "draining";

  std::string status;
  std::string failure;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // The nonce goes in first, together with the heartbeat's own update, so that both belong to
    // one commit.
    if (!record_nonce(txn, call)) return false;
    SqlRows rows;
    // The old status and runtime id must be read before the update overwrites them. An empty
    // result means the row vanished after the signature check; it is answered as a storage
    // failure.
    if (txn.query("SELECT game_key, status, runtime_instance_id FROM servers WHERE server_id = ?",
                  {*server_id}, rows) != StorageStatus::ok ||
        rows.empty())
      return false;
    // The game is fixed at registration and a heartbeat cannot change it. Moving a server to
    // another game goes through register_server().
    if (rows[0].text(0) != game_key) {
      failure = "This server is registered for another game.";
      return false;
    }
    // A drain is never undone by the same running process; a restarted one
    // (new runtime id) starts afresh.
    const bool was_draining = rows[0].text(1) == "draining" && rows[0].text(2) == runtime;
    // For example, a row that is draining under runtime "a" stays draining when "a" reports
    // anything else, but becomes online when runtime "b" reports no drain. This result is also
    // sent back, so the server learns which status was stored.
    status = (draining_reported || was_draining) ? "draining" : "online";
    return txn.execute(
               "UPDATE servers SET region_id = ?, endpoint = ?, websocket_endpoint = ?, "
               "protocol_version = ?, capacity = ?, current_sessions = ?, status = ?, "
               "build_version = ?, runtime_instance_id = ?, last_heartbeat_at = ? WHERE "
               "server_id = ?",
               {region, endpoint, web, protocol, capacity, sessions, status, build, runtime,
                call.now, *server_id}) == StorageStatus::ok;
  });
  // The named refusal is looked at before the general error, because the callback returns false
  // for both and the error alone could not tell them apart.
  if (!failure.empty()) return json_error(403, failure);
  if (e != Error::ok) return storage_failure(call);
  return json_ok({{"server_id", *server_id},
                  {"status", status},
                  {"heartbeat_interval_seconds", 15},
                  {"server_time_unix", call.now}});
}

ServiceResponse FernhopService::server_drain(Call& call) {
  ServiceResponse refusal;
  const auto server_id = open_signed_call(call, MAX_JSON_BODY_BYTES, refusal);
  if (!server_id) return refusal;
  if (call.body.get_string("server_id") != *server_id)
    return json_error(400, "The drain notice names another server than the one that signed it.");
  // Either status takes the server out of allocate(), which accepts only 'online'. They differ on
  // the next heartbeat: only a stored 'draining' is carried on for the same runtime id.
  const std::string status = call.body.get_bool("offline") ? "offline" : "draining";
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // The row's existence was established by verify_signed(), so this handler does not count the
    // changed rows.
    if (!record_nonce(txn, call)) return false;
    return txn.execute("UPDATE servers SET status = ? WHERE server_id = ?", {status, *server_id}) ==
           StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  log_info("FERNHOP_SERVICE",
           {"server_draining", "env=" + call.env.name, "server=" + *server_id, "status=" + status});
  return json_ok({{"server_id", *server_id}, {"status", status}});
}

// ---- Allocation ------------------------------------------------------------------------

ServiceResponse FernhopService::allocate(Call& call) {
  // Clients sign in with an account here, unlike the race servers with their signatures, so the
  // body is parsed first and authenticate() follows.
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const Dict& b = call.body;
  // May stay empty at this point. It is filled from the room inside the transaction, before the
  // first query that needs it.
  std::string game_key = _safe_token(to_lower_ascii(b.get_string("game_key")), 80);
  const std::string protocol = _safe_token(b.get_string("protocol_version"), 80);
  std::string region = _safe_token(to_lower_ascii(b.get_string("preferred_region")), 48);
  if (region.empty()) region = "default";
  const std::string lobby_id = _safe_token(b.get_string("lobby_id"), 96);
  const std::string resume_id = _safe_token(b.get_string("resume_allocation_id"), 64);
  const std::string resume_token = trim(b.get_string("resume_allocation_token"));
  // A room and a protocol are required before any database work. The game key is not, since the
  // room can supply it.
  if (lobby_id.empty()) return json_error(400, "Choose a room before joining its race.");
  if (protocol.empty()) return json_error(400, "The lobby or protocol is invalid for this game.");

  // These live outside the callback because transact() hands back only an error code. The callback
  // leaves its refusal or its answer here for the code after it.
  int failure_status = 0;
  std::string failure;
  Dict answer;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // Notes a status and a text, then returns false so that a check can end the callback in one
    // statement. A plain false without a status means the storage failed.
    auto fail = [&](int status, std::string text) {
      failure_status = status;
      failure = std::move(text);
      return false;
    };
    // The resume proof is judged first: a client holding a dead seat must
    // learn to drop it whatever else has changed.
    SqlRows previous;
    if (!resume_id.empty()) {
      if (txn.query("SELECT token_hash, account_id, lobby_id, server_id, state, expires_at FROM "
                    "allocations WHERE allocation_id = ?",
                    {resume_id}, previous) != StorageStatus::ok)
        return false;
      // An unknown id, another account's seat and a wrong token all get the same answer. The table
      // holds only the token's hash, so the given token is hashed before the comparison.
      if (previous.empty() || previous[0].integer(1) != account->id ||
          !constant_time_equals(previous[0].text(0), sha256_hex(resume_token)))
        return fail(409, "The resume proof was rejected. Join the room again for a new seat.");
      const SqlRow& p = previous[0];
      if (p.text(4) == "released" || p.text(4) == "replaced")
        return fail(409, "This seat can no longer be resumed. Join the room again for a new seat.");
      // The time is compared as well as the state, so a seat past its expiry is refused even while
      // its row still says something else. The expiry second itself already counts as expired.
      if (p.text(4) == "expired" || p.integer(5) <= call.now)
        return fail(409, "The allocation expired. Join the room again for a new seat.");
      // A seat belongs to the room it was issued for. Without this test a valid proof from one
      // room could be used to ask for a ticket in another.
      if (p.text(2) != lobby_id)
        return fail(409, "The lobby/server binding changed. Join the room again for a new seat.");
    }
    SqlRows lobby;
    if (txn.query("SELECT game_key, protocol_version, status, last_active_at, server_id, kind FROM "
                  "lobbies WHERE lobby_id = ?",
                  {lobby_id}, lobby) != StorageStatus::ok)
      return false;
    // A room has to be open and active within the last 180 seconds. At time 1000 a last activity
    // of 820 still passes and 819 does not. The same limit applies to the member's heartbeat
    // below.
    if (lobby.empty() || lobby[0].text(2) != "open" || lobby[0].integer(3) < call.now - 180)
      return fail(410, "This room is no longer active.");
    // The managed rooms kit sends no game key: the room says which game it is.
    if (game_key.empty()) game_key = lobby[0].text(0);
    // Both must equal the room's values exactly. The server search then uses them as well, so
    // room, client and server speak the same protocol version.
    if (lobby[0].text(0) != game_key || lobby[0].text(1) != protocol)
      return fail(409, "The lobby or protocol is invalid for this game.");
    SqlRows member;
    // A membership row alone is not enough here; it also needs a recent heartbeat. A member who
    // went silent has to join the room again before getting a seat.
    if (txn.query("SELECT role FROM lobby_members WHERE lobby_id = ? AND account_id = ? AND "
                  "last_heartbeat_at >= ?",
                  {lobby_id, account->id, call.now - 180}, member) != StorageStatus::ok)
      return false;
    if (member.empty()) return fail(403, join_refusal(game_key));
    const std::string bound_server = lobby[0].text(4);

    // Finds a server by id if it is online, recently heard from and of the right game and
    // protocol. It does not look at capacity, which callers judge for themselves. Its columns must
    // keep the order of the candidate query below, since both results are read by position through
    // the same variable.
    auto server_usable = [&](const std::string& id, SqlRows& out) {
      return txn.query(
                 "SELECT server_id, endpoint, region_id, protocol_version, websocket_endpoint, "
                 "capacity, current_sessions FROM servers WHERE server_id = ? AND game_key = "
                 "? AND protocol_version = ? AND status = 'online' AND last_heartbeat_at >= ?",
                 {id, game_key, protocol, call.now - SERVER_HEALTHY_SECONDS},
                 out) == StorageStatus::ok &&
             !out.empty();
    };

    std::string allocation_id;
    std::string allocation_token;
    SqlRows server;
    bool resumed = false;
    if (!resume_id.empty()) {
      const SqlRow& p = previous[0];
      // If the room has moved to a new server since the seat was issued, resuming on the old one
      // would split its members over two servers. A room without a bound server passes.
      if (!bound_server.empty() && bound_server != p.text(3))
        return fail(409, "The lobby/server binding changed. Join the room again for a new seat.");
      // No capacity test is made on this path. A returning player gets the seat back on its own
      // server or is refused, and is not moved elsewhere.
      if (!server_usable(p.text(3), server))
        return fail(409,
                    "The race server is no longer available for reconnect. Join the room "
                    "again for a new seat.");
      // A resumed seat keeps its id and token, so the client's stored proof goes on working. Only
      // the expiry moves, and a fresh ticket is made below.
      allocation_id = resume_id;
      allocation_token = resume_token;
      resumed = true;
      if (txn.execute("UPDATE allocations SET expires_at = ? WHERE allocation_id = ?",
                      {call.now + ALLOCATION_SECONDS, allocation_id}) != StorageStatus::ok)
        return false;
    } else {
      // One seat per account and room: an earlier one is replaced.
      if (txn.execute("UPDATE allocations SET state = 'replaced', ended_at = ? WHERE lobby_id = ? "
                      "AND account_id = ? AND state IN ('issued', 'admitted', 'disconnected')",
                      {call.now, lobby_id, account->id}) != StorageStatus::ok)
        return false;
      bool have_server = false;
      // When the bound server is gone, draining or silent, have_server stays false. The room is
      // then bound to a new server in the second branch.
      if (!bound_server.empty() && server_usable(bound_server, server)) have_server = true;
      if (have_server) {
        // The room's members race on one server: a full bound server is
        // full for this room.
        SqlRows load;
        // Counts people on their way: seats issued whose ticket is unused and unexpired. The
        // server's own session number cannot include them yet, so without them several clients
        // could be promised the same last place.
        if (txn.query("SELECT COUNT(*) FROM allocations a JOIN tickets t ON t.allocation_id = "
                      "a.allocation_id WHERE a.server_id = ? AND a.state = 'issued' AND "
                      "t.consumed_at IS NULL AND t.expires_at > ?",
                      {bound_server, call.now}, load) != StorageStatus::ok)
          return false;
        // Columns 6 and 5 are current sessions and capacity. With capacity 8, 6 sessions and 2
        // pending seats the sum is 8, so the room is told that there is no place.
        if (server[0].integer(6) + load[0].integer(0) >= server[0].integer(5))
          return fail(503,
                      "There is no healthy multiplayer server with free capacity for this "
                      "room right now. Please try again in a moment.");
      } else {
        SqlRows candidates;
        // Takes a server in the wanted region first, then the one with the smallest share of its
        // capacity in use, then the lowest id as a tie break. The region is a preference, not a
        // condition. The cast keeps fractions: 3 of 8 gives 0.375 and wins over 2 of 4 with 0.5,
        // whereas integer division would make both 0.
        if (txn.query("SELECT s.server_id, s.endpoint, s.region_id, s.protocol_version, "
                      "s.websocket_endpoint, s.capacity, s.current_sessions, (SELECT COUNT(*) FROM "
                      "allocations a JOIN tickets t ON t.allocation_id = a.allocation_id WHERE "
                      "a.server_id = s.server_id AND a.state = 'issued' AND t.consumed_at IS NULL "
                      "AND t.expires_at > ?) AS pending FROM servers s WHERE s.game_key = ? AND "
                      "s.protocol_version = ? AND s.status = 'online' AND s.last_heartbeat_at >= ? "
                      "AND s.current_sessions + pending < s.capacity ORDER BY (s.region_id = ?) "
                      "DESC, CAST(s.current_sessions + pending AS REAL) / s.capacity, s.server_id "
                      "LIMIT 1",
                      {call.now, game_key, protocol, call.now - SERVER_HEALTHY_SECONDS, region},
                      candidates) != StorageStatus::ok)
          return false;
        if (candidates.empty())
          return fail(503,
                      "There is no healthy multiplayer server with free capacity right now. "
                      "Please try again in a moment.");
        // From here on the chosen row stands in the same variable as a bound or resumed server.
        // The extra pending column is last, so the positions before it agree.
        server = std::move(candidates);
        // Binding the room makes the next member who asks land on this server too, through the
        // bound branch above.
        if (txn.execute("UPDATE lobbies SET server_id = ? WHERE lobby_id = ?",
                        {server[0].text(0), lobby_id}) != StorageStatus::ok)
          return false;
      }
      // A new seat gets an id to name it and a separate token to prove ownership. The table
      // receives only the token's hash, so the answer to this call is where the client gets the
      // token itself.
      allocation_id = "alc_" + random_token(15);
      allocation_token = random_token(32);
      if (txn.execute(
              "INSERT INTO allocations(allocation_id, token_hash, account_id, lobby_id, "
              "server_id, state, created_at, expires_at) VALUES(?, ?, ?, ?, ?, 'issued', ?, ?)",
              {allocation_id, sha256_hex(allocation_token), account->id, lobby_id,
               server[0].text(0), call.now, call.now + ALLOCATION_SECONDS}) != StorageStatus::ok)
        return false;
    }
    // New and resumed seats both get a new ticket. The seat's token lasts for later resumes, while
    // the ticket admits once and only within its 60 seconds. It too is stored only as a hash.
    const std::string ticket = "tkt_" + random_token(24);
    if (txn.execute("INSERT INTO tickets(ticket_hash, allocation_id, expires_at) VALUES(?, ?, ?)",
                    {sha256_hex(ticket), allocation_id, call.now + TICKET_SECONDS}) !=
        StorageStatus::ok)
      return false;
    const SqlRow& s = server[0];
    Dict server_record{{"server_id", s.text(0)},
                       {"endpoint", s.text(1)},
                       {"region_id", s.text(2)},
                       {"protocol_version", s.text(3)},
                       {"transport", "enet_udp"}};
    // Left out when the server has none, so a client can tell by the key's presence whether a web
    // connection is offered.
    if (!s.text(4).empty()) server_record.set("websocket_endpoint", s.text(4));
    answer = Dict{{"allocation_id", allocation_id},
                  {"allocation_token", allocation_token},
                  {"lobby_id", lobby_id},
                  {"game_key", game_key},
                  {"protocol_version", protocol},
                  {"resumed", resumed},
                  {"server", std::move(server_record)},
                  {"ticket", Dict{{"ticket", ticket},
                                  {"expires_at", iso_utc(call.now + TICKET_SECONDS)},
                                  {"expires_in_seconds", TICKET_SECONDS}}},
                  {"expires_at", iso_utc(call.now + ALLOCATION_SECONDS)}};
    return true;
  });
  // A set status means that fail() ended the callback, so it is checked before the error code. In
  // the other order each refusal would be reported as a storage failure.
  if (failure_status) return json_error(failure_status, failure);
  if (e != Error::ok) return storage_failure(call);
  return json_ok(std::move(answer));
}

// Gives up a seat on the player's request. The caller proves ownership with the signed-in account
// and the seat's token together. Repeating the call for the same seat succeeds again.
ServiceResponse FernhopService::release(Call& call) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const std::string allocation_id = _safe_token(call.body.get_string("allocation_id"), 64);
  const std::string token = trim(call.body.get_string("allocation_token"));
  bool found = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query("SELECT token_hash, account_id, state FROM allocations WHERE allocation_id = ?",
                  {allocation_id}, rows) != StorageStatus::ok)
      return false;
    // Returns true although nothing is done, so the transaction ends without an error and the
    // unset flag leads to 404. Unknown seat, other account and wrong token are not told apart.
    if (rows.empty() || rows[0].integer(1) != account->id ||
        !constant_time_equals(rows[0].text(0), sha256_hex(token)))
      return true;
    found = true;
    // The state condition keeps the first release time when the call is repeated. Unused tickets
    // are deleted so they cannot admit anyone to the seat; used ones stay as a record.
    return txn.execute(
               "UPDATE allocations SET state = 'released', ended_at = ? WHERE "
               "allocation_id = ? AND state != 'released'",
               {call.now, allocation_id}) == StorageStatus::ok &&
           txn.execute("DELETE FROM tickets WHERE allocation_id = ? AND consumed_at IS NULL",
                       {allocation_id}) == StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  if (!found) return json_error(404, "This allocation was not found.");
  return json_ok({{"allocation_id", allocation_id}, {"released", true}});
}

// ---- Admission ---------------------------------------------------------------------------

ServiceResponse FernhopService::admission_consume(Call& call) {
  ServiceResponse refusal;
  const auto server_id = open_signed_call(call, MAX_JSON_BODY_BYTES, refusal);
  if (!server_id) return refusal;
  const std::string ticket = trim(call.body.get_string("ticket"));
  const std::string allocation_id = _safe_token(call.body.get_string("allocation_id"), 64);
  const std::string token = trim(call.body.get_string("allocation_token"));
  // All three are needed: the ticket for this one entry, the id to name the seat and the token to
  // prove it. The text is a code for the calling server, not a sentence for a player.
  if (ticket.empty() || allocation_id.empty() || token.empty())
    return json_error(400, "admission_credentials_incomplete");

  int failure_status = 0;
  std::string failure;
  Dict claims;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    if (!record_nonce(txn, call)) return false;
    auto fail = [&](int status, std::string text) {
      failure_status = status;
      failure = std::move(text);
      return false;
    };
    SqlRows t;
    // The ticket is found by its hash, as allocate() stored it. Its row then has to name the same
    // seat that the server sent.
    if (txn.query(
            "SELECT allocation_id, expires_at, consumed_at FROM tickets WHERE ticket_hash = ?",
            {sha256_hex(ticket)}, t) != StorageStatus::ok)
      return false;
    if (t.empty() || t[0].text(0) != allocation_id)
      return fail(403, "This admission ticket is invalid or revoked.");
    // Use is tested before expiry, so an old ticket that was already spent is reported as used and
    // not as expired.
    if (!t[0].is_null(2))
      return fail(403, "This admission ticket is invalid or revoked: it was already used.");
    // A ticket issued at 1000 expires at 1060: it is accepted at 1059 and refused at 1060.
    if (t[0].integer(1) <= call.now)
      return fail(403, "This admission ticket expired. Join the race again for a new ticket.");
    SqlRows a;
    if (txn.query("SELECT token_hash, account_id, lobby_id, server_id, state FROM allocations "
                  "WHERE allocation_id = ?",
                  {allocation_id}, a) != StorageStatus::ok)
      return false;
    if (a.empty() || !constant_time_equals(a[0].text(0), sha256_hex(token)))
      return fail(403, "This admission ticket is invalid or revoked.");
    // The signing server must be the one chosen by allocate(). A ticket taken to another
    // registered server does not admit there, and it is not spent by the attempt since this test
    // comes before the update.
    if (a[0].text(3) != *server_id)
      return fail(403, "This admission ticket was issued for another server.");
    const std::string state = a[0].text(4);
    // Seats that are 'issued', 'admitted' or 'disconnected' pass. The last two are needed for
    // reconnects, where a resumed seat comes with a new ticket but keeps its former state.
    if (state == "released" || state == "replaced" || state == "expired")
      return fail(403, "This seat is invalid or revoked: it was released.");
    const std::int64_t account_id = a[0].integer(1);
    const std::string lobby_id = a[0].text(2);
    SqlRows l;
    // The member is joined with LEFT JOIN, so a person who has left the room still yields a row
    // with a null role and gets the advice to join again. With a plain join they would be told
    // that the room is inactive. The first two values are both the account id, one for each join.
    if (txn.query("SELECT l.room_code, l.mode, l.host_account_id, l.max_players, l.settings_json, "
                  "l.status, l.last_active_at, l.game_key, l.protocol_version, l.visibility, "
                  "m.role, acc.display_name, acc.username FROM lobbies l LEFT JOIN lobby_members "
                  "m ON m.lobby_id = l.lobby_id AND m.account_id = ? JOIN accounts acc ON acc.id "
                  "= ? WHERE l.lobby_id = ?",
                  {account_id, account_id, lobby_id}, l) != StorageStatus::ok)
      return false;
    // The room is judged again here, since it may have closed between the allocation and the
    // arrival of the ticket.
    if (l.empty() || l[0].text(5) != "open" || l[0].integer(6) < call.now - 180)
      return fail(410, "This room is no longer active.");
    const SqlRow& r = l[0];
    if (r.is_null(10)) return fail(403, join_refusal(r.text(7)));
    // Single use: the ticket is spent in the same transaction that reads it.
    if (txn.execute(
            "UPDATE tickets SET consumed_at = ? WHERE ticket_hash = ? AND consumed_at IS NULL",
            {call.now, sha256_hex(ticket)}) != StorageStatus::ok ||
        txn.changed_rows() != 1)
      return fail(403, "This admission ticket is invalid or revoked: it was already used.");
    // Once admitted, the seat is no longer counted as pending in allocate(). From then on the
    // server's reported sessions have to account for it.
    if (txn.execute(
            "UPDATE allocations SET state = 'admitted', admitted_at = ? WHERE allocation_id = ?",
            {call.now, allocation_id}) != StorageStatus::ok)
      return false;
    // The room's host account decides, whatever role the membership row holds. The permissions
    // below follow from this value, so both stay in step.
    const std::string role = account_id == r.integer(2) ? "host" : r.text(10);
    // Settings that do not parse, or that are not a dictionary, become an empty dictionary in the
    // claims. They do not stop an admission.
    JsonParseResult settings = parse_json(r.text(4));
    const std::string display_name = r.text(11);
    // What the race server learns about the player. The values come from the database, apart from
    // the peer id, which is the server's own number handed back so it can match the answer to a
    // connection.
    claims = Dict{
        {"game_key", r.text(7)},
        {"protocol_version", r.text(8)},
        {"lobby_id", lobby_id},
        {"account_id", account_id},
        {"allocation_id", allocation_id},
        {"display_name", display_name},
        {"username", r.text(12)},
        {"server_id", *server_id},
        {"peer_id", call.body.get_int("peer_id", 0)},
        {"role", role},
        {"permissions", permissions_for(role)},
        {"context", Dict{{"role", role},
                         {"mode", r.text(1)},
                         {"host_account_id", r.integer(2)},
                         {"room_code", r.text(0)},
                         {"display_name", display_name},
                         {"max_players", r.integer(3)},
                         {"visibility", r.text(9)},
                         {"settings", settings.ok && settings.value.is_dict() ? settings.value
                                                                              : Value(Dict{})}}},
        {"issued_at_unix", call.now}};
    return true;
  });
  if (failure_status) return json_error(failure_status, failure);
  if (e != Error::ok) return storage_failure(call);
  return json_ok(std::move(claims));
}

// Records that a player's connection ended. The seat stays resumable: allocate() does not refuse
// the 'disconnected' state, and it replaces such a seat when the player asks for a new one.
ServiceResponse FernhopService::session_disconnected(Call& call) {
  ServiceResponse refusal;
  const auto server_id = open_signed_call(call, MAX_JSON_BODY_BYTES, refusal);
  if (!server_id) return refusal;
  const std::string allocation_id = _safe_token(call.body.get_string("allocation_id"), 64);
  bool found = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    if (!record_nonce(txn, call)) return false;
    // Only an admitted seat changes its state. A late notice for a seat that was released or
    // replaced must not turn it back into one that can be resumed. The server id limits the update
    // to the signer's own seats.
    if (txn.execute("UPDATE allocations SET state = CASE WHEN state = 'admitted' THEN "
                    "'disconnected' ELSE state END, ended_at = ? WHERE allocation_id = ? AND "
                    "server_id = ?",
                    {call.now, allocation_id, *server_id}) != StorageStatus::ok)
      return false;
    // The end time is written whatever the state is, so the row counts as changed even when the
    // state stays. Zero rows therefore means that the id is unknown or belongs to another server.
    found = txn.changed_rows() == 1;
    return true;
  });
  if (e != Error::ok) return storage_failure(call);
  if (!found) return json_error(404, "No session of this server has that allocation id.");
  return json_ok({{"allocation_id", allocation_id}, {"recorded", true}});
}

// ---- Results ---------------------------------------------------------------------------------

ServiceResponse FernhopService::match_result(Call& call) {
  ServiceResponse refusal;
  const auto server_id = open_signed_call(call, MAX_RESULT_BODY_BYTES, refusal);
  if (!server_id) return refusal;
  // Cuts the game key out from between the fixed ends of the path.
  // "/api/games/fernhop/server/result" has 32 characters; taking off 11 and 14 leaves the 7 of
  // "fernhop". The path must have this shape, because the sizes are unsigned and would wrap on a
  // shorter one.
  const std::string path_game =
      call.path.substr(std::string_view("/api/games/").size(),
                       call.path.size() - std::string_view("/api/games/").size() -
                           std::string_view("/server/result").size());
  const std::string match_id = trim(call.body.get_string("match_id"));
  const std::string lobby_id = trim(call.body.get_string("lobby_id"));
  // An id that the cleaning would alter is refused, not repaired. Two different ids could
  // otherwise be cleaned into the same key, and the second match would pass for a repeat of the
  // first.
  if (match_id.empty() || _safe_token(match_id, 128) != match_id)
    return json_error(400, "The result needs a match id.");
  if (lobby_id.empty() || _safe_token(lobby_id, 96) != lobby_id)
    return json_error(400, "The result needs a lobby id.");

  int failure_status = 0;
  std::string failure;
  bool duplicate = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    if (!record_nonce(txn, call)) return false;
    auto fail = [&](int status, std::string text) {
      failure_status = status;
      failure = std::move(text);
      return false;
    };
    SqlRows server;
    if (txn.query("SELECT game_key FROM servers WHERE server_id = ?", {*server_id}, server) !=
            StorageStatus::ok ||
        server.empty())
      return false;
    // The game in the path is compared with the registration, not with anything in the body.
    if (server[0].text(0) != path_game)
      return fail(403, "This server posts results for another game.");
    SqlRows hosted;
    // The room's present server qualifies, and so does one that was given any seat in it, whatever
    // state that seat is in. A server can thus still post its result after the room has been bound
    // to another one.
    if (txn.query(
            "SELECT 1 FROM lobbies l WHERE l.lobby_id = ? AND (l.server_id = ? OR EXISTS "
            "(SELECT 1 FROM allocations a WHERE a.lobby_id = l.lobby_id AND a.server_id = ?))",
            {lobby_id, *server_id, *server_id}, hosted) != StorageStatus::ok)
      return false;
    if (hosted.empty()) return fail(403, "This server did not host that room.");
    // The match id is the key: a repeated delivery of the same result is
    // answered as stored without a second row.
    if (txn.execute("INSERT INTO match_results(match_id, lobby_id, server_id, body_json, "
                    "received_at) VALUES(?, ?, ?, ?, ?) ON CONFLICT(match_id) DO NOTHING",
                    {match_id, lobby_id, *server_id, call.request.body, call.now}) !=
        StorageStatus::ok)
      return false;
    // One changed row means the result is new. On a conflict the insert does nothing and the count
    // is zero, which leads to the check below.
    if (txn.changed_rows() == 1) return true;
    duplicate = true;
    SqlRows existing;
    if (txn.query("SELECT lobby_id FROM match_results WHERE match_id = ?", {match_id}, existing) !=
        StorageStatus::ok)
      return false;
    // A repeat counts as such only for the same room. The same match id with another room is a
    // clash and gets 409, since answering "stored" would hide that this result was not kept.
    if (existing.empty() || existing[0].text(0) != lobby_id)
      return fail(409, "This match id was already stored for another room.");
    return true;
  });
  if (failure_status) return json_error(failure_status, failure);
  if (e != Error::ok) return storage_failure(call);
  // Only the first delivery is logged, so the log has one such line for each stored match.
  if (!duplicate)
    log_info("FERNHOP_SERVICE", {"result_stored", "env=" + call.env.name, "server=" + *server_id,
                                 "lobby=" + lobby_id, "match=" + match_id});
  return json_ok(
      {{"match_id", match_id}, {"lobby_id", lobby_id}, {"stored", true}, {"duplicate", duplicate}});
}

namespace {

// The results of the newest room with this code (codes are reused once a
// room is over) or of the room with this id.
bool load_results(StorageTransaction& txn, std::string_view room_code, std::string_view lobby_id,
                  SqlRows& lobby, SqlRows& results) {
  // A given lobby id decides alone, and the room code is matched only without one. That is why the
  // id is bound three times before the code. The newest room comes first, and one row is enough.
  if (txn.query("SELECT lobby_id, room_code, mode, created_at FROM lobbies WHERE (? != '' AND "
                "lobby_id = ?) OR (? = '' AND room_code = ?) ORDER BY created_at DESC LIMIT 1",
                {std::string(lobby_id), std::string(lobby_id), std::string(lobby_id),
                 std::string(room_code)},
                lobby) != StorageStatus::ok)
    return false;
  // An unknown room is not a storage error. The callers see the empty lobby and answer with 404.
  if (lobby.empty()) return true;
  return txn.query(
             "SELECT match_id, body_json, received_at FROM match_results WHERE lobby_id = ? "
             "ORDER BY received_at DESC, match_id LIMIT 50",
             {lobby[0].text(0)}, results) == StorageStatus::ok;
}

}  // namespace

ServiceResponse FernhopService::results_json(Call& call) {
  const std::string code = _safe_room_code(call.request.query_value("room_code"));
  const std::string lobby_id = _safe_token(call.request.query_value("lobby_id"), 96);
  // Tested after the cleaning, so a code or id that cleans to nothing counts as not given.
  if (code.empty() && lobby_id.empty()) return json_error(400, "Name a room code or a lobby id.");
  SqlRows lobby;
  SqlRows results;
  const Error e = call.env.storage->transact(
      [&](StorageTransaction& txn) { return load_results(txn, code, lobby_id, lobby, results); });
  if (e != Error::ok) return storage_failure(call);
  if (lobby.empty()) return json_error(404, "No room has that code.");
  Array list;
  for (const SqlRow& r : results) {
    // Each stored body is parsed again, as the table holds the text that the server posted. One
    // that does not parse appears as an empty dictionary, so the rest of the list is still sent.
    JsonParseResult body = parse_json(r.text(1));
    list.push_back(Dict{{"match_id", r.text(0)},
                        {"received_at", iso_utc(r.integer(2))},
                        {"result", body.ok ? body.value : Value(Dict{})}});
  }
  return json_ok({{"lobby_id", lobby[0].text(0)},
                  {"room_code", lobby[0].text(1)},
                  {"results", std::move(list)}});
}

// The web page for the same data as results_json(), but found by room code only.
ServiceResponse FernhopService::page_results(Call& call, std::string_view room_code) {
  const std::string code = _safe_room_code(room_code);
  SqlRows lobby;
  SqlRows results;
  call.env.storage->transact(
      [&](StorageTransaction& txn) { return load_results(txn, code, "", lobby, results); });
  std::string body = "<h1>Race results</h1>";
  // The text shown back is the cleaned code, and it is escaped as well before it enters the page.
  if (code.empty() || lobby.empty())
    return html(404, body + "<p>No room has the code " + html_escape(code) + ".</p>", call);
  body += "<p>Room <span class=\"code\">" + html_escape(lobby[0].text(1)) + "</span> (" +
          html_escape(lobby[0].text(2)) + ")</p>";
  if (results.empty()) body += "<p id=\"no-results\">No race of this room has finished yet.</p>";
  for (const SqlRow& r : results) {
    const JsonParseResult parsed = parse_json(r.text(1));
    const Value& result = parsed.value;
    // Names, roles and the reason come from the posted body and go through html_escape() before
    // they enter the page. The numbers are read as integers and need no escaping. A missing reason
    // shows as "?", a missing winner as 0.
    body += "<h2>Match " + html_escape(r.text(0)) + "</h2><p>Finished " +
            html_escape(iso_utc(r.integer(2))) + ", reason " +
            html_escape(result["reason"].as_string("?")) + ", winner account " +
            std::to_string(result["winner_account_id"].as_int(0)) +
            ".</p><table class=\"result\"><tr><th>Runner</th><th>Role</th><th>Score</th>"
            "<th>Distance</th><th>Carrots</th></tr>";
    for (const Value& player : result["players"].as_array()) {
      body += "<tr><td>" + html_escape(player["display_name"].as_string()) + "</td><td>" +
              html_escape(player["role"].as_string()) + "</td><td>" +
              std::to_string(player["score"].as_int(0)) + "</td><td>" +
              std::to_string(player["distance"].as_int(0)) + "</td><td>" +
              std::to_string(player["carrots"].as_int(0)) + "</td></tr>";
    }
    body += "</table>";
  }
  return html(200, body, call);
}

// ---- Admin
// ---------------------------------------------------------------------------------------

Error FernhopService::register_server(std::string_view environment, std::string_view server_id,
                                      std::string_view game_key, ServerRegistration& out,
                                      std::string& error) {
  // The environment picks the database to write to, so a server registered in one is unknown in
  // the other.
  Environment* env = environment_named(environment);
  if (!env) {
    error = "Unknown environment (live or sandbox).";
    return Error::invalid_parameter;
  }
  const std::string id = _safe_token(server_id, 96);
  const std::string game = _safe_token(to_lower_ascii(game_key), 80);
  // The id is refused if cleaning changes it, the same rule that verify_signed() applies to the
  // header. An altered id would be stored under a name that the server does not send.
  if (id.empty() || id != server_id) {
    error = "A server id may hold only letters, digits, '.', '_', ':' and '-' (at most 96).";
    return Error::invalid_parameter;
  }
  if (game.empty()) {
    error = "The game key is missing.";
    return Error::invalid_parameter;
  }
  const std::string secret = random_token(48);
  // A secret that is too short is taken as a failed random source. The check comes before the
  // write, so an existing server keeps its working secret in that case.
  if (secret.size() < MIN_SERVER_SECRET_LENGTH) {
    error = "The random source failed.";
    return Error::unavailable;
  }
  const std::int64_t now = clock_.now_unix();
  // Registering again gives the server a new secret: the old one stops
  // working at once.
  const Error e = env->storage->transact([&](StorageTransaction& txn) {
    // The status goes back to 'registered' on a repeat, so allocate() does not offer the server
    // until a heartbeat signed with the new secret sets it to online. This also ends an earlier
    // drain. The secret is stored as it is because verify_signed() reads it back for each check.
    return txn.execute(
               "INSERT INTO servers(server_id, secret, game_key, registered_at) VALUES(?, "
               "?, ?, ?) ON CONFLICT(server_id) DO UPDATE SET secret = excluded.secret, "
               "game_key = excluded.game_key, status = 'registered'",
               {id, secret, game, now}) == StorageStatus::ok;
  });
  if (e != Error::ok) {
    error = "The server could not be saved: " + env->storage->last_error();
    return Error::unavailable;
  }
  // Filled only after the row is saved, so a caller does not receive a secret that is not in
  // force. The secret leaves through this result; list_servers() does not select it.
  out.server_id = id;
  out.secret = secret;
  return Error::ok;
}

Value FernhopService::list_servers(std::string_view environment) {
  Array out;
  Environment* env = environment_named(environment);
  // An unknown environment gives an empty list, the same as one without servers.
  if (!env) return out;
  const std::int64_t now = clock_.now_unix();
  env->storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    txn.query(
        "SELECT server_id, game_key, region_id, endpoint, protocol_version, capacity, "
        "current_sessions, status, build_version, last_heartbeat_at FROM servers ORDER BY "
        "server_id",
        {}, rows);
    for (const SqlRow& r : rows) {
      // Uses the same limit as allocate(). At time 1000 a heartbeat from 955 is fresh and one from
      // 954 is not. A fresh server that is draining is still listed as not healthy, which agrees
      // with its not being offered.
      const bool fresh = r.integer(9) >= now - SERVER_HEALTHY_SECONDS;
      out.push_back(Dict{{"server_id", r.text(0)},
                         {"game_key", r.text(1)},
                         {"region_id", r.text(2)},
                         {"endpoint", r.text(3)},
                         {"protocol_version", r.text(4)},
                         {"capacity", r.integer(5)},
                         {"current_sessions", r.integer(6)},
                         {"status", r.text(7)},
                         {"build_version", r.text(8)},
                         {"healthy", fresh && r.text(7) == "online"},
                         {"last_heartbeat_at", r.integer(9) ? iso_utc(r.integer(9)) : ""}});
    }
    return true;
  });
  return out;
}

}  // namespace fernhop::service
