// Fuzz entry for the MessagePack reader and writer. Besides not crashing,
// every input it accepts must re-encode to bytes that decode to the same value
// and encode the same again, and (finite numbers only) survive a trip through
// JSON. The input is also taken as raw text for both writers: whatever bytes
// a string or key holds, each writer's output reads back, and the two agree.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/value.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// NaN never equals itself and JSON carries no infinities.
bool all_finite(const fernhop::Value& v) {
  using fernhop::Value;
  switch (v.type()) {
    case Value::Type::Double: return std::isfinite(v.as_double());
    case Value::Type::Array:
      for (const Value& item : v.as_array())
        if (!all_finite(item)) return false;
      return true;
    case Value::Type::Dict:
      for (const auto& [_, item] : v.as_dict())
        if (!all_finite(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const fernhop::BinaryDecodeResult first = fernhop::from_msgpack(bytes);
  if (first.ok) {
    const std::string encoded = fernhop::to_msgpack(first.value);
    const fernhop::BinaryDecodeResult second = fernhop::from_msgpack(encoded);
    check(second.ok);
    check(fernhop::to_msgpack(second.value) == encoded);
    if (all_finite(first.value)) {
      check(second.value == first.value);
      const fernhop::JsonParseResult text = fernhop::parse_json(fernhop::to_json(first.value));
      check(text.ok && text.value == first.value);
    }
    check(fernhop::from_msgpack(bytes, size).ok);
    if (size > 0) check(!fernhop::from_msgpack(bytes, size - 1).ok);
  } else {
    check(!first.error.empty());
  }

  const fernhop::Value raw(fernhop::Dict{{std::string(bytes), fernhop::Value(bytes)}});
  const fernhop::BinaryDecodeResult from_binary = fernhop::from_msgpack(fernhop::to_msgpack(raw));
  const fernhop::JsonParseResult from_text = fernhop::parse_json(fernhop::to_json(raw));
  check(from_binary.ok && from_text.ok);
  check(from_binary.value == from_text.value);
  return 0;
}
