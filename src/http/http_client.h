// Asynchronous HTTP on the main loop: libcurl's multi interface, driven by a
// poll hook that calls curl_multi_perform and reads finished transfers. No
// thread of ours, and nothing here ever blocks the loop.
//
// Callback rule: every request that `send` started gets its callback exactly
// once, always from the main loop's poll phase and never from inside `send`,
// unless it is cancelled first. `cancel` drops the callback without calling
// it: cancellation is what an owner does when it goes away or stops caring,
// and calling back into it at that moment is the one thing it cannot want.
// Destroying the client cancels everything still in flight the same way.
//
// The response cap is enforced while the body arrives, chunked or not: the
// transfer is stopped as soon as the body would grow past it, so a peer cannot
// make us buffer more than the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/main_loop.h"

namespace fernhop {

using HttpHeader = std::pair<std::string, std::string>;
using HttpRequestId = std::uint64_t;

struct HttpRequest {
  std::string method = "GET";       // any token: GET, POST, PUT, DELETE, ...
  std::string url;                  // http:// or https:// only
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent as is when not empty (or for POST)
  std::int64_t timeout_ms = 10000;  // whole transfer, connecting included
  std::size_t max_response_bytes = 262144;
};

// Why a transfer ended without an HTTP answer worth reading.
enum class HttpFailure {
  none,            // an HTTP answer arrived (any status)
  timed_out,       // the time-out passed first
  too_large,       // the body would have passed max_response_bytes
  cannot_connect,  // name lookup or connection failed
  transfer,        // anything else the transfer reported
};

struct HttpResponse {
  // The HTTP status; 0 when no answer arrived.
  int status = 0;
  // The body as received (for a too-large answer: the part received within
  // the cap; callers must not treat it as the answer).
  std::string body;
  // ok when an HTTP answer arrived in full (any status). Otherwise
  // unavailable (time-out, transfer error), cannot_connect, or invalid_data
  // (too large).
  Error error = Error::ok;
  HttpFailure failure = HttpFailure::none;
  // libcurl's own result number, for log lines ("result=%d"); 0 on success.
  int transfer_result = 0;
  // Short text for logs and reasons; empty on success.
  std::string error_text;
  // The answer's header lines as received, names in lower case (a name may
  // come more than once, as Set-Cookie does).
  std::vector<HttpHeader> headers;

  bool transfer_ok() const { return error == Error::ok; }
  bool status_ok() const { return transfer_ok() && status >= 200 && status <= 299; }
  // The first value of header `lower_case_name`; "" when there is none.
  std::string header(std::string_view lower_case_name) const;
};

using HttpCallback = std::function<void(const HttpResponse& response)>;

class HttpClient {
 public:
  // The loop must outlive the client.
  explicit HttpClient(MainLoop& loop);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Starts a request. Returns its id (never 0); 0 when it cannot start, in
  // which case the callback is never called and `start_error` (when given)
  // says why: invalid_parameter for an empty or non-HTTP URL, a bad method, a
  // cap of 0 or a time-out below 1 ms; unavailable when the transfer library
  // refuses it.
  HttpRequestId send(HttpRequest request, HttpCallback callback, Error* start_error = nullptr);

  // Stops a request in flight; its callback is not called. False when the id
  // is unknown or the request has already finished.
  bool cancel(HttpRequestId id);
  void cancel_all();

  bool in_flight(HttpRequestId id) const;
  std::size_t in_flight_count() const;

 private:
  struct Transfer;
  struct Impl;
  void _poll();
  std::unique_ptr<Impl> impl_;
};

}  // namespace fernhop
