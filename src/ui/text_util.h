// UTF-8 helpers and word wrapping shared by labels, buttons and text fields.
// Positions inside text are counted in code points, never bytes, so a caret
// can never land inside a multi-byte character.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace fernhop {

// Number of code points (invalid bytes count as one each).
std::size_t utf8_count(std::string_view text);
// Byte offset of code point `index` (clamped to the end).
std::size_t utf8_byte_offset(std::string_view text, std::size_t index);
std::string utf8_slice(std::string_view text, std::size_t start, std::size_t count);
// Keeps valid UTF-8 only and drops control characters (tabs and line breaks
// included): what a single-line field accepts from typing or the clipboard.
std::string utf8_single_line(std::string_view text);

// `text` cut at each "\n" (a text without one is a single line).
std::vector<std::string> split_lines(std::string_view text);

// Splits `text` into lines no wider than `width` by words; explicit "\n"
// always breaks. A word wider than the line is broken between characters.
using TextMeasure = std::function<float(std::string_view)>;
std::vector<std::string> wrap_text_lines(std::string_view text, float width,
                                         const TextMeasure& measure);

// `text` cut to fit `width` with a trailing "…" (unchanged when it fits;
// just "…", or nothing, when even that is too wide).
std::string ellipsize(std::string_view text, float width, const TextMeasure& measure);

// Colours as "#rrggbb" text: the picker's hex entry and the dye setting.
// Accepts 3 or 6 hex digits with an optional '#'; anything else is nullopt.
std::optional<Color> parse_hex_rgb(std::string_view text);
std::string format_hex_rgb(Color c);

}  // namespace fernhop
