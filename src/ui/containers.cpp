/*
 * Sizes and positions child controls inside their parent's rectangle, and handles scrolling of
 * content larger than its view. Minimum sizes are gathered from the children upwards, then
 * _layout_children splits the given rectangle into slots, and _apply_rect on a child makes it lay
 * out its own children in turn. Setters that affect layout store the value and queue a layout, so
 * rectangles change at the next layout pass. The two scaling containers and the scroll area also
 * keep results of their last layout, which drawing, pointer mapping and input read between passes.
 */
#include "ui/containers.h"

#include <algorithm>
#include <cmath>

namespace fernhop {
namespace {

// Places a child of minimum size `min` inside `slot` by its alignment.
Rect place(const Control* c, const Rect& slot) {
  // The child never gets more than the slot, even when its minimum is larger. In a slot at x 10
  // that is 100 wide, a child of minimum width 40 lands at x 40 when centred and at x 70 when
  // aligned to the end.
  Rect r = slot;
  const Vec2 min = c->minimum_size();
  if (c->h_align() != SizeAlign::fill) {
    r.w = std::min(slot.w, std::max(min.x, 0.0f));
    if (c->h_align() == SizeAlign::center) r.x = slot.x + (slot.w - r.w) * 0.5f;
    if (c->h_align() == SizeAlign::end) r.x = slot.right() - r.w;
  }
  if (c->v_align() != SizeAlign::fill) {
    // Height is asked for after the width is settled, since wrapped text needs more height in a
    // narrower column.
    r.h = std::min(slot.h, c->minimum_height_for_width(r.w));
    if (c->v_align() == SizeAlign::center) r.y = slot.y + (slot.h - r.h) * 0.5f;
    if (c->v_align() == SizeAlign::end) r.y = slot.bottom() - r.h;
  }
  // Keep whole pixels so text and outlines stay crisp.
  const float x0 = std::round(r.x), y0 = std::round(r.y);
  // Both edges are rounded and the size taken from their difference, so slots that touch still
  // touch afterwards. With x 10.4 and width 20.4 the edges become 10 and 31, and a neighbour
  // starting at 30.8 also starts at 31.
  return Rect{x0, y0, std::round(r.x + r.w) - x0, std::round(r.y + r.h) - y0};
}

// Spreads `extra` over sizes whose flag is set, by ratio.
void spread(std::vector<float>& sizes, const std::vector<bool>& grow,
            const std::vector<float>& ratio, float extra) {
  // Without spare room the sizes stay at their minimums: content then overflows instead of being
  // squeezed.
  if (extra <= 0.0f) return;
  float total = 0.0f;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (grow[i]) total += ratio[i];
  // Nothing grows, or the growing entries all have ratio 0; stopping here avoids a division by
  // zero.
  if (total <= 0.0f) return;
  // With 90 to spare and ratios 1 and 2, the two entries gain 30 and 60 on top of what they had.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (grow[i]) sizes[i] += extra * ratio[i] / total;
}

// The visible children, in order: all that containers place.
std::vector<Control*> shown_children(const Control& c) {
  // Hidden children are left out before anything is counted, so they take neither room nor a
  // separation. The pointers are borrowed from the parent and must not be kept once children may
  // be removed.
  std::vector<Control*> out;
  for (auto& k : c.children())
    if (k->is_visible()) out.push_back(k.get());
  return out;
}

// Containers that hold every visible child in the same inner rectangle
// (margins, panels, centring): the largest child minimum plus the margins.
Vec2 inset_minimum(const Control& c, const Margins& m) {
  // The children share one rectangle, so the largest counts on each axis separately. Children of
  // 100 x 20 and 60 x 50 with margins of 8 on all sides need 116 x 66.
  Vec2 k{0, 0};
  for (auto& ch : c.children()) {
    if (!ch->is_visible()) continue;
    const Vec2 s = ch->minimum_size();
    k.x = std::max(k.x, s.x);
    k.y = std::max(k.y, s.y);
  }
  return {k.x + m.horizontal(), k.y + m.vertical()};
}

float inset_height_for_width(const Control& c, const Margins& m, float width) {
  float h = 0.0f;
  // The margins come off the width before the children are asked and go back onto the resulting
  // height. A width of 200 with 10 at each side asks for the height at 180.
  const float inner = std::max(0.0f, width - m.horizontal());
  for (auto& ch : c.children())
    if (ch->is_visible()) h = std::max(h, ch->minimum_height_for_width(inner));
  return h + m.vertical();
}

void inset_layout(const Control& c, const Margins& m) {
  const Rect& r = c.rect();
  // Margins larger than the rectangle leave an inner size of zero, not a negative one that would
  // upset the alignment in place().
  const Rect inner{r.x + m.left, r.y + m.top, std::max(0.0f, r.w - m.horizontal()),
                   std::max(0.0f, r.h - m.vertical())};
  for (auto& ch : c.children())
    if (ch->is_visible()) ch->_apply_rect(place(ch.get(), inner));
}

}  // namespace

// ---------------------------------------------------------------- boxes

BoxContainer::BoxContainer(bool vertical, std::string name)
    : Control(std::move(name)), _vertical(vertical) {}

void BoxContainer::set_separation(float s) {
  _separation = s;
  _queue_layout();
}

void BoxContainer::set_alignment(BoxAlignment a) {
  _alignment = a;
  _queue_layout();
}

// Sizes add up along the axis and the largest counts across it. In a horizontal box, children 50,
// 60 and 70 wide with a separation of 12 need 180 + 24 = 204.
Vec2 BoxContainer::_content_minimum_size() const {
  const auto kids = shown_children(*this);
  Vec2 m{0, 0};
  for (Control* c : kids) {
    const Vec2 k = c->minimum_size();
    if (_vertical) {
      m.x = std::max(m.x, k.x);
      m.y += k.y;
    } else {
      m.x += k.x;
      m.y = std::max(m.y, k.y);
    }
  }
  // The empty case has to be split off: size() is unsigned, so subtracting 1 from zero would wrap
  // to a huge count.
  const float seps = kids.empty() ? 0.0f : _separation * static_cast<float>(kids.size() - 1);
  if (_vertical)
    m.y += seps;
  else
    m.x += seps;
  return m;
}

// Used both for measuring height and for the real layout, so wrapped text is measured at the width
// it will later be given. It starts from the minimum widths and lets expanding children share what
// the width leaves over.
std::vector<float> BoxContainer::_row_widths(const std::vector<Control*>& kids, float width) const {
  std::vector<float> w;
  std::vector<bool> grow;
  std::vector<float> ratio;
  float used = 0.0f;
  for (Control* c : kids) {
    w.push_back(c->minimum_size().x);
    grow.push_back(c->expand_h());
    ratio.push_back(c->stretch_ratio());
    used += w.back();
  }
  if (!kids.empty()) used += _separation * static_cast<float>(kids.size() - 1);
  spread(w, grow, ratio, width - used);
  return w;
}

float BoxContainer::_content_height_for_width(float width) const {
  const auto kids = shown_children(*this);
  if (kids.empty()) return 0.0f;
  if (_vertical) {
    float h = _separation * static_cast<float>(kids.size() - 1);
    for (Control* c : kids) {
      // A child that does not fill is shrunk to its minimum width by place(), so its height is
      // measured at that width.
      const float cw = c->h_align() == SizeAlign::fill ? width : c->minimum_size().x;
      h += c->minimum_height_for_width(cw);
    }
    return h;
  }
  // In a row the tallest child decides, each measured at its own share of the width.
  const auto widths = _row_widths(kids, width);
  float h = 0.0f;
  for (std::size_t i = 0; i < kids.size(); ++i)
    h = std::max(h, kids[i]->minimum_height_for_width(widths[i]));
  return h;
}

// Works out one size per child along the axis, moves the start if nothing expands, then hands out
// slots one after another. Across the axis a slot spans the whole box, and place() applies the
// child's alignment within it.
void BoxContainer::_layout_children() {
  const auto kids = shown_children(*this);
  if (kids.empty()) return;
  const Rect& r = rect();
  std::vector<float> sizes;
  std::vector<bool> grow;
  std::vector<float> ratio;
  float used = _separation * static_cast<float>(kids.size() - 1);
  if (_vertical) {
    for (Control* c : kids) {
      const float cw = c->h_align() == SizeAlign::fill ? r.w : c->minimum_size().x;
      // The width is capped at the box because place() caps it too; measuring at a larger width
      // could give too little height.
      sizes.push_back(c->minimum_height_for_width(std::min(cw, r.w)));
      grow.push_back(c->expand_v());
      ratio.push_back(c->stretch_ratio());
      used += sizes.back();
    }
  } else {
    // These widths already include the growth. The loop below counts the minimum widths again so
    // that `extra` means the same in both directions, and the later spread() runs for vertical
    // boxes alone so the room is not given out twice.
    sizes = _row_widths(kids, r.w);
    for (Control* c : kids) {
      grow.push_back(c->expand_h());
      used += c->minimum_size().x;
    }
  }
  const float length = _vertical ? r.h : r.w;
  const float extra = length - used;
  float pos = _vertical ? r.y : r.x;
  if (_vertical) {
    spread(sizes, grow, ratio, extra);
  }
  const bool any_grow = std::find(grow.begin(), grow.end(), true) != grow.end();
  // Alignment matters only when no child is flagged to take the spare room. With a length of 300
  // and 200 used, center starts 50 in and end starts 100 in.
  if (!any_grow && extra > 0.0f) {
    if (_alignment == BoxAlignment::center) pos += extra * 0.5f;
    if (_alignment == BoxAlignment::end) pos += extra;
  }
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const Rect slot = _vertical ? Rect{r.x, pos, r.w, sizes[i]} : Rect{pos, r.y, sizes[i], r.h};
    kids[i]->_apply_rect(place(kids[i], slot));
    // Advances by the unrounded size, so the rounding done in place() does not add up along a long
    // list.
    pos += sizes[i] + _separation;
  }
}

// ---------------------------------------------------------------- grid

GridContainer::GridContainer(int columns, std::string name)
    : Control(std::move(name)), _columns(std::max(1, columns)) {}

void GridContainer::set_columns(int columns) {
  // At least one column, because the child index is divided by the column count to find its cell.
  _columns = std::max(1, columns);
  _queue_layout();
}

void GridContainer::set_separation(float h, float v) {
  _h_sep = h;
  _v_sep = v;
  _queue_layout();
}

// A column is as wide as its widest child, and a single expanding child makes the whole column
// grow. Growing columns share the spare width equally, as the ratios here are all 1.
std::vector<float> GridContainer::_column_widths(const std::vector<Control*>& kids,
                                                 float width) const {
  // Columns that no child reaches are dropped: two children in a four-column grid use two columns
  // and one separation. The lower limit of 1 keeps the modulo below valid for an empty list.
  const int cols = std::min<int>(_columns, std::max<int>(1, static_cast<int>(kids.size())));
  std::vector<float> w(cols, 0.0f);
  std::vector<bool> grow(cols, false);
  std::vector<float> ratio(cols, 1.0f);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const int col = static_cast<int>(i) % cols;
    w[col] = std::max(w[col], kids[i]->minimum_size().x);
    if (kids[i]->expand_h()) grow[col] = true;
  }
  float used = _h_sep * static_cast<float>(cols - 1);
  for (float x : w) used += x;
  spread(w, grow, ratio, width - used);
  return w;
}

std::vector<float> GridContainer::_row_heights(const std::vector<Control*>& kids,
                                               const std::vector<float>& cols) const {
  const int n = static_cast<int>(cols.size());
  // Rounds up so a partly filled last row counts: 7 children in 3 columns give (7 + 2) / 3 = 3
  // rows. `cols` must not be empty.
  std::vector<float> h((kids.size() + n - 1) / n, 0.0f);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const int col = static_cast<int>(i) % n;
    const float cw = kids[i]->h_align() == SizeAlign::fill ? cols[col] : kids[i]->minimum_size().x;
    // The tallest child sets the row. Children fill the grid row by row, so index 5 in a grid of 3
    // columns is row 1, column 2.
    h[i / n] = std::max(h[i / n], kids[i]->minimum_height_for_width(cw));
  }
  return h;
}

Vec2 GridContainer::_content_minimum_size() const {
  const auto kids = shown_children(*this);
  if (kids.empty()) return {0, 0};
  // A width of zero leaves nothing to spread, so the columns come back at their minimum widths.
  const auto cols = _column_widths(kids, 0.0f);
  Vec2 m{_h_sep * static_cast<float>(cols.size() - 1), 0.0f};
  for (float w : cols) m.x += w;
  std::vector<float> rows((kids.size() + cols.size() - 1) / cols.size(), 0.0f);
  for (std::size_t i = 0; i < kids.size(); ++i)
    rows[i / cols.size()] = std::max(rows[i / cols.size()], kids[i]->minimum_size().y);
  m.y = _v_sep * static_cast<float>(rows.size() - 1);
  for (float h : rows) m.y += h;
  return m;
}

float GridContainer::_content_height_for_width(float width) const {
  const auto kids = shown_children(*this);
  if (kids.empty()) return 0.0f;
  // Column widths come first, as each row's height depends on how wide its cells are.
  const auto rows = _row_heights(kids, _column_widths(kids, width));
  float h = _v_sep * static_cast<float>(rows.size() - 1);
  for (float x : rows) h += x;
  return h;
}

void GridContainer::_layout_children() {
  const auto kids = shown_children(*this);
  if (kids.empty()) return;
  const Rect& r = rect();
  const auto cols = _column_widths(kids, r.w);
  auto rows = _row_heights(kids, cols);
  std::vector<bool> grow(rows.size(), false);
  const std::size_t n = cols.size();
  // As with columns, one child with vertical expand makes its whole row grow, and the growing rows
  // share the spare height equally.
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (kids[i]->expand_v()) grow[i / n] = true;
  float used = _v_sep * static_cast<float>(rows.size() - 1);
  for (float h : rows) used += h;
  spread(rows, grow, std::vector<float>(rows.size(), 1.0f), r.h - used);
  float y = r.y;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    float x = r.x;
    for (std::size_t col = 0; col < n; ++col) {
      const std::size_t i = row * n + col;
      // The last row may be short, so the cells after the final child stay empty.
      if (i >= kids.size()) break;
      kids[i]->_apply_rect(place(kids[i], Rect{x, y, cols[col], rows[row]}));
      x += cols[col] + _h_sep;
    }
    y += rows[row] + _v_sep;
  }
}

// ---------------------------------------------------------------- margin / centre

MarginContainer::MarginContainer(Margins margins, std::string name)
    : Control(std::move(name)), _margins(margins) {}

void MarginContainer::set_margins(Margins m) {
  _margins = m;
  _queue_layout();
}

Vec2 MarginContainer::_content_minimum_size() const { return inset_minimum(*this, _margins); }

float MarginContainer::_content_height_for_width(float width) const {
  return inset_height_for_width(*this, _margins, width);
}

void MarginContainer::_layout_children() { inset_layout(*this, _margins); }

Vec2 CenterContainer::_content_minimum_size() const { return inset_minimum(*this, Margins{}); }

// Places children directly instead of through place(), so their alignment settings have no effect
// here.
void CenterContainer::_layout_children() {
  const Rect& r = rect();
  for (auto& c : children()) {
    if (!c->is_visible()) continue;
    const float w = std::min(r.w, c->minimum_size().x);
    // Width is limited to the container but height is not: a child 140 high in a container 100
    // high starts 20 above it and ends 20 below.
    const float h = c->minimum_height_for_width(w);
    c->_apply_rect(
        Rect{std::round(r.x + (r.w - w) * 0.5f), std::round(r.y + (r.h - h) * 0.5f), w, h});
  }
}

// ---------------------------------------------------------------- panel

PanelContainer::PanelContainer(std::string name) : Control(std::move(name)) {
  // Makes the bare panel a hit target, so a click between its children does not fall through to
  // controls beneath it.
  set_mouse_filter(MouseFilter::stop);
}

void PanelContainer::set_style(const PanelStyle& style) {
  _style = style;
  // The style carries the content margins, so a new one can change sizes as well as looks.
  _queue_layout();
}

// The reference may point into the current theme, so it should not be held across a change of
// theme.
const PanelStyle& PanelContainer::style() const { return _style ? *_style : theme().panel_style; }

Vec2 PanelContainer::_content_minimum_size() const { return inset_minimum(*this, style().content); }

float PanelContainer::_content_height_for_width(float width) const {
  return inset_height_for_width(*this, style().content, width);
}

void PanelContainer::_layout_children() { inset_layout(*this, style().content); }

void PanelContainer::_draw(Canvas& canvas) { draw_panel(canvas, rect(), style()); }

ColorRect::ColorRect(Color color, std::string name) : Control(std::move(name)), _color(color) {}

void ColorRect::_draw(Canvas& canvas) {
  if (_color.a > 0.0f) canvas.fill_rect(rect(), _color);
}

// ---------------------------------------------------------------- scaled view

ScaledView::ScaledView(Vec2 design, std::string name) : Control(std::move(name)), _design(design) {}

void ScaledView::set_design_size(Vec2 d) {
  _design = d;
  _queue_layout();
}

bool ScaledView::_child_transform(float& scale, Vec2& offset) const {
  // Reports the result of the last layout. Hit tests, coordinate mapping and drawing all ask here,
  // which keeps the pointer and the picture in agreement.
  scale = _scale;
  offset = _offset;
  return true;
}

void ScaledView::_layout_children() {
  const Rect& r = rect();
  // A design size of zero or less cannot be divided by; the earlier scale and child rectangles
  // then stay in force.
  if (_design.x <= 0.0f || _design.y <= 0.0f) return;
  // The smaller of the two ratios, so the whole design stays visible.
  _scale = std::max(0.0001f, std::min(r.w / _design.x, r.h / _design.y));
  // Centres the scaled design in what is left. A 1280 x 720 design in a 1600 x 720 rectangle gets
  // scale 1 and 160 units of space on the left and right.
  _offset = {r.x + (r.w - _design.x * _scale) * 0.5f, r.y + (r.h - _design.y * _scale) * 0.5f};
  // The space starts at 0,0 because the offset is added by the child transform, not stored in the
  // children's rectangles.
  const Rect space{0, 0, _design.x, _design.y};
  for (auto& c : children())
    if (c->is_visible()) c->_apply_rect(c->_anchored_rect(space));
}

// ---------------------------------------------------------------- shrink centre

ShrinkCenter::ShrinkCenter(float padding, std::string name)
    : Control(std::move(name)), _padding(std::max(0.0f, padding)) {}

bool ShrinkCenter::_child_transform(float& scale, Vec2& offset) const {
  scale = _scale;
  offset = _offset;
  return true;
}

// Runs in two passes: the first finds one scale at which the children fit, the second centres them
// in the enlarged space that this scale gives.
void ShrinkCenter::_layout_children() {
  const Rect& r = rect();
  // At least 1, so padding wider than the rectangle cannot produce a zero or negative scale.
  const float room_w = std::max(1.0f, r.w - 2.0f * _padding);
  const float room_h = std::max(1.0f, r.h - 2.0f * _padding);
  // Each child's natural size in the room it has; the largest sets the scale.
  float scale = 1.0f;
  for (auto& c : children()) {
    if (!c->is_visible()) continue;
    const float w = c->minimum_size().x;
    const float h = c->minimum_height_for_width(std::min(room_w, w));
    // Starting from 1 and taking the minimum means nothing is enlarged. A child 500 wide in room
    // for 400 brings the scale to 0.8, and a size of zero is skipped to avoid dividing by it.
    if (w > 0.0f) scale = std::min(scale, room_w / w);
    if (h > 0.0f) scale = std::min(scale, room_h / h);
  }
  _scale = std::max(0.0001f, scale);
  _offset = {r.x, r.y};
  // Laid out in units of the scaled space, which is the rectangle's size
  // divided by the scale.
  const float space_w = r.w / _scale, space_h = r.h / _scale;
  for (auto& c : children()) {
    if (!c->is_visible()) continue;
    // The padding is divided by the scale so that it keeps its size once scaled back: 20 at scale
    // 0.5 is 40 units here and 20 again on screen.
    const float w = std::min(space_w - 2.0f * _padding / _scale, c->minimum_size().x);
    const float h = c->minimum_height_for_width(w);
    c->_apply_rect(Rect{std::round((space_w - w) * 0.5f), std::round((space_h - h) * 0.5f), w, h});
  }
}

// ---------------------------------------------------------------- scroll area

ScrollArea::ScrollArea(std::string name) : Control(std::move(name)) {
  set_mouse_filter(MouseFilter::stop);
}

void ScrollArea::set_horizontal_mode(ScrollMode m) {
  _h_mode = m;
  _queue_layout();
}

void ScrollArea::set_vertical_mode(ScrollMode m) {
  _v_mode = m;
  _queue_layout();
}

// Hiding the first child makes the next visible one the content, so the sizes and bars depend on
// visibility and child order.
Control* ScrollArea::_content() const {
  for (auto& c : children())
    if (c->is_visible()) return c.get();
  return nullptr;
}

// A scrolling axis asks for no room of its own, since its content may be larger than the view.
// Only a disabled axis passes on the content's minimum.
Vec2 ScrollArea::_content_minimum_size() const {
  Control* c = _content();
  if (!c) return {0, 0};
  const Vec2 k = c->minimum_size();
  Vec2 m{0, 0};
  if (_h_mode == ScrollMode::disabled) m.x = k.x;
  if (_v_mode == ScrollMode::disabled) m.y = k.y;
  return m;
}

float ScrollArea::_content_height_for_width(float width) const {
  Control* c = _content();
  if (!c || _v_mode != ScrollMode::disabled) return 0.0f;
  return c->minimum_height_for_width(width);
}

// A vertical bar takes its strip from the right edge and a horizontal one from the bottom; content
// that scrolls is measured against what remains.
Rect ScrollArea::viewport() const {
  Rect r = rect();
  const float bar = theme().scrollbar_width;
  if (_v_bar) r.w = std::max(0.0f, r.w - bar);
  if (_h_bar) r.h = std::max(0.0f, r.h - bar);
  return r;
}

Vec2 ScrollArea::max_scroll() const {
  const Rect v = viewport();
  return {std::max(0.0f, _content_size.x - v.w), std::max(0.0f, _content_size.y - v.h)};
}

// Decides which bars show, then the content size, then the valid scroll range, in that order
// because each step reads the one before.
void ScrollArea::_layout_children() {
  Control* c = _content();
  const Rect& r = rect();
  if (!c) {
    _v_bar = _h_bar = false;
    _content_size = {0, 0};
    return;
  }
  const float bar = theme().scrollbar_width;
  // Content size for the room left beside the bars that are shown.
  auto measure = [&]() {
    // Reads the bar flags at the time of the call, so it must be run again whenever one of them
    // changes.
    const float avail_w = r.w - (_v_bar ? bar : 0.0f);
    const float avail_h = r.h - (_h_bar ? bar : 0.0f);
    float w = avail_w;
    if (_h_mode != ScrollMode::disabled) w = std::max(avail_w, c->minimum_size().x);
    float h = avail_h;
    if (_v_mode != ScrollMode::disabled) h = std::max(avail_h, c->minimum_height_for_width(w));
    return Vec2{w, h};
  };
  _v_bar = _v_mode == ScrollMode::always;
  _h_bar = _h_mode == ScrollMode::always;
  Vec2 size = measure();
  // Each bar that appears takes room from the other axis: settle in two rounds.
  for (int round = 0; round < 2; ++round) {
    // In a 300 x 200 area with bars 10 wide, content 295 wide and 500 high first gets a vertical
    // bar. That leaves 290, so the horizontal bar follows. Bars are only added here, never taken
    // away, and the 0.5 stops rounding differences from raising one.
    if (!_v_bar && _v_mode == ScrollMode::automatic &&
        size.y > r.h - (_h_bar ? bar : 0.0f) + 0.5f) {
      _v_bar = true;
      size = measure();
    }
    if (!_h_bar && _h_mode == ScrollMode::automatic &&
        size.x > r.w - (_v_bar ? bar : 0.0f) + 0.5f) {
      _h_bar = true;
      size = measure();
    }
  }
  // Must be stored before max_scroll() is called, which works from this size and the bar flags.
  _content_size = size;
  const Vec2 max = max_scroll();
  // Content that became shorter pulls the offset back to its new end.
  _scroll.x = std::clamp(_scroll.x, 0.0f, max.x);
  _scroll.y = std::clamp(_scroll.y, 0.0f, max.y);
  c->_apply_rect(Rect{r.x - std::round(_scroll.x), r.y - std::round(_scroll.y), size.x, size.y});
}

// Wheel, drags, focus and set_scroll() all change the offset through here, so clamping and the
// event are handled in one place. An unchanged offset returns early and emits nothing.
void ScrollArea::_apply_scroll(Vec2 wanted) {
  const Vec2 max = max_scroll();
  wanted.x = _h_mode == ScrollMode::disabled ? 0.0f : std::clamp(wanted.x, 0.0f, max.x);
  wanted.y = _v_mode == ScrollMode::disabled ? 0.0f : std::clamp(wanted.y, 0.0f, max.y);
  if (wanted == _scroll) return;
  // The content moves by the difference of the rounded offsets, matching the rounding in
  // _layout_children(). Going from 10.4 to 10.6 moves it one whole pixel, and small steps do not
  // drift.
  const Vec2 before{std::round(_scroll.x), std::round(_scroll.y)};
  _scroll = wanted;
  const Vec2 after{std::round(_scroll.x), std::round(_scroll.y)};
  // Move the laid-out content at once so rectangles stay true for hit tests
  // and for outer scroll areas following the same focus.
  for (auto& ch : children())
    if (ch->is_visible()) ch->_shift(before - after);
  scrolled.emit(_scroll);
}

void ScrollArea::set_scroll(Vec2 offset) {
  // A pending layout may change the content size; without this the new offset would be clamped to
  // the old range.
  if (root() && root()->layout_pending()) root()->layout();
  _apply_scroll(offset);
}

void ScrollArea::_ensure_visible(const Rect& target) {
  if (!_follow_focus) return;
  const Rect v = viewport();
  const float margin = 8.0f;
  Vec2 s = _scroll;
  if (_v_mode != ScrollMode::disabled) {
    // A target too large for the view is aligned by its top, so its beginning shows. Otherwise it
    // moves just far enough: in a view from 100 to 300, a target ending at 320 scrolls by 320 -
    // 292 = 28.
    if (target.h + 2 * margin >= v.h || target.y < v.y + margin)
      s.y -= (v.y + margin) - target.y;
    else if (target.bottom() > v.bottom() - margin)
      s.y += target.bottom() - (v.bottom() - margin);
  }
  if (_h_mode != ScrollMode::disabled) {
    if (target.w + 2 * margin >= v.w || target.x < v.x + margin)
      s.x -= (v.x + margin) - target.x;
    else if (target.right() > v.right() - margin)
      s.x += target.right() - (v.right() - margin);
  }
  _apply_scroll(s);
}

Rect ScrollArea::_v_thumb() const {
  const Rect v = viewport();
  const float bar = theme().scrollbar_width;
  const float total = std::max(_content_size.y, 1.0f);
  // The thumb covers the same share of the track as the view does of the content, but at least 24
  // unless the view is smaller. A view of 200 over content of 800 gives 50, and at scroll 150 of
  // 600 the thumb sits 37.5 down.
  const float h = std::min(v.h, std::max(24.0f, v.h * std::min(1.0f, v.h / total)));
  const float max = max_scroll().y;
  const float t = max > 0.0f ? _scroll.y / max : 0.0f;
  return Rect{rect().right() - bar, v.y + (v.h - h) * t, bar, h};
}

Rect ScrollArea::_h_thumb() const {
  const Rect v = viewport();
  const float bar = theme().scrollbar_width;
  const float total = std::max(_content_size.x, 1.0f);
  const float w = std::min(v.w, std::max(24.0f, v.w * std::min(1.0f, v.w / total)));
  const float max = max_scroll().x;
  const float t = max > 0.0f ? _scroll.x / max : 0.0f;
  return Rect{v.x + (v.w - w) * t, rect().bottom() - bar, w, bar};
}

bool ScrollArea::_gui_input(const InputEvent& e) {
  const float bar = theme().scrollbar_width;
  switch (e.type) {
    case InputEventType::mouse_wheel: {
      const Vec2 before = _scroll;
      const float step = 60.0f;
      Vec2 s = _scroll;
      // Shift, or an area that cannot scroll vertically, turns the wheel sideways.
      if (e.mods.shift || _v_mode == ScrollMode::disabled)
        s.x -= (e.wheel.y + e.wheel.x) * step;
      else {
        s.y -= e.wheel.y * step;
        s.x += e.wheel.x * step;
      }
      _apply_scroll(s);
      return _scroll != before;  // at an end the wheel passes to outer areas
    }
    case InputEventType::mouse_down:
    case InputEventType::touch_down: {
      const Rect& r = rect();
      const bool on_v = _v_bar && e.position.x >= r.right() - bar;
      // Where both bars meet, the vertical one takes the press.
      const bool on_h = !on_v && _h_bar && e.position.y >= r.bottom() - bar;
      if (on_v || on_h) {
        const Rect thumb = on_v ? _v_thumb() : _h_thumb();
        if (!thumb.contains(e.position)) {
          // A click on the track jumps a page towards it.
          const Rect v = viewport();
          if (on_v)
            _apply_scroll({_scroll.x, _scroll.y + (e.position.y < thumb.y ? -1 : 1) * v.h * 0.9f});
          else
            _apply_scroll({_scroll.x + (e.position.x < thumb.x ? -1 : 1) * v.w * 0.9f, _scroll.y});
        }
        _dragging_bar = true;
        _dragging_h = on_h;
        _drag_from = on_v ? e.position.y : e.position.x;
        // Read after a possible page jump, so a drag that follows continues from the new offset.
        _drag_scroll = on_v ? _scroll.y : _scroll.x;
        return true;
      }
      // A mouse press on the content is left for the ancestors, while a finger starts dragging the
      // content itself.
      if (e.type != InputEventType::touch_down) return false;
      _dragging_content = true;
      _drag_from = e.position.y;
      _drag_scroll = _scroll.y;
      return true;
    }
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion: {
      if (_dragging_bar) {
        const Rect v = viewport();
        if (_dragging_h) {
          // Converts thumb movement to content movement. With 150 of free track and a scroll range
          // of 600, 10 pixels scroll by 40; the lower limit of 1 avoids dividing by zero when the
          // thumb fills the track.
          const float travel = std::max(1.0f, v.w - _h_thumb().w);
          _apply_scroll(
              {_drag_scroll + (e.position.x - _drag_from) / travel * max_scroll().x, _scroll.y});
        } else {
          const float travel = std::max(1.0f, v.h - _v_thumb().h);
          _apply_scroll(
              {_scroll.x, _drag_scroll + (e.position.y - _drag_from) / travel * max_scroll().y});
        }
        return true;
      }
      if (_dragging_content) {
        // Measured from where the drag began, not from the last event, and with the sign reversed
        // so the content follows the finger: 30 up scrolls 30 further down.
        _apply_scroll({_scroll.x, _drag_scroll - (e.position.y - _drag_from)});
        return true;
      }
      return false;
    }
    case InputEventType::mouse_up:
    case InputEventType::touch_up: _dragging_bar = _dragging_content = false; return true;
    default: return false;
  }
}

// UiRoot calls this after the children are drawn and their clip is removed, so the bars lie on top
// of the content.
void ScrollArea::_draw_over(Canvas& canvas) {
  const Theme& t = theme();
  const Rect& r = rect();
  const Rect v = viewport();
  const float bar = t.scrollbar_width;
  if (_v_bar) {
    canvas.fill_rounded_rect(Rect{r.right() - bar, v.y, bar, v.h}, bar * 0.5f,
                             t.ink.with_alpha(0.35f));
    canvas.fill_rounded_rect(_v_thumb(), bar * 0.5f, t.cream.with_alpha(0.8f));
  }
  if (_h_bar) {
    canvas.fill_rounded_rect(Rect{v.x, r.bottom() - bar, v.w, bar}, bar * 0.5f,
                             t.ink.with_alpha(0.35f));
    canvas.fill_rounded_rect(_h_thumb(), bar * 0.5f, t.cream.with_alpha(0.8f));
  }
}

}  // namespace fernhop
