/*
 * Checks requests meant for the hosting page, numbers the accepted ones and turns the page's raw
 * answers into response_received events. request_json returns either an id from _take_request_id
 * or the negative number built by _refuse, so the sign tells the caller which it got.
 * _on_page_answer passes the id it is given on to listeners unchanged.
 */
#include "net/velto_web_session_transport.h"

#include "core/text.h"

namespace fernhop {

// Drops unwanted characters instead of rejecting the whole text: "X Game:1" becomes "XGame1". The
// result can be empty, which configure replaces with the default name.
std::string VeltoWebSessionTransport::_safe_header_name(std::string_view text) {
  std::string out;
  for (char c : trim_view(text)) {
    // The limit counts characters kept, not characters read.
    if (out.size() >= 80) break;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

void VeltoWebSessionTransport::configure(std::string_view header_name,
                                         std::string_view header_value) {
  _header_name = _safe_header_name(header_name);
  if (_header_name.empty()) _header_name = DEFAULT_HEADER_NAME;
  _header_value = utf8_truncate(trim(header_value), 160);
  if (_header_value.empty()) _header_value = DEFAULT_HEADER_VALUE;
  // The page object is installed by the browser build's page glue; no other
  // build has a page.
  _page_object_installed = is_browser_build();
}

bool VeltoWebSessionTransport::is_available() const {
  return is_browser_build() && _page_object_installed;
}

int VeltoWebSessionTransport::_refuse(Error code, std::string text) {
  _last_refusal = std::move(text);
  return -error_number(code);
}

int VeltoWebSessionTransport::request_json(std::string_view method, std::string_view path,
                                           const Dict& body) {
  // Checked first, so other builds report unavailable even for a bad path or method.
  if (!is_browser_build()) return _refuse(Error::unavailable, NOT_AVAILABLE_TEXT);
  // Only paths on the page's own origin: "//host/..." would leave it.
  if (!starts_with(path, "/") || starts_with(path, "//"))
    return _refuse(Error::invalid_parameter, "The request path must stay on this site.");
  const std::string verb = to_upper_ascii(trim(method));
  if (verb != "GET" && verb != "POST" && verb != "PUT" && verb != "PATCH" && verb != "DELETE")
    return _refuse(Error::invalid_parameter, "The request method is not supported.");
  // An instance that was never configured still has the flag unset; the first request sets it here
  // and goes on with the default header.
  if (!is_available()) {
    _page_object_installed = is_browser_build();
    if (!is_available()) return _refuse(Error::not_configured, NOT_AVAILABLE_TEXT);
  }
  _last_refusal.clear();
  // The page glue of a browser build takes the request from here; it answers
  // through _on_page_answer.
  return _take_request_id();
}

int VeltoWebSessionTransport::_take_request_id() {
  const int id = _next_request_id;
  // Ids run from 1 to REQUEST_ID_WRAP - 1 and then start again at 1, so 0 and negative numbers
  // never appear as ids.
  _next_request_id = (_next_request_id + 1 >= REQUEST_ID_WRAP) ? 1 : _next_request_id + 1;
  return id;
}

void VeltoWebSessionTransport::_on_page_answer(const std::vector<Value>& args) {
  if (args.size() < 4) return;
  const int request_id = static_cast<int>(args[0].as_int());
  const int status = static_cast<int>(args[1].as_int());
  const std::string text = args[2].as_string();
  std::string error = args[3].as_string();
  Dict payload;
  if (!text.empty()) {
    const JsonParseResult parsed = parse_json(text);
    // Valid JSON that is not an object, such as "[1]", is treated like a parse failure, and the
    // payload stays empty. An error sent by the page is kept in preference to this one.
    if (parsed.ok && parsed.value.is_dict()) {
      payload = parsed.value.as_dict();
    } else if (error.empty()) {
      error = INVALID_JSON_TEXT;
    }
  }
  // An HTTP error status such as 500 with a readable body leaves the error empty, so listeners
  // must look at the status too.
  if (status <= 0 && error.empty()) error = BROWSER_FAILED_TEXT;
  response_received.emit(request_id, status, payload, error);
}

}  // namespace fernhop
