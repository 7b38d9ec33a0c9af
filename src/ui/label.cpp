/*
 * Breaks text into lines, reports the size they need and draws them aligned inside the control's
 * rectangle. Sizing and drawing share one cached list of lines, so the height given for a width
 * matches what is drawn at that width. Setters that can move a line break invalidate the list and
 * queue a layout. Font size and colour are resolved when asked for, falling back to the theme.
 */
#include "ui/label.h"

#include <algorithm>

#include "ui/text_util.h"

namespace fernhop {

Label::Label(std::string text, std::string name)
    : Control(std::move(name)), _text(std::move(text)) {}

void Label::set_text(std::string text) {
  if (text == _text) return;
  _text = std::move(text);
  // -1 marks the cache as empty: the unwrapped key is 0 and a wrapped key is the width.
  _cache_width = -1.0f;
  _queue_layout();
}

void Label::set_font_size(float size) {
  _font_size = size;
  _cache_width = -1.0f;
  _queue_layout();
}

float Label::font_size() const { return _font_size > 0.0f ? _font_size : theme().font_size; }

Color Label::color() const { return _color ? *_color : theme().cream; }

void Label::set_outline(float width, Color color) {
  _outline = width;
  _outline_color = color;
  _cache_width = -1.0f;
  _queue_layout();
}

void Label::set_bold(bool bold) {
  _bold = bold;
  _cache_width = -1.0f;
  _queue_layout();
}

void Label::set_wrap(bool wrap) {
  _wrap = wrap;
  // Without this reset, a wrapped request at width 0 would match the unwrapped lines stored under
  // key 0.
  _cache_width = -1.0f;
  _queue_layout();
}

void Label::set_line_spacing(float extra) {
  _line_spacing = extra;
  // Spacing changes the height but not where lines break, so the cached lines stay valid.
  _queue_layout();
}

TextStyle Label::text_style() const {
  TextStyle s;
  s.size = font_size();
  s.color = color();
  s.outline = _outline;
  s.outline_color = _outline_color;
  s.bold = _bold;
  // Left whatever _align says, because _draw works out the x of each line itself.
  s.align = TextAlign::left;
  return s;
}

// The result refers to the cache itself, so a later call that needs other lines overwrites it.
const std::vector<std::string>& Label::_lines_for(float width) const {
  // Unwrapped lines are the same at every width.
  const float key = _wrap ? width : 0.0f;
  if (key == _cache_width) return _cache_lines;
  if (_wrap) {
    const TextStyle style = text_style();
    _cache_lines = wrap_text_lines(_text, std::max(1.0f, width),
                                   [&](std::string_view s) { return _measure(s, style).x; });
  } else {
    _cache_lines = split_lines(_text);
  }
  _cache_width = key;
  return _cache_lines;
}

std::vector<std::string> Label::lines() const { return _lines_for(rect().w); }

Vec2 Label::_content_minimum_size() const {
  const TextStyle style = text_style();
  const float lh = _line_height(style);
  if (_wrap) {
    // Wide enough for the longest word, so words are never split needlessly.
    float longest = 0.0f;
    std::size_t i = 0;
    while (i < _text.size()) {
      std::size_t j = _text.find_first_of(" \n", i);
      if (j == std::string::npos) j = _text.size();
      // Adjacent separators give j == i and are skipped. "ab cd" is measured as [0,2) and then
      // [3,5).
      if (j > i)
        longest = std::max(longest, _measure(std::string_view(_text).substr(i, j - i), style).x);
      i = j + 1;
    }
    // The cap keeps one very long word from forcing the label wider than 240.
    return {std::min(longest, 240.0f), lh};
  }
  const auto& ls = _lines_for(0.0f);
  float w = 0.0f;
  for (auto& l : ls) w = std::max(w, _measure(l, style).x);
  const float n = static_cast<float>(ls.size());
  // Spacing goes between lines: three lines of 20 with 4 extra need 20 * 3 + 4 * 2 = 68.
  return {w, lh * n + _line_spacing * (n - 1)};
}

float Label::_content_height_for_width(float width) const {
  if (!_wrap) return _content_minimum_size().y;
  const float n = static_cast<float>(_lines_for(width).size());
  return _line_height(text_style()) * n + _line_spacing * (n - 1);
}

void Label::_draw(Canvas& canvas) {
  if (_text.empty()) return;
  const TextStyle style = text_style();
  const auto& ls = _lines_for(rect().w);
  const float lh = _line_height(style);
  const float n = static_cast<float>(ls.size());
  const float total = lh * n + _line_spacing * (n - 1);
  const Rect& r = rect();
  float y = r.y;
  // With a height of 100 and a total of 68, centring adds 16 and bottom adds 32. Text taller than
  // the rectangle gives a negative offset and starts above it.
  if (_valign == VAlign::center) y += (r.h - total) * 0.5f;
  if (_valign == VAlign::bottom) y += r.h - total;
  for (auto& line : ls) {
    const float w = _measure(line, style).x;
    float x = r.x;
    if (_align == TextAlign::center) x += (r.w - w) * 0.5f;
    if (_align == TextAlign::right) x += r.w - w;
    canvas.draw_text(line, {x, y}, style);
    y += lh + _line_spacing;
  }
}

}  // namespace fernhop
