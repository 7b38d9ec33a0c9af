/*
 * Links this device to an account by pairing: it asks the service for a code, then polls with that
 * code and its secret until the pairing is linked or ended. Requests go through _send one at a
 * time, and answers come back through _on_response to the start or poll handler. Progress reaches
 * the rest of the program through signals. The pairing and the link are kept in a JSON file, so a
 * restart can continue a pairing that was still waiting. configure must supply the base URL and
 * game key before begin_pairing can work.
 */
#include "account/velto_account_client.h"

#include "core/crypto.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

namespace fernhop {

namespace {

constexpr std::string_view LOG_TAG = "VELTO_ACCOUNT";

// Strips every trailing slash, so a base URL gives the same request address with or without them.
std::string clean_base_url(std::string_view url) {
  std::string base = trim(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Statuses that say "ask again later" rather than "this will never work".
bool is_retryable_client_error(int status) { return status == 408 || status == 429; }

}  // namespace

// An empty token gives an empty id and not a bare "device_" prefix, so configure still sees it as
// missing and tries again on its next call.
std::string make_device_id() {
  const std::string token = random_token(24);
  return token.empty() ? std::string() : "device_" + token;
}

VeltoAccountClient::VeltoAccountClient(MainLoop& loop, HttpClient& http, std::string data_directory)
    : _loop(loop), _http(http), _data_directory(std::move(data_directory)) {
  _load();
}

// The callbacks hold a plain pointer to this object, so anything pending is cancelled before it
// goes away.
VeltoAccountClient::~VeltoAccountClient() {
  if (_request_id != 0) _http.cancel(_request_id);
  _loop.cancel(_poll_timer);
  _loop.cancel(_resume_call);
}

std::string VeltoAccountClient::link_file_path() const {
  const std::string dir = _data_directory.empty() ? data_directory() : _data_directory;
  return path_join(dir, LINK_FILE_NAME);
}

// Options that are absent keep their current values, so it can be called again with only the ones
// that change.
void VeltoAccountClient::configure(const Dict& options) {
  if (options.has("api_base_url"))
    api_base_url = clean_base_url(options.get_string("api_base_url"));
  if (options.has("game_key"))
    game_key = _safe_token(to_lower_ascii(options.get_string("game_key")), 80);
  if (options.has("client_version"))
    client_version = utf8_truncate(trim(options.get_string("client_version")), 40);
  // The constructor has already loaded the link file, so an id is made only when none was stored.
  // It is saved at once so that later runs keep the same one.
  if (device_id.empty()) {
    device_id = make_device_id();
    _save();
  }
}

// The token is added only when the device is linked. Pairing requests do not use these headers;
// _send builds its own without a token.
VeltoAccountClient::Headers VeltoAccountClient::authorization_headers() const {
  Headers headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  if (!access_token.empty()) headers.emplace_back("Authorization", "Bearer " + access_token);
  return headers;
}

// Error::ok means only that the request has started; the outcome arrives later through the
// signals. An existing access token stays in use until a linked answer replaces it. A poll still
// in flight also counts as busy.
Error VeltoAccountClient::begin_pairing() {
  if (api_base_url.empty() || game_key.empty()) {
    request_failed.emit(NOT_CONFIGURED_TEXT);
    return Error::not_configured;
  }
  if (_request_id != 0) return Error::busy;
  // Empty fields also make a timer left from an earlier pairing stop itself if it fires before the
  // new code arrives.
  _clear_pair_fields();
  link_state_changed.emit("requesting", Dict{});
  Dict body{{"game_key", game_key}, {"client_version", client_version}, {"device_id", device_id}};
  Error start_error = Error::ok;
  _send(Step::start, START_PATH, body, &start_error);
  if (start_error != Error::ok) {
    request_failed.emit(
        format_text("Account service request could not start (%d).", error_number(start_error)));
  }
  return start_error;
}

// Forgets the link on this device only and sends nothing to the service. device_id is kept, so a
// later pairing presents the same device.
void VeltoAccountClient::unlink_local() {
  access_token.clear();
  account.clear();
  _clear_pair_fields();
  _stop_polling();
  _save();
  log_info(LOG_TAG, {"unlinked"});
  link_state_changed.emit("unlinked", Dict{});
}

// ---- Requests --------------------------------------------------------------

void VeltoAccountClient::_send(Step step, const std::string& path, const Dict& body,
                               Error* start_error) {
  HttpRequest request;
  request.method = "POST";
  request.url = api_base_url + path;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = to_json(Value(body));
  request.timeout_ms = REQUEST_TIMEOUT_MS;
  request.max_response_bytes = RESPONSE_LIMIT_BYTES;
  Error why = Error::ok;
  // The callback has to run after send returns: the id is stored below, and an earlier callback
  // would leave a finished request marked as running.
  const std::uint64_t id = _http.send(
      std::move(request),
      [this, step](const HttpResponse& response) {
        // Cleared before the answer is handled, so a signal listener can start a new request
        // without getting busy.
        _request_id = 0;
        _on_response(step, response);
      },
      &why);
  // An id of 0 means nothing was sent. If no reason was given, cannot_connect stands in, so
  // begin_pairing does not report success. Polls pass no start_error, and the next timer tick
  // simply tries again.
  if (id == 0) {
    if (start_error) *start_error = why == Error::ok ? Error::cannot_connect : why;
    return;
  }
  _request_id = id;
}

void VeltoAccountClient::_on_response(Step step, const HttpResponse& response) {
  const JsonParseResult parsed = parse_json(response.body);
  const bool is_object = parsed.ok && parsed.value.is_dict();
  const Dict& body = parsed.value.as_dict();
  const int status = response.status;

  // A 2xx answer whose body is not a JSON object counts as a failure too. The service's own error
  // text is preferred when there is one.
  if (response.error != Error::ok || status < 200 || status > 299 || !is_object) {
    std::string message = is_object ? body.get_string("error") : std::string();
    if (message.empty()) message = REQUEST_FAILED_TEXT;
    log_info(LOG_TAG, {step == Step::start ? "start_failed" : "poll_failed",
                       "status=" + std::to_string(status)});
    // A poll the service refuses outright (the code is gone, the secret no
    // longer matches) will be refused again every 2 s for ever; only time-outs
    // and rate limits are worth asking again.
    if (step == Step::poll && status >= 400 && status <= 499 &&
        !is_retryable_client_error(status)) {
      // Polling ends before the signals go out, so listeners see the final state. A 404 ends the
      // pairing here, while 429, 503 or a lost connection leaves the timer running.
      _end_pairing();
    }
    request_failed.emit(message);
    link_state_changed.emit("error", Dict{{"error", message}, {"response_code", status}});
    return;
  }
  // A refusal inside a 2xx answer is reported but does not end a pairing: a running poll timer
  // asks again.
  if (!body.get_bool("ok")) {
    std::string message = body.get_string("error");
    if (message.empty()) message = REJECTED_TEXT;
    request_failed.emit(message);
    link_state_changed.emit("error", body);
    return;
  }
  if (step == Step::start)
    _on_start_succeeded(body);
  else
    _on_poll_succeeded(body);
}

void VeltoAccountClient::_on_start_succeeded(const Dict& body) {
  pair_code = body.get_string("pair_code");
  pair_secret = body.get_string("pair_secret");
  approval_url = body.get_string("approval_url");
  expires_at = body.get_string("expires_at");
  // The secret is registered with the log and the pairing saved before polling begins, so a
  // restart from here on can pick it up.
  _remember_secrets();
  _save();
  log_info(LOG_TAG, {"pairing_pending"});
  // The payload goes to the screen, which has no use for the secret.
  Dict shown = body;
  shown.erase("pair_secret");
  link_state_changed.emit("pending", shown);
  _start_polling();
}

void VeltoAccountClient::_on_poll_succeeded(const Dict& body) {
  // A missing state counts as pending, and so does an unknown one in the last branch, which leaves
  // the timer running.
  const std::string state = body.get_string("state", "pending");
  Dict shown = body;
  // Listeners get this copy without the token; the token itself is read from body.
  shown.erase("access_token");
  if (state == "linked") {
    access_token = body.get_string("access_token");
    account = body.get_dict("account");
    _remember_secrets();
    // A finished pairing leaves no code or secret behind, so the file saved below holds only the
    // link and the next start does not resume polling.
    _clear_pair_fields();
    _stop_polling();
    _save();
    log_info(LOG_TAG, {"linked"});
    account_linked.emit(account);
    link_state_changed.emit("linked", shown);
  } else if (state == "expired" || state == "revoked" || state == "rejected") {
    _end_pairing();
    log_info(LOG_TAG, {"pairing_ended", "state=" + state});
    link_state_changed.emit(state, shown);
  } else {
    link_state_changed.emit("pending", shown);
  }
}

// ---- Polling ---------------------------------------------------------------

void VeltoAccountClient::_start_polling() {
  // One timer is enough: a new pairing started while an old timer runs reuses it, since _poll
  // reads the current code and secret on each tick.
  if (_poll_timer != 0) return;
  _poll_timer = _loop.call_every(DEFAULT_POLL_SECONDS, [this] { _poll(); });
}

void VeltoAccountClient::_stop_polling() {
  _loop.cancel(_poll_timer);
  _poll_timer = 0;
  // The deferred start from _load is dropped as well; otherwise unlinking right after construction
  // would be followed by polling starting up.
  _loop.cancel(_resume_call);
  _resume_call = 0;
}

void VeltoAccountClient::_poll() {
  if (pair_code.empty() || pair_secret.empty()) {
    _stop_polling();
    return;
  }
  if (_request_id != 0) return;  // the one request object is busy: next poll
  _send(Step::poll, STATUS_PATH, Dict{{"pair_code", pair_code}, {"pair_secret", pair_secret}},
        nullptr);
}

// Dropping the secret is what marks the pairing as over: both _poll and the resume check in _load
// need it. The code, approval URL and expiry stay until _clear_pair_fields.
void VeltoAccountClient::_end_pairing() {
  _stop_polling();
  pair_secret.clear();
  _save();
}

void VeltoAccountClient::_clear_pair_fields() {
  pair_code.clear();
  pair_secret.clear();
  approval_url.clear();
  expires_at.clear();
}

void VeltoAccountClient::_remember_secrets() const {
  register_log_secret(access_token);
  register_log_secret(pair_secret);
}

// ---- Link file -------------------------------------------------------------

void VeltoAccountClient::_load() {
  std::string text;
  // A missing, unreadable or malformed file leaves the fields empty, as on a first run; configure
  // then makes a new device id and writes the file.
  if (read_file(link_file_path(), text, RESPONSE_LIMIT_BYTES) != Error::ok) return;
  const JsonParseResult parsed = parse_json(text);
  if (!parsed.ok || !parsed.value.is_dict()) return;
  const Dict& link = parsed.value.as_dict();
  device_id = link.get_string("device_id");
  access_token = link.get_string("access_token");
  account = link.get_dict("account");
  pair_code = link.get_string("pair_code");
  pair_secret = link.get_string("pair_secret");
  approval_url = link.get_string("approval_url");
  expires_at = link.get_string("expires_at");
  _remember_secrets();
  // Both values present means a pairing was still waiting when the program last saved. The start
  // is deferred to the loop because this runs inside the constructor.
  if (!pair_code.empty() && !pair_secret.empty()) {
    _resume_call = _loop.defer([this] {
      _resume_call = 0;
      _start_polling();
    });
  }
}

// Writes the whole state each time, so change the fields first and save after. Most callers ignore
// the result; a failure still reaches listeners through request_failed and is kept in _last_save,
// while the state in memory stays as it is.
Error VeltoAccountClient::_save() {
  Dict link{{"schema_version", LINK_SCHEMA_VERSION},
            {"device_id", device_id},
            {"access_token", access_token},
            {"account", account},
            {"pair_code", pair_code},
            {"pair_secret", pair_secret},
            {"approval_url", approval_url},
            {"expires_at", expires_at}};
  const std::string path = link_file_path();
  const std::string temp_suffix = ".saving";
  // A temporary file left by a crash keeps the permissions it was made with
  // when reopened: remove it so the new one is created owner-only.
  remove_file(path + temp_suffix);
  Error result = make_directories(parent_directory(path));
  if (result == Error::ok)
    result = write_file_atomic(path, to_json_pretty(Value(link)), temp_suffix);
  _last_save = result;
  if (result != Error::ok) {
    log_error(LOG_TAG, {"link_file_not_saved", "error=" + std::string(error_name(result))});
    request_failed.emit(SAVE_FAILED_TEXT);
  }
  return result;
}

}  // namespace fernhop
