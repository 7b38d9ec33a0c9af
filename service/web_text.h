// Small text tools for the service's pages and forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernhop::service {

// Text safe inside HTML element content and double-quoted attributes.
std::string html_escape(std::string_view text);
// Decodes "a=1&b=x%20y" (application/x-www-form-urlencoded; "+" is a space).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);
std::string form_value(const std::vector<std::pair<std::string, std::string>>& form,
                       std::string_view name);
std::string url_encode(std::string_view text);
// "2026-12-30T10:50:00Z"
std::string iso_utc(std::int64_t unix_seconds);

}  // namespace fernhop::service
