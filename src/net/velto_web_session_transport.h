// VeltoWebSessionTransport: lets a browser build call the web service as the
// page that hosts it (same origin, the browser's own sign-in) instead of with
// a bearer token. Each user configures its own instance with a marker header.
//
// Only a browser build has a page to ask. Every other build refuses every
// request at once with Error::unavailable (as a negative id) and says so in
// `last_refusal()`; no event is raised for a refused request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event.h"
#include "core/value.h"

namespace fernhop {

class VeltoWebSessionTransport {
 public:
  static constexpr const char* DEFAULT_HEADER_NAME = "X-VELTO-Game-Web";
  static constexpr const char* DEFAULT_HEADER_VALUE = "1";
  static constexpr int REQUEST_ID_WRAP = 2000000000;
  static constexpr const char* NOT_AVAILABLE_TEXT =
      "Browser requests are not available in this build.";
  static constexpr const char* INVALID_JSON_TEXT = "Server response was not valid JSON.";
  static constexpr const char* BROWSER_FAILED_TEXT = "Browser request failed.";

  // True only when the program was built to run inside a web page.
  static constexpr bool is_browser_build() {
#ifdef __EMSCRIPTEN__
    return true;
#else
    return false;
#endif
  }

  VeltoWebSessionTransport() = default;
  VeltoWebSessionTransport(const VeltoWebSessionTransport&) = delete;
  VeltoWebSessionTransport& operator=(const VeltoWebSessionTransport&) = delete;

  // response_received(request_id, response_code, payload, error): exactly one
  // per request handed to the page.
  Event<int, int, Dict, std::string> response_received;

  void configure(std::string_view header_name, std::string_view header_value = "1");
  // A browser build with the page object and its answer callback in place.
  bool is_available() const;
  // The request id (1 or more) or minus an error code.
  int request_json(std::string_view method, std::string_view path, const Dict& body = {});

  const std::string& custom_header_name() const { return _header_name; }
  const std::string& custom_header_value() const { return _header_value; }
  // Why the last request was refused; empty after one was handed on.
  const std::string& last_refusal() const { return _last_refusal; }

  // The page's answer callback: (request id, HTTP status, body text, error).
  // Fewer than four arguments are ignored.
  void _on_page_answer(const std::vector<Value>& args);

  static std::string _safe_header_name(std::string_view text);

 private:
  int _refuse(Error code, std::string text);
  int _take_request_id();

  std::string _header_name = DEFAULT_HEADER_NAME;
  std::string _header_value = DEFAULT_HEADER_VALUE;
  std::string _last_refusal;
  bool _page_object_installed = false;
  int _next_request_id = 1;
};

}  // namespace fernhop
