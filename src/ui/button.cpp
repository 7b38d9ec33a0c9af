/*
 * Turns pointer, key and controller input into press and toggle events, and paints the button to
 * match. Input handling keeps the flags for a held pointer, a pointer inside and a held key; a
 * completed press goes on to activate(), which flips the toggle state before it announces the
 * press. Drawing reads the same flags to choose the panel style and text colour. Measuring and
 * drawing rely on the same text style and the same 8 pixel icon gap, so they must change together.
 * The check button keeps the input and toggle logic and replaces only measuring and drawing.
 */
#include "ui/button.h"

#include <algorithm>

#include "ui/text_util.h"

namespace fernhop {
namespace {

// Matches the release as well as the press, so that _gui_input also sees the event that clears
// _key_held.
bool is_accept(const InputEvent& e) {
  if (e.type == InputEventType::key_down || e.type == InputEventType::key_up)
    return (e.key == Key::enter || e.key == Key::space) && !e.mods.ctrl && !e.mods.alt;
  if (e.type == InputEventType::controller_button_down ||
      e.type == InputEventType::controller_button_up)
    return e.controller_button == ControllerButton::a;
  return false;
}

// Looks at the event type alone, so it means "accept pressed" only after is_accept() has returned
// true.
bool is_down(const InputEvent& e) {
  return e.type == InputEventType::key_down || e.type == InputEventType::controller_button_down;
}

}  // namespace

Button::Button(std::string text, std::string name)
    : Control(std::move(name)), _text(std::move(text)) {
  set_focus_mode(FocusMode::all);
  set_mouse_filter(MouseFilter::stop);
}

void Button::set_text(std::string text) {
  if (text == _text) return;
  _text = std::move(text);
  _queue_layout();
}

// The given size, not that of the region, is what both the minimum size and the drawn rectangle
// use.
void Button::set_icon(AtlasRegion icon, Vec2 size) {
  _icon = std::move(icon);
  _icon_size = size;
  _queue_layout();
}

void Button::set_look(const ButtonLook& look) {
  _look = look;
  _queue_layout();
}

// Chosen at each call, so a button without its own look follows the current theme. The reference
// points into _look or the theme; don't keep it across set_look().
const ButtonLook& Button::look() const { return _look ? *_look : theme().button; }

void Button::set_pressed(bool on) {
  if (on == _on) return;
  // Stored before the event, so a handler that reads is_pressed() sees the new state, and one that
  // sets the same value again stops at the check above.
  _on = on;
  toggled.emit(on);
}

void Button::set_ellipsis(bool on) {
  _ellipsis = on;
  _queue_layout();
}

void Button::activate() {
  if (is_disabled()) return;
  // Fetched before any event is sent, because root() can't be called on a button that a handler
  // has freed.
  UiRoot* r = root();
  if (_toggle_mode) {
    _on = !_on;
    toggled.emit(_on);
    // A handler may have freed the button (a screen change): stop here then.
    if (r && !r->is_alive(this)) return;
  }
  // Comes after the flip, so in toggle mode handlers already see the new is_pressed().
  pressed.emit();
}

bool Button::_gui_input(const InputEvent& e) {
  switch (e.type) {
    case InputEventType::mouse_down:
    case InputEventType::touch_down:
      if (e.type == InputEventType::mouse_down && e.mouse_button != MouseButton::left) return false;
      _held = true;
      _inside = true;
      button_down.emit();
      return true;
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion:
      if (!_held) return false;
      // Affects only the look: sliding off a held button shows it released, sliding back shows it
      // pressed. The release tests its own position again.
      _inside = rect().contains(e.position);
      return true;
    case InputEventType::mouse_up:
    case InputEventType::touch_up: {
      if (!_held) return false;
      // Letting go of another mouse button must not end a press that the left one holds.
      if (e.type == InputEventType::mouse_up && e.mouse_button != MouseButton::left) return false;
      _held = false;
      // Worked out before button_up is sent, since its handler may move or free the button. If it
      // was freed, no press follows.
      const bool inside = rect().contains(e.position);
      UiRoot* r = root();
      button_up.emit();
      if (r && !r->is_alive(this)) return true;
      if (inside) activate();
      return true;
    }
    default: break;
  }
  if (is_accept(e)) {
    if (is_down(e)) {
      if (e.echo) return true;  // holding the key does not repeat presses
      // Set before activate(), after which the button may no longer exist.
      _key_held = true;
      activate();
    } else {
      _key_held = false;
    }
    return true;
  }
  return false;
}

// Ends a press without activating. The flags are cleared first, so handlers see is_held() as
// false. Only a pointer press sent button_down, so only that one gets a matching button_up.
void Button::_on_press_cancelled() {
  const bool was = _held;
  _held = false;
  _key_held = false;
  if (was) button_up.emit();
}

TextStyle Button::_text_style(Color c) const {
  const ButtonLook& l = look();
  TextStyle s;
  s.size = l.font_size;
  s.color = c;
  s.bold = l.bold;
  s.outline = l.text_outline;
  s.outline_color = l.text_outline_color;
  return s;
}

// The width is the widest line plus icon and gap; the height is the taller of text and icon. Text
// 50 wide with an icon 24 wide gives 50 + 24 + 8 = 82, then margins and 8 spare. With the ellipsis
// on, only the ellipsis itself has to fit, so a layout may make the button narrower than its text.
Vec2 Button::_content_minimum_size() const {
  const ButtonLook& l = look();
  const TextStyle style = _text_style(l.text);
  const auto lines = split_lines(_text);
  float w = 0.0f;
  if (_ellipsis)
    w = _text.empty() ? 0.0f : _measure("\xE2\x80\xA6", style).x;
  else
    for (auto& line : lines) w = std::max(w, _measure(line, style).x);
  float h = _text.empty() ? 0.0f : _line_height(style) * static_cast<float>(lines.size());
  if (_icon.valid()) {
    w += _icon_size.x + (_text.empty() ? 0.0f : 8.0f);
    h = std::max(h, _icon_size.y);
  }
  // Margins come from the normal style in every state, so hovering or pressing doesn't change the
  // size.
  const Margins& m = l.normal.content;
  return {w + m.horizontal() + 8.0f, h + m.vertical()};
}

// The order decides: disabled beats pressed, and pressed beats hover. A toggle that is on
// therefore keeps its pressed look under the pointer.
const PanelStyle& Button::_state_style() const {
  const ButtonLook& l = look();
  if (is_disabled()) return l.disabled;
  if ((_held && _inside) || _key_held || (_toggle_mode && _on)) return l.pressed;
  if (is_hovered() || draws_focus()) return l.hover;
  return l.normal;
}

// Needs the same tests in the same order as _state_style(), or text and panel would show different
// states.
Color Button::_state_text() const {
  const ButtonLook& l = look();
  if (is_disabled()) return l.text_disabled;
  if ((_held && _inside) || _key_held || (_toggle_mode && _on)) return l.text_pressed;
  if (is_hovered() || draws_focus()) return l.text_hover;
  return l.text;
}

// Icon, gap and text are placed as one block. In an area 200 wide, an icon of 24 and text of 68
// make 100, so when centred the icon starts 50 in and the text 82 in.
void Button::_draw_label(Canvas& canvas, const Rect& area, TextAlign align) {
  const TextStyle style = _text_style(_state_text());
  auto lines = split_lines(_text);
  if (_ellipsis) {
    const float room = std::max(0.0f, area.w - (_icon.valid() ? _icon_size.x + 8.0f : 0.0f));
    for (auto& line : lines)
      line = ellipsize(line, room, [&](std::string_view s) { return _measure(s, style).x; });
  }
  const float lh = _line_height(style);
  float text_w = 0.0f;
  // Measured after the cut above, so alignment follows the text that is really shown.
  for (auto& line : lines) text_w = std::max(text_w, _measure(line, style).x);
  const float gap = (_icon.valid() && !_text.empty()) ? 8.0f : 0.0f;
  const float icon_w = _icon.valid() ? _icon_size.x : 0.0f;
  const float total_w = icon_w + gap + (_text.empty() ? 0.0f : text_w);
  float x = area.x;
  if (align == TextAlign::center) x += (area.w - total_w) * 0.5f;
  if (align == TextAlign::right) x += area.w - total_w;
  if (_icon.valid()) {
    const Rect dest{x, area.y + (area.h - _icon_size.y) * 0.5f, _icon_size.x, _icon_size.y};
    canvas.draw_region(_icon, dest, is_disabled() ? Color{1, 1, 1, 0.5f} : Color{});
    x += icon_w + gap;
  }
  float y = area.y + (area.h - lh * static_cast<float>(lines.size())) * 0.5f;
  for (auto& line : lines) {
    float lx = x;
    if (align == TextAlign::center) lx = x + (text_w - _measure(line, style).x) * 0.5f;
    canvas.draw_text(line, {lx, y}, style);
    y += lh;
  }
}

void Button::_draw(Canvas& canvas) {
  const PanelStyle& s = _state_style();
  draw_panel(canvas, rect(), s);
  const Rect& r = rect();
  const Margins& m = s.content;
  _draw_label(canvas, Rect{r.x + m.left, r.y + m.top, r.w - m.horizontal(), r.h - m.vertical()},
              _align);
}

void Button::_draw_over(Canvas& canvas) {
  if (draws_focus()) draw_focus_outline(canvas, rect(), look().normal.radius, look());
}

// ---------------------------------------------------------------- check

CheckButton::CheckButton(std::string text, CheckLook look, std::string name)
    : Button(std::move(text), std::move(name)), _check(look) {
  set_toggle_mode(true);
  set_text_align(TextAlign::left);
}

// The 16 is 8 at each side and the 12 separates text and indicator, matching the positions in
// _draw(). Text 100 wide needs 100 + 26 + 12 + 16 = 154 with a box and 180 with a switch.
Vec2 CheckButton::_content_minimum_size() const {
  const TextStyle style = _text_style(look().text);
  const float indicator = _check == CheckLook::box ? 26.0f : 52.0f;
  const float w = _measure(text(), style).x + indicator + 12.0f + 16.0f;
  const float h = std::max(_line_height(style), 30.0f) + 12.0f;
  return {w, h};
}

void CheckButton::_draw(Canvas& canvas) {
  const Theme& t = theme();
  const Rect& r = rect();
  if (is_hovered() || draws_focus()) canvas.fill_rounded_rect(r, 10.0f, t.cream.with_alpha(0.10f));
  const bool on = is_pressed();
  const float alpha = is_disabled() ? 0.45f : 1.0f;
  TextStyle style = _text_style(t.cream.with_alpha(alpha));
  style.bold = true;
  const float lh = _line_height(style);
  if (_check == CheckLook::box) {
    const Rect box{r.x + 8, r.y + (r.h - 26) * 0.5f, 26, 26};
    canvas.fill_rounded_rect(box, 6, (on ? t.orange : t.field_fill).with_alpha(alpha));
    draw_rounded_outline(canvas, box, 6, 2, t.orange_dark.with_alpha(alpha));
    if (on) {
      canvas.draw_polyline(
          {{box.x + 6, box.y + 13}, {box.x + 11, box.y + 19}, {box.x + 20, box.y + 7}}, 3.5f,
          t.ink.with_alpha(alpha));
    }
    canvas.draw_text(text(), {box.right() + 12, r.y + (r.h - lh) * 0.5f}, style);
  } else {
    const Rect track{r.right() - 8 - 52, r.y + (r.h - 28) * 0.5f, 52, 28};
    canvas.fill_rounded_rect(track, 14, (on ? t.leaf : t.ink.with_alpha(0.6f)).with_alpha(alpha));
    // The centre stays 14 from either end, half the track's height, so the knob sits in the
    // rounded end with a rim of 3 around its radius of 11.
    const float knob_x = on ? track.right() - 14 : track.x + 14;
    canvas.fill_circle({knob_x, track.y + 14}, 11, t.cream.with_alpha(alpha));
    canvas.draw_text(text(), {r.x + 8, r.y + (r.h - lh) * 0.5f}, style);
  }
}

}  // namespace fernhop
