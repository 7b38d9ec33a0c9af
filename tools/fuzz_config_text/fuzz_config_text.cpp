// Fuzz entry for the progress-file notation reader. Besides not crashing, every
// text the reader accepts must survive a write and a second read unchanged,
// and every refusal must name a line inside the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config_text.h"

namespace {

bool holds_nan(const fernhop::Value& v) {
  using fernhop::Value;
  switch (v.type()) {
    case Value::Type::Double: return std::isnan(v.as_double());
    case Value::Type::Array:
      for (const Value& item : v.as_array())
        if (holds_nan(item)) return true;
      return false;
    case Value::Type::Dict:
      for (const auto& [_, item] : v.as_dict())
        if (holds_nan(item)) return true;
      return false;
    default: return false;
  }
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const fernhop::ConfigTextParseResult first = fernhop::parse_config_text(text);
  if (first.ok) {
    const std::string written = first.config.to_text();
    const fernhop::ConfigTextParseResult second = fernhop::parse_config_text(written);
    check(second.ok);
    check(second.config.to_text() == written);
    // NaN never equals itself; everything else must come back equal.
    if (!holds_nan(fernhop::Value(first.config.sections()))) check(second.config == first.config);
  } else {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    check(first.line >= 1 && static_cast<std::size_t>(first.line) <= lines);
    check(!first.error.empty());
  }

  const fernhop::ConfigValueParseResult value = fernhop::parse_config_value(text);
  if (value.ok) {
    const std::string written = fernhop::config_value_text(value.value);
    const fernhop::ConfigValueParseResult again = fernhop::parse_config_value(written);
    check(again.ok);
    check(fernhop::config_value_text(again.value) == written);
  }
  return 0;
}
