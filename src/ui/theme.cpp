/*
 * Draws flat panels and outlines on a Canvas and fills in the styles that controls share. The
 * Theme constructor builds its styles from the palette through _panel_style, then adjusts single
 * fields such as the shadow. When drawing, draw_panel lays down shadow, fill and border from such
 * a style, and both it and draw_focus_outline rely on draw_rounded_outline for stroked edges.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fernhop {

PanelStyle _panel_style(Color fill, Color border, float radius, float border_width) {
  PanelStyle s;
  s.fill = fill;
  s.border = border;
  s.radius = radius;
  s.border_width = border_width;
  s.content = Margins{12.0f, 8.0f, 12.0f, 8.0f};
  s.shadow_size = 8.0f;
  return s;
}

namespace {

// Traces the outline clockwise on screen from the top of the top-right corner, a quarter turn per
// corner. Six segments give 7 points a corner, 29 with the closing one. The rect's sides must not
// be negative, or the clamp's bounds would cross.
std::vector<Vec2> rounded_path(const Rect& r, float radius) {
  radius = std::clamp(radius, 0.0f, std::min(r.w, r.h) * 0.5f);
  std::vector<Vec2> pts;
  const int seg = radius > 0.5f ? 6 : 0;
  const float pi = 3.14159265f;
  const Vec2 centers[4] = {{r.right() - radius, r.y + radius},
                           {r.right() - radius, r.bottom() - radius},
                           {r.x + radius, r.bottom() - radius},
                           {r.x + radius, r.y + radius}};
  for (int corner = 0; corner < 4; ++corner) {
    const float start = -pi / 2 + corner * pi / 2;
    for (int k = 0; k <= seg; ++k) {
      // With no segments the division would be 0/0, hence the separate case.
      const float a = start + (seg == 0 ? 0.0f : (pi / 2) * k / seg);
      pts.push_back(
          {centers[corner].x + std::cos(a) * radius, centers[corner].y + std::sin(a) * radius});
    }
  }
  pts.push_back(pts.front());
  return pts;
}

}  // namespace

void draw_rounded_outline(Canvas& canvas, const Rect& r, float radius, float width, Color c) {
  if (width <= 0.0f || c.a <= 0.0f || r.w <= 0.0f || r.h <= 0.0f) return;
  // Stroke along the middle of the band so the outline stays inside `r`.
  const float h = width * 0.5f;
  const Rect mid{r.x + h, r.y + h, r.w - width, r.h - width};
  // The stroke is at least as thick as the shorter side, leaving no middle line to follow.
  if (mid.w <= 0.0f || mid.h <= 0.0f) {
    canvas.fill_rect(r, c);
    return;
  }
  canvas.draw_polyline(rounded_path(mid, std::max(0.0f, radius - h)), width, c);
}

void draw_focus_outline(Canvas& canvas, const Rect& r, float radius, const ButtonLook& l) {
  // With the default gap and width of 3, the rect grows by 6 a side; the stroke takes the outer 3
  // and leaves the gap clear. Adding the same 6 to the radius keeps the corners concentric.
  const float g = l.focus_outline_gap + l.focus_outline_width;
  draw_rounded_outline(canvas, Rect{r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g}, radius + g,
                       l.focus_outline_width, l.focus_outline);
}

void draw_panel(Canvas& canvas, const Rect& r, const PanelStyle& s) {
  if (r.w <= 0.0f || r.h <= 0.0f) return;
  if (s.shadow_size > 0.0f && s.shadow.a > 0.0f && (s.fill.a > 0.0f || s.border.a > 0.0f)) {
    // A soft shadow from a few widening, fading layers.
    const int layers = 2;
    // Widest layer first. A shadow size of 8 and alpha 0.22 gives layers grown by 8 and 4 at alpha
    // 0.11 each, darker where they overlap.
    for (int k = layers; k >= 1; --k) {
      const float grow = s.shadow_size * k / layers;
      const Rect sr{r.x - grow + s.shadow_offset.x, r.y - grow + s.shadow_offset.y + grow * 0.35f,
                    r.w + grow * 2, r.h + grow * 2};
      canvas.fill_rounded_rect(sr, s.radius + grow, s.shadow.with_alpha(s.shadow.a / layers));
    }
  }
  const bool bordered = s.border_width > 0.0f && s.border.a > 0.0f;
  // An opaque fill can cover a border-coloured shape, leaving just the rim. A translucent one
  // would let that colour show through, so it is filled first and its border stroked on top.
  if (bordered && s.fill.a >= 0.999f) {
    canvas.fill_rounded_rect(r, s.radius, s.border);
    const float b = s.border_width;
    const Rect inner{r.x + b, r.y + b, r.w - 2 * b, r.h - 2 * b};
    if (inner.w > 0 && inner.h > 0)
      canvas.fill_rounded_rect(inner, std::max(0.0f, s.radius - b), s.fill);
    return;
  }
  if (s.fill.a > 0.0f) canvas.fill_rounded_rect(r, s.radius, s.fill);
  if (bordered) draw_rounded_outline(canvas, r, s.radius, s.border_width, s.border);
}

// The palette and sizes already hold their default values when this body runs. Styles copy them,
// so changing a palette colour later does not alter a style already built.
Theme::Theme() {
  panel_style = _panel_style(panel, panel_border, radius, 2.0f);
  field_style = _panel_style(field_fill, field_border, 10.0f, 2.0f);
  field_style.shadow_size = 0.0f;
  tooltip_style = _panel_style(ink.with_alpha(0.95f), cream.with_alpha(0.35f), 8.0f, 1.0f);
  tooltip_style.content = Margins{10.0f, 6.0f, 10.0f, 6.0f};
  popup_style = _panel_style(Color::rgb(0x24, 0x42, 0x33), panel_border, radius, 2.0f);

  button.normal = _panel_style(orange, orange_dark, radius, 2.0f);
  button.normal.shadow_size = 4.0f;
  button.hover = _panel_style(cream, orange, radius, 2.0f);
  button.hover.shadow_size = 4.0f;
  button.pressed = _panel_style(orange_dark, orange_dark, radius, 2.0f);
  button.pressed.shadow_size = 0.0f;
  button.disabled =
      _panel_style(Color::rgb(0x6d, 0x72, 0x6a), Color::rgb(0x5a, 0x5f, 0x58), radius, 2.0f);
  button.disabled.shadow_size = 0.0f;
  button.text = ink;
  button.text_hover = ink;
  button.text_pressed = cream;
  button.text_disabled = cream.with_alpha(0.55f);
  button.font_size = font_size;
  button.focus_outline = cream;
}

// Built on the first call and shared from then on; a caller wanting a different look needs its own
// copy.
const Theme& Theme::standard() {
  static const Theme theme;
  return theme;
}

}  // namespace fernhop
