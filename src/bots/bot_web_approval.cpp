/*
 * Walks the web service's pages as a chain of requests, one in flight at a time. approve() starts
 * the chain; each answer lands in _on_answer(), which checks it for the step that asked and sends
 * the next request, until approved or failed is emitted. The cookie map carries the session from
 * step to step, and each form gets the token read from the page fetched just before it.
 */
#include "bots/bot_web_approval.h"

#include "core/crypto.h"
#include "core/text.h"

namespace fernhop {

namespace {

// "http://host:port/SandBox" -> "http://host:port": what a browser sends as
// the form's Origin.
std::string origin_of(const std::string& site) {
  const std::size_t scheme = site.find("://");
  if (scheme == std::string::npos) return site;
  const std::size_t path = site.find('/', scheme + 3);
  return path == std::string::npos ? site : site.substr(0, path);
}

}  // namespace

FernhopBotWebApproval::FernhopBotWebApproval(HttpClient& http, std::string site_url)
    : _http(http), _site(std::move(site_url)) {
  while (!_site.empty() && _site.back() == '/') _site.pop_back();
  // Taken after the trailing slashes are gone; the request paths bring their own leading slash.
  _origin = origin_of(_site);
}

FernhopBotWebApproval::~FernhopBotWebApproval() {
  // The answer callback holds this object's pointer, so it must not run after destruction.
  if (_request) _http.cancel(_request);
}

std::string FernhopBotWebApproval::form_body(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    // Names and values are encoded before joining, so that a '&' or '=' inside a value cannot be
    // read as a separator.
    body += percent_encode(name) + "=" + percent_encode(value);
  }
  return body;
}

std::string FernhopBotWebApproval::hidden_field(std::string_view html, std::string_view name) {
  // Matches only a tag that has value right after name, with one space and double quotes.
  const std::string marker = "name=\"" + std::string(name) + "\" value=\"";
  const std::size_t at = html.find(marker);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + marker.size();
  const std::size_t end = html.find('"', start);
  return end == std::string_view::npos ? std::string()
                                       : std::string(html.substr(start, end - start));
}

Error FernhopBotWebApproval::approve(std::string_view pair_code, std::string_view username,
                                     std::string_view display_name) {
  if (_request) return Error::busy;
  if (pair_code.empty() || username.empty()) return Error::invalid_parameter;
  _pair_code = std::string(pair_code);
  _username = std::string(username);
  _display_name = display_name.empty() ? _username : std::string(display_name);
  // Each approval starts signed out, so an earlier account's session cannot carry over.
  _cookies.clear();
  // Even if this request cannot start, approve() returns ok: the error goes out through failed,
  // before approve() returns.
  _get(Step::open_page, "/pair?code=" + percent_encode(_pair_code));
  return Error::ok;
}

void FernhopBotWebApproval::_get(Step step, const std::string& path) {
  HttpRequest request;
  request.method = "GET";
  request.url = _site + path;
  _send(step, std::move(request));
}

void FernhopBotWebApproval::_post(Step step, const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = _site + path;
  request.headers = {{"Origin", _origin}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_body(fields);
  _send(step, std::move(request));
}

void FernhopBotWebApproval::_send(Step step, HttpRequest request) {
  request.headers.emplace_back("Accept", "text/html");
  const std::string cookies = _cookie_header();
  if (!cookies.empty()) request.headers.emplace_back("Cookie", cookies);
  request.timeout_ms = REQUEST_TIMEOUT_MS;
  request.max_response_bytes = PAGE_LIMIT_BYTES;
  Error start_error = Error::ok;
  _request = _http.send(
      std::move(request),
      [this, step](const HttpResponse& response) {
        // Cleared before the answer is handled, because handling may send the next request and
        // store its id here. Clearing afterwards would lose that id.
        _request = 0;
        _on_answer(step, response);
      },
      &start_error);
  if (_request == 0)
    _fail(
        format_text("The approval page request could not start (%d).", error_number(start_error)));
}

void FernhopBotWebApproval::_on_answer(Step step, const HttpResponse& response) {
  if (!response.transfer_ok()) {
    _fail("The approval pages could not be reached: " + response.error_text);
    return;
  }
  _keep_cookies(response);
  switch (step) {
    case Step::open_page: {
      // An empty token means the page has no form to send, so it counts as a failure even with
      // status 200.
      const std::string csrf = hidden_field(response.body, "csrf");
      if (response.status != 200 || csrf.empty()) {
        _fail(
            format_text("The approval page answered %d without a sign-up form.", response.status));
        return;
      }
      // A password nobody needs to know: the link is what the bot keeps.
      const std::string password = random_token(24);
      if (password.empty()) {
        _fail("No secure random source for the account's password.");
        return;
      }
      _post(Step::sign_up, "/account/signup",
            {{"csrf", csrf},
             {"pair_code", _pair_code},
             {"username", _username},
             {"display_name", _display_name},
             {"password", password}});
      return;
    }
    case Step::sign_up:
      // A new account is signed in and sent back to the approval page; a
      // refusal comes back as the page itself, with its reason.
      if (response.status != 303 || response.header("location").empty()) {
        // The location is only tested, not followed: the next step opens the pairing page by its
        // code.
        _fail(
            format_text("The service refused to create the bot's account (%d).", response.status));
        return;
      }
      _get(Step::reopen_page, "/pair?code=" + percent_encode(_pair_code));
      return;
    case Step::reopen_page: {
      // The token is read again, since this page is served to the signed-in account.
      const std::string csrf = hidden_field(response.body, "csrf");
      if (response.status != 200 || csrf.empty() ||
          response.body.find("/pair/approve") == std::string::npos) {
        _fail("The approval page offered no Approve button for this code.");
        return;
      }
      _post(Step::approve, "/pair/approve", {{"csrf", csrf}, {"pair_code", _pair_code}});
      return;
    }
    case Step::approve:
      // Status 200 alone is not enough: a page that still holds the approve form means the pairing
      // was not approved.
      if (response.status != 200 || response.body.find("/pair/approve") != std::string::npos) {
        _fail("The service did not take the approval.");
        return;
      }
      approved.emit();
      return;
  }
}

void FernhopBotWebApproval::_keep_cookies(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    // The comparison is exact, so it counts on header names arriving in lower case.
    if (name != "set-cookie") continue;
    // "sid=abc; Path=/" is cut to "sid=abc" and stored as sid with abc. The attributes are not
    // read, so a cookie goes away only when it is sent with an empty value, as in "sid=; Path=/".
    const std::string pair = value.substr(0, value.find(';'));
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string cookie = trim(pair.substr(0, eq));
    const std::string content = pair.substr(eq + 1);
    if (content.empty())
      _cookies.erase(cookie);
    else
      _cookies[cookie] = content;
  }
}

std::string FernhopBotWebApproval::_cookie_header() const {
  std::string header;
  for (const auto& [name, value] : _cookies) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

void FernhopBotWebApproval::_fail(const std::string& text) {
  // _request is already 0 here, so a listener of failed may call approve() again at once.
  _cookies.clear();
  failed.emit(text);
}

}  // namespace fernhop
