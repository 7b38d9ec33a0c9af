/*
 * Fits text to a width by building candidate strings and asking the canvas how wide each one is.
 * Wrapping splits at explicit line breaks, then words, then characters, going finer only when a
 * piece is too wide; wrap_text() joins what wrap_lines() returns. Eliding works from the end,
 * dropping characters until the rest fits with an ellipsis.
 */
#include "platform/text_layout.h"

namespace fernhop {

namespace {

// Byte length of the UTF-8 sequence that starts with `c` (1 for stray bytes).
std::size_t sequence_length(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Keeps empty parts, so "a\n\nb" gives three and empty text gives one; blank lines survive
// wrapping. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Splits a word wider than the line into pieces that fit (at least one
// character each, so this always makes progress).
std::vector<std::string> split_word(Canvas& canvas, std::string_view word, const TextStyle& style,
                                    float max_width) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t i = 0;
  while (i < word.size()) {
    // Clamped so that a sequence cut short at the end of the word counts only the bytes that are
    // there.
    std::size_t len =
        std::min(sequence_length(static_cast<unsigned char>(word[i])), word.size() - i);
    std::string candidate = piece + std::string(word.substr(i, len));
    if (!piece.empty() && canvas.measure_text(candidate, style).x > max_width) {
      pieces.push_back(piece);
      piece = std::string(word.substr(i, len));
    } else {
      piece = std::move(candidate);
    }
    i += len;
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace

std::vector<std::string> wrap_lines(Canvas& canvas, std::string_view text, const TextStyle& style,
                                    float max_width) {
  std::vector<std::string> lines;
  for (std::string_view paragraph : split(text, '\n')) {
    if (max_width <= 0 || canvas.measure_text(paragraph, style).x <= max_width) {
      lines.emplace_back(paragraph);
      continue;
    }
    std::string line;
    std::size_t i = 0;
    while (i < paragraph.size()) {
      std::size_t word_start = paragraph.find_first_not_of(' ', i);
      if (word_start == std::string_view::npos) break;  // trailing spaces go with the break
      std::size_t word_end = paragraph.find(' ', word_start);
      if (word_end == std::string_view::npos) word_end = paragraph.size();
      std::string_view spaces = paragraph.substr(i, word_start - i);
      std::string_view word = paragraph.substr(word_start, word_end - word_start);
      i = word_end;
      // Spaces before a word that starts a line are kept only while no line has been output; after
      // a break they are dropped, so a continued line starts with its word.
      std::string candidate = line.empty() && lines.empty() ? std::string(spaces) : line;
      if (!line.empty()) candidate.append(spaces);
      candidate.append(word);
      if (canvas.measure_text(candidate, style).x <= max_width) {
        line = std::move(candidate);
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
      if (canvas.measure_text(word, style).x <= max_width) {
        line = std::string(word);
        continue;
      }
      std::vector<std::string> pieces = split_word(canvas, word, style, max_width);
      // The last piece stays open as the current line, so following words can still join it.
      for (std::size_t k = 0; k + 1 < pieces.size(); ++k) lines.push_back(pieces[k]);
      if (!pieces.empty()) line = pieces.back();
    }
    // Runs even when line is empty, so a too-wide paragraph of spaces still yields one blank line.
    lines.push_back(line);
  }
  return lines;
}

std::string wrap_text(Canvas& canvas, std::string_view text, const TextStyle& style,
                      float max_width) {
  std::vector<std::string> lines = wrap_lines(canvas, text, style, max_width);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string elide_text(Canvas& canvas, std::string_view text, const TextStyle& style,
                       float max_width) {
  if (canvas.measure_text(text, style).x <= max_width) return std::string(text);
  const std::string ellipsis = "\xE2\x80\xA6";
  // Whole characters only: cut back to the start of a UTF-8 sequence.
  std::string_view kept = text;
  while (!kept.empty()) {
    // Steps back over continuation bytes: for "é", bytes C3 A9, cut moves from A9 to C3 and both
    // go.
    std::size_t cut = kept.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept = kept.substr(0, cut);
    std::string candidate = std::string(kept) + ellipsis;
    if (canvas.measure_text(candidate, style).x <= max_width) return candidate;
  }
  // Reached once nothing is left to cut; the lone ellipsis is returned even if it is wider than
  // max_width.
  return ellipsis;
}

}  // namespace fernhop
