// Layout containers: boxes, grid, margins, centring, panels and scroll areas.
// Containers place their visible children from the children's minimum sizes,
// expand flags, stretch ratios and alignment; they ignore the pointer unless
// they draw something (panels) or scroll.
#pragma once

#include <optional>

#include "ui/control.h"

namespace fernhop {

enum class BoxAlignment { begin, center, end };

class BoxContainer : public Control {
 public:
  BoxContainer(bool vertical, std::string name = {});
  bool vertical() const { return _vertical; }
  float separation() const { return _separation; }
  void set_separation(float s);
  // Where children sit along the axis when none of them expands.
  void set_alignment(BoxAlignment a);

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;
  void _layout_children() override;

 private:
  // Widths of the children of a horizontal box for a given width.
  std::vector<float> _row_widths(const std::vector<Control*>& kids, float width) const;
  bool _vertical;
  float _separation = 12.0f;
  BoxAlignment _alignment = BoxAlignment::begin;
};

class VBox : public BoxContainer {
 public:
  explicit VBox(std::string name = {}) : BoxContainer(true, std::move(name)) {}
};

class HBox : public BoxContainer {
 public:
  explicit HBox(std::string name = {}) : BoxContainer(false, std::move(name)) {}
};

class GridContainer : public Control {
 public:
  explicit GridContainer(int columns = 2, std::string name = {});
  int columns() const { return _columns; }
  void set_columns(int columns);
  void set_separation(float h, float v);

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;
  void _layout_children() override;

 private:
  std::vector<float> _column_widths(const std::vector<Control*>& kids, float width) const;
  std::vector<float> _row_heights(const std::vector<Control*>& kids,
                                  const std::vector<float>& cols) const;
  int _columns;
  float _h_sep = 12.0f, _v_sep = 12.0f;
};

class MarginContainer : public Control {
 public:
  explicit MarginContainer(Margins margins = {}, std::string name = {});
  const Margins& margins() const { return _margins; }
  void set_margins(Margins m);

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;
  void _layout_children() override;

 private:
  Margins _margins;
};

class CenterContainer : public Control {
 public:
  explicit CenterContainer(std::string name = {}) : Control(std::move(name)) {}

 protected:
  Vec2 _content_minimum_size() const override;
  void _layout_children() override;
};

// A flat panel holding its children inside the style's content margins.
class PanelContainer : public Control {
 public:
  explicit PanelContainer(std::string name = {});
  // Without a style of its own the panel uses the theme's panel style.
  void set_style(const PanelStyle& style);
  const PanelStyle& style() const;
  bool has_own_style() const { return _style.has_value(); }
  void _draw(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;
  void _layout_children() override;

 private:
  std::optional<PanelStyle> _style;
};

// A plain coloured rectangle (shades, dimming layers, swatches).
class ColorRect : public Control {
 public:
  explicit ColorRect(Color color = {0, 0, 0, 0}, std::string name = {});
  Color color() const { return _color; }
  void set_color(Color c) { _color = c; }
  void _draw(Canvas& canvas) override;

 private:
  Color _color;
};

// A fixed design-sized space (the 1280 x 720 title screen, the wardrobe)
// scaled uniformly to fit its rectangle and centred. Children are laid out in
// design units; pointer positions, focus and drawing are mapped for them.
class ScaledView : public Control {
 public:
  explicit ScaledView(Vec2 design = {1280.0f, 720.0f}, std::string name = {});
  Vec2 design_size() const { return _design; }
  void set_design_size(Vec2 d);
  float scale() const { return _scale; }
  bool _child_transform(float& scale, Vec2& offset) const override;

 protected:
  void _layout_children() override;

 private:
  Vec2 _design;
  float _scale = 1.0f;
  Vec2 _offset{0, 0};
};

// Centres its children at their minimum size, `padding` clear of its edges,
// like a CenterContainer; when one would not fit, all are scaled down
// uniformly (never up) until it does, so a panel in a small window shrinks
// instead of being cut off. Pointer positions, focus and drawing are mapped
// as in a ScaledView.
class ShrinkCenter : public Control {
 public:
  explicit ShrinkCenter(float padding = 0.0f, std::string name = {});
  float scale() const { return _scale; }
  bool _child_transform(float& scale, Vec2& offset) const override;

 protected:
  void _layout_children() override;

 private:
  float _padding = 0.0f;
  float _scale = 1.0f;
  Vec2 _offset{0, 0};
};

enum class ScrollMode {
  disabled,   // no scrolling: the content is fitted on this axis
  automatic,  // scrolls; the bar shows only when the content overflows
  always,     // scrolls; the bar always shows
  hidden,     // scrolls; no bar
};

// Scrolls its first visible child. Follows keyboard focus: a focused control
// inside is scrolled into view.
class ScrollArea : public Control {
 public:
  explicit ScrollArea(std::string name = {});
  void set_horizontal_mode(ScrollMode m);
  void set_vertical_mode(ScrollMode m);
  ScrollMode horizontal_mode() const { return _h_mode; }
  ScrollMode vertical_mode() const { return _v_mode; }
  void set_follow_focus(bool follow) { _follow_focus = follow; }
  bool follow_focus() const { return _follow_focus; }

  Vec2 scroll() const { return _scroll; }
  Vec2 max_scroll() const;
  void set_scroll(Vec2 offset);
  void scroll_to_top() { set_scroll({_scroll.x, 0.0f}); }
  // The visible part of the content, in canvas space.
  Rect viewport() const;
  bool vertical_bar_shown() const { return _v_bar; }
  bool horizontal_bar_shown() const { return _h_bar; }

  Event<Vec2> scrolled;

  bool _gui_input(const InputEvent& e) override;
  void _draw_over(Canvas& canvas) override;
  bool _clips_children() const override { return true; }
  void _ensure_visible(const Rect& r) override;
  bool _scrolls_by_touch() const override {
    return _v_mode != ScrollMode::disabled && max_scroll().y > 0.0f;
  }

 protected:
  Vec2 _content_minimum_size() const override;
  float _content_height_for_width(float width) const override;
  void _layout_children() override;

 private:
  Control* _content() const;
  Rect _v_thumb() const;
  Rect _h_thumb() const;
  void _apply_scroll(Vec2 wanted);

  ScrollMode _h_mode = ScrollMode::automatic;
  ScrollMode _v_mode = ScrollMode::automatic;
  bool _follow_focus = true;
  Vec2 _scroll{0, 0};
  Vec2 _content_size{0, 0};
  bool _v_bar = false;
  bool _h_bar = false;
  bool _dragging_h = false;
  bool _dragging_bar = false;
  bool _dragging_content = false;
  float _drag_from = 0.0f;
  float _drag_scroll = 0.0f;
};

}  // namespace fernhop
