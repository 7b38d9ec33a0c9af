/*
 * Takes a request from its raw path to a finished response. open prepares a live and a sandbox
 * environment, each with its own database. handle takes the lock, picks the environment by path
 * prefix, strips that prefix, clears expired rows and lets route choose the handler. The Call made
 * there carries the environment, the path, one reading of the time and the lock through all later
 * steps. JSON handlers such as save_upload fill call.body with parse_json_body, find the account
 * with authenticate, and answer through json_ok, json_error or storage_failure.
 */
#include "service/service.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "service/schema.h"

namespace fernhop::service {

// ---- Requests ----------------------------------------------------------------

std::string ServiceRequest::header(std::string_view lower_name) const {
  // The comparison is exact, so the stored names must already be lowercase. The first match wins,
  // and a missing header looks the same as an empty one.
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

std::string ServiceRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return {};
}

std::string ServiceRequest::cookie(std::string_view name) const {
  // Looks through each cookie header in turn and returns the first pair with this name.
  for (const auto& [header_name, value] : headers) {
    if (header_name != "cookie") continue;
    for (const std::string& part : split(value, ";")) {
      const std::string_view item = trim_view(part);
      // Splits at the first '=' only, so a value may contain more of them: "fh_form=ab==" gives
      // "ab==".
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim_view(item.substr(0, eq)) == name) return std::string(trim_view(item.substr(eq + 1)));
    }
  }
  return {};
}

// ---- Clock -------------------------------------------------------------------

std::int64_t ServiceClock::now_unix() const {
  // The file is read again on each call, so rewriting it moves the service's time at once.
  // Fractions are cut: 1700000000.9 becomes 1700000000. If the file cannot be read as a number,
  // the system clock is used.
  if (!clock_file_.empty()) {
    std::ifstream in(clock_file_);
    std::string text;
    std::getline(in, text);
    double seconds = 0;
    if (parse_double(trim(text), seconds)) return static_cast<std::int64_t>(seconds);
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- Passwords ----------------------------------------------------------------

namespace {

// Returns 32 raw bytes, or an empty string on failure. Both callers must test for empty before
// using the key.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

}  // namespace

// The fields are filled only once both salt and key exist. The iteration count is kept beside the
// hash, so raising it later leaves older passwords verifiable.
PasswordHash hash_password(std::string_view password, int iterations) {
  PasswordHash result;
  const std::string salt = secure_random_bytes(16);
  if (salt.empty()) return result;
  const std::string key = pbkdf2(password, salt, iterations);
  if (key.empty()) return result;
  result.salt_b64 = base64_encode(salt);
  result.hash_b64 = base64_encode(key);
  result.iterations = iterations;
  return result;
}

// Derives the key with the stored salt and count, not with current settings. The constant-time
// comparison keeps the duration from telling how much of the hash matched.
bool verify_password(std::string_view password, const PasswordHash& stored) {
  std::string salt;
  if (stored.iterations <= 0 || !base64_decode(stored.salt_b64, salt)) return false;
  const std::string key = pbkdf2(password, salt, stored.iterations);
  return !key.empty() && constant_time_equals(base64_encode(key), stored.hash_b64);
}

// ---- Opening -------------------------------------------------------------------

std::unique_ptr<FernhopService> FernhopService::open(const ServiceOptions& options,
                                                     std::string& error) {
  std::unique_ptr<FernhopService> service(new FernhopService(options));
  std::error_code ec;
  // A directory that already exists is not an error here, so a restart passes. The chmod below
  // then limits it to the owner in both cases.
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) {
    error = "cannot create the data directory " + options.data_dir + ": " + ec.message();
    return nullptr;
  }
  chmod(options.data_dir.c_str(), 0700);
  struct Setup {
    Environment& env;
    const char* name;
    const char* prefix;
  };
  // Setup is copied, but its env is a reference, so the assignments reach the service's own live_
  // and sandbox_. The prefix is put in front of generated links and has to lead back to the
  // environment that handle picks.
  for (Setup s :
       {Setup{service->live_, "live", ""}, Setup{service->sandbox_, "sandbox", "/SandBox"}}) {
    s.env.name = s.name;
    s.env.prefix = s.prefix;
    const std::string path = options.data_dir + "/" + s.name + ".sqlite3";
    std::string open_error;
    s.env.storage = SqliteStorage::open(path, options.sync, open_error);
    if (!s.env.storage) {
      error = "cannot open " + path + ": " + open_error;
      return nullptr;
    }
    // Runs before open returns, so handlers can count on the tables. A failure in either
    // environment gives no service at all, with the reason in error.
    if (s.env.storage->migrate(service_migrations()) != Error::ok) {
      error = "cannot migrate " + path + ": " + s.env.storage->last_error();
      return nullptr;
    }
  }
  return service;
}

FernhopService::Environment* FernhopService::environment_named(std::string_view name) {
  if (name == "live") return &live_;
  if (name == "sandbox") return &sandbox_;
  return nullptr;
}

// ---- Shared answers ----------------------------------------------------------------

ServiceResponse FernhopService::json_ok(Dict fields) {
  // Leaves the status at the ServiceResponse default; only json_error sets one.
  Dict body;
  body.append("ok", true);
  for (auto& [key, value] : fields) body.set(key, std::move(value));
  ServiceResponse r;
  r.body = to_json(Value(std::move(body)));
  return r;
}

// extra lets a refusal carry data the client can act on, as when save_upload sends the stored save
// along with its 409.
ServiceResponse FernhopService::json_error(int status, std::string_view text, Dict extra) {
  Dict body;
  body.append("ok", false);
  body.append("error", std::string(text));
  for (auto& [key, value] : extra) body.set(key, std::move(value));
  ServiceResponse r;
  r.status = status;
  r.body = to_json(Value(std::move(body)));
  return r;
}

ServiceResponse FernhopService::storage_failure(Call& call) {
  // call.path has lost its sandbox prefix, so the environment is logged beside it. The storage
  // error goes to the log only, and the client gets a general text.
  log_error("FERNHOP_SERVICE", {"storage_failed", "env=" + call.env.name, "path=" + call.path,
                                "error=" + call.env.storage->last_error()});
  return json_error(503, "The service could not save that right now. Please try again.");
}

// An empty optional means success, with call.body filled; otherwise the caller returns the
// response it got. Size is tested before parsing, so an oversized body costs no parsing, and valid
// JSON that is not an object, such as an array, is refused too.
std::optional<ServiceResponse> FernhopService::parse_json_body(Call& call, std::size_t max_bytes) {
  if (call.request.body.size() > max_bytes) return json_error(413, "The request is too large.");
  JsonParseResult parsed = parse_json(call.request.body);
  if (!parsed.ok || !parsed.value.is_dict())
    return json_error(400, "The request body must be a JSON object.");
  call.body = std::move(parsed.value.dict());
  return std::nullopt;
}

// The two environments need different names because a browser may visit both on one host, where a
// shared name would let one sign-in overwrite the other.
std::string FernhopService::session_cookie_name(const Environment& env) const {
  return env.name == "live" ? "fh_session" : "fh_sandbox_session";
}

std::string FernhopService::csrf_cookie_name(const Environment& env) const {
  return env.name == "live" ? "fh_form" : "fh_sandbox_form";
}

std::string FernhopService::approval_url(const Environment& env, std::string_view pair_code) const {
  // Trailing slashes are cut because the prefix and "/pair" bring their own: a base ending in "/"
  // gives "/SandBox/pair?code=..." after the host, not "//SandBox/pair?code=...".
  std::string base = options_.public_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + env.prefix + "/pair?code=" + std::string(pair_code);
}

// An empty result covers both an unknown id and a failed query.
std::optional<AccountRow> FernhopService::account_by_id(Environment& env, std::int64_t id) {
  std::optional<AccountRow> account;
  env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query("SELECT id, username, display_name FROM accounts WHERE id = ?", {id}, rows) ==
            StorageStatus::ok &&
        !rows.empty())
      account = AccountRow{rows[0].integer(0), rows[0].text(1), rows[0].text(2)};
    return true;
  });
  return account;
}

// csrf_token may be null, and it is written only when a session is found. The query tests
// expires_at itself because sweep can leave an expired row in place for a while; a session whose
// expires_at equals call.now no longer counts.
std::optional<AccountRow> FernhopService::session_account(Call& call, std::string* csrf_token) {
  const std::string cookie = call.request.cookie(session_cookie_name(call.env));
  if (cookie.empty() || cookie.size() > 128) return std::nullopt;
  std::optional<AccountRow> account;
  const std::string hash = sha256_hex(cookie);
  call.env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query("SELECT a.id, a.username, a.display_name, s.csrf_token FROM web_sessions s "
                  "JOIN accounts a ON a.id = s.account_id WHERE s.session_hash = ? AND "
                  "s.expires_at > ?",
                  {hash, call.now}, rows) == StorageStatus::ok &&
        !rows.empty()) {
      account = AccountRow{rows[0].integer(0), rows[0].text(1), rows[0].text(2)};
      if (csrf_token) *csrf_token = rows[0].text(3);
    }
    return true;
  });
  return account;
}

// When this returns no account, refusal holds the answer to send. A bearer header settles the
// matter alone: if its token fails, the sign-in cookie is not tried.
std::optional<AccountRow> FernhopService::authenticate(Call& call, ServiceResponse& refusal) {
  const std::string authorization = call.request.header("authorization");
  if (starts_with(authorization, "Bearer ") || starts_with(authorization, "bearer ")) {
    // Both accepted spellings of the prefix are 7 characters long, counting the space.
    const std::string token = trim(std::string_view(authorization).substr(7));
    if (!token.empty() && token.size() <= 256) {
      std::optional<AccountRow> account;
      const std::string hash = sha256_hex(token);
      // A failed query returns false and ends as 503. An unknown or revoked token returns true
      // without an account and ends as 401, so a storage fault does not tell players that their
      // link is gone.
      const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
        SqlRows rows;
        if (txn.query("SELECT a.id, a.username, a.display_name, t.id, t.last_used_at FROM "
                      "device_tokens t JOIN accounts a ON a.id = t.account_id WHERE "
                      "t.token_hash = ? AND t.revoked_at IS NULL",
                      {hash}, rows) != StorageStatus::ok)
          return false;
        if (rows.empty()) return true;
        account = AccountRow{rows[0].integer(0), rows[0].text(1), rows[0].text(2)};
        // "Last used" is for the devices page: a minute's precision is plenty
        // and spares a write on every call.
        if (call.now - rows[0].integer(4) >= 60)
          txn.execute("UPDATE device_tokens SET last_used_at = ? WHERE id = ?",
                      {call.now, rows[0].integer(3)});
        return true;
      });
      // Tested before account, which may already be set inside the lambda when the transaction as
      // a whole fails.
      if (e != Error::ok) {
        refusal = storage_failure(call);
        return std::nullopt;
      }
      if (account) return account;
    }
    refusal = json_error(401, "Your account link is invalid or revoked. Link your account again.");
    return std::nullopt;
  }
  // Same-origin calls from the game page carry a marker header that a
  // cross-site form or image cannot set, so the sign-in cookie alone never
  // authorises a call.
  const bool marked = !call.request.header("x-velto-kiln-web").empty() ||
                      !call.request.header("x-velto-game-web").empty();
  if (marked) {
    if (auto account = session_account(call, nullptr)) return account;
  }
  refusal = json_error(401, "Sign in or link your VELTO account first.");
  return std::nullopt;
}

// ---- Dispatch ----------------------------------------------------------------------

ServiceResponse FernhopService::handle(const ServiceRequest& request) {
  // Guards the state that requests share, such as last_sweep_unix. The Call gets a pointer to this
  // lock, and a handler that releases it must hold it again on return, because the log line below
  // relies on it.
  std::unique_lock<std::mutex> lock(mutex_);
  Environment* env = &live_;
  std::string path = request.path;
  // Matches the bare prefix or the prefix followed by "/". With "/SandBox", the path
  // "/SandBox/pair" becomes "/pair" in the sandbox, while "/SandBoxed/pair" stays live and
  // unchanged.
  if (path == SANDBOX_PREFIX || starts_with(path, std::string(SANDBOX_PREFIX) + "/")) {
    env = &sandbox_;
    path = path.substr(SANDBOX_PREFIX.size());
    if (path.empty()) path = "/";
  }
  const auto begin = std::chrono::steady_clock::now();
  // The time is read once, so all checks against call.now within a request agree.
  Call call{request, *env, path, clock_.now_unix(), {}, {}, {}, &lock};
  // Comes before route, so the handler sees rows that this sweep has just expired.
  sweep(call);
  ServiceResponse response = route(call);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
  // Logged under the lock (the log is not for many threads at once), and
  // the path only: queries and bodies may hold codes and tokens.
  log_info("FERNHOP_SERVICE",
           {"request", request.method + " " + request.path,
            "status=" + std::to_string(response.status), "us=" + std::to_string(micros)});
  return response;
}

void FernhopService::sweep(Call& call) {
  // Expired rows are cleared at most every 30 s, in one transaction, so room
  // codes of expired rooms become free and tables stay small.
  if (call.now - call.env.last_sweep_unix < 30 && call.now >= call.env.last_sweep_unix) return;
  // Also reached when the clock has moved back: with the last sweep at 1000 and now 400, the
  // second test above fails and the mark resets to 400, instead of blocking sweeps until 1030.
  // Setting it before the transaction means a failed sweep waits 30 s rather than repeating on
  // each request.
  call.env.last_sweep_unix = call.now;
  call.env.storage->transact([&](StorageTransaction& txn) {
    // At now 1000 the limit is 820: a room last active at 819 expires and one at 820 stays open.
    txn.execute(
        "UPDATE lobbies SET status = 'expired' WHERE status = 'open' AND last_active_at < ?",
        {call.now - 180});
    txn.execute("DELETE FROM server_nonces WHERE seen_at < ?", {call.now - 600});
    txn.execute("UPDATE pairings SET state = 'expired' WHERE state = 'pending' AND expires_at < ?",
                {call.now});
    // Tickets stay for an hour past their expiry before they are deleted. Pairings and allocations
    // are only marked, so their rows remain.
    txn.execute("DELETE FROM tickets WHERE expires_at < ?", {call.now - 3600});
    txn.execute("DELETE FROM web_sessions WHERE expires_at < ?", {call.now});
    // Only these three states can turn into 'expired'; an allocation in another state keeps it,
    // however old it is.
    txn.execute(
        "UPDATE allocations SET state = 'expired' WHERE state IN ('issued', 'admitted', "
        "'disconnected') AND expires_at < ?",
        {call.now});
    return true;
  });
}

// The path comes without the sandbox prefix, so one table serves both environments. The first
// match wins, and a known path with the wrong method falls through to the 404 answers at the end.
ServiceResponse FernhopService::route(Call& call) {
  const std::string& m = call.request.method;
  const std::string& p = call.path;
  const bool post = m == "POST";
  const bool get = m == "GET";

  if (post && p == "/api/games/account/pair/start") return pair_start(call);
  if (post && p == "/api/games/account/pair/status") return pair_status(call);
  if (post && p == "/api/games/account/session") return browser_session(call);
  if (post && p == "/api/games/save/download") return save_download(call);
  if (post && p == "/api/games/save/upload") return save_upload(call);

  // These paths and the rooms paths below share their handlers, and only the LobbyKind passed
  // along tells them apart. The list here is the bare path, without a "/list" ending.
  static const std::string native = "/api/games/fernhop-native/lobbies";
  if (get && p == native) return lobbies_list(call, LobbyKind::fernhop);
  if (post && p == native + "/create") return lobbies_create(call, LobbyKind::fernhop);
  if (post && p == native + "/join") return lobbies_join(call, LobbyKind::fernhop);
  if (post && p == native + "/leave") return lobbies_leave(call, LobbyKind::fernhop);
  if (post && p == native + "/heartbeat") return lobbies_heartbeat(call, LobbyKind::fernhop);

  static const std::string rooms = "/api/games/rooms/";
  if (get && p == rooms + "list") return lobbies_list(call, LobbyKind::rooms);
  if (post && p == rooms + "create") return lobbies_create(call, LobbyKind::rooms);
  if (post && p == rooms + "join") return lobbies_join(call, LobbyKind::rooms);
  if (post && p == rooms + "leave") return lobbies_leave(call, LobbyKind::rooms);
  if (post && p == rooms + "heartbeat") return lobbies_heartbeat(call, LobbyKind::rooms);

  if (post && p == "/api/games/realtime/allocate") return allocate(call);
  if (post && p == "/api/games/realtime/allocation/release") return release(call);
  if (post && p == "/api/games/realtime/server/heartbeat") return server_heartbeat(call);
  if (post && p == "/api/games/realtime/server/drain") return server_drain(call);
  if (post && p == "/api/games/realtime/server/admission/consume") return admission_consume(call);
  if (post && p == "/api/games/realtime/server/session/disconnected")
    return session_disconnected(call);
  // Matches by start and end, so the middle may name any game, as in
  // "/api/games/racer/server/result".
  if (post && starts_with(p, "/api/games/") && ends_with(p, "/server/result"))
    return match_result(call);
  if (get && p == "/api/games/fernhop/results") return results_json(call);
  if (get && p == "/health") return json_ok({{"environment", call.env.name}});

  // Web pages.
  if (get && (p == "/" || p == "/account" || p == "/login")) return page_account(call);
  if (get && p == "/pair") return page_pair(call);
  if (post && p == "/account/signup") return form_sign_up(call);
  if (post && p == "/account/signin") return form_sign_in(call);
  if (post && p == "/account/signout") return form_sign_out(call);
  if (post && p == "/account/devices/revoke") return form_revoke_device(call);
  if (post && p == "/pair/approve") return form_pair_decision(call, true);
  if (post && p == "/pair/reject") return form_pair_decision(call, false);
  if (get && starts_with(p, "/rooms/") && ends_with(p, "/results")) {
    // Cuts out what lies between the 7 characters of "/rooms/" and the 8 of "/results":
    // "/rooms/K7P2/results" has 19, and 19 - 7 - 8 leaves the 4 of "K7P2". The result is a view
    // into call.path and is valid only as long as that string.
    const std::string_view code =
        std::string_view(p).substr(7, p.size() - 7 - std::string_view("/results").size());
    return page_results(call, code);
  }
  // Unknown API paths get JSON, which game clients can parse; other paths get a page whose link
  // keeps the prefix, so sandbox visitors stay in the sandbox.
  if (starts_with(p, "/api/")) return json_error(404, "This service call does not exist.");
  return html(404,
              "<h1>Not found</h1><p>There is no page here. <a href=\"" + call.env.prefix +
                  "/account\">Go to your account</a>.</p>",
              call);
}

}  // namespace fernhop::service
