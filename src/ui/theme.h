// The look every control draws with: one friendly flat style. Screens may
// override a control's look, but start from these values so menus agree.
#pragma once

#include "platform/canvas.h"

namespace fernhop {

struct Margins {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
  constexpr float horizontal() const { return left + right; }
  constexpr float vertical() const { return top + bottom; }
  bool operator==(const Margins&) const = default;
};

// A flat panel: fill, optional border, rounded corners, a soft drop shadow
// and the content margins its child sits inside.
struct PanelStyle {
  Color fill{0, 0, 0, 0};
  Color border{0, 0, 0, 0};
  float radius = 0.0f;
  float border_width = 0.0f;
  Margins content{12.0f, 8.0f, 12.0f, 8.0f};
  float shadow_size = 8.0f;
  Color shadow{0.0f, 0.0f, 0.0f, 0.22f};
  Vec2 shadow_offset{0.0f, 3.0f};
  bool operator==(const PanelStyle&) const = default;
};

// The one panel style of the game's menus: content margins 12 left and right,
// 8 top and bottom, shadow size 8.
PanelStyle _panel_style(Color fill, Color border, float radius, float border_width);

// Draws a panel style into `r` (shadow, border, fill).
void draw_panel(Canvas& canvas, const Rect& r, const PanelStyle& style);
// A rounded outline drawn `inset` inside `r` (negative insets draw outside).
void draw_rounded_outline(Canvas& canvas, const Rect& r, float radius, float width, Color c);

// What a button looks like in each state.
struct ButtonLook {
  PanelStyle normal, hover, pressed, disabled;
  Color text{1, 1, 1, 1}, text_hover{1, 1, 1, 1}, text_pressed{1, 1, 1, 1},
      text_disabled{1, 1, 1, 0.5f};
  float font_size = 18.0f;
  bool bold = true;
  float text_outline = 0.0f;
  Color text_outline_color{0, 0, 0, 1};
  Color focus_outline{1, 1, 1, 1};
  float focus_outline_width = 3.0f;
  float focus_outline_gap = 3.0f;  // distance outside the button's edge
};

// The focus outline `look` gives a control: just outside `r`, its corners
// following the control's own corner `radius`.
void draw_focus_outline(Canvas& canvas, const Rect& r, float radius, const ButtonLook& look);

struct Theme {
  // Palette: deep forest panels, cream text, carrot orange, sun yellow.
  Color ink = Color::rgb(0x1b, 0x2a, 0x22);
  Color cream = Color::rgb(0xff, 0xf4, 0xdc);
  Color orange = Color::rgb(0xf2, 0x8a, 0x2e);
  Color orange_dark = Color::rgb(0xc9, 0x66, 0x1a);
  Color yellow = Color::rgb(0xff, 0xd5, 0x4f);
  Color leaf = Color::rgb(0x5f, 0xb0, 0x5a);
  Color panel = Color::rgb(0x1f, 0x3a, 0x2c, 0.92f);
  Color panel_border = Color::rgb(0x3d, 0x63, 0x4b);
  Color field_fill = Color::rgb(0xfb, 0xf6, 0xea);
  Color field_border = Color::rgb(0xd8, 0xcc, 0xb0);
  Color selection = Color::rgb(0xff, 0xc0, 0x70, 0.6f);
  Color error = Color::rgb(0xff, 0x8a, 0x80);
  Color muted = Color::rgb(0xc8, 0xd6, 0xc8);
  Color dim = Color{0.0f, 0.0f, 0.0f, 0.55f};

  float font_size = 18.0f;
  float small_font_size = 14.0f;
  float heading_font_size = 34.0f;
  float control_height = 46.0f;  // the input style's height
  float separation = 12.0f;
  float radius = 12.0f;
  float tooltip_delay = 0.5f;  // seconds of hovering before a tooltip shows
  float scrollbar_width = 10.0f;

  ButtonLook button;
  PanelStyle panel_style;
  PanelStyle field_style;
  PanelStyle tooltip_style;
  PanelStyle popup_style;

  Theme();
  // The theme controls fall back to when none is given.
  static const Theme& standard();
};

}  // namespace fernhop
