// The player's browser on the service's web pages, for tests: it keeps the
// cookies the pages set, reads each form's anti-forgery token from the page
// and posts the forms with the page's own origin, as a browser would. Built on
// libcurl's blocking interface: a test's own helper, not the game's client.
#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace fernhop {

class BrowserAgent {
 public:
  struct Page {
    long status = 0;
    std::string body;
    std::string location;  // of a redirect
  };

  explicit BrowserAgent(std::string origin) : origin_(std::move(origin)), curl_(curl_easy_init()) {
    // An empty cookie file turns the cookie engine on without reading a file.
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &BrowserAgent::_collect);
  }
  ~BrowserAgent() { curl_easy_cleanup(curl_); }
  BrowserAgent(const BrowserAgent&) = delete;
  BrowserAgent& operator=(const BrowserAgent&) = delete;

  // A full address or a path on the origin.
  Page get(const std::string& url) { return _fetch(url, nullptr); }
  Page post_form(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += "&";
      char* n = curl_easy_escape(curl_, name.c_str(), static_cast<int>(name.size()));
      char* v = curl_easy_escape(curl_, value.c_str(), static_cast<int>(value.size()));
      body += std::string(n) + "=" + v;
      curl_free(n);
      curl_free(v);
    }
    return _fetch(path, &body);
  }

  // The value of the first hidden field `name` on the page ("" when none).
  static std::string hidden_field(const std::string& html, const std::string& name) {
    const std::string marker = "name=\"" + name + "\" value=\"";
    const std::size_t at = html.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    const std::size_t end = html.find('"', start);
    return end == std::string::npos ? std::string() : html.substr(start, end - start);
  }

 private:
  Page _fetch(const std::string& url, const std::string* form_body) {
    Page page;
    const std::string full = url.rfind("http", 0) == 0 ? url : origin_ + url;
    curl_easy_setopt(curl_, CURLOPT_URL, full.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &page.body);
    curl_slist* headers = nullptr;
    if (form_body) {
      headers = curl_slist_append(headers, ("Origin: " + origin_).c_str());
      headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form_body->c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body->size()));
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (curl_easy_perform(curl_) == CURLE_OK) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &page.status);
      char* location = nullptr;
      curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &location);
      if (location) page.location = location;
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return page;
  }
  static size_t _collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::string origin_;
  CURL* curl_;
};

}  // namespace fernhop
