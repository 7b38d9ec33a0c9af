// Small text and number helpers of the race world's boundary forms.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The keys of a snapshot, in the order it is sent. The dictionary form and the
// direct writers both follow this one list.
inline constexpr std::array<std::string_view, 28> SNAPSHOT_KEYS = {"tick",
                                                                   "server_time_ms",
                                                                   "world_distance",
                                                                   "speed",
                                                                   "difficulty",
                                                                   "scene",
                                                                   "course_mode",
                                                                   "map_id",
                                                                   "map_name",
                                                                   "difficulty_id",
                                                                   "difficulty_name",
                                                                   "course_length",
                                                                   "max_altitude",
                                                                   "course_progress",
                                                                   "segment_name",
                                                                   "checkpoint_index",
                                                                   "markers",
                                                                   "mode",
                                                                   "shared_lives",
                                                                   "team_score",
                                                                   "players",
                                                                   "obstacles",
                                                                   "carrots",
                                                                   "life_items",
                                                                   "ack_input_sequence",
                                                                   "authoritative_player",
                                                                   "full_snapshot",
                                                                   "race_finished"};

}  // namespace fernhop::sim_text
