// Cloud saves: one bundle per account and game, replaced only by an upload
// that names the revision it builds on.
#include "core/log.h"
#include "core/text.h"
#include "service/service.h"

namespace fernhop::service {

namespace {

// Goes together with schema_version 1. bundle_problem compares it exactly, so a new text here
// would refuse uploads that still carry the old one.
constexpr std::string_view BUNDLE_FORMAT = "velto-file-bundle-v1";

// The shape every client checks again; the service refuses what no client
// could load rather than storing it.
std::string bundle_problem(const Value& save, std::string_view game_key) {
  // Returns the first problem as text for the player, or an empty string when the bundle passes.
  // The dict test comes first because the later checks look up keys in save.
  if (!save.is_dict()) return "The save must be a file bundle.";
  if (save["format"].as_string() != BUNDLE_FORMAT || save["schema_version"].as_int(0) != 1)
    return "The save is not a file bundle of a known version.";
  // game_key arrives already lowercased by save_upload, while the bundle's own key is compared as
  // it stands: a bundle that says "Racer" is refused even when the request named "Racer" too.
  if (save["game_key"].as_string() != game_key) return "The save belongs to another game.";
  if (!save["files"].is_dict()) return "The save has no file list.";
  // A path of 256 bytes passes and one of 257 does not. ".." is refused anywhere in the path, so
  // "notes..txt" fails as well. An empty file list passes.
  for (const auto& [path, text] : save["files"].as_dict()) {
    if (!text.is_string() || path.empty() || path.size() > 256 ||
        path.find("..") != std::string::npos || path.find('\\') != std::string::npos)
      return "The save holds a file that cannot be restored.";
  }
  // Measures the save alone, while the limit in save_upload covers the whole request. save_upload
  // compares this exact text to choose status 413, so change both together.
  if (json_byte_length(save) > MAX_SAVE_BUNDLE_BYTES) return "The save is too large.";
  return {};
}

}  // namespace

ServiceResponse FernhopService::save_download(Call& call) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  // save_upload cleans the key in the same way, with the same limit of 80. If the two differed, a
  // save could be stored under one key and looked up under another.
  const std::string game_key = _safe_token(to_lower_ascii(call.body.get_string("game_key")), 80);
  if (game_key.empty()) return json_error(400, "The game key is missing.");
  // A missing field reads as 0, which matches no account because AUTOINCREMENT ids start at 1, so
  // the client has to name the account it expects.
  if (call.body.get_int("expected_account_id", 0) != account->id)
    return json_error(
        403, "This save belongs to another account. Link the right account and try again.");
  SqlRows rows;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query(
               "SELECT revision, save_json FROM cloud_saves WHERE account_id = ? AND game_key = ?",
               {account->id, game_key}, rows) == StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  // Having no row counts as revision 0, the same number save_upload expects as known_revision for
  // a first upload.
  if (rows.empty()) return json_ok({{"revision", 0}, {"has_save", false}, {"save", Dict{}}});
  JsonParseResult save = parse_json(rows[0].text(1));
  return json_ok({{"revision", rows[0].integer(0)},
                  {"has_save", true},
                  {"save", save.ok ? save.value : Value(Dict{})}});
}

ServiceResponse FernhopService::save_upload(Call& call) {
  // Tested before parse_json_body, which has the same limit here but would answer with its general
  // text about the request.
  if (call.request.body.size() > MAX_SAVE_BODY_BYTES)
    return json_error(413, "The save is too large.");
  if (auto refusal = parse_json_body(call, MAX_SAVE_BODY_BYTES)) return *refusal;
  ServiceResponse refusal;
  const auto account = authenticate(call, refusal);
  if (!account) return refusal;
  const Dict& b = call.body;
  const std::string game_key = _safe_token(to_lower_ascii(b.get_string("game_key")), 80);
  if (game_key.empty()) return json_error(400, "The game key is missing.");
  if (b.get_int("expected_account_id", 0) != account->id)
    return json_error(
        403, "This save belongs to another account. Link the right account and try again.");
  // Points into call.body and is read again inside the transaction, so call.body must stay
  // unchanged until then.
  const Value* save = b.find("save");
  const std::string problem = save ? bundle_problem(*save, game_key) : "The save is missing.";
  if (!problem.empty()) return json_error(problem == "The save is too large." ? 413 : 400, problem);
  // A client that sends no revision is treated as knowing 0, so it can create a save but not
  // replace one.
  const std::int64_t known = b.get_int("known_revision", 0);
  const std::string device_id = _safe_token(b.get_string("device_id"), 96);

  bool conflict = false;
  std::int64_t revision = 0;
  std::string cloud_json;
  // The revision is read and raised in one transaction. Apart, two uploads could both read 4 and
  // both write 5, and one would be lost without a conflict.
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query(
            "SELECT revision, save_json FROM cloud_saves WHERE account_id = ? AND game_key = ?",
            {account->id, game_key}, rows) != StorageStatus::ok)
      return false;
    const std::int64_t current = rows.empty() ? 0 : rows[0].integer(0);
    // Only an upload built on the stored revision replaces it; two devices
    // racing on the same revision get exactly one winner.
    if (known != current) {
      conflict = true;
      revision = current;
      if (!rows.empty()) cloud_json = rows[0].text(1);
      // A conflict is a normal outcome and writes nothing. Returning false would mark the
      // transaction as failed and answer 503 instead of the 409 below.
      return true;
    }
    // With 4 stored and 4 known, the row becomes 5. Sending the same upload again still says 4 and
    // now gets the conflict answer with revision 5.
    revision = current + 1;
    return txn.execute(
               "INSERT INTO cloud_saves(account_id, game_key, revision, save_json, "
               "device_id, client_saved_unix, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?) ON "
               "CONFLICT(account_id, game_key) DO UPDATE SET revision = excluded.revision, "
               "save_json = excluded.save_json, device_id = excluded.device_id, "
               "client_saved_unix = excluded.client_saved_unix, updated_at = "
               "excluded.updated_at",
               {account->id, game_key, revision, to_json(*save), device_id,
                b.get_int("client_saved_unix", 0), call.now}) == StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  if (conflict) {
    // If the client knows revision 3 but no row exists, cloud_json is empty: the answer carries
    // revision 0, has_save false and an empty save.
    JsonParseResult cloud = parse_json(cloud_json);
    return json_error(409,
                      "The cloud save changed on another device. Choose which progress to keep.",
                      {{"conflict", true},
                       {"revision", revision},
                       {"has_save", !cloud_json.empty()},
                       {"save", cloud.ok ? cloud.value : Value(Dict{})}});
  }
  return json_ok({{"revision", revision}, {"conflict", false}, {"recovery_merged", false}});
}

}  // namespace fernhop::service
