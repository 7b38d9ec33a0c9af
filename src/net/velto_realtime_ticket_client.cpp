/*
 * Sends allocation and release requests one at a time and reports each answer through an event.
 * _post() marks the client busy by setting _pending_action, and _on_answer() clears it, starts a
 * queued release if there is one, then emits the result. An allocation asked for while busy is
 * refused, but a release is queued. configure() must have supplied the address and token before
 * either can be sent.
 */
#include "net/velto_realtime_ticket_client.h"

#include "core/text.h"

namespace fernhop {

VeltoRealtimeTicketClient::VeltoRealtimeTicketClient(HttpClient& http) : _http(http) {}

VeltoRealtimeTicketClient::~VeltoRealtimeTicketClient() {
  // The answer callback holds this object's pointer, so a request in flight is cancelled before
  // the object goes.
  if (_request) _http.cancel(_request);
}

void VeltoRealtimeTicketClient::configure(std::string_view base_url, std::string_view token,
                                          std::string_view requested_game_key,
                                          std::string_view requested_protocol,
                                          std::string_view region) {
  // Both paths begin with a slash, so a trailing one here would double it in the joined URL.
  _api_base_url = std::string(strip_suffix_once(trim(base_url), "/"));
  _bearer_token = trim(token);
  _game_key = _safe_token(to_lower_ascii(requested_game_key), 80);
  _protocol_version = _safe_token(requested_protocol, 80);
  _preferred_region = _safe_token(to_lower_ascii(region), 48);
  if (_preferred_region.empty()) _preferred_region = "default";
}

// Ids go through _safe_token, but the resume token is only trimmed. Without a resume the two
// resume fields are still sent, as empty strings.
Dict VeltoRealtimeTicketClient::allocate_body(std::string_view lobby_id,
                                              std::string_view resume_allocation_id,
                                              std::string_view resume_allocation_token) const {
  return Dict{{"game_key", _game_key},
              {"protocol_version", _protocol_version},
              {"preferred_region", _preferred_region},
              {"lobby_id", _safe_token(lobby_id, 96)},
              {"resume_allocation_id", _safe_token(resume_allocation_id, 64)},
              {"resume_allocation_token", trim(resume_allocation_token)}};
}

Dict VeltoRealtimeTicketClient::release_body(std::string_view allocation_id,
                                             std::string_view allocation_token) {
  return Dict{{"allocation_id", _safe_token(allocation_id, 64)},
              {"allocation_token", trim(allocation_token)}};
}

Error VeltoRealtimeTicketClient::allocate(std::string_view lobby_id,
                                          std::string_view resume_allocation_id,
                                          std::string_view resume_allocation_token) {
  // There is one slot for the request id and action, so a second request would overwrite what the
  // first answer needs.
  if (is_busy()) return Error::busy;
  if (_api_base_url.empty() || _bearer_token.empty() || _game_key.empty() ||
      _protocol_version.empty())
    return Error::not_configured;
  return _post("allocate", ALLOCATE_PATH,
               allocate_body(lobby_id, resume_allocation_id, resume_allocation_token));
}

Error VeltoRealtimeTicketClient::release(std::string_view allocation_id,
                                         std::string_view allocation_token) {
  if (is_busy()) {
    // The queue keeps its own copies because the caller's views may be gone by the time the
    // release is sent.
    _queued_releases.push_back({std::string(allocation_id), std::string(allocation_token)});
    return Error::ok;
  }
  if (_api_base_url.empty() || _bearer_token.empty()) return Error::not_configured;
  return _post("release", RELEASE_PATH, release_body(allocation_id, allocation_token));
}

Error VeltoRealtimeTicketClient::_post(std::string_view action, std::string_view path,
                                       const Dict& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = _api_base_url + std::string(path);
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + _bearer_token},
                     {"Cache-Control", "no-store"}};
  request.body = to_json(Value(body));
  request.timeout_ms = REQUEST_TIMEOUT_MS;
  request.max_response_bytes = RESPONSE_LIMIT_BYTES;
  _pending_action = std::string(action);
  Error start_error = Error::ok;
  _request = _http.send(
      std::move(request), [this](const HttpResponse& response) { _on_answer(response); },
      &start_error);
  // An id of 0 means nothing was started and no answer will come, so the action is cleared here or
  // the client would stay busy. The caller gets an error even if start_error was left at ok.
  if (_request == 0) {
    _pending_action.clear();
    return start_error == Error::ok ? Error::cannot_connect : start_error;
  }
  return Error::ok;
}

void VeltoRealtimeTicketClient::_on_answer(const HttpResponse& response) {
  // Taken out before anything else: this makes the client idle so a queued release can start, and
  // that release then overwrites _pending_action.
  const std::string action = std::exchange(_pending_action, std::string());
  _request = 0;
  // Stays empty when the transfer fails or the answer is not a JSON object, which leads to the
  // failure branch below.
  Dict body;
  if (response.transfer_ok()) {
    JsonParseResult parsed = parse_json(response.body);
    if (parsed.ok && parsed.value.is_dict()) body = parsed.value.as_dict();
  }
  // The queued release goes out first: handlers below may start new work.
  _send_queued_release();
  if (!response.status_ok() || !body.get_bool("ok")) {
    std::string message = body.get_string("error");
    if (trim(message).empty()) message = std::string(FAILED_TEXT);
    allocation_failed.emit(message);
    return;
  }
  if (action == "release") {
    allocation_released.emit(body.get_string("allocation_id"));
  } else {
    allocation_received.emit(body);
  }
}

void VeltoRealtimeTicketClient::_send_queued_release() {
  // A release that starts makes the client busy and ends the loop: with three queued, one goes out
  // and two wait for later answers. Each uses the address and token configured now, not those from
  // when it was queued.
  while (!_queued_releases.empty() && !is_busy()) {
    QueuedRelease next = std::move(_queued_releases.front());
    _queued_releases.pop_front();
    if (_api_base_url.empty() || _bearer_token.empty()) continue;
    _post("release", RELEASE_PATH, release_body(next.allocation_id, next.allocation_token));
  }
}

}  // namespace fernhop
