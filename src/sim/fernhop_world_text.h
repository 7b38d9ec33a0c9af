// Small text and number helpers of the race world's boundary forms.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fernhop::sim_text {

// The first `max_chars` characters (UTF-8 code points) of `text`; a cut never
// splits a multi-byte character.
inline std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (chars == max_chars) break;
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (lead >= 0xF0)
      len = 4;
    else if (lead >= 0xE0)
      len = 3;
    else if (lead >= 0xC0)
      len = 2;
    std::size_t next = i + len;
    if (next > text.size()) next = text.size();
    // Continuation bytes belong to this character even when the lead lies.
    i = i + 1;
    while (i < next && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

// Rounds to a step of 1/scale (0.01 for scale 100): the nearest double to the
// decimal, so the JSON text stays short ("12.34").
inline double round_to(double value, double scale) {
  if (!std::isfinite(value)) return value;
  double r = std::round(value * scale) / scale;
  return r == 0.0 ? 0.0 : r;  // no "-0.0" on the wire
}

// Two decimals: positions, speeds and heights on the wire.
inline double r2(double value) { return round_to(value, 100.0); }

// The whole part toward minus infinity (scores); 0 for NaN or infinities.
inline std::int64_t floor_int(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int64_t>(std::floor(value));
}

// The whole part toward zero as text: the position part of generated ids.
inline std::string whole(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

// Longest texts a runner record keeps, in characters.
inline constexpr std::size_t MAX_NAME_CHARS = 80;
inline constexpr std::size_t MAX_REASON_CHARS = 40;
inline constexpr std::size_t MAX_OBSTACLE_ID_CHARS = 64;

// True when the text needs no escaping and holds only ASCII: eight bytes at a
// time (has a byte below 0x20, a '"' or a '\\', or a high bit).
inline bool plain_text(std::string_view s) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  const char* data = s.data();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, data + i, 8);
    const std::uint64_t below_space = (x - ONES * 0x20) & ~x;
    const std::uint64_t quote = x ^ (ONES * '"');
    const std::uint64_t backslash = x ^ (ONES * '\\');
    const std::uint64_t has_quote = (quote - ONES) & ~quote;
    const std::uint64_t has_backslash = (backslash - ONES) & ~backslash;
    if ((((below_space | has_quote | has_backslash) & HIGH_BITS) | (x & HIGH_BITS)) != 0)
      return false;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace fernhop::sim_text
