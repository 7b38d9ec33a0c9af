/*
 * Lets the player choose a colour by plane, hue bar, swatch or hex code, and keeps those widgets
 * in step. The plane and hue bar change the stored HSV value and derive the colour from it;
 * swatches, hex entry and set_color() start from a colour and derive HSV. Both routes end in
 * _sync_widgets(), which updates the plane and hue bar through setters that send no events, so a
 * change doesn't loop back. The picker button builds its picker on first opening, in a popup under
 * the root's overlay, passes its events on, and removes the popup when it leaves the tree.
 */
#include "ui/color_picker.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ui/popup.h"
#include "ui/text_util.h"

namespace fernhop {

Color hsv_to_color(Hsv c) {
  // The second fmod brings negative hues into range: -30 becomes 330, and 360 becomes 0.
  const float h = std::fmod(std::fmod(c.h, 360.0f) + 360.0f, 360.0f) / 60.0f;
  const float s = std::clamp(c.s, 0.0f, 1.0f), v = std::clamp(c.v, 0.0f, 1.0f);
  const int i = static_cast<int>(std::floor(h)) % 6;
  const float f = h - std::floor(h);
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
  }
}

Hsv color_to_hsv(Color c) {
  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const float d = mx - mn;
  Hsv out;
  out.v = mx;
  out.s = mx > 0 ? d / mx : 0.0f;
  // Greys and black leave here with hue 0, before a division by zero.
  if (d <= 0.0f) return out;
  float h;
  if (mx == c.r)
    h = std::fmod((c.g - c.b) / d, 6.0f);
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2.0f;
  else
    h = (c.r - c.g) / d + 4.0f;
  // The red case can be negative: {1, 0, 0.5} gives -0.5, so -30, which the added 360 turns into
  // 330.
  out.h = std::fmod(h * 60.0f + 360.0f, 360.0f);
  return out;
}

namespace {

// Keeps "#" and up to six lower-case hex digits.
std::string clean_hex(const std::string& s) {
  // Starts from its own "#"; one in the input is dropped because it isn't a hex digit. "12G#F"
  // becomes "#12f", and empty input becomes "#".
  std::string out = "#";
  for (char c : s) {
    // The cast matters because isxdigit is undefined for negative char values. The limit of 7
    // counts the "#".
    if (std::isxdigit(static_cast<unsigned char>(c)) && out.size() < 7)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

const std::vector<Color>& default_swatches() {
  static const std::vector<Color> s = {
      Color::rgb(0xff, 0xff, 0xff), Color::rgb(0xf3, 0xe3, 0xc3), Color::rgb(0xd9, 0xa0, 0x66),
      Color::rgb(0x9a, 0x63, 0x3d), Color::rgb(0x5b, 0x3a, 0x29), Color::rgb(0x3a, 0x3a, 0x3a),
      Color::rgb(0xa8, 0xb0, 0xb8), Color::rgb(0xf4, 0x9a, 0xc1), Color::rgb(0xf2, 0x8a, 0x2e),
      Color::rgb(0xff, 0xd5, 0x4f), Color::rgb(0x7c, 0xc5, 0x76), Color::rgb(0x6f, 0xb7, 0xe8),
      Color::rgb(0x8f, 0x7c, 0xe0), Color::rgb(0xe0, 0x5a, 0x5a), Color::rgb(0x4f, 0x9d, 0x9a),
      Color::rgb(0x1f, 0x3a, 0x5c)};
  return s;
}

}  // namespace

// ---------------------------------------------------------------- plane

ColorPlane::ColorPlane(std::string name) : Control(std::move(name)) {
  set_focus_mode(FocusMode::all);
  set_mouse_filter(MouseFilter::stop);
}

// Sends no event, which lets _sync_widgets() call it while a changed handler is running.
void ColorPlane::set_sv(float s, float v) {
  _s = std::clamp(s, 0.0f, 1.0f);
  _v = std::clamp(v, 0.0f, 1.0f);
}

// Value is flipped because y grows downwards. On a plane of 240 by 150, a point 60 across and 30
// down gives s = 0.25 and v = 0.8. Points outside are clamped to the edge, and the minimum of 1
// avoids dividing by an empty rectangle.
void ColorPlane::_set_from(Vec2 p) {
  const Rect& r = rect();
  set_sv((p.x - r.x) / std::max(1.0f, r.w), 1.0f - (p.y - r.y) / std::max(1.0f, r.h));
  changed.emit();
}

bool ColorPlane::_gui_input(const InputEvent& e) {
  switch (e.type) {
    case InputEventType::mouse_down:
    case InputEventType::touch_down:
      _dragging = true;
      _set_from(e.position);
      return true;
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion:
      if (!_dragging) return false;
      _set_from(e.position);
      return true;
    case InputEventType::mouse_up:
    case InputEventType::touch_up:
      if (!_dragging) return false;
      _dragging = false;
      drag_ended.emit();
      return true;
    default: break;
  }
  // Arrows move within the plane; at its edge focus moves on.
  float ds = 0.0f, dv = 0.0f;
  if (e.type == InputEventType::key_down && !e.mods.ctrl) {
    if (e.key == Key::left) ds = -0.05f;
    if (e.key == Key::right) ds = 0.05f;
    if (e.key == Key::up) dv = 0.05f;
    if (e.key == Key::down) dv = -0.05f;
  }
  if (e.type == InputEventType::controller_button_down) {
    if (e.controller_button == ControllerButton::dpad_left) ds = -0.05f;
    if (e.controller_button == ControllerButton::dpad_right) ds = 0.05f;
    if (e.controller_button == ControllerButton::dpad_up) dv = 0.05f;
    if (e.controller_button == ControllerButton::dpad_down) dv = -0.05f;
  }
  if (ds == 0.0f && dv == 0.0f) return false;
  const float s = std::clamp(_s + ds, 0.0f, 1.0f), v = std::clamp(_v + dv, 0.0f, 1.0f);
  // Compares clamped values: from 0.98 a step right still moves to 1, and the next one changes
  // nothing and is left unused.
  if (s == _s && v == _v) return false;
  set_sv(s, v);
  changed.emit();
  return true;
}

void ColorPlane::_draw(Canvas& canvas) {
  const Rect& r = rect();
  const Color hue = hsv_to_color({_hue, 1, 1});
  const Color white{1, 1, 1, 1};
  // White to hue across, then black fading in downwards, gives the same colours as hsv_to_color().
  // For red at s = 0.5 and v = 0.5, {1, 0.5, 0.5} is darkened to {0.5, 0.25, 0.25}.
  canvas.fill_polygon({{r.x, r.y}, {r.right(), r.y}, {r.right(), r.bottom()}, {r.x, r.bottom()}},
                      {white, hue, hue, white});
  canvas.fill_gradient_rect(r, Color{0, 0, 0, 0}, Color{0, 0, 0, 1});
  // The inverse of _set_from(), so the marker sits where the player pointed.
  const Vec2 m{r.x + _s * r.w, r.y + (1 - _v) * r.h};
  canvas.stroke_circle(m, 8, 3, Color{1, 1, 1, 1});
  canvas.stroke_circle(m, 10, 1.5f, Color{0, 0, 0, 0.6f});
}

void ColorPlane::_draw_over(Canvas& canvas) {
  if (draws_focus()) draw_focus_outline(canvas, rect(), 4.0f, theme().button);
}

void HueBar::_draw(Canvas& canvas) {
  const Rect& r = rect();
  const Rect bar{r.x + 12, r.y + r.h * 0.5f - 9, std::max(1.0f, r.w - 24), 18};
  // Between multiples of 60 degrees only one channel changes, and linearly, so blending the end
  // colours of six pieces shows the hues correctly.
  for (int k = 0; k < 6; ++k) {
    const float x0 = bar.x + bar.w * k / 6.0f, x1 = bar.x + bar.w * (k + 1) / 6.0f;
    const Color a = hsv_to_color({k * 60.0f, 1, 1}), b = hsv_to_color({(k + 1) * 60.0f, 1, 1});
    canvas.fill_polygon({{x0, bar.y}, {x1, bar.y}, {x1, bar.bottom()}, {x0, bar.bottom()}},
                        {a, b, b, a});
  }
  const float x = bar.x + bar.w * static_cast<float>(value() / 360.0);
  canvas.fill_rect(Rect{x - 3, bar.y - 4, 6, bar.h + 8}, Color{1, 1, 1, 1});
  canvas.stroke_rect(Rect{x - 3, bar.y - 4, 6, bar.h + 8}, 1.5f, Color{0, 0, 0, 0.6f});
}

// ---------------------------------------------------------------- swatch

SwatchButton::SwatchButton(Color c, std::string name) : Button({}, std::move(name)), _color(c) {
  set_tooltip(format_hex_rgb(c));
}

std::string SwatchButton::shown_text() const { return format_hex_rgb(_color); }

void SwatchButton::_draw(Canvas& canvas) {
  const Rect& r = rect();
  canvas.fill_rounded_rect(r, 6, _color.with_alpha(1.0f));
  const Theme& t = theme();
  if (_selected || is_hovered())
    draw_rounded_outline(canvas, r, 6, 3, t.cream);
  else
    draw_rounded_outline(canvas, r, 6, 1, t.ink.with_alpha(0.5f));
}

// ---------------------------------------------------------------- picker

ColorPicker::ColorPicker(Color initial, std::string name) : VBox(std::move(name)) {
  set_separation(10.0f);
  _plane = add<ColorPlane>("ColorPlane");
  _plane->set_expand_v(true);
  _hue = add<HueBar>("HueBar");
  _grid = add<GridContainer>(8, "Swatches");
  _grid->set_separation(6.0f, 6.0f);
  HBox* row = add<HBox>("HexRow");
  _preview = row->add<ColorRect>(initial, "Preview");
  _preview->set_custom_minimum_size({46.0f, 46.0f});
  _hex = row->add<TextField>("#rrggbb", "HexField");
  _hex->set_expand_h(true);
  _hex->set_max_length(7);
  _hex->set_edit_hook(clean_hex);

  // Leaves the hue alone, so dragging through grey or black doesn't lose it.
  _plane->changed.connect([this] {
    _hsv.s = _plane->saturation();
    _hsv.v = _plane->value();
    _from_hsv(true);
  });
  _plane->drag_ended.connect([this] { edit_finished.emit(); });
  _hue->value_changed.connect([this](double h) {
    if (static_cast<float>(h) == _hsv.h) return;
    _hsv.h = static_cast<float>(h);
    _from_hsv(true);
  });
  _hue->drag_ended.connect([this](bool) { edit_finished.emit(); });
  _hex->text_submitted.connect([this](const std::string& text) {
    if (auto c = parse_hex_rgb(text)) {
      // Must come before set_color() replaces _color. Comparing hex codes ignores differences too
      // fine for 8 bits a channel, so entering the shown code again sends no color_changed.
      const bool differs = format_hex_rgb(*c) != format_hex_rgb(_color);
      set_color(*c);
      // Needed because _sync_widgets() skips the field while it has focus.
      _hex->set_text(format_hex_rgb(_color));
      if (differs) color_changed.emit(_color);
      edit_finished.emit();
    } else {
      _hex->set_text(format_hex_rgb(_color));  // back to the colour in use
    }
  });
  // These two come last because both reach _sync_widgets(), which uses all the widgets created
  // above.
  set_swatches(default_swatches());
  set_color(initial);
}

void ColorPicker::set_swatches(const std::vector<Color>& colors) {
  _grid->clear_children();
  // Emptied along with the grid, so _sync_widgets() doesn't reach buttons that were removed.
  _swatch_buttons.clear();
  for (const Color& c : colors) {
    SwatchButton* b = _grid->add<SwatchButton>(c);
    _swatch_buttons.push_back(b);
    // The colour is captured by value, as the loop reference points into the caller's list.
    b->pressed.connect([this, c] {
      const bool differs = format_hex_rgb(c) != format_hex_rgb(_color);
      set_color(c);
      if (differs) color_changed.emit(_color);
      edit_finished.emit();
    });
  }
  _sync_widgets();
}

void ColorPicker::set_color(Color c) {
  _color = c.with_alpha(1.0f);
  const Hsv hsv = color_to_hsv(_color);
  // Grey has no hue: keep the hue bar where the player left it.
  _hsv.s = hsv.s;
  _hsv.v = hsv.v;
  // Black also has s = 0, so a hue of 210 survives a visit to black, and raising s and v again
  // returns to blue instead of red.
  if (hsv.s > 0.0f && hsv.v > 0.0f) _hsv.h = hsv.h;
  _sync_widgets();
}

// Never recomputes _hsv from the colour, which would reset the hue to 0 on greys.
void ColorPicker::_from_hsv(bool emit) {
  _color = hsv_to_color(_hsv);
  _sync_widgets();
  if (emit) color_changed.emit(_color);
}

void ColorPicker::_sync_widgets() {
  _plane->set_hue(_hsv.h);
  _plane->set_sv(_hsv.s, _hsv.v);
  _hue->set_value_no_signal(_hsv.h);
  _preview->set_color(_color);
  const std::string hex = format_hex_rgb(_color);
  // Text that is being typed must not be overwritten.
  if (!_hex->has_focus()) _hex->set_text(hex);
  for (SwatchButton* b : _swatch_buttons) b->set_selected(format_hex_rgb(b->color()) == hex);
}

// ---------------------------------------------------------------- button

ColorPickerButton::ColorPickerButton(std::string text, Color initial, std::string name)
    : Button(std::move(text), std::move(name)), _color(initial.with_alpha(1.0f)) {
  pressed.connect([this] { open_picker(); });
}

void ColorPickerButton::set_color(Color c) {
  _color = c.with_alpha(1.0f);
  if (picker()) _picker->set_color(_color);
}

// The popup lives under the overlay and can be freed independently of this button, so both raw
// pointers count only while the popup is alive.
ColorPicker* ColorPickerButton::picker() const {
  return (_popup && root() && root()->is_alive(_popup)) ? _picker : nullptr;
}

void ColorPickerButton::open_picker() {
  UiRoot* r = root();
  if (!r) return;
  if (!_popup || !r->is_alive(_popup)) {
    _popup = r->overlay()->add<Popup>(name() + "Picker");
    _popup->set_panel_width(340.0f);
    _picker = _popup->panel()->add<ColorPicker>(_color);
    if (!_swatches.empty()) _picker->set_swatches(_swatches);
    // Connected once, when the popup is created; later openings reuse it. The handlers capture
    // this button, so _exit_tree() has to take the popup down.
    _picker->color_changed.connect([this](Color c) {
      _color = c;
      color_changed.emit(c);
    });
    _popup->closed.connect([this] { picker_closed.emit(); });
  } else {
    _picker->set_color(_color);
  }
  _popup->popup_at(canvas_rect());
}

void ColorPickerButton::_exit_tree() {
  UiRoot* r = root();
  Popup* p = _popup;
  // Cleared before hiding, so picker() already returns null for any handler that runs meanwhile.
  _popup = nullptr;
  _picker = nullptr;
  if (!r || !r->is_alive(p)) return;
  p->hide();
  // Captures the root and popup but not the button, which may be gone by then. The popup is
  // checked again because it could be freed in between.
  r->call_deferred([r, p] {
    if (r->is_alive(p)) p->queue_free();
  });
}

// The 40 covers the swatch of 28, its gap of 8 and 4 spare.
Vec2 ColorPickerButton::_content_minimum_size() const {
  Vec2 m = Button::_content_minimum_size();
  return {m.x + 40.0f, std::max(m.y, 46.0f)};
}

void ColorPickerButton::_draw(Canvas& canvas) {
  const PanelStyle& s = _state_style();
  draw_panel(canvas, rect(), s);
  const Rect& r = rect();
  const Margins& m = s.content;
  const Rect sw{r.x + m.left, r.y + (r.h - 28) * 0.5f, 28, 28};
  canvas.fill_rounded_rect(sw, 6, _color);
  draw_rounded_outline(canvas, sw, 6, 2, theme().ink.with_alpha(0.6f));
  // The 36 is swatch plus gap. With a width of 200 and side margins of 12, the swatch spans 12 to
  // 40 and the label 48 to 188, which is just inside the right margin.
  _draw_label(canvas,
              Rect{sw.right() + 8, r.y + m.top, r.w - m.horizontal() - 36, r.h - m.vertical()},
              TextAlign::center);
}

}  // namespace fernhop
