// FernhopBotWebApproval: approves a bot's device pairing the way a player
// does, on the web service's own pages: it opens the approval page for the
// pair code, creates an account there (a fresh user name and password of its
// own), and presses Approve. It keeps the pages' cookies and sends each
// form's anti-forgery token back, as a browser would, over the shared
// HttpClient on the main loop.
//
// The account's password is random and kept nowhere: the bot keeps only the
// link the pairing produces.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event.h"
#include "http/http_client.h"

namespace fernhop {

class FernhopBotWebApproval {
 public:
  static constexpr int REQUEST_TIMEOUT_MS = 30000;
  static constexpr std::size_t PAGE_LIMIT_BYTES = 262144;

  // `site_url` is the service's address with the environment's prefix
  // ("http://host:8470" or "http://host:8470/SandBox"). The HTTP client must
  // outlive the object.
  FernhopBotWebApproval(HttpClient& http, std::string site_url);
  ~FernhopBotWebApproval();
  FernhopBotWebApproval(const FernhopBotWebApproval&) = delete;
  FernhopBotWebApproval& operator=(const FernhopBotWebApproval&) = delete;

  // approved() once the service took the approval, failed(text) otherwise.
  Event<> approved;
  Event<std::string> failed;

  // Signs up `username` / `display_name` and approves `pair_code`.
  // Error::busy while an approval runs.
  Error approve(std::string_view pair_code, std::string_view username,
                std::string_view display_name);
  bool in_progress() const { return _request != 0; }

  // application/x-www-form-urlencoded text of the fields.
  static std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
  // The value of the first hidden field `name` in a page ("" when none).
  static std::string hidden_field(std::string_view html, std::string_view name);

 private:
  enum class Step { open_page, sign_up, reopen_page, approve };

  void _get(Step step, const std::string& path);
  void _post(Step step, const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& fields);
  void _send(Step step, HttpRequest request);
  void _on_answer(Step step, const HttpResponse& response);
  void _keep_cookies(const HttpResponse& response);
  std::string _cookie_header() const;
  void _fail(const std::string& text);

  HttpClient& _http;
  std::string _site;
  std::string _origin;
  std::string _pair_code;
  std::string _username;
  std::string _display_name;
  std::map<std::string, std::string> _cookies;
  HttpRequestId _request = 0;
};

}  // namespace fernhop
