/*
 * Holds the SQL that builds the service's database, as a numbered list that FernhopService::open
 * passes to migrate for each environment. The live and sandbox files thus get the same layout but
 * share no rows. Step 1 creates the tables and their indexes, and step 2 replaces one index.
 * Handlers write their own SQL against these table and column names, so a new step that renames or
 * drops something needs matching changes in those queries.
 */
#include "service/schema.h"

namespace fernhop::service {

// Times such as updated_at and last_used_at are whole Unix seconds, written from call.now. A
// column without NOT NULL can stand for something that has not happened: authenticate accepts a
// device token only while revoked_at is NULL. session_hash and token_hash hold the SHA-256 hex of
// what the client presents, so a lookup must hash the cookie or token first.
const std::vector<Migration>& service_migrations() {
  // Several keys carry rules the code depends on. lobbies_open_code is unique only among rows with
  // status 'open', so a code can be used again once sweep marks its room expired. The cloud_saves
  // primary key allows one row per account and game and is the ON CONFLICT target in save_upload.
  // In step 2 the DROP must come before the CREATE because the index name is reused. With
  // created_at last, rows that match on the four columns before it already lie in time order.
  static const std::vector<Migration> migrations = {
      {1,
       {
           "CREATE TABLE accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL, "
           "username_key TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL, password_salt TEXT NOT "
           "NULL, password_hash TEXT NOT NULL, password_iterations INTEGER NOT NULL, created_at "
           "INTEGER NOT NULL)",
           "CREATE TABLE web_sessions(session_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL "
           "REFERENCES accounts(id), csrf_token TEXT NOT NULL, created_at INTEGER NOT NULL, "
           "expires_at INTEGER NOT NULL)",
           "CREATE TABLE pairings(pair_code TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, game_key "
           "TEXT NOT NULL, client_version TEXT NOT NULL, device_id TEXT NOT NULL, client_address "
           "TEXT NOT NULL, state TEXT NOT NULL, account_id INTEGER, device_token_id INTEGER, "
           "created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, decided_at INTEGER)",
           "CREATE TABLE device_tokens(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER "
           "NOT NULL REFERENCES accounts(id), token_hash TEXT NOT NULL UNIQUE, pair_code TEXT NOT "
           "NULL, device_id TEXT NOT NULL, game_key TEXT NOT NULL, client_version TEXT NOT NULL, "
           "created_at INTEGER NOT NULL, last_used_at INTEGER NOT NULL, revoked_at INTEGER)",
           "CREATE INDEX device_tokens_account ON device_tokens(account_id)",
           "CREATE TABLE lobbies(lobby_id TEXT PRIMARY KEY, room_code TEXT NOT NULL, kind TEXT NOT "
           "NULL, game_key TEXT NOT NULL, protocol_version TEXT NOT NULL, host_account_id INTEGER "
           "NOT NULL, mode TEXT NOT NULL, visibility TEXT NOT NULL, max_players INTEGER NOT NULL, "
           "max_rounds INTEGER NOT NULL, settings_json TEXT NOT NULL, status TEXT NOT NULL, "
           "server_id TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, last_active_at "
           "INTEGER NOT NULL)",
           "CREATE UNIQUE INDEX lobbies_open_code ON lobbies(room_code) WHERE status = 'open'",
           "CREATE INDEX lobbies_listing ON lobbies(status, kind, game_key, protocol_version)",
           "CREATE INDEX lobbies_host ON lobbies(host_account_id, status)",
           "CREATE TABLE lobby_members(lobby_id TEXT NOT NULL REFERENCES lobbies(lobby_id), "
           "account_id INTEGER NOT NULL, role TEXT NOT NULL, joined_at INTEGER NOT NULL, "
           "last_heartbeat_at INTEGER NOT NULL, PRIMARY KEY(lobby_id, account_id))",
           "CREATE TABLE servers(server_id TEXT PRIMARY KEY, secret TEXT NOT NULL, game_key TEXT "
           "NOT NULL, region_id TEXT NOT NULL DEFAULT '', endpoint TEXT NOT NULL DEFAULT '', "
           "websocket_endpoint TEXT NOT NULL DEFAULT '', protocol_version TEXT NOT NULL DEFAULT "
           "'', capacity INTEGER NOT NULL DEFAULT 0, current_sessions INTEGER NOT NULL DEFAULT 0, "
           "status TEXT NOT NULL DEFAULT 'registered', build_version TEXT NOT NULL DEFAULT '', "
           "runtime_instance_id TEXT NOT NULL DEFAULT '', last_heartbeat_at INTEGER NOT NULL "
           "DEFAULT 0, registered_at INTEGER NOT NULL)",
           "CREATE TABLE server_nonces(server_id TEXT NOT NULL, nonce TEXT NOT NULL, seen_at "
           "INTEGER NOT NULL, PRIMARY KEY(server_id, nonce))",
           "CREATE INDEX server_nonces_age ON server_nonces(seen_at)",
           "CREATE TABLE allocations(allocation_id TEXT PRIMARY KEY, token_hash TEXT NOT NULL, "
           "account_id INTEGER NOT NULL, lobby_id TEXT NOT NULL, server_id TEXT NOT NULL, state "
           "TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, admitted_at "
           "INTEGER, ended_at INTEGER)",
           "CREATE INDEX allocations_server ON allocations(server_id, state)",
           "CREATE INDEX allocations_lobby ON allocations(lobby_id, account_id)",
           "CREATE TABLE tickets(ticket_hash TEXT PRIMARY KEY, allocation_id TEXT NOT NULL, "
           "expires_at INTEGER NOT NULL, consumed_at INTEGER)",
           "CREATE TABLE match_results(match_id TEXT PRIMARY KEY, lobby_id TEXT NOT NULL, "
           "server_id TEXT NOT NULL, body_json TEXT NOT NULL, received_at INTEGER NOT NULL)",
           "CREATE INDEX match_results_lobby ON match_results(lobby_id, received_at)",
           "CREATE TABLE cloud_saves(account_id INTEGER NOT NULL, game_key TEXT NOT NULL, "
           "revision INTEGER NOT NULL, save_json TEXT NOT NULL, device_id TEXT NOT NULL, "
           "client_saved_unix INTEGER NOT NULL, updated_at INTEGER NOT NULL, PRIMARY "
           "KEY(account_id, game_key))",
       }},
      {2,
       {
           // Listing open rooms newest first straight from the index.
           "DROP INDEX lobbies_listing",
           "CREATE INDEX lobbies_listing ON lobbies(status, kind, game_key, protocol_version, "
           "created_at)",
       }},
  };
  // The static list is built on the first call and lives until the program ends, so the reference
  // stays valid and both databases are migrated from the same object.
  return migrations;
}

}  // namespace fernhop::service
