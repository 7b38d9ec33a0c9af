// Text layout helpers that work on any canvas (they only measure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace fernhop {

// Breaks `text` into lines no wider than `max_width` (canvas units) at spaces,
// keeping explicit line breaks; a word wider than the line is split between
// characters. Returns the text with '\n' between lines. A width of zero or
// less leaves the text as it is.
std::string wrap_text(Canvas& canvas, std::string_view text, const TextStyle& style,
                      float max_width);
std::vector<std::string> wrap_lines(Canvas& canvas, std::string_view text, const TextStyle& style,
                                    float max_width);

// Shortens `text` with a trailing "…" so that it fits in `max_width`.
std::string elide_text(Canvas& canvas, std::string_view text, const TextStyle& style,
                       float max_width);

}  // namespace fernhop
