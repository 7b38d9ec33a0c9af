// Text on screen: one or more lines, optionally wrapped to the width it is
// given, aligned, coloured and outlined.
#pragma once

#include <optional>

#include "ui/control.h"

namespace fernhop {

enum class VAlign { top, center, bottom };

class Label : public Control {
 public:
  explicit Label(std::string text = {}, std::string name = {});

  const std::string& text() const { return _text; }
  void set_text(std::string text);
  // 0 means the theme's font size.
  void set_font_size(float size);
  float font_size() const;
  void set_color(Color c) { _color = c; }
  Color color() const;
  void set_outline(float width, Color color);
  void set_bold(bool bold);
  void set_align(TextAlign a) { _align = a; }
  TextAlign align() const { return _align; }
  void set_valign(VAlign a) { _valign = a; }
  // Wrapped labels break lines by words to fit their width.
  void set_wrap(bool wrap);
  bool wraps() const { return _wrap; }
  void set_line_spacing(float extra);
  // Lines as shown at the current width.
  std::vector<std::string> lines() const;

  std::string shown_text() const override { return _text; }
  void _draw(Canvas& canvas) override;
  TextStyle text_style() const;

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;

 private:
  const std::vector<std::string>& _lines_for(float width) const;
  std::string _text;
  float _font_size = 0.0f;
  std::optional<Color> _color;
  float _outline = 0.0f;
  Color _outline_color{0, 0, 0, 1};
  bool _bold = false;
  TextAlign _align = TextAlign::left;
  VAlign _valign = VAlign::top;
  bool _wrap = false;
  float _line_spacing = 0.0f;
  // Labels draw every frame and wrapping is measured text by text: keep the
  // last lines (per width when wrapping), until the text or its style changes.
  mutable float _cache_width = -1.0f;
  mutable std::vector<std::string> _cache_lines;
};

}  // namespace fernhop
