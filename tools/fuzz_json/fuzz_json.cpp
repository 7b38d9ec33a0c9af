// Fuzz entry for the JSON reader. Besides not crashing, every text it accepts
// must come back the same through the writer and a second read (compact and
// indented), through MessagePack, and under a budget of exactly its size;
// one byte less budget refuses it unread, and every refusal gives a reason.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fernhop::JsonParseResult first = fernhop::parse_json(text);
  if (!first.ok) {
    check(!first.error.empty());
    return 0;
  }
  // The reader refuses numbers it cannot hold, so every value it gives back
  // is finite and compares equal to itself.
  const std::string written = fernhop::to_json(first.value);
  check(fernhop::json_byte_length(first.value) == written.size());
  std::string scratch;
  check(fernhop::to_json(first.value, scratch) == written);

  const fernhop::JsonParseResult second = fernhop::parse_json(written);
  check(second.ok);
  check(second.value == first.value);
  check(fernhop::to_json(second.value) == written);

  const fernhop::JsonParseResult indented =
      fernhop::parse_json(fernhop::to_json_pretty(first.value));
  check(indented.ok && indented.value == first.value);

  const fernhop::BinaryDecodeResult binary =
      fernhop::from_msgpack(fernhop::to_msgpack(first.value));
  check(binary.ok && binary.value == first.value);

  check(fernhop::parse_json(text, size).ok);
  if (size > 0) {
    const fernhop::JsonParseResult over = fernhop::parse_json(text, size - 1);
    check(!over.ok && over.error.find("budget") != std::string::npos);
  }
  return 0;
}
