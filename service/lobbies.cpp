// The room directory: the game's own lobbies and the managed rooms kit's,
// kept in one table and told apart by kind and game key.
#include <algorithm>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "service/service.h"
#include "service/web_text.h"

namespace fernhop::service {

namespace {

// A room, or a membership, that has not been kept alive for three missed
// heartbeats (45 s apart) and a little more is gone.
constexpr std::int64_t LOBBY_IDLE_SECONDS = 180;
// This limit is checked in lobbies_join and counted apart from max_players, so a room with no free
// player place can still take spectators.
constexpr std::int64_t MAX_SPECTATORS = 64;
constexpr std::size_t ROOM_CODE_LENGTH = 6;
// Requests for the game's own lobbies use this key whatever the client sends; callers of the rooms
// kind must name a game key themselves.
constexpr std::string_view FERNHOP_GAME_KEY = "fernhop";

// The counts and the viewer's role are worked out only for the rows that
// survive the filter, order and limit of the inner selection.
constexpr std::string_view LOBBY_SELECT =
    "SELECT l.lobby_id, l.room_code, l.game_key, l.protocol_version, l.host_account_id, l.mode, "
    "l.visibility, l.max_players, l.max_rounds, l.settings_json, l.status, l.created_at, "
    "l.last_active_at, COALESCE(a.display_name, ''), (SELECT COUNT(*) FROM lobby_members m WHERE "
    "m.lobby_id = l.lobby_id AND m.role != 'spectator' AND m.last_heartbeat_at >= ?), (SELECT "
    "COUNT(*) FROM lobby_members m WHERE m.lobby_id = l.lobby_id AND m.role = 'spectator' AND "
    "m.last_heartbeat_at >= ?), (SELECT m.role FROM lobby_members m WHERE m.lobby_id = l.lobby_id "
    "AND m.account_id = ? AND m.last_heartbeat_at >= ?), l.kind, l.server_id FROM (SELECT * FROM "
    "lobbies l WHERE ";

// These are positions in the select list of LOBBY_SELECT, starting at 0, so C_HOST_NAME is 13, the
// COALESCE expression. Adding, removing or moving a selected column means changing both lists in
// the same way, or lobby_record reads the wrong values without an error.
enum LobbyColumn {
  C_ID,
  C_CODE,
  C_GAME,
  C_PROTOCOL,
  C_HOST,
  C_MODE,
  C_VISIBILITY,
  C_MAX_PLAYERS,
  C_MAX_ROUNDS,
  C_SETTINGS,
  C_STATUS,
  C_CREATED,
  C_ACTIVE,
  C_HOST_NAME,
  C_PLAYERS,
  C_SPECTATORS,
  C_VIEWER_ROLE,
  C_KIND,
  C_SERVER
};

// Draws one random byte for each character of the code. Nothing here checks that the code is free;
// lobbies_create finds a clash through its insert and asks for another code.
std::string random_room_code() {
  const std::string bytes = secure_random_bytes(ROOM_CODE_LENGTH);
  std::string code;
  // The byte is read as unsigned so that values from 128 to 255 cannot turn into a negative index.
  for (unsigned char b : bytes) code += ROOM_CODE_ALPHABET[b % ROOM_CODE_ALPHABET.size()];
  return code;
}

// Numbers outside the range are moved to the nearest limit instead of being refused: with a range
// of 2 to 40, a request for 100 gives 40 and a request for 0 gives 2.
std::int64_t clamp_int(const Dict& body, std::string_view key, std::int64_t fallback,
                       std::int64_t low, std::int64_t high) {
  return std::clamp(body.get_int(key, fallback), low, high);
}

// These words are stored in lobbies.kind and compared in each lookup by kind, so changing one
// would hide the rows already written with it.
std::string kind_name(bool rooms) { return rooms ? "rooms" : "fernhop"; }

}  // namespace

// Turns one row into the JSON object sent to clients. The row must come from select_lobbies, since
// the values are read by LobbyColumn position. The result belongs to one viewer: viewer_role and
// is_host describe the account that was passed to the query.
Dict FernhopService::lobby_record(const SqlRow& row) {
  // Stored settings that do not parse, or that are not an object, are sent as an empty object, so
  // one bad row does not spoil a whole listing.
  JsonParseResult settings = parse_json(row.text(C_SETTINGS));
  const std::int64_t players = row.integer(C_PLAYERS);
  // is_full compares the live player count, host included, with this limit. Spectators are left
  // out, and a member whose heartbeat has lapsed gives the place back without any row being
  // deleted.
  const std::int64_t max_players = row.integer(C_MAX_PLAYERS);
  // The role subquery finds nothing when the viewer has no live membership, and the handlers below
  // take an empty role to mean exactly that.
  const std::string viewer_role = row.text(C_VIEWER_ROLE);
  return Dict{
      {"lobby_id", row.text(C_ID)},
      {"room_code", row.text(C_CODE)},
      {"game_key", row.text(C_GAME)},
      {"protocol_version", row.text(C_PROTOCOL)},
      {"mode", row.text(C_MODE)},
      {"visibility", row.text(C_VISIBILITY)},
      {"host_account_id", row.integer(C_HOST)},
      {"host_name", row.text(C_HOST_NAME)},
      {"max_players", max_players},
      {"max_rounds", row.integer(C_MAX_ROUNDS)},
      {"player_count", players},
      {"spectator_count", row.integer(C_SPECTATORS)},
      {"is_full", players >= max_players},
      {"settings", settings.ok && settings.value.is_dict() ? settings.value : Value(Dict{})},
      {"status", row.text(C_STATUS)},
      {"viewer_role", viewer_role},
      {"is_host", viewer_role == "host"},
      {"created_at", iso_utc(row.integer(C_CREATED))},
      {"expires_at", iso_utc(row.integer(C_ACTIVE) + LOBBY_IDLE_SECONDS)},
      {"heartbeat_seconds", 45}};
}

// Builds and runs the one query behind all the room handlers. The where, order and limit arguments
// are pasted in as SQL text, so they must be fixed text using the alias l, with request values
// passed through params in the order of their question marks.
StorageStatus FernhopService::select_lobbies(StorageTransaction& txn, Call& call,
                                             std::int64_t viewer, std::string_view where,
                                             std::vector<SqlValue> params, SqlRows& rows,
                                             std::string_view order, std::string_view limit) {
  // One cutoff serves both counts and the viewer's role. If now is 1000 the cutoff is 820: a
  // heartbeat at 820 still counts, one at 819 does not.
  const std::int64_t cutoff = call.now - LOBBY_IDLE_SECONDS;
  // These four fill the question marks of LOBBY_SELECT, which stand before those of the where
  // text: player count, spectator count, viewer's account, viewer's role. The caller's values must
  // follow them.
  std::vector<SqlValue> all = {cutoff, cutoff, viewer, cutoff};
  for (auto& p : params) all.push_back(std::move(p));
  std::string sql(LOBBY_SELECT);
  sql += where;
  sql += order;
  sql += limit;
  // The left join keeps a room whose host has no account row; its host name then comes out as an
  // empty string.
  sql += ") l LEFT JOIN accounts a ON a.id = l.host_account_id";
  // The order is given twice on purpose. Inside, it decides which rows the limit keeps; outside,
  // it sorts the final result, because SQL does not promise that a join keeps the order of a
  // subquery.
  sql += order;
  return txn.query(sql, all, rows);
}

// Lists open rooms of one kind and game, newest first. A missing protocol version is an error for
// the game's own lobbies but merely widens the search for the rooms kind.
ServiceResponse FernhopService::lobbies_list(Call& call, LobbyKind kind) {
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const bool rooms = kind == LobbyKind::rooms;
  const std::string game_key =
      rooms ? _safe_token(to_lower_ascii(call.request.query_value("game_key")), 80)
            : std::string(FERNHOP_GAME_KEY);
  if (game_key.empty()) return json_error(400, "The game key is missing.");
  const std::string protocol = _safe_token(call.request.query_value("protocol_version"), 80);
  const std::string mode = _safe_token(to_lower_ascii(call.request.query_value("mode")), 32);
  if (!rooms && protocol.empty()) return json_error(400, "The protocol version is missing.");
  SqlRows rows;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // Public rooms, and rooms the caller belongs to (so a client can find
    // and clean up a room whose create answer it never received). Filters
    // that were not asked for are left out of the text, so the listing index
    // serves the ones that were; every value is still a parameter.
    std::string where =
        "l.status = 'open' AND l.kind = ? AND l.game_key = ? AND l.last_active_at >= ?";
    // The values must stay in step with the question marks in the text: kind, game key and cutoff
    // first, then protocol and mode if given, and the account id last.
    std::vector<SqlValue> params = {kind_name(rooms), game_key, call.now - LOBBY_IDLE_SECONDS};
    if (!protocol.empty()) {
      where += " AND l.protocol_version = ?";
      params.emplace_back(protocol);
    }
    if (!mode.empty()) {
      where += " AND l.mode = ?";
      params.emplace_back(mode);
    }
    where +=
        " AND (l.visibility = 'public' OR EXISTS (SELECT 1 FROM lobby_members m WHERE "
        "m.lobby_id = l.lobby_id AND m.account_id = ?))";
    // The membership test does not look at the heartbeat, so a caller whose membership has lapsed
    // still sees a private room that others keep active, with an empty viewer_role.
    params.emplace_back(account->id);
    // The lobby id breaks ties between rooms created at the same time, which keeps the cut at 100
    // rows the same from one call to the next.
    return select_lobbies(txn, call, account->id, where, std::move(params), rows,
                          " ORDER BY l.created_at DESC, l.lobby_id",
                          " LIMIT 100") == StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  Array lobbies;
  lobbies.reserve(rows.size());
  for (const SqlRow& row : rows) lobbies.push_back(lobby_record(row));
  return json_ok({{"lobbies", std::move(lobbies)}});
}

// Opens a room with the caller as host, or hands back the one already open. Odd values in the
// request are mostly corrected to defaults or limits; only a missing game key or protocol version
// is refused.
ServiceResponse FernhopService::lobbies_create(Call& call, LobbyKind kind) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const bool rooms = kind == LobbyKind::rooms;
  const Dict& b = call.body;
  const std::string game_key = rooms ? _safe_token(to_lower_ascii(b.get_string("game_key")), 80)
                                     : std::string(FERNHOP_GAME_KEY);
  const std::string protocol = _safe_token(b.get_string("protocol_version"), 80);
  if (game_key.empty() || protocol.empty())
    return json_error(400, "The lobby or protocol is invalid for this game.");
  // Any value other than "code", a missing one included, makes the room public.
  const std::string visibility = b.get_string("visibility") == "code" ? "code" : "public";
  std::string mode;
  std::int64_t max_players = 0;
  std::int64_t max_rounds = 1;
  Dict settings;
  // The rooms kind gets a fixed mode, keeps max_rounds at 1 and stores an empty settings object;
  // the race settings below apply only to the game's own lobbies.
  if (rooms) {
    mode = "room";
    max_players = clamp_int(b, "max_players", 4, 2, 32);
  } else {
    mode = b.get_string("mode") == "friend_zone" ? "friend_zone" : "classic_race";
    max_players = clamp_int(b, "max_players", 8, 2, 40);
    max_rounds = clamp_int(b, "max_rounds", 1, 1, 10);
    // Cleans a named setting to a lower-case token of at most 32 characters and uses the fallback
    // when nothing is left.
    auto text = [&](std::string_view key, std::string_view fallback) {
      const std::string v = _safe_token(to_lower_ascii(b.get_string(key)), 32);
      return v.empty() ? std::string(fallback) : v;
    };
    // max_rounds goes both into the settings and into its own column. Both are filled from the
    // same clamped variable, so they agree.
    settings = Dict{{"course_mode", text("course_mode", "endless")},
                    {"map_id", text("map_id", "meadow")},
                    {"difficulty_id", text("difficulty_id", "standard")},
                    {"shared_lives", clamp_int(b, "shared_lives", 3, 1, 12)},
                    {"race_seconds", clamp_int(b, "race_seconds", 300, 45, 600)},
                    {"countdown_seconds", clamp_int(b, "countdown_seconds", 5, 3, 30)},
                    {"allow_mid_game_joins", b.get_bool("allow_mid_game_joins", false)},
                    {"max_rounds", max_rounds}};
  }

  SqlRows rows;
  bool resumed = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // One open room per host and game: asking again (a lost answer, a
    // restarted client) returns the room it already has.
    if (select_lobbies(
            txn, call, account->id,
            "l.status = 'open' AND l.kind = ? AND l.game_key = ? AND l.protocol_version "
            "= ? AND l.host_account_id = ? AND l.last_active_at >= ?",
            {kind_name(rooms), game_key, protocol, account->id, call.now - LOBBY_IDLE_SECONDS},
            rows, " ORDER BY l.created_at DESC", " LIMIT 1") != StorageStatus::ok)
      return false;
    // The room comes back with the mode, limits and settings it was created with; those in the new
    // request are not applied. The lookup includes the protocol version, so asking with another
    // version opens a second room.
    if (!rows.empty()) {
      resumed = true;
      // The id is copied out because rows is filled again by the second select below.
      const std::string id = rows[0].text(C_ID);
      // The upsert refreshes the host's heartbeat, which may have lapsed while others kept the
      // room active, and leaves joined_at alone if the row exists.
      if (txn.execute("INSERT INTO lobby_members(lobby_id, account_id, role, joined_at, "
                      "last_heartbeat_at) VALUES(?, ?, 'host', ?, ?) ON CONFLICT(lobby_id, "
                      "account_id) DO UPDATE SET role = 'host', last_heartbeat_at = "
                      "excluded.last_heartbeat_at",
                      {id, account->id, call.now, call.now}) != StorageStatus::ok ||
          txn.execute("UPDATE lobbies SET last_active_at = ? WHERE lobby_id = ?", {call.now, id}) !=
              StorageStatus::ok)
        return false;
      // The first select ran before the heartbeat was refreshed, so its counts and viewer role may
      // be out of date. Reading again gives the answer the new state.
      return select_lobbies(txn, call, account->id, "l.lobby_id = ?", {id}, rows) ==
             StorageStatus::ok;
    }
    const std::string lobby_id = "lob_" + random_token(12);
    bool inserted = false;
    // A clash leads to another try with a new room code under the same lobby id, up to 16 times. A
    // status of failed ends the attempts at once, since a different code would not help.
    for (int attempt = 0; attempt < 16 && !inserted; ++attempt) {
      const StorageStatus s = txn.execute(
          "INSERT INTO lobbies(lobby_id, room_code, kind, game_key, protocol_version, "
          "host_account_id, mode, visibility, max_players, max_rounds, settings_json, status, "
          "created_at, last_active_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open', ?, ?)",
          {lobby_id, random_room_code(), kind_name(rooms), game_key, protocol, account->id, mode,
           visibility, max_players, max_rounds, to_json(Value(settings)), call.now, call.now});
      if (s == StorageStatus::failed) return false;
      inserted = s == StorageStatus::ok;
    }
    if (!inserted) return false;
    // The host's membership is written in the same transaction as the room. Without it the read
    // below would report no players and no role for the creator.
    if (txn.execute("INSERT INTO lobby_members(lobby_id, account_id, role, joined_at, "
                    "last_heartbeat_at) VALUES(?, ?, 'host', ?, ?)",
                    {lobby_id, account->id, call.now, call.now}) != StorageStatus::ok)
      return false;
    return select_lobbies(txn, call, account->id, "l.lobby_id = ?", {lobby_id}, rows) ==
           StorageStatus::ok;
  });
  if (e != Error::ok || rows.empty()) return storage_failure(call);
  // Only a new room is logged, so a client that repeats its request does not add a second creation
  // line.
  if (!resumed)
    log_info("FERNHOP_SERVICE", {"lobby_created", "env=" + call.env.name,
                                 "lobby=" + rows[0].text(C_ID), "game=" + game_key});
  return json_ok({{"lobby", lobby_record(rows[0])}, {"resumed_existing", resumed}});
}

// Adds the caller to a room found by code, by id or by both, or refreshes an existing membership.
// The checks and the write share one transaction, so the counts that are tested belong to the same
// unit of work as the insert.
ServiceResponse FernhopService::lobbies_join(Call& call, LobbyKind kind) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const bool rooms = kind == LobbyKind::rooms;
  const Dict& b = call.body;
  const std::string game_key = rooms ? _safe_token(to_lower_ascii(b.get_string("game_key")), 80)
                                     : std::string(FERNHOP_GAME_KEY);
  const std::string code = _safe_room_code(b.get_string("room_code"));
  const std::string lobby_id = _safe_token(b.get_string("lobby_id"), 96);
  const std::string protocol = _safe_token(b.get_string("protocol_version"), 80);
  // Spectating exists only for the game's own lobbies; in the rooms kind a request for it becomes
  // a request to play.
  const std::string role = (!rooms && b.get_string("role") == "spectator") ? "spectator" : "player";
  if (game_key.empty()) return json_error(400, "The game key is missing.");
  if (code.empty() && lobby_id.empty())
    return json_error(400, "Enter the room code from your friend.");

  SqlRows rows;
  // A refusal is noted in these variables because the transaction function can only answer true or
  // false. They are read after the transaction ends.
  std::string failure;
  int failure_status = 0;
  bool resumed = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // Code and lobby id are each bound twice: an empty value makes its first comparison true and
    // switches that filter off. With only a code given, the lobby id test passes for all rows;
    // with both given, both must match.
    if (select_lobbies(txn, call, account->id,
                       "l.status = 'open' AND l.kind = ? AND l.game_key = ? AND l.last_active_at "
                       ">= ? AND (? = '' OR l.room_code = ?) AND (? = '' OR l.lobby_id = ?)",
                       {kind_name(rooms), game_key, call.now - LOBBY_IDLE_SECONDS, code, code,
                        lobby_id, lobby_id},
                       rows) != StorageStatus::ok)
      return false;
    if (rows.empty()) {
      failure_status = 404;
      failure = "This room is unavailable or expired. Check the code and try again.";
      return false;
    }
    const SqlRow& l = rows[0];
    const std::string id = l.text(C_ID);
    // The version is compared only when the client sent one.
    if (!protocol.empty() && protocol != l.text(C_PROTOCOL)) {
      failure_status = 409;
      failure = "This room uses a different game version. Update the game or choose another room.";
      return false;
    }
    const std::string current_role = l.text(C_VIEWER_ROLE);
    std::string new_role = role;
    // A live member who joins again is resumed. The host keeps the host role whatever role was
    // asked for, so a reconnecting client does not give up the room by accident.
    if (!current_role.empty()) {
      resumed = true;
      if (current_role == "host") new_role = "host";
    }
    // Host and player both count as runners here, as they do in the player count of LOBBY_SELECT.
    const bool was_runner = !current_role.empty() && current_role != "spectator";
    // Someone already counted as a runner may rejoin a full room, 8 of 8 for example, because no
    // extra place is used. A spectator who wants to play, or a player whose heartbeat lapsed,
    // needs a free place.
    if (new_role == "player" && !was_runner && l.integer(C_PLAYERS) >= l.integer(C_MAX_PLAYERS)) {
      failure_status = 409;
      failure = "This room is full. Choose another room or start your own.";
      return false;
    }
    // With 64 live spectators the next one is refused, while a current spectator may refresh. A
    // player who changes to spectating needs a place here too.
    if (new_role == "spectator" && current_role != "spectator" &&
        l.integer(C_SPECTATORS) >= MAX_SPECTATORS) {
      failure_status = 409;
      failure = "This room has no more places for spectators.";
      return false;
    }
    // The upsert keeps one row for each room and account, so changing role replaces the old role
    // instead of adding a second membership.
    if (txn.execute(
            "INSERT INTO lobby_members(lobby_id, account_id, role, joined_at, "
            "last_heartbeat_at) VALUES(?, ?, ?, ?, ?) ON CONFLICT(lobby_id, account_id) DO "
            "UPDATE SET role = excluded.role, last_heartbeat_at = excluded.last_heartbeat_at",
            {id, account->id, new_role, call.now, call.now}) != StorageStatus::ok ||
        txn.execute("UPDATE lobbies SET last_active_at = ? WHERE lobby_id = ?", {call.now, id}) !=
            StorageStatus::ok)
      return false;
    // This refills rows, so the reference l must not be used from here on; id is a copy for that
    // reason.
    return select_lobbies(txn, call, account->id, "l.lobby_id = ?", {id}, rows) ==
           StorageStatus::ok;
  });
  // The noted refusal is tested first, because those paths also return false and would otherwise
  // be reported as a storage failure.
  if (failure_status) return json_error(failure_status, failure);
  if (e != Error::ok || rows.empty()) return storage_failure(call);
  return json_ok({{"lobby", lobby_record(rows[0])}, {"resumed_existing", resumed}});
}

// Removes the caller's membership, and closes the room if the caller was its host.
ServiceResponse FernhopService::lobbies_leave(Call& call, LobbyKind kind) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const std::string lobby_id = _safe_token(call.body.get_string("lobby_id"), 96);
  if (lobby_id.empty()) return json_error(400, "The room id is missing.");
  bool found = false;
  bool closed = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    // Neither the heartbeat nor the room's status is checked, so a member can still leave after
    // the membership has lapsed or the room has closed.
    if (txn.query("SELECT m.role FROM lobby_members m JOIN lobbies l ON l.lobby_id = m.lobby_id "
                  "WHERE m.lobby_id = ? AND m.account_id = ? AND l.kind = ?",
                  {lobby_id, account->id, kind_name(kind == LobbyKind::rooms)},
                  rows) != StorageStatus::ok)
      return false;
    // Finding no membership counts as a successful transaction with nothing written; found stays
    // false and leads to the 404 below, not to a storage failure.
    if (rows.empty()) return true;
    found = true;
    if (txn.execute("DELETE FROM lobby_members WHERE lobby_id = ? AND account_id = ?",
                    {lobby_id, account->id}) != StorageStatus::ok)
      return false;
    // The host leaving on purpose ends the room for the directory; the race
    // server keeps its own reconnect window for a host that only dropped.
    if (rows[0].text(0) == "host") {
      // The other members' rows stay in place. Their next heartbeat sees that the status is no
      // longer open and gets a 410.
      closed = true;
      if (txn.execute("UPDATE lobbies SET status = 'closed' WHERE lobby_id = ? AND status = 'open'",
                      {lobby_id}) != StorageStatus::ok)
        return false;
    }
    return true;
  });
  if (e != Error::ok) return storage_failure(call);
  if (!found) return json_error(404, "Your room membership was not found.");
  return json_ok({{"lobby_id", lobby_id}, {"left", true}, {"closed", closed}});
}

// Keeps a membership and its room alive and returns the room's current state, so regular callers
// also learn of changed counts.
ServiceResponse FernhopService::lobbies_heartbeat(Call& call, LobbyKind kind) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const std::string lobby_id = _safe_token(call.body.get_string("lobby_id"), 96);
  if (lobby_id.empty()) return json_error(400, "The room id is missing.");
  SqlRows rows;
  std::string failure;
  int failure_status = 0;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    if (select_lobbies(txn, call, account->id, "l.lobby_id = ? AND l.kind = ?",
                       {lobby_id, kind_name(kind == LobbyKind::rooms)}, rows) != StorageStatus::ok)
      return false;
    // The empty check must come first, as the later tests read rows[0]. Missing, closed and idle
    // rooms all get the same 410. A room last active exactly 180 seconds ago still passes.
    if (rows.empty() || rows[0].text(C_STATUS) != "open" ||
        rows[0].integer(C_ACTIVE) < call.now - LOBBY_IDLE_SECONDS) {
      failure_status = 410;
      failure = "This room is no longer active.";
      return false;
    }
    // The role is also empty for a member who was silent for more than 180 seconds, even if others
    // kept the room going. That client has to join again, which tests for a free place.
    if (rows[0].text(C_VIEWER_ROLE).empty()) {
      failure_status = 404;
      failure = "Your room membership was not found.";
      return false;
    }
    // Two times are refreshed: the member's, which the counts and roles use, and the room's, which
    // the listing and expiry use. Any live member's heartbeat therefore keeps the room open, not
    // just the host's.
    if (txn.execute("UPDATE lobby_members SET last_heartbeat_at = ? WHERE lobby_id = ? AND "
                    "account_id = ?",
                    {call.now, lobby_id, account->id}) != StorageStatus::ok ||
        txn.execute("UPDATE lobbies SET last_active_at = ? WHERE lobby_id = ?",
                    {call.now, lobby_id}) != StorageStatus::ok)
      return false;
    return select_lobbies(txn, call, account->id, "l.lobby_id = ?", {lobby_id}, rows) ==
           StorageStatus::ok;
  });
  if (failure_status) return json_error(failure_status, failure);
  if (e != Error::ok || rows.empty()) return storage_failure(call);
  // The flag has no meaning for a heartbeat; it gives the answer the same shape as those of create
  // and join.
  return json_ok({{"lobby", lobby_record(rows[0])}, {"resumed_existing", false}});
}

}  // namespace fernhop::service
