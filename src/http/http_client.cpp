/*
 * Runs HTTP requests on the main loop by driving one libcurl multi handle from a poll hook. send
 * checks a request, sets up an easy handle for it and parks it under a new id. Each poll lets
 * libcurl move bytes, during which the body and header handlers fill the transfer's buffers.
 * Finished transfers are then taken out, turned into responses and handed to their callbacks. An
 * id sits in the transfer map while libcurl works on it and in the delivering set while it awaits
 * its callback, and cancelling removes it from whichever holds it.
 */
#include "http/http_client.h"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <set>

namespace fernhop {

namespace {

// The global set-up must come before other libcurl calls, so the client constructor runs this
// first; call_once makes later clients skip it.
void _init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool _is_http_url(const std::string& url) {
  auto starts = [&](const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// Accepts 1 to 16 capital letters, so "get" or "M-SEARCH" is refused.
bool _is_method_token(const std::string& method) {
  if (method.empty() || method.size() > 16) return false;
  for (char c : method)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// A header line must not smuggle a second header or a new request.
bool _is_clean_header(const HttpHeader& header) {
  if (header.first.empty()) return false;
  for (char c : header.first)
    if (c == ':' || c == '\r' || c == '\n' || c == ' ' || c == '\t') return false;
  // An empty value is allowed. A NUL is refused because the line goes to libcurl as a C string and
  // would be cut there.
  for (char c : header.second)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// One request and what has arrived for it. It lives on the heap and stays at one address, since
// libcurl holds raw pointers to it and to its request body.
struct HttpClient::Transfer {
  HttpRequestId id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpCallback callback;
  std::string received;
  std::vector<HttpHeader> received_headers;
  std::size_t header_bytes = 0;
  bool over_cap = false;

  // The easy handle goes first because it still refers to the header list. Once added to the multi
  // handle, it must be removed from there before this runs.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // received never grows past the cap, so the subtraction cannot wrap. With a cap of 262144 and
    // 262000 bytes held, a chunk of 144 still fits and one of 145 stops the transfer.
    if (n > self->request.max_response_bytes - self->received.size()) {
      // Returning less than given stops the transfer: the cap holds for
      // chunked bodies too, which carry no length to refuse up front.
      self->over_cap = true;
      return 0;
    }
    self->received.append(data, n);
    return n;
  }

  // The header lines come under the same cap as the body.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Counted apart from the body, so headers and body may each reach the cap. The count is not
    // reset when a new status line clears the stored headers.
    self->header_bytes += n;
    if (self->header_bytes > self->request.max_response_bytes) {
      self->over_cap = true;
      return 0;
    }
    std::string_view line(data, n);
    // A status line starts a new answer (after an interim 1xx one).
    if (line.substr(0, 5) == "HTTP/") {
      self->received_headers.clear();
      return n;
    }
    // Lines without a name before a colon, such as the blank line ending the headers, are passed
    // over. "Set-Cookie: a=1\r\n" is stored as "set-cookie" and "a=1".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string name(line.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    self->received_headers.emplace_back(std::move(name), std::string(value));
    return n;
  }
};

// Compares exactly against names on_header has already lowered, so asking for "Content-Type" finds
// nothing.
std::string HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_case_name) return value;
  return {};
}

namespace {
// How soon the loop comes back to drive transfers in flight.
constexpr std::int64_t TRANSFER_POLL_US = 2000;
}  // namespace

struct HttpClient::Impl {
  MainLoop* loop = nullptr;
  LoopHandle poll_hook = 0;
  CURLM* multi = nullptr;
  // Incremented before use, so the first id is 1 and 0 stays free to mean a failed start.
  HttpRequestId next_id = 0;
  std::map<HttpRequestId, std::unique_ptr<Transfer>> transfers;
  // Finished transfers whose callbacks are being called this poll: one of
  // those callbacks may still cancel a later one.
  std::set<HttpRequestId> delivering;
  // Flipped when the client goes away, so a callback that destroys it stops
  // the delivery loop from touching freed state.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

HttpClient::HttpClient(MainLoop& loop) : impl_(std::make_unique<Impl>()) {
  _init_curl_once();
  impl_->loop = &loop;
  // May give null; send then reports unavailable, and _poll returns early because no transfer was
  // ever added.
  impl_->multi = curl_multi_init();
  impl_->poll_hook = loop.add_poll_hook([this] { _poll(); });
}

HttpClient::~HttpClient() {
  *impl_->alive = false;
  // The hook captures this, so it is cancelled before anything it uses is torn down. Easy handles
  // then leave the multi handle before that is cleaned up.
  impl_->loop->cancel(impl_->poll_hook);
  cancel_all();
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

HttpRequestId HttpClient::send(HttpRequest request, HttpCallback callback, Error* start_error) {
  auto fail = [&](Error e) -> HttpRequestId {
    if (start_error) *start_error = e;
    return 0;
  };
  if (!_is_http_url(request.url) || !_is_method_token(request.method) ||
      request.max_response_bytes == 0 || request.timeout_ms < 1 || !callback)
    return fail(Error::invalid_parameter);
  for (const auto& header : request.headers)
    if (!_is_clean_header(header)) return fail(Error::invalid_parameter);
  if (!impl_->multi) return fail(Error::unavailable);

  auto transfer = std::make_unique<Transfer>();
  // Moved in before any pointer is taken, because libcurl does not copy the body it is given
  // below.
  transfer->request = std::move(request);
  transfer->callback = std::move(callback);
  transfer->easy = curl_easy_init();
  if (!transfer->easy) return fail(Error::unavailable);

  CURL* easy = transfer->easy;
  const HttpRequest& r = transfer->request;
  bool set_ok = true;
  // Gathers the results so that one refused option fails the whole start, checked once before the
  // handle is added.
  auto opt = [&](CURLcode code) { set_ok = set_ok && code == CURLE_OK; };
  opt(curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str()));
  opt(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // A redirect is not followed; the callback gets the 3xx answer itself.
  opt(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  opt(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ms)));
  opt(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeout_ms)));
  // Loopback never goes through a proxy from the environment.
  opt(curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
  // Refuses a declared length over the cap before any of it arrives; the
  // write callback covers bodies without a declared length.
  opt(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(r.max_response_bytes)));
  opt(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
  opt(curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()));
  opt(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
  opt(curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()));
  opt(curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get()));

  if (r.method == "GET") {
    opt(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  } else if (r.method == "HEAD") {
    opt(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    if (r.method != "POST") opt(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
  }
  if (!r.body.empty() || r.method == "POST") {
    // The explicit size lets a body contain NUL bytes, and gives an empty POST a length of 0.
    opt(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.body.size())));
    opt(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data()));
    // Setting the post fields turned the request into a POST, so the wanted verb is put back. A
    // PUT with a body therefore uses the POST machinery under the name PUT.
    if (r.method != "POST") opt(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
  }

  for (const auto& [name, value] : r.headers) {
    // libcurl takes "Name;" as a header with an empty value, whereas "Name:" would remove that
    // header instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure the append returns null and leaves the old list alone, so the result is held
    // apart and the destructor can still free what was built.
    curl_slist* grown = curl_slist_append(transfer->header_list, line.c_str());
    if (!grown) return fail(Error::unavailable);
    transfer->header_list = grown;
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  curl_slist* grown = curl_slist_append(transfer->header_list, "Expect:");
  if (!grown) return fail(Error::unavailable);
  transfer->header_list = grown;
  opt(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list));
  if (!set_ok) return fail(Error::unavailable);

  if (curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) return fail(Error::unavailable);
  HttpRequestId id = ++impl_->next_id;
  transfer->id = id;
  impl_->transfers.emplace(id, std::move(transfer));
  impl_->loop->wake_within_us(TRANSFER_POLL_US);
  if (start_error) *start_error = Error::ok;
  return id;
}

bool HttpClient::cancel(HttpRequestId id) {
  // A finished transfer still waiting for its callback is owned by _poll's local list; dropping
  // the id is enough to make that loop skip it.
  if (impl_->delivering.erase(id) != 0) return true;
  auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return false;
  curl_multi_remove_handle(impl_->multi, it->second->easy);
  impl_->transfers.erase(it);
  return true;
}

void HttpClient::cancel_all() {
  // Handles are detached first because clearing the map frees them.
  for (auto& [id, transfer] : impl_->transfers)
    curl_multi_remove_handle(impl_->multi, transfer->easy);
  impl_->transfers.clear();
  impl_->delivering.clear();
}

bool HttpClient::in_flight(HttpRequestId id) const {
  return impl_->transfers.count(id) != 0 || impl_->delivering.count(id) != 0;
}

std::size_t HttpClient::in_flight_count() const {
  // No request is counted twice, since _poll takes an id out of the map before adding it to the
  // delivering set.
  return impl_->transfers.size() + impl_->delivering.size();
}

void HttpClient::_poll() {
  if (impl_->transfers.empty()) return;
  int running = 0;
  curl_multi_perform(impl_->multi, &running);
  // Transfers in flight are driven by polling: a loop that sleeps until its
  // sockets speak must still come back soon for them.
  if (running > 0) impl_->loop->wake_within_us(TRANSFER_POLL_US);

  // Take every finished transfer out first, then call back: a callback may
  // send, cancel or destroy this client.
  std::vector<std::pair<std::unique_ptr<Transfer>, HttpResponse>> finished;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    // Copied now because the message does not outlive the removal of its handle from the multi
    // handle.
    CURLcode result = msg->data.result;
    if (!raw) continue;
    auto it = impl_->transfers.find(raw->id);
    if (it == impl_->transfers.end()) continue;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    impl_->transfers.erase(it);
    curl_multi_remove_handle(impl_->multi, transfer->easy);

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.transfer_result = static_cast<int>(result);
    response.body = std::move(transfer->received);
    response.headers = std::move(transfer->received_headers);
    // Any completed answer counts as ok here, a 404 included; callers judge the status themselves.
    if (result == CURLE_OK) {
      response.error = Error::ok;
    } else if (transfer->over_cap || result == CURLE_FILESIZE_EXCEEDED) {
      response.error = Error::invalid_data;
      response.failure = HttpFailure::too_large;
      response.error_text = "response_too_large";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      response.error = Error::unavailable;
      response.failure = HttpFailure::timed_out;
      response.error_text = "timed_out";
    } else if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
               result == CURLE_COULDNT_RESOLVE_PROXY) {
      response.error = Error::cannot_connect;
      response.failure = HttpFailure::cannot_connect;
      response.error_text = curl_easy_strerror(result);
    } else {
      response.error = Error::unavailable;
      response.failure = HttpFailure::transfer;
      response.error_text = curl_easy_strerror(result);
    }
    impl_->delivering.insert(transfer->id);
    finished.emplace_back(std::move(transfer), std::move(response));
  }

  // This copy keeps the flag readable after a callback has destroyed the client and its Impl.
  std::shared_ptr<bool> alive = impl_->alive;
  for (auto& [transfer, response] : finished) {
    // If 1, 2 and 3 finished together and the callback of 1 cancels 3, the set shrinks to 2 and 3
    // is skipped. A request's own id is already gone while its callback runs, so cancelling it
    // there returns false.
    if (impl_->delivering.erase(transfer->id) == 0) continue;  // cancelled meanwhile
    HttpCallback callback = std::move(transfer->callback);
    // Frees the easy handle and request before the callback runs; the response owns its data, so
    // nothing in it points back here.
    transfer.reset();
    callback(response);
    if (!*alive) return;
  }
}

}  // namespace fernhop
