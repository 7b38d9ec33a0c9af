// `FernhopService`: the web service's calls, independent of the HTTP server
// that carries them. `handle` takes one request and gives one answer; it may
// be called from many threads (the HTTP server's workers) and serialises them
// itself, so the storage behind it sees one caller at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "http/request_signing.h"
#include "service/rate_limiter.h"
#include "service/sqlite_storage.h"
#include "service/storage.h"

namespace fernhop::service {

inline constexpr std::string_view SANDBOX_PREFIX = "/SandBox";
inline constexpr std::size_t MAX_JSON_BODY_BYTES = 65536;
// A cloud save bundle may be 524288 bytes; its request adds a few fields.
inline constexpr std::size_t MAX_SAVE_BUNDLE_BYTES = 524288;
inline constexpr std::size_t MAX_SAVE_BODY_BYTES = MAX_SAVE_BUNDLE_BYTES + 65536;
inline constexpr std::size_t MAX_FORM_BODY_BYTES = 16384;

struct ServiceOptions {
  std::string data_dir;
  // Where people reach the service's pages (approval links point here).
  std::string public_url = "http://127.0.0.1:8470";
  // When set, "now" is read from this file (Unix seconds) instead of the
  // system clock: for tests of expiry. Off unless the flag names a file.
  std::string clock_file;
  int password_iterations = 600000;
  SyncMode sync = SyncMode::full;
  bool rate_limits = true;
};

struct ServiceRequest {
  std::string method;
  std::string path;  // without the query
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  std::string remote_address;

  std::string header(std::string_view lower_name) const;
  std::string query_value(std::string_view name) const;
  std::string cookie(std::string_view name) const;
};

struct ServiceResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct AccountRow {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
};

class ServiceClock {
 public:
  explicit ServiceClock(std::string clock_file) : clock_file_(std::move(clock_file)) {}
  std::int64_t now_unix() const;
  bool injected() const { return !clock_file_.empty(); }

 private:
  std::string clock_file_;
};

// Accepts keys in the form the accounts need: PBKDF2-HMAC-SHA256.
struct PasswordHash {
  std::string salt_b64;
  std::string hash_b64;
  int iterations = 0;
};
PasswordHash hash_password(std::string_view password, int iterations);
bool verify_password(std::string_view password, const PasswordHash& stored);

class FernhopService {
 public:
  static std::unique_ptr<FernhopService> open(const ServiceOptions& options, std::string& error);

  ServiceResponse handle(const ServiceRequest& request);

  // Admin operations (also used by the admin commands, on a service that is
  // not listening).
  struct ServerRegistration {
    std::string server_id;
    std::string secret;
  };
  Error register_server(std::string_view environment, std::string_view server_id,
                        std::string_view game_key, ServerRegistration& out, std::string& error);
  Value list_servers(std::string_view environment);
  // `held` (when given) is the service's lock, let go while the password
  // is hashed.
  Error create_account(std::string_view environment, std::string_view username,
                       std::string_view display_name, std::string_view password,
                       std::int64_t& account_id, std::string& error,
                       std::unique_lock<std::mutex>* held = nullptr);
  Error revoke_device(std::string_view environment, std::int64_t token_id, std::string& error);
  Value list_devices(std::string_view environment, std::string_view username);
  // Approves a pending pairing for an account without the web page: for
  // hosts that run the service where no browser is at hand.
  Error approve_pairing(std::string_view environment, std::string_view pair_code,
                        std::string_view username, std::string& error);

  const ServiceOptions& options() const { return options_; }

 private:
  struct Environment {
    std::string name;    // "live" or "sandbox"
    std::string prefix;  // "" or "/SandBox"
    std::unique_ptr<Storage> storage;
    std::int64_t last_sweep_unix = 0;
  };
  struct Call {
    const ServiceRequest& request;
    Environment& env;
    std::string path;  // with the environment prefix removed
    std::int64_t now = 0;
    Dict body;
    // Set by a signed call's check, recorded by its handler.
    std::string signed_server;
    std::string signed_nonce;
    // The service's lock, held for the call. Password hashing lets go of it
    // (it takes a large part of a second by design and must not stall other
    // calls); nothing stored is touched meanwhile.
    std::unique_lock<std::mutex>* lock = nullptr;
  };

  explicit FernhopService(const ServiceOptions& options)
      : options_(options), clock_(options.clock_file) {}
  Environment* environment_named(std::string_view name);
  ServiceResponse route(Call& call);
  void sweep(Call& call);

  // Shared answers.
  static ServiceResponse json_ok(Dict fields);
  static ServiceResponse json_error(int status, std::string_view text, Dict extra = {});
  ServiceResponse storage_failure(Call& call);
  std::optional<ServiceResponse> parse_json_body(Call& call, std::size_t max_bytes);
  // The caller's account: bearer token, or the page's sign-in cookie for
  // same-origin requests that carry the browser marker header.
  std::optional<AccountRow> authenticate(Call& call, ServiceResponse& refusal);
  std::optional<AccountRow> account_by_id(Environment& env, std::int64_t id);
  std::optional<AccountRow> session_account(Call& call, std::string* csrf_token);
  std::string session_cookie_name(const Environment& env) const;
  std::string csrf_cookie_name(const Environment& env) const;
  std::string approval_url(const Environment& env, std::string_view pair_code) const;

  // Pairing and the browser sign-in check.
  ServiceResponse pair_start(Call& call);
  ServiceResponse pair_status(Call& call);
  ServiceResponse browser_session(Call& call);

  // Web pages.
  ServiceResponse page_account(Call& call, std::string_view notice = {},
                               std::string_view error = {});
  ServiceResponse page_pair(Call& call, std::string_view notice = {}, std::string_view error = {});
  ServiceResponse page_results(Call& call, std::string_view room_code);
  ServiceResponse form_sign_up(Call& call);
  ServiceResponse form_sign_in(Call& call);
  ServiceResponse form_sign_out(Call& call);
  ServiceResponse form_pair_decision(Call& call, bool approve);
  ServiceResponse form_revoke_device(Call& call);
  ServiceResponse html(int status, std::string body, Call& call);
  std::string pre_session_csrf(Call& call, ServiceResponse& response);
  bool form_origin_allowed(Call& call);
  ServiceResponse start_web_session(Call& call, std::int64_t account_id, std::string location);

  // Lobbies (the game's directory and the managed rooms kit share them).
  enum class LobbyKind { fernhop, rooms };
  ServiceResponse lobbies_list(Call& call, LobbyKind kind);
  ServiceResponse lobbies_create(Call& call, LobbyKind kind);
  ServiceResponse lobbies_join(Call& call, LobbyKind kind);
  ServiceResponse lobbies_leave(Call& call, LobbyKind kind);
  ServiceResponse lobbies_heartbeat(Call& call, LobbyKind kind);
  Dict lobby_record(const SqlRow& lobby);
  StorageStatus select_lobbies(StorageTransaction& txn, Call& call, std::int64_t viewer,
                               std::string_view where, std::vector<SqlValue> params, SqlRows& rows,
                               std::string_view order = {}, std::string_view limit = {});

  // Realtime: registry, allocation, admission, results.
  ServiceResponse server_heartbeat(Call& call);
  ServiceResponse server_drain(Call& call);
  ServiceResponse admission_consume(Call& call);
  ServiceResponse session_disconnected(Call& call);
  ServiceResponse match_result(Call& call);
  ServiceResponse results_json(Call& call);
  ServiceResponse allocate(Call& call);
  ServiceResponse release(Call& call);
  // Checks the signed headers against the exact body bytes and records the
  // nonce. The server id on success; a refusal otherwise.
  std::optional<std::string> verify_signed(Call& call, ServiceResponse& refusal);
  // The opening every signed server call shares: the body within max_bytes,
  // the signature checked, the JSON body read. Gives the signing server's id,
  // or nothing with `refusal` set to the answer to send.
  std::optional<std::string> open_signed_call(Call& call, std::size_t max_bytes,
                                              ServiceResponse& refusal);
  bool record_nonce(StorageTransaction& txn, const Call& call);

  // Cloud saves.
  ServiceResponse save_download(Call& call);
  ServiceResponse save_upload(Call& call);

  ServiceOptions options_;
  ServiceClock clock_;
  std::mutex mutex_;
  Environment live_;
  Environment sandbox_;
  RateLimiter limiter_;
  SignedRequestVerifier verifier_;
};

}  // namespace fernhop::service
