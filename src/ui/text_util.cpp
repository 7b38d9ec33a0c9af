/*
 * Counts, slices, cleans and wraps UTF-8 text by code point, and converts colours to and from hex
 * text. Slicing goes through utf8_byte_offset, which walks from the start of the string, so a
 * lookup costs time in proportion to its index. The wrapping and ellipsis code knows no fonts: it
 * runs the caller's TextMeasure on candidate strings and keeps what fits. Text results are owned
 * copies, so they may outlive the input.
 */
#include "ui/text_util.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace fernhop {
namespace {

// One character further on; a byte that starts no valid character counts
// as one.
std::size_t step(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_char_length(s, i);
  return n == 0 ? 1 : n;
}

}  // namespace

std::size_t utf8_count(std::string_view text) { return utf8_length(text); }

std::size_t utf8_byte_offset(std::string_view text, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < text.size(); ++n) i += step(text, i);
  // The clamp keeps the offset valid for substr, which throws when its start lies past the end.
  return std::min(i, text.size());
}

std::string utf8_slice(std::string_view text, std::size_t start, std::size_t count) {
  const std::size_t a = utf8_byte_offset(text, start);
  // The second offset is counted from `a`, so an oversized count just stops at the end. For "aéb"
  // with start 1 and count 1, a is 1 and b is 3.
  const std::size_t b = a + utf8_byte_offset(text.substr(a), count);
  return std::string(text.substr(a, b - a));
}

std::string utf8_single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_char_length(text, i);
    if (n == 0) {
      // Skip only the bad byte, so a valid character right after it is still found.
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = n == 1 && (c < 0x20 || c == 0x7F);
    // C1 controls (U+0080..U+009F) are encoded as C2 80..C2 9F.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (!control && !c1) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    out.emplace_back(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    // The piece is stored before this test, so "a\n" gives "a" and "", and empty text gives one
    // empty line.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> wrap_text_lines(std::string_view text, float width,
                                         const TextMeasure& measure) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view para =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line;
    std::size_t i = 0;
    bool any_word = false;
    while (i < para.size()) {
      // Runs of spaces separate words; a space run at a break is dropped.
      std::size_t ws = i;
      while (ws < para.size() && para[ws] == ' ') ++ws;
      std::size_t we = ws;
      while (we < para.size() && para[we] != ' ') ++we;
      const std::string_view spaces = para.substr(i, ws - i);
      const std::string_view word = para.substr(ws, we - ws);
      i = we;
      // Only spaces were left in the paragraph; they are dropped.
      if (word.empty()) break;
      if (any_word) {
        std::string candidate = line;
        candidate += spaces;
        candidate += word;
        if (measure(candidate) <= width) {
          line = std::move(candidate);
          continue;
        }
        // The word did not fit: close the line and fall through to place the word on a fresh one.
        // At one unit per character and width 5, "ab cdefgh i" becomes "ab", "cdefg", "h i".
        lines.push_back(line);
        line.clear();
        any_word = false;
      }
      if (measure(word) <= width) {
        line = std::string(word);
        any_word = true;
        continue;
      }
      // The word alone is wider than the line: break it between characters.
      std::string piece;
      for (std::size_t k = 0; k < word.size();) {
        const std::size_t n = step(word, k);
        std::string next = piece + std::string(word.substr(k, n));
        // A piece takes at least one character even if that is too wide, so no empty pieces are
        // emitted.
        if (!piece.empty() && measure(next) > width) {
          lines.push_back(piece);
          piece = std::string(word.substr(k, n));
        } else {
          piece = std::move(next);
        }
        k += n;
      }
      // The tail stays open so that following words can join it.
      line = std::move(piece);
      any_word = !line.empty();
    }
    // Pushed even when empty, which preserves blank lines.
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string ellipsize(std::string_view text, float width, const TextMeasure& measure) {
  if (measure(text) <= width) return std::string(text);
  static const std::string dots = "\xE2\x80\xA6";
  if (measure(dots) > width) return {};
  // Longest prefix that fits with the dots, by halving.
  std::size_t lo = 0, hi = utf8_count(text);
  while (lo < hi) {
    // Rounds up so that `lo = mid` always advances; with lo 0 and hi 1, rounding down would loop
    // forever. The dots alone are known to fit, so lo = 0 is a valid start.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (measure(utf8_slice(text, 0, mid) + dots) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  std::string out = utf8_slice(text, 0, lo);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + dots;
}

std::optional<Color> parse_hex_rgb(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  int v[6];
  // Short form doubles each digit: "f80" reads as "ff8800", giving 255, 136, 0.
  if (text.size() == 3) {
    for (int k = 0; k < 3; ++k) {
      const int d = hex_digit_value(text[k]);
      if (d < 0) return std::nullopt;
      v[2 * k] = d;
      v[2 * k + 1] = d;
    }
  } else if (text.size() == 6) {
    for (int k = 0; k < 6; ++k) {
      v[k] = hex_digit_value(text[k]);
      if (v[k] < 0) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return Color::rgb(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

std::string format_hex_rgb(Color c) { return c.to_hex(); }

}  // namespace fernhop
