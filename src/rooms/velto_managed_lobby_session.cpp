/*
 * Runs the requests that list, create, join and keep a game room, one at a time, through the
 * browser bridge or a native HTTP call depending on the build. An action passes _begin_action,
 * waits in _deferred while a native player links an account, and goes out through _start_request.
 * Its answer reaches _complete, which hands it to _on_success or _on_failure and then calls
 * _cleanup_step. A created or joined room leads on to an "allocate" request and then to
 * admission_ready, while _frame adds heartbeats and time-outs. The shared flag _cancelled turns
 * later answers into things to give back: _cleanup_step releases the allocation and leaves the
 * room. The game key and base URL must be set before any action.
 */
#include "rooms/velto_managed_lobby_session.h"

#include <algorithm>
#include <memory>

#include "core/text.h"

namespace fernhop {

namespace {

// Tested with a plain if, so the native and the browser path must both compile in either build.
constexpr bool BROWSER = VeltoWebSessionTransport::is_browser_build();

// Actions that give something back or look for it. When one fails it neither unlinks the account
// nor calls off the current action, and it may be sent again.
bool is_cleanup_action(std::string_view action) {
  return action == "release" || action == "leave" || action == "recover";
}

// All three must agree: a 200 whose body lacks a true "ok" is still a failure.
bool answer_ok(int status, const Dict& answer, const std::string& transport_error) {
  return transport_error.empty() && status >= 200 && status <= 299 && answer.get_bool("ok");
}

}  // namespace

VeltoManagedLobbySession::VeltoManagedLobbySession(MainLoop& loop, HttpClient& http,
                                                   std::string data_directory)
    : _loop(loop), _http(http), _account(loop, http, std::move(data_directory)) {
  _bridge.configure(BROWSER_HEADER_NAME);
  // The handlers below capture this, so each connection id is kept for the destructor to undo.
  _bridge_connection =
      _bridge.response_received.connect([this](int id, int code, Dict payload, std::string error) {
        _on_bridge_answer(id, code, payload, error);
      });
  _linked_connection =
      _account.account_linked.connect([this](const Dict&) { _on_account_linked(); });
  _link_state_connection = _account.link_state_changed.connect(
      [this](const std::string& state, const Dict&) { _on_link_state(state); });
  _failure_connection = _account.request_failed.connect(
      [this](const std::string& message) { _on_account_failure(message); });
  // Time-outs and heartbeats depend on this hook: they happen only while the main loop runs its
  // frames.
  _frame_hook = _loop.add_frame_callback([this](double) { _frame(); });
}

// Cuts every callback that could reach this object after it is gone. It sends no leave or release
// itself; that is the work of cancel and the cleanup steps that follow it.
VeltoManagedLobbySession::~VeltoManagedLobbySession() {
  _loop.cancel(_frame_hook);
  if (_http_id) _http.cancel(_http_id);
  _bridge.response_received.disconnect(_bridge_connection);
  _account.account_linked.disconnect(_linked_connection);
  _account.link_state_changed.disconnect(_link_state_connection);
  _account.request_failed.disconnect(_failure_connection);
}

// Clamps in 64 bits before narrowing. Cast first, 4294967298 would wrap to 2 and pass as a small
// room; here it becomes MAX_MAX_PLAYERS.
int VeltoManagedLobbySession::clamp_max_players(std::int64_t requested) {
  return static_cast<int>(std::clamp<std::int64_t>(requested, MIN_MAX_PLAYERS, MAX_MAX_PLAYERS));
}

// Changes only the options that are present. It can be called before or after configure, since
// each passes the account all three current values.
void VeltoManagedLobbySession::configure_service(const Dict& options) {
  if (options.has("api_base_url")) {
    // Trailing slashes go because paths such as "/login" are appended directly, and because
    // _start_request tests how the base ends.
    std::string base = trim(options.get_string("api_base_url"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    _api_base_url = base;
  }
  if (options.has("client_version")) {
    _client_version = trim(options.get_string("client_version"));
    if (_client_version.empty()) _client_version = DEFAULT_CLIENT_VERSION;
  }
  _account.configure(Dict{{"api_base_url", _api_base_url},
                          {"game_key", _game_key},
                          {"client_version", _client_version}});
}

void VeltoManagedLobbySession::configure(std::string_view game_key,
                                         std::string_view protocol_version, int max_players) {
  _game_key = _safe_token(to_lower_ascii(game_key), 80);
  _protocol = _safe_token(protocol_version, 80);
  // An empty protocol falls back to one made from the key: "puzzle" gives "puzzle-rooms-v1".
  // Without a key both stay empty and _begin_action refuses to start.
  if (_protocol.empty() && !_game_key.empty()) _protocol = _game_key + "-rooms-v1";
  _max_players = clamp_max_players(max_players);
  _account.configure(Dict{{"api_base_url", _api_base_url},
                          {"game_key", _game_key},
                          {"client_version", _client_version}});
}

void VeltoManagedLobbySession::set_url_opener(UrlOpener opener) {
  // Copied here, then moved into the account: link_account uses this copy for the browser sign-in
  // page.
  _url_opener = opener;
  _account.set_url_opener(std::move(opener));
}

bool VeltoManagedLobbySession::_browser() const { return BROWSER; }

// Cleanup counts as activity, so a new action is refused until the old room and allocation have
// been dealt with.
bool VeltoManagedLobbySession::active() const {
  return request_running() || !_lobby.empty() || !_allocation.empty() || _deferred.has_value() ||
         cleanup_pending();
}

void VeltoManagedLobbySession::_say(std::string_view text) {
  // Error texts from the service pass through here too, hence the length limit.
  status_changed.emit(utf8_truncate(text, STATUS_MAX_CHARACTERS));
}

// ---- The player's actions ----------------------------------------------------

Error VeltoManagedLobbySession::list_lobbies() { return _begin_action("list", Dict{}); }

// Only the exact text "code" makes a room that is joined by code; anything else, even "Code",
// makes a public one.
Error VeltoManagedLobbySession::create_lobby(std::string_view visibility) {
  return _begin_action("create", Dict{{"visibility", visibility == "code" ? "code" : "public"},
                                      {"max_players", _max_players},
                                      {"protocol_version", _protocol}});
}

Error VeltoManagedLobbySession::join_lobby(std::string_view room_code) {
  // " ab12 " becomes "AB12". This form is also what recovery and late answers compare codes
  // against.
  const std::string code = to_upper_ascii(trim(room_code));
  if (code.empty()) {
    _say(ENTER_CODE_TEXT);
    return Error::invalid_parameter;
  }
  return _begin_action("join", Dict{{"room_code", code}, {"protocol_version", _protocol}});
}

Error VeltoManagedLobbySession::_begin_action(const std::string& action, Dict body) {
  if (active()) {
    _say(BUSY_TEXT);
    return Error::busy;
  }
  if (_game_key.empty() || _api_base_url.empty()) return Error::not_configured;
  // Clears the mark an earlier cancel or failure left behind; with it still set, the account
  // handlers would return early and a new room would be given back at once.
  _cancelled = false;
  _wanted = action != "list";
  if (!_browser() && !_account.is_linked()) {
    // Stored before linking starts, because the link events look for it. _on_account_linked sends
    // it once the account is linked.
    _deferred = PendingAction{action, std::move(body)};
    const Error linking = link_account();
    // A link that cannot start has already cleared the deferred action.
    return linking == Error::ok ? Error::ok : linking;
  }
  _start_request(action, std::move(body));
  return Error::ok;
}

// In a browser this only opens the sign-in page and reports ok; no pairing runs and no event is
// awaited. Natively it starts a pairing, which is refused while a request runs or a room is held.
Error VeltoManagedLobbySession::link_account() {
  if (_browser()) {
    _account.refresh_browser_session();
    if (_url_opener && !_api_base_url.empty()) _url_opener(_api_base_url + "/login");
    _say(BROWSER_SIGN_IN_TEXT);
    return Error::ok;
  }
  if (request_running() || !_lobby.empty()) return Error::busy;
  const Error started = _account.begin_pairing();
  if (started != Error::ok) {
    // Dropped so that active() does not keep reporting an action that can no longer start.
    _deferred.reset();
    _wanted = false;
    _say(LINK_START_FAILED_TEXT);
  }
  return started;
}

bool VeltoManagedLobbySession::open_approval() { return _account.open_approval_page(); }

bool VeltoManagedLobbySession::copy_pair_code() {
  if (_account.pair_code.empty() || !_clipboard_writer) return false;
  _clipboard_writer(_account.pair_code);
  _say(CODE_COPIED_TEXT);
  return true;
}

// Does not abort a running request. If a create is under way, its answer still fills _lobby,
// _on_success stops there, and the _cleanup_step after it queues the "leave".
void VeltoManagedLobbySession::cancel() {
  // Set first: account events raised from here on are ignored by the handlers, which return when
  // it is set.
  _cancelled = true;
  _wanted = false;
  _deferred.reset();
  // A pairing that never finished is forgotten; a link the player made stays.
  if (!_account.is_linked() && (!_account.pair_code.empty() || _account.is_polling()))
    _account.unlink_local();
  _cleanup_step();
}

void VeltoManagedLobbySession::_cancel_with(const std::string& text) {
  // Cancelling comes first so that this text follows any status the cleanup itself reports at
  // once.
  cancel();
  _say(text);
}

// ---- Account link -------------------------------------------------------------

void VeltoManagedLobbySession::_on_account_linked() {
  // Completes what _begin_action put off: the deferred action is taken out before it is started,
  // so a second link event cannot send it again.
  if (_cancelled) return;
  if (_deferred) {
    PendingAction action = std::move(*_deferred);
    _deferred.reset();
    if (!request_running()) {
      _start_request(action.action, std::move(action.body));
      return;
    }
  }
  _say(ACCOUNT_LINKED_TEXT);
}

void VeltoManagedLobbySession::_on_link_state(const std::string& state) {
  if (_cancelled) return;
  if (state == "expired" || state == "revoked" || state == "rejected") {
    _deferred.reset();
    _wanted = false;
    // The state is inserted as it stands: "expired" gives "The account link expired." followed by
    // the advice.
    _say("The account link " + state + ". Choose Link account for a new code.");
    return;
  }
  // "linked" is handled by account_linked; an "error" has its own message.
  if (state == "linked" || state == "error") return;
  if (!_account.pair_code.empty()) _say(format_text(LINK_CODE_TEXT, _account.pair_code.c_str()));
}

// A failed link or pairing also ends the action waiting for it; otherwise active() would stay true
// and block the next one.
void VeltoManagedLobbySession::_on_account_failure(const std::string& message) {
  if (_cancelled) return;
  _deferred.reset();
  _wanted = false;
  _say(message);
}

// ---- Requests ---------------------------------------------------------------

std::string VeltoManagedLobbySession::_request_path(const std::string& action) const {
  // The actions not named here ("create", "join", "leave", "heartbeat") use their own name as the
  // last part of the path and carry their data in the body.
  if (action == "allocate") return ALLOCATE_PATH;
  if (action == "release") return RELEASE_PATH;
  const std::string query = "?game_key=" + percent_encode(_game_key);
  if (action == "list")
    return std::string(ROOMS_PATH) + "list" + query +
           "&protocol_version=" + percent_encode(_protocol);
  // The same list without the protocol filter, so that the search for a lost room is not narrowed
  // to the current protocol.
  if (action == "recover") return std::string(ROOMS_PATH) + "list" + query;
  return std::string(ROOMS_PATH) + action;
}

// Expects that no request is running, since it overwrites the single _operation record. It can
// fail at once and run _complete before returning, so callers must have their own state in order
// first.
void VeltoManagedLobbySession::_start_request(const std::string& action, Dict body) {
  _operation = action;
  // Keeps the full body, including the notes left out of what is sent: _on_success reads
  // "original_action" and the code back from here.
  _operation_body = body;
  _request_started_ms = _loop.now_ms();
  _timeout_reported = false;
  activity_changed.emit();

  const bool get = action == "list" || action == "recover";
  const std::string path = _request_path(action);
  Dict sent;
  sent.set("game_key", _game_key);
  for (const auto& [key, value] : body)
    // Recovery notes are for this client, not for the service.
    if (key != "original_action" && !(action == "recover" && key == "room_code"))
      sent.set(key, value);

  if (_browser()) {
    // The bridge is given a path, not the base URL, so a base ending in "/SandBox" has that part
    // put back in front. GET requests send no body, as their query already holds the key.
    const std::string bridge_path = ends_with(_api_base_url, "/SandBox") ? "/SandBox" + path : path;
    const int id = _bridge.request_json(get ? "GET" : "POST", bridge_path, get ? Dict{} : sent);
    if (id <= 0) {
      _complete(0, Dict{}, BROWSER_START_FAILED_TEXT);
      return;
    }
    // Only an answer with this id is accepted as current; _frame moves the id to _late_requests
    // when it gives up waiting.
    _bridge_id = id;
    return;
  }
  HttpRequest request;
  request.method = get ? "GET" : "POST";
  request.url = _api_base_url + path;
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + _account.access_token}};
  if (!get) request.body = to_json(Value(sent));
  request.timeout_ms = HTTP_TIMEOUT_MS;
  request.max_response_bytes = RESPONSE_LIMIT_BYTES;
  // The id is known only once send returns; the answer checks it.
  auto id_box = std::make_shared<std::uint64_t>(0);
  // The shared box outlives this call inside the handler. An answer delivered during send would
  // still find 0 in it and be dropped by _on_native_answer.
  const std::uint64_t id = _http.send(
      std::move(request), [this, id_box](const HttpResponse& r) { _on_native_answer(*id_box, r); });
  *id_box = id;
  if (id == 0) {
    _complete(0, Dict{}, NATIVE_START_FAILED_TEXT);
    return;
  }
  _http_id = id;
}

void VeltoManagedLobbySession::_on_native_answer(std::uint64_t http_id,
                                                 const HttpResponse& response) {
  // Keeps an answer to an abandoned request from being taken for the answer to the one running
  // now.
  if (http_id == 0 || http_id != _http_id) return;
  _http_id = 0;
  Dict answer;
  std::string transport_error;
  if (response.transfer_ok()) {
    const JsonParseResult parsed = parse_json(response.body);
    // Anything but a JSON object leaves the answer empty. It then has no "ok", so even a 200 ends
    // in _on_failure.
    if (parsed.ok && parsed.value.is_dict()) answer = parsed.value.as_dict();
  } else {
    // No usable answer: it counts as none at all (status 0), so cleanup
    // requests are tried again and a lost create is recovered.
    transport_error = UNREACHABLE_TEXT;
  }
  _complete(response.transfer_ok() ? response.status : 0, answer, transport_error);
}

void VeltoManagedLobbySession::_on_bridge_answer(int request_id, int code, const Dict& payload,
                                                 const std::string& error) {
  // Requests given up earlier are looked up first; their answers must not complete the current
  // operation.
  if (auto late = _late_requests.find(request_id); late != _late_requests.end()) {
    // Copied, because erasing the entry would leave a reference dangling.
    const LateRequest request = late->second;
    _late_requests.erase(late);
    _on_late_answer(request, code, payload, error);
    return;
  }
  if (request_id <= 0 || request_id != _bridge_id) return;
  _bridge_id = 0;
  _complete(code, payload, error);
}

// The single end of every current request, including those that never started or timed out. It
// copies and clears the operation before acting on it, because _on_success may start the next
// request, which writes the same fields.
void VeltoManagedLobbySession::_complete(int status, const Dict& answer,
                                         const std::string& transport_error) {
  const std::string action = _operation;
  const Dict sent = _operation_body;
  std::optional<CleanupTask> task = std::move(_current_cleanup);
  // Moving from an optional leaves it engaged, so without this reset the next request would seem
  // to be a cleanup too.
  _current_cleanup.reset();
  _operation.clear();
  _operation_body.clear();
  _http_id = 0;
  _bridge_id = 0;

  if (answer_ok(status, answer, transport_error))
    _on_success(action, sent, answer);
  else
    _on_failure(action, sent, status, answer, transport_error, task);
  // Returns at once if _on_success has started "allocate"; otherwise it gives back whatever a
  // cancel or failure left.
  _cleanup_step();
}

void VeltoManagedLobbySession::_on_failure(const std::string& action, const Dict& sent, int status,
                                           const Dict& answer, const std::string& transport_error,
                                           const std::optional<CleanupTask>& task) {
  // The service's own message comes first, then the transport error, then the general text.
  std::string text = answer.get_string("error");
  if (text.empty()) text = transport_error.empty() ? UNREACHABLE_TEXT : transport_error;
  _say(text);
  // A 401 means the credentials were not accepted, so the stored link is forgotten. During cleanup
  // it is kept.
  if (status == 401 && !is_cleanup_action(action)) _account.unlink_local();
  // A failed create, join, allocate or heartbeat gives up the whole room: with _cancelled set,
  // _cleanup_step releases and leaves what is held. A failed list changes nothing.
  if (action != "list" && !is_cleanup_action(action)) {
    _wanted = false;
    _cancelled = true;
  }
  // Cleanup is repeated only when trying again may help: after no answer or a 503, say, but not
  // after a 404. With a limit of 3, a task sent with attempts 0 is queued again as 1 and then 2,
  // where 2 < 2 fails, making three sends.
  const bool no_answer_or_server_error = status == 0 || (status >= 500 && status <= 599);
  if (task && is_cleanup_action(action) && no_answer_or_server_error &&
      task->attempts < CLEANUP_MAX_ATTEMPTS - 1)
    _queue_cleanup(task->action, task->body, task->attempts + 1);
  // With no answer the service may still have made or joined the room. "recover" lists the rooms
  // to find it, so that it can be left.
  if ((action == "create" || action == "join") && status == 0)
    _queue_cleanup("recover",
                   Dict{{"original_action", action}, {"room_code", sent.get_string("room_code")}});
}

void VeltoManagedLobbySession::_on_success(const std::string& action, const Dict& sent,
                                           const Dict& answer) {
  if (action == "list") {
    // The player has called it off, so the list is neither shown nor announced.
    if (_cancelled) return;
    lobbies_received.emit(answer.get_array("lobbies"));
    _say(LIST_READY_TEXT);
  } else if (action == "create" || action == "join") {
    _lobby = answer.get_dict("lobby");
    if (_lobby.get_string("lobby_id").empty()) {
      // Nothing to leave without an id: it is not held.
      _lobby.clear();
      _wanted = false;
      _cancel_with(INCOMPLETE_ROOM_TEXT);
      return;
    }
    // The first heartbeat is due one full interval from now; it also waits until "allocate" is
    // finished, since only one request runs at a time.
    _heartbeat_due_ms = _loop.now_ms() + HEARTBEAT_INTERVAL_MS;
    lobby_changed.emit(_lobby);
    if (_cancelled || _lobby.empty()) return;  // a handler may have called it off
    _say(CONNECTING_TEXT);
    _start_request("allocate", Dict{{"protocol_version", _protocol},
                                    {"lobby_id", _lobby.get_string("lobby_id")}});
  } else if (action == "allocate") {
    // Stored even when already cancelled: _cleanup_step needs the id and token to release it.
    _allocation = answer;
    if (_cancelled) return;
    const Dict& server = answer.get_dict("server");
    // A server with another protocol, or an answer without a ticket, is of no use for joining, so
    // the allocation and the room are both given back.
    if (server.get_string("protocol_version") != _protocol) {
      _cancel_with(PROTOCOL_MISMATCH_TEXT);
    } else if (answer.get_dict("ticket").get_string("ticket").empty()) {
      _cancel_with(NO_TICKET_TEXT);
    } else {
      admission_ready.emit(_allocation);
    }
  } else if (action == "heartbeat") {
    const Dict& lobby = answer.get_dict("lobby");
    // Only the room still held: a heartbeat for a room left meanwhile is old news.
    if (!lobby.empty() && !_lobby.empty() &&
        lobby.get_string("lobby_id", sent.get_string("lobby_id")) ==
            _lobby.get_string("lobby_id")) {
      // Replaces the whole record, so listeners see changes the service made since the last
      // heartbeat.
      _lobby = lobby;
      lobby_changed.emit(_lobby);
    }
  } else if (action == "recover") {
    // Recovery never takes a room back, it only queues leaving it. A lost create matches rows
    // where the player is host; a lost join for "AB12" matches only rows with that code. _complete
    // runs the queue right afterwards.
    const std::string original = sent.get_string("original_action");
    const std::string code = sent.get_string("room_code");
    for (const Value& row : answer.get_array("lobbies")) {
      const Dict& lobby = row.as_dict();
      const bool created = original == "create" && lobby.get_bool("is_host");
      const bool joined =
          original == "join" && !code.empty() && lobby.get_string("room_code") == code;
      const std::string lobby_id = lobby.get_string("lobby_id");
      if ((created || joined) && !lobby_id.empty())
        _queue_cleanup("leave", Dict{{"lobby_id", lobby_id}});
    }
  }
}

// Handles a browser request answered after it timed out. Success means the service holds something
// nobody here is using, so it is given back, unless it is what the session holds now.
void VeltoManagedLobbySession::_on_late_answer(const LateRequest& late, int status,
                                               const Dict& answer, const std::string& error) {
  if (answer_ok(status, answer, error)) {
    if (late.action == "allocate") {
      const std::string id = answer.get_string("allocation_id");
      if (!id.empty() && id != _allocation.get_string("allocation_id"))
        _queue_cleanup("release",
                       Dict{{"allocation_id", id},
                            {"allocation_token", answer.get_string("allocation_token")}});
    } else if (late.action == "create" || late.action == "join") {
      const Dict& lobby = answer.get_dict("lobby");
      const std::string id = lobby.get_string("lobby_id");
      // If a join for "AB12" timed out and the player is trying "AB12" again, leaving the room on
      // the first answer would undo the second join.
      const bool same_join_running =
          _operation == "join" &&
          _operation_body.get_string("room_code") == late.body.get_string("room_code") &&
          !late.body.get_string("room_code").empty();
      if (!id.empty() && id != _lobby.get_string("lobby_id") && !same_join_running)
        _queue_cleanup("leave", Dict{{"lobby_id", id}});
    }
  }
  _cleanup_step();
}

// ---- Cleanup -----------------------------------------------------------------

void VeltoManagedLobbySession::_queue_cleanup(const std::string& action, Dict body, int attempts) {
  // Recovery and a late answer can both find the same room; while the first "leave" is still
  // queued, the second is dropped.
  for (const CleanupTask& queued : _cleanup_queue)
    if (queued.action == action && queued.body == body) return;
  _cleanup_queue.push_back(CleanupTask{action, std::move(body), attempts});
}

// Turns what is held after a cancel into cleanup tasks and sends them one by one. It can be called
// at any time: while a request runs it returns, and _complete calls it again.
void VeltoManagedLobbySession::_cleanup_step() {
  if (request_running()) return;
  // Queued before the "leave", so the allocation is released while the player is still in the
  // room.
  if (_cancelled && !_allocation.empty()) {
    const Dict allocation = std::move(_allocation);
    _allocation.clear();
    _queue_cleanup("release",
                   Dict{{"allocation_id", allocation.get_string("allocation_id")},
                        {"allocation_token", allocation.get_string("allocation_token")}});
  }
  if (_cancelled && !_lobby.empty()) {
    const std::string lobby_id = _lobby.get_string("lobby_id");
    // Cleared before the event, so that a handler finds no room held; the id has been copied for
    // the "leave".
    _lobby.clear();
    lobby_changed.emit(Dict{});
    _queue_cleanup("leave", Dict{{"lobby_id", lobby_id}});
  }
  // A handler of lobby_changed may have started something.
  while (!request_running() && !_cleanup_queue.empty()) {
    CleanupTask task = std::move(_cleanup_queue.front());
    // Taken off the queue before it is sent, because a request that fails at once re-enters this
    // method through _complete.
    _cleanup_queue.erase(_cleanup_queue.begin());
    // Not called off: what is still held stays held.
    const bool releases_held =
        task.action == "release" && !_allocation.empty() &&
        task.body.get_string("allocation_id") == _allocation.get_string("allocation_id");
    const bool leaves_held = task.action == "leave" && !_lobby.empty() &&
                             task.body.get_string("lobby_id") == _lobby.get_string("lobby_id");
    // Without a cancel, a task aimed at the room or allocation in use is discarded rather than
    // sent.
    if (!_cancelled && (releases_held || leaves_held)) continue;
    const std::string action = task.action;
    Dict body = task.body;
    // Must be set before _start_request: if that fails at once, _on_failure needs the task to
    // count its attempts.
    _current_cleanup = std::move(task);
    _start_request(action, std::move(body));
  }
  activity_changed.emit();
}

// ---- Every frame ---------------------------------------------------------------

void VeltoManagedLobbySession::_frame() {
  const std::int64_t now = _loop.now_ms();
  // 1. A request that takes too long is given up, once.
  if (request_running() && !_timeout_reported && now - _request_started_ms >= REQUEST_GIVE_UP_MS) {
    // Set until the next _start_request, so one slow request is reported once.
    _timeout_reported = true;
    _cancelled = true;
    _wanted = false;
    if (_bridge_id > 0) {
      // A bridge request is not stopped, only remembered, so that a late success can be given
      // back. This must come before _complete, which clears the operation. The native request
      // below is cancelled instead.
      _late_requests[_bridge_id] = LateRequest{_operation, _operation_body, _request_started_ms};
      _bridge_id = 0;
    }
    if (_http_id) {
      _http.cancel(_http_id);
      _http_id = 0;
    }
    _complete(0, Dict{}, TIMED_OUT_TEXT);
  }
  // 2.
  for (auto it = _late_requests.begin(); it != _late_requests.end();) {
    // Once forgotten, a late request's answer matches nothing in _on_bridge_answer and is ignored.
    if (now - it->second.started_ms > LATE_REQUEST_MEMORY_MS)
      it = _late_requests.erase(it);
    else
      ++it;
  }
  // 3.
  if (!_lobby.empty() && !_cancelled && !request_running() && now >= _heartbeat_due_ms) {
    // Moved forward before sending, counted from now and not from the old due time, so a long
    // pause leads to one heartbeat and not a burst.
    _heartbeat_due_ms = now + HEARTBEAT_INTERVAL_MS;
    _start_request("heartbeat", Dict{{"lobby_id", _lobby.get_string("lobby_id")}});
  }
}

}  // namespace fernhop
