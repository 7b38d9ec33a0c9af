/*
 * Turns room calls into web requests and their answers into events, through the HTTP client or the
 * browser bridge. A call passes _ready_check, and _start_request then keeps a snapshot of the
 * account, service and intent number with the request. Answers from both routes meet in
 * _handle_response, which compares that snapshot with the present state before it touches the
 * current lobby. The request's slot is emptied before its answer is handled, so the handling can
 * start a follow-up request. A leave asked for during a foreground request waits in
 * _leave_after_request.
 */
#include "net/fernhop_lobby_client.h"

#include <algorithm>

#include "core/text.h"

namespace fernhop {

namespace {

std::string without_trailing_slash(std::string_view url) {
  // Request paths begin with a slash, so one left on the base would be doubled. A base of nothing
  // but slashes ends up empty, which _ready_check reports as not linked.
  std::string base = trim(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Heartbeat failures that mean the membership is gone rather than a hiccup.
bool membership_gone(const std::string& message, int status) {
  // The phrases are in lower case, so the message is lowered before the search. Status 401 counts
  // whatever the text says; a 500 with some other text keeps the room, and the timer goes on to
  // the next heartbeat.
  const std::string lower = to_lower_ascii(message);
  return status == 401 || lower.find("no longer active") != std::string::npos ||
         lower.find("unavailable or expired") != std::string::npos ||
         lower.find("membership was not found") != std::string::npos;
}

}  // namespace

FernhopLobbyClient::FernhopLobbyClient(MainLoop& loop, HttpClient& http)
    : _loop(loop), _http(http) {
  _bridge.configure("X-VELTO-Kiln-Web", "1");
  _bridge_connection =
      _bridge.response_received.connect([this](int id, int code, Dict payload, std::string error) {
        _on_bridge_answer(id, code, payload, error);
      });
  // Only bridge requests need the frame check, because native ones hand their time limit to the
  // HTTP client.
  if (VeltoWebSessionTransport::is_browser_build())
    _frame_hook = _loop.add_frame_callback([this](double) { _check_browser_deadlines(); });
}

FernhopLobbyClient::~FernhopLobbyClient() {
  // The HTTP callbacks capture this object, so they are cancelled before it goes away. An http_id
  // of 0 marks a bridge request, which the HTTP client does not know.
  if (_foreground && _foreground->http_id) _http.cancel(_foreground->http_id);
  if (_heartbeat && _heartbeat->http_id) _http.cancel(_heartbeat->http_id);
  _loop.cancel(_heartbeat_timer);
  _loop.cancel(_frame_hook);
}

void FernhopLobbyClient::configure(std::string_view base_url, std::string_view token,
                                   bool browser_session) {
  // A browser build would take the page's own origin here; no other build
  // has a page, so the given base is used as it is.
  const std::string base = without_trailing_slash(base_url);
  const std::string clean_token = trim(token);
  const bool browser = VeltoWebSessionTransport::is_browser_build() && browser_session;
  // Compared after cleaning, so a base that differs only by a trailing slash leaves pending work
  // alone. A real change calls it off, and step 1 of _handle_response later drops answers that
  // carry the old account or service.
  if (base != _base || clean_token != _token || browser != _browser) cancel_pending_lobby();
  _base = base;
  _token = clean_token;
  _browser = browser;
}

void FernhopLobbyClient::cancel_pending_lobby() {
  // Answers are matched against this number: a create sent at 4 and called off at 5 is recognised
  // as stale when it arrives.
  ++_generation;
  // Only a native list is aborted and its slot freed, since a list leaves nothing to undo. A
  // create or join may already have taken effect at the service, so its answer must still arrive
  // for the room to be left again.
  if (_foreground && !_foreground->browser && _foreground->operation == "list") {
    if (_foreground->http_id) _http.cancel(_foreground->http_id);
    _foreground.reset();
  }
}

bool FernhopLobbyClient::_ready_check() {
  if (_base.empty() || (_token.empty() && !_browser)) {
    request_failed.emit(NOT_LINKED_TEXT);
    return false;
  }
  if (_foreground) {
    request_failed.emit(BUSY_TEXT);
    return false;
  }
  return true;
}

Error FernhopLobbyClient::list_lobbies(std::string_view mode) {
  // The same error code stands for not linked and busy; the text sent with request_failed tells
  // them apart.
  if (!_ready_check()) return Error::not_configured;
  std::string path =
      std::string(LOBBIES_PATH) + "?protocol_version=" + percent_encode(PROTOCOL_VERSION);
  const std::string clean_mode = _safe_token(to_lower_ascii(mode), 32);
  if (!clean_mode.empty()) path += "&mode=" + percent_encode(clean_mode);
  return _start_request("list", "GET", path, Dict{}, false);
}

Dict FernhopLobbyClient::create_body(std::string_view mode, std::string_view visibility,
                                     int max_players, int max_rounds, int race_seconds,
                                     int shared_lives, const Dict& course_settings) {
  // An empty setting takes the fallback, just like one that yields no text.
  auto text_or = [&course_settings](std::string_view key, std::string_view fallback) {
    std::string value = course_settings.get_string(key);
    return value.empty() ? std::string(fallback) : value;
  };
  // Out-of-range numbers are pulled to the nearest limit rather than refused: 1 player becomes 2,
  // 100 become 40, and 30 race seconds become 45. An unknown mode becomes classic_race and an
  // unknown visibility becomes public.
  return Dict{
      {"protocol_version", PROTOCOL_VERSION},
      {"course_mode", text_or("course_mode", "endless")},
      {"map_id", text_or("map_id", "meadow")},
      {"difficulty_id", text_or("difficulty_id", "standard")},
      {"mode", mode == "friend_zone" ? "friend_zone" : "classic_race"},
      {"visibility", visibility == "code" ? "code" : "public"},
      {"max_players", std::clamp(max_players, 2, 40)},
      {"max_rounds", std::clamp(max_rounds, 1, 10)},
      {"race_seconds", std::clamp(race_seconds, 45, 600)},
      {"shared_lives", std::clamp(shared_lives, 1, 12)},
      {"countdown_seconds", 5},
      {"allow_mid_game_joins", false},
  };
}

Error FernhopLobbyClient::create_lobby(std::string_view mode, std::string_view visibility,
                                       int max_players, int max_rounds, int race_seconds,
                                       int shared_lives, const Dict& course_settings) {
  if (!_ready_check()) return Error::not_configured;
  return _start_request("create", "POST", std::string(LOBBIES_PATH) + "/create",
                        create_body(mode, visibility, max_players, max_rounds, race_seconds,
                                    shared_lives, course_settings),
                        false);
}

Error FernhopLobbyClient::join_lobby(std::string_view room_code, std::string_view role,
                                     std::string_view lobby_id) {
  if (!_ready_check()) return Error::not_configured;
  Dict body{{"protocol_version", PROTOCOL_VERSION},
            {"room_code", _safe_room_code(room_code)},
            {"lobby_id", _safe_token(lobby_id, 96)},
            {"role", role == "spectator" ? "spectator" : "player"}};
  return _start_request("join", "POST", std::string(LOBBIES_PATH) + "/join", body, false);
}

Error FernhopLobbyClient::leave_current() {
  // Runs before the slot is tested, so a native list is cleared out of the way and the leave can
  // go out at once.
  cancel_pending_lobby();
  _stop_heartbeat_timer();
  _cancel_heartbeat_request();
  if (_foreground) {
    // The slot is taken, so the leave is only noted and ok means accepted, not done.
    // _handle_response acts on it when the running request is answered.
    _leave_after_request = true;
    return Error::ok;
  }
  // This call now carries out the noted leave, so the note is cleared before any return below.
  _leave_after_request = false;
  const std::string lobby_id = _current_lobby.get_string("lobby_id");
  if (_current_lobby.empty()) return Error::ok;
  if (!_ready_check()) return Error::not_configured;
  return _start_request("leave", "POST", std::string(LOBBIES_PATH) + "/leave",
                        Dict{{"lobby_id", lobby_id}}, false);
}

// Forgets the room on this side only: the service is not told and lobby_left is not emitted.
void FernhopLobbyClient::clear_local_lobby() {
  cancel_pending_lobby();
  _current_lobby.clear();
  _stop_heartbeat_timer();
  _cancel_heartbeat_request();
}

// ---- Requests --------------------------------------------------------------

Error FernhopLobbyClient::_start_request(const std::string& operation, const std::string& method,
                                         const std::string& path, const Dict& body,
                                         bool heartbeat) {
  Request record;
  record.operation = operation;
  record.generation = _generation;
  record.base = _base;
  record.token = _token;
  record.browser = _browser;
  record.lobby_id = body.get_string("lobby_id");
  record.deadline_ms = _loop.now_ms() + REQUEST_TIMEOUT_MS;
  record.heartbeat = heartbeat;

  Error start_error = Error::ok;
  if (record.browser) {
    // The bridge is given a path without the base, so a base ending in "/SandBox" must have that
    // part put back in front of the path.
    const std::string bridge_path = ends_with(_base, "/SandBox") ? "/SandBox" + path : path;
    const int id = _bridge.request_json(operation == "list" ? "GET" : "POST", bridge_path, body);
    if (id <= 0) {
      start_error = Error::cannot_connect;
    } else {
      record.bridge_id = id;
      // The table keeps its own copy because the slot may be emptied at the deadline while the
      // page still owes an answer.
      _bridge_table.push_back(record);
    }
  } else {
    HttpRequest request;
    request.method = method;
    request.url = _base + path;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + _token}};
    if (method != "GET") request.body = to_json(Value(body));
    request.timeout_ms = HTTP_TIMEOUT_MS;
    request.max_response_bytes = RESPONSE_LIMIT_BYTES;
    // The id is known only once send returns; the callback looks it up then.
    auto id_box = std::make_shared<std::uint64_t>(0);
    // A cancelled request's callback never runs (HttpClient drops it).
    const std::uint64_t id = _http.send(std::move(request), [this, id_box](const HttpResponse& r) {
      _on_native_answer(*id_box, r);
    });
    *id_box = id;
    if (id == 0)
      start_error = Error::cannot_connect;
    else
      record.http_id = id;
  }
  if (start_error != Error::ok) {
    // A heartbeat that cannot start stays quiet, as the timer will try again. In either case the
    // slot is filled only after a successful start.
    if (!heartbeat) request_failed.emit(CANNOT_REACH_TEXT);
    return start_error;
  }
  if (heartbeat)
    _heartbeat = record;
  else
    _foreground = record;
  return Error::ok;
}

void FernhopLobbyClient::_on_native_answer(std::uint64_t http_id, const HttpResponse& response) {
  // Bridge requests keep http_id at 0, so an id of 0 would wrongly match one waiting in a slot.
  if (http_id == 0) return;
  Request record;
  if (_foreground && _foreground->http_id == http_id) {
    // The record is copied out first because the reset destroys it.
    record = *_foreground;
    _foreground.reset();
  } else if (_heartbeat && _heartbeat->http_id == http_id) {
    record = *_heartbeat;
    _heartbeat.reset();
  } else {
    return;
  }
  Dict body;
  const JsonParseResult parsed = parse_json(response.body);
  // An answer that is not a JSON object goes on as an empty body. The status still goes with it,
  // so a 401 with a plain text page ends the membership all the same.
  if (parsed.ok && parsed.value.is_dict()) body = parsed.value.as_dict();
  const std::string error = response.error != Error::ok ? TRANSFER_FAILED_TEXT : "";
  _handle_response(record, response.status, body, error);
}

void FernhopLobbyClient::_on_bridge_answer(int request_id, int code, const Dict& payload,
                                           const std::string& error) {
  auto it = std::find_if(_bridge_table.begin(), _bridge_table.end(),
                         [request_id](const Request& r) { return r.bridge_id == request_id; });
  if (it == _bridge_table.end() || it->expired) return;
  // Copied before the erase, which makes the iterator invalid. Only then are the slots freed, as
  // the handling may start a new request and add to the table.
  const Request record = *it;
  _bridge_table.erase(it);
  if (_heartbeat && _heartbeat->bridge_id == request_id) _heartbeat.reset();
  if (_foreground && _foreground->bridge_id == request_id) _foreground.reset();
  _handle_response(record, code, payload, error);
}

void FernhopLobbyClient::_check_browser_deadlines() {
  const std::int64_t now = _loop.now_ms();
  for (auto it = _bridge_table.begin(); it != _bridge_table.end();) {
    // A request sent at 1000 ms has its deadline at 16000; it expires on the first frame after
    // that, and its row is removed on a frame after 76000. An answer in between finds the expired
    // row and is ignored.
    if (now <= it->deadline_ms) {
      ++it;
      continue;
    }
    if (it->expired) {
      it = now > it->deadline_ms + 60000 ? _bridge_table.erase(it) : it + 1;
      continue;
    }
    it->expired = true;
    const int id = it->bridge_id;
    ++it;
    // A timed-out heartbeat only frees its slot, so the next tick can send another; no event is
    // emitted.
    if (_heartbeat && _heartbeat->bridge_id == id) _heartbeat.reset();
    if (_foreground && _foreground->bridge_id == id) {
      _foreground.reset();
      _leave_after_request = false;
      request_failed.emit(TIMED_OUT_TEXT);
      return;  // a handler may have changed the table
    }
  }
}

void FernhopLobbyClient::_handle_response(const Request& record, int status, const Dict& body,
                                          const std::string& error) {
  // 1. An answer for another account or service is not ours any more.
  if (record.base != _base || record.token != _token || record.browser != _browser) return;
  // 2.
  const bool cancelled = record.generation != _generation;
  // All three must hold: no transfer error, a 2xx status and a true "ok" in the body. A 200 with
  // "ok" false is therefore handled as a failure.
  const bool ok = error.empty() && status >= 200 && status <= 299 && body.get_bool("ok");
  const std::string& op = record.operation;
  // 3. A room gained by a called-off request is left at once.
  if (cancelled && (op == "create" || op == "join")) {
    const Dict& lobby = body.get_dict("lobby");
    const std::string lobby_id = lobby.get_string("lobby_id");
    if (ok && !lobby_id.empty()) {
      // The leave sent here already meets the user's wish, so the noted one is dropped. The
      // separate name cancel_leave keeps a failure of this clean-up from being reported in step 5.
      _leave_after_request = false;
      _start_request("cancel_leave", "POST", std::string(LOBBIES_PATH) + "/leave",
                     Dict{{"lobby_id", lobby_id}}, false);
    }
    return;
  }
  // 4.
  if (cancelled && (op == "list" || op == "heartbeat")) {
    if (_leave_after_request) leave_current();
    return;
  }
  // 5.
  if (!ok) {
    std::string message = body.get_string("error");
    // The service's own words come first, then the transfer error, then a general text.
    if (message.empty()) message = error.empty() ? NOT_FINISHED_TEXT : error;
    if (op == "heartbeat" && membership_gone(message, status)) {
      // Cleared before the event so that a handler sees no current lobby and can start afresh.
      clear_local_lobby();
      room_unavailable.emit(message);
      return;
    }
    // leave_current stopped the timer before sending. The room is still held after a failed leave,
    // so the heartbeat has to resume to keep the membership alive.
    if (op == "leave" && !_current_lobby.empty()) _start_heartbeat_timer();
    if (op != "cancel_leave") request_failed.emit(message);
    if (_leave_after_request) leave_current();
    return;
  }
  // 6.
  if (op == "list") {
    const Value* rows = body.find("lobbies");
    // A missing or misshapen list is sent as an empty one, so listeners still get an answer.
    lobbies_received.emit(rows && rows->is_array() ? rows->as_array() : Array{});
  } else if (op == "create" || op == "join" || op == "heartbeat") {
    // 7.
    const Value* lobby = body.find("lobby");
    if (!lobby || !lobby->is_dict() || lobby->as_dict().empty()) {
      request_failed.emit(INCOMPLETE_TEXT);
      return;
    }
    // A join does not change the intent number, so a heartbeat for room A can be answered after
    // room B became current. Without this test it would put A back.
    if (op == "heartbeat" &&
        lobby->as_dict().get_string("lobby_id") != _current_lobby.get_string("lobby_id")) {
      return;
    }
    _current_lobby = lobby->as_dict();
    // The flag stands beside the lobby in the answer, so it is added after the whole Dict has been
    // replaced.
    _current_lobby.set("resumed_existing", body.get_bool("resumed_existing"));
    if (op != "heartbeat") {
      // Started before the event, so a handler that leaves at once also stops the timer. A
      // heartbeat answer refreshes the lobby without either step.
      _start_heartbeat_timer();
      lobby_ready.emit(_current_lobby);
    }
  } else if (op == "leave" || op == "cancel_leave") {
    // 8.
    if (!_current_lobby.empty() && record.lobby_id == _current_lobby.get_string("lobby_id")) {
      // Reached only when the ids match, so leaving a called-off room does not clear a different
      // current one. The event takes the id from the record because the lobby is empty by then.
      _current_lobby.clear();
      _stop_heartbeat_timer();
      lobby_left.emit(record.lobby_id);
    }
  }
  // 9.
  if (_leave_after_request) leave_current();
}

// ---- Heartbeat -------------------------------------------------------------

void FernhopLobbyClient::_start_heartbeat_timer() {
  // Stopping first keeps a second create or join from leaving two timers running.
  _stop_heartbeat_timer();
  _heartbeat_timer = _loop.call_every(HEARTBEAT_SECONDS, [this] { _send_heartbeat(); });
}

void FernhopLobbyClient::_stop_heartbeat_timer() {
  _loop.cancel(_heartbeat_timer);
  _heartbeat_timer = 0;
}

void FernhopLobbyClient::_cancel_heartbeat_request() {
  if (!_heartbeat) return;
  // A bridge heartbeat has no cancel here and its table row stays. Both callers raise the intent
  // number beforehand, so its late answer is ignored.
  if (_heartbeat->http_id) _http.cancel(_heartbeat->http_id);
  _heartbeat.reset();
}

void FernhopLobbyClient::_send_heartbeat() {
  // A tick that meets a running request or a pending leave is skipped, not queued.
  if (_current_lobby.empty() || _heartbeat || _leave_after_request || _foreground) return;
  // Tested here rather than through _ready_check, which would emit request_failed on a tick the
  // user did not ask for.
  if (_base.empty() || (_token.empty() && !_browser)) return;
  _start_request("heartbeat", "POST", std::string(LOBBIES_PATH) + "/heartbeat",
                 Dict{{"lobby_id", _current_lobby.get_string("lobby_id")}}, true);
}

}  // namespace fernhop
