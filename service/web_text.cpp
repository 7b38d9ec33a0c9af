/*
 * Converts text between the forms used by pages, form bodies, URLs and timestamps. parse_form
 * splits a body into pairs and decodes each side, and form_value then looks a name up in that
 * list. The functions keep no state between calls.
 */
#include "service/web_text.h"

#include <ctime>

#include "core/text.h"

namespace fernhop::service {

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again: a<b becomes a&lt;b.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// "%2F" gives 2 * 16 + 15 = 47, a slash. A malformed or cut-off escape such as "%zz" or a final
// "%4" is kept as written.
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) {
        out += c;
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value. Only the
// first "=" divides a part: "k=a=b" gives k and "a=b".
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& part : split(body, "&")) {
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos)
      out.emplace_back(url_decode(part), "");
    else
      out.emplace_back(url_decode(std::string_view(part).substr(0, eq)),
                       url_decode(std::string_view(part).substr(eq + 1)));
  }
  return out;
}

// The first of several equal names wins, and a missing name looks the same as an empty value.
std::string form_value(const std::vector<std::pair<std::string, std::string>>& form,
                       std::string_view name) {
  for (const auto& [key, value] : form)
    if (key == name) return value;
  return {};
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would make c >> 4 index outside the digit table.
  // UTF-8 is encoded byte by byte, so C3 A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string iso_utc(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  // gmtime_r fills a local tm, so concurrent calls do not share a buffer.
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace fernhop::service
