/*
 * Turns a client's credentials or an ended session into one signed JSON POST and turns the answer
 * into an event. Both public requests go through _post, which signs the serialised body and starts
 * the request, and its callback ends in _answered. The Kind carried along decides how failures are
 * treated: an admission always gets a rejection with a reason, while a failed disconnect notice
 * raises no event. configure must have supplied a base URL, a server id and a long enough secret
 * before anything is sent.
 */
#include "server/velto_server_admission_client.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "http/request_signing.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

namespace {

constexpr std::size_t SERVER_ID_CHARS = 96;
constexpr std::size_t ALLOCATION_ID_CHARS = 64;

// Reasons reach clients and logs: valid UTF-8, at most 160 characters.
std::string _reason_text(std::string_view text) {
  // Sanitising comes first, so the cut counts characters of text that is already valid.
  return utf8_truncate(utf8_sanitize(text), wire::MAX_REASON_CHARS);
}

}  // namespace

VeltoServerAdmissionClient::VeltoServerAdmissionClient(MainLoop& loop) : loop_(loop), http_(loop) {}

void VeltoServerAdmissionClient::configure(const Dict& options) {
  const Value* base = options.find("api_base_url");
  // A value that is present but not a string counts as missing here, so the registry address still
  // takes over.
  if (!base || !base->is_string()) base = options.find("registry_api_base_url");
  if (base && base->is_string()) {
    // The request paths begin with a slash, so one trailing slash is taken off the base; a base
    // ending in two keeps one of them.
    api_base_url_ = std::string(strip_suffix_once(base->as_string(), "/"));
  }
  if (const Value* id = options.find("server_id"); id && id->is_string())
    server_id_ = _safe_token(id->as_string(), SERVER_ID_CHARS);
  if (const Value* secret = options.find("server_auth_secret"); secret && secret->is_string()) {
    // Surrounding whitespace would otherwise become part of the signing key and count towards the
    // minimum length. The trimmed form is also the one registered with the log.
    server_auth_secret_ = trim(secret->as_string());
    register_log_secret(server_auth_secret_);
  }
  // Out-of-range numbers are pulled in, not refused: 0.5 becomes 2 seconds and 45 becomes 30.
  if (const Value* timeout = options.find("request_timeout_seconds");
      timeout && (timeout->is_int() || timeout->is_double()))
    request_timeout_seconds_ = std::clamp(options.get_double("request_timeout_seconds"), 2.0, 30.0);
}

bool VeltoServerAdmissionClient::ready_for_admission() const {
  return !api_base_url_.empty() && !server_id_.empty() &&
         server_auth_secret_.size() >= MIN_SERVER_SECRET_LENGTH;
}

void VeltoServerAdmissionClient::_reject(std::int64_t peer_id, std::string_view reason,
                                         std::uint64_t tag) {
  std::string text = _reason_text(reason);
  // A reason can be empty on arrival or after sanitising; the general one then takes its place.
  if (text.empty()) text = std::string(wire::reason::admission_rejected);
  admission_rejected.emit(peer_id, text, tag);
}

Error VeltoServerAdmissionClient::verify(std::int64_t peer_id, const Dict& payload,
                                         std::uint64_t tag) {
  if (!ready_for_admission()) {
    _reject(peer_id, wire::reason::admission_service_unconfigured, tag);
    return Error::not_configured;
  }
  // The resume token is a fallback for an empty allocation token. Whichever is used travels under
  // the allocation_token key, so the service reads a single field.
  std::string token = payload.get_string(wire::key::allocation_token);
  if (token.empty()) token = payload.get_string(wire::key::resume_token);
  Dict body{
      {std::string(wire::key::ticket), payload.get_string(wire::key::ticket)},
      {std::string(wire::key::allocation_id), payload.get_string(wire::key::allocation_id)},
      {std::string(wire::key::allocation_token), token},
      {"peer_id", peer_id},
  };
  // The ticket, the allocation id and one of the two tokens are all needed; without them the
  // request is refused here and no call is made.
  if (body.get_string(wire::key::ticket).empty() ||
      body.get_string(wire::key::allocation_id).empty() || token.empty()) {
    _reject(peer_id, wire::reason::admission_credentials_incomplete, tag);
    return Error::invalid_parameter;
  }
  return _post(CONSUME_PATH, body, Kind::admission, peer_id, tag, {});
}

Error VeltoServerAdmissionClient::notify_disconnected(std::string_view allocation_id) {
  // The cleaned id is used for both the request body and disconnect_recorded, so a listener sees
  // exactly what the service was told.
  std::string id = _safe_token(allocation_id, ALLOCATION_ID_CHARS);
  if (id.empty() || !ready_for_admission()) return Error::invalid_parameter;
  Dict body{{std::string(wire::key::allocation_id), id}};
  return _post(DISCONNECTED_PATH, body, Kind::disconnect, 0, 0, id);
}

Error VeltoServerAdmissionClient::_post(std::string_view path, const Dict& body, Kind kind,
                                        std::int64_t peer_id, std::uint64_t tag,
                                        std::string allocation_id) {
  HttpRequest request;
  request.method = "POST";
  request.url = api_base_url_ + std::string(path);
  request.body = to_json(Value(body));  // serialised once: these bytes are signed and sent
  request.timeout_ms = static_cast<std::int64_t>(request_timeout_seconds_ * 1000.0);
  request.max_response_bytes = MAX_RESPONSE_BYTES;
  // The body must be final before this call, because the signature is computed over it.
  SignedRequestHeaders signed_headers =
      sign_request(server_id_, server_auth_secret_, request.body, loop_.clock().unix_seconds());
  Error error = Error::ok;
  if (signed_headers.headers.empty()) {
    error = Error::unavailable;  // no randomness for the nonce: nothing goes out unsigned
  } else {
    request.headers = std::move(signed_headers.headers);
    // The callback runs after this method has returned, so it holds its own copies of the ids and
    // the tag. A request that cannot start is reported through `error`, which is read right below.
    http_.send(
        std::move(request),
        [this, kind, peer_id, tag, allocation_id](const HttpResponse& response) {
          _answered(kind, peer_id, tag, allocation_id, response);
        },
        &error);
  }
  if (error != Error::ok) {
    log_error("VELTO_ADMISSION",
              {"request_start_failed",
               format_text("path=%.*s", static_cast<int>(path.size()), path.data()),
               format_text("error=%d", error_number(error))});
    // An admission has a client waiting for an outcome; a notice that could not start is told to
    // its caller by the returned error alone.
    if (kind == Kind::admission)
      _reject(peer_id, wire::reason::admission_request(error_number(error)), tag);
  }
  return error;
}

void VeltoServerAdmissionClient::_answered(Kind kind, std::int64_t peer_id, std::uint64_t tag,
                                           const std::string& allocation_id,
                                           const HttpResponse& response) {
  if (response.failure == HttpFailure::too_large) {
    if (kind == Kind::admission) _reject(peer_id, wire::reason::admission_response_too_large, tag);
    return;
  }
  // Parsed before the status is judged, because a failing status may still carry an object with an
  // "error" text worth passing on.
  JsonParseResult parsed = parse_json(response.body);
  bool is_object = parsed.ok && parsed.value.is_dict();
  Dict answer = is_object ? parsed.value.as_dict() : Dict{};
  // A 403 with {"error":"x"} is rejected with "x", while a 502 with an HTML page gets the reason
  // built from 502. A 200 whose body is not an object fails here too.
  if (!response.status_ok() || !is_object) {
    if (kind == Kind::admission) {
      std::string error = answer.get_string("error");
      _reject(peer_id, error.empty() ? wire::reason::admission_http(response.status) : error, tag);
    }
    return;
  }
  // A successful status is not enough: the answer must also say ok, or the peer is refused.
  if (!answer.get_bool(wire::key::ok)) {
    if (kind == Kind::admission) {
      std::string error = answer.get_string("error");
      _reject(peer_id, error.empty() ? std::string(wire::reason::admission_rejected) : error, tag);
    }
    return;
  }
  if (kind == Kind::admission) {
    admission_accepted.emit(peer_id, answer, tag);
  } else {
    disconnect_recorded.emit(allocation_id);
  }
}

}  // namespace fernhop
