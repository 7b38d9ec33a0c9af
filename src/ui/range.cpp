/*
 * Holds a number on a grid of steps between two limits and gives it two editors, a slider and a
 * box with typed entry. User input in both ends in set_value, which snaps the number and emits
 * value_changed only when the stored value moves. The slider maps the pointer's x to a value while
 * a drag is open. The number box gathers typed characters in _buffer while _editing is set, and
 * _commit turns them into a value. Its steps and jumps commit first, so a step starts from what
 * was typed.
 */
#include "ui/range.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fernhop {
namespace {

bool is_key(const InputEvent& e, Key k) {
  return e.type == InputEventType::key_down && e.key == k && !e.mods.ctrl && !e.mods.alt;
}
bool is_pad(const InputEvent& e, ControllerButton b) {
  return e.type == InputEventType::controller_button_down && e.controller_button == b;
}
int horizontal_step(const InputEvent& e) {
  if (is_key(e, Key::left) || is_pad(e, ControllerButton::dpad_left)) return -1;
  if (is_key(e, Key::right) || is_pad(e, ControllerButton::dpad_right)) return 1;
  return 0;
}

}  // namespace

// A max below min collapses the range to min alone, and a negative step becomes 0, which turns
// snapping off. The value is stored directly, so construction emits nothing.
RangeControl::RangeControl(double min, double max, double step, double value, std::string name)
    : Control(std::move(name)),
      _min(min),
      _max(std::max(min, max)),
      _step(std::max(0.0, step)),
      _value(min) {
  _value = snapped(value);
  set_focus_mode(FocusMode::all);
  set_mouse_filter(MouseFilter::stop);
}

// The limits must be stored before set_value, since snapped reads them. Setting the old value
// again pulls it into the new range: 80 under a new range of 0 to 50 with step 1 becomes 50, and
// value_changed fires.
void RangeControl::set_range(double min, double max, double step) {
  _min = min;
  _max = std::max(min, max);
  _step = std::max(0.0, step);
  set_value(_value);
}

// Steps count from _min, so _max itself may be out of reach: with 0 to 10 and step 4, an input of
// 10 is 2.5 steps, rounds to 3, lands on 12 and is taken back to 8.
double RangeControl::snapped(double v) const {
  // NaN would pass through the clamp unchanged, so it becomes the minimum, as do both infinities.
  if (!std::isfinite(v)) v = _min;
  v = std::clamp(v, _min, _max);
  if (_step > 0.0) {
    v = _min + std::round((v - _min) / _step) * _step;
    if (v > _max + 1e-9) v -= _step;  // a step past the top is one too many
    // Drop the binary noise of repeated steps (0.35 stays 0.35).
    v = std::round(v * 1e9) / 1e9;
  }
  // Rounding to nine decimals can push the value just past a limit that has more digits, so it is
  // clamped again.
  return std::clamp(v, _min, _max);
}

// The comparison comes after snapping, so a pointer move within one step emits nothing. The value
// is stored before the signal so that listeners read the new one.
void RangeControl::set_value(double v) {
  const double s = snapped(v);
  if (s == _value) return;
  _value = s;
  value_changed.emit(_value);
}

void RangeControl::set_value_no_signal(double v) { _value = snapped(v); }

void RangeControl::step_by(int steps) {
  // Without a step, one unit is a twentieth of the range: 0.05 for 0 to 1.
  const double unit = _step > 0.0 ? _step : (_max - _min) / 20.0;
  set_value(_value + unit * steps);
}

// ---------------------------------------------------------------- slider

Slider::Slider(double min, double max, double step, double value, std::string name)
    : RangeControl(min, max, step, value, std::move(name)) {}

std::string Slider::shown_text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", _value);
  return buf;
}

// The 12 on each side leaves room for the knob's radius at both ends. The width is at least 1
// because _set_from_x divides by it.
Rect Slider::_track() const {
  const Rect& r = rect();
  return Rect{r.x + 12, r.y + r.h * 0.5f - 4, std::max(1.0f, r.w - 24), 8};
}

void Slider::_set_from_x(float x) {
  const Rect t = _track();
  const double f = std::clamp((x - t.x) / t.w, 0.0f, 1.0f);
  set_value(_min + f * (_max - _min));
}

bool Slider::_gui_input(const InputEvent& e) {
  switch (e.type) {
    case InputEventType::mouse_down:
    case InputEventType::touch_down: {
      if (e.type == InputEventType::mouse_down && e.mouse_button != MouseButton::left) return false;
      _dragging = true;
      // Saved before the value jumps to the pointer, so a plain click that moves the knob also
      // counts as a change in drag_ended.
      _drag_start_value = _value;
      drag_started.emit();
      _set_from_x(e.position.x);
      return true;
    }
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion:
      if (!_dragging) return false;
      _set_from_x(e.position.x);
      return true;
    case InputEventType::mouse_up:
    case InputEventType::touch_up:
      if (!_dragging) return false;
      _dragging = false;
      drag_ended.emit(_value != _drag_start_value);
      return true;
    default: break;
  }
  if (const int s = horizontal_step(e)) {
    step_by(s);
    return true;
  }
  if (is_key(e, Key::home)) {
    set_value(_min);
    return true;
  }
  if (is_key(e, Key::end)) {
    set_value(_max);
    return true;
  }
  if (is_key(e, Key::page_up) || is_key(e, Key::page_down)) {
    step_by(is_key(e, Key::page_up) ? 5 : -5);
    return true;
  }
  return false;
}

// Ends the drag as a release would: the value reached is kept, and drag_ended still answers
// drag_started.
void Slider::_on_press_cancelled() {
  if (!_dragging) return;
  _dragging = false;
  drag_ended.emit(_value != _drag_start_value);
}

void Slider::_draw(Canvas& canvas) {
  const Theme& t = theme();
  const Rect tr = _track();
  const float alpha = is_disabled() ? 0.45f : 1.0f;
  const float f = _max > _min ? static_cast<float>((_value - _min) / (_max - _min)) : 0.0f;
  canvas.fill_rounded_rect(tr, 4, t.ink.with_alpha(0.55f * alpha));
  canvas.fill_rounded_rect(Rect{tr.x, tr.y, tr.w * f, tr.h}, 4, t.orange.with_alpha(alpha));
  const Vec2 knob{tr.x + tr.w * f, tr.y + tr.h * 0.5f};
  canvas.fill_circle(knob, (_dragging || is_hovered()) ? 12.0f : 11.0f, t.cream.with_alpha(alpha));
  canvas.stroke_circle(knob, 11.0f, 2.0f, t.orange_dark.with_alpha(alpha));
}

void Slider::_draw_over(Canvas& canvas) {
  if (draws_focus()) draw_focus_outline(canvas, rect(), 10.0f, theme().button);
}

// ---------------------------------------------------------------- number box

NumberBox::NumberBox(double min, double max, double step, double value, std::string name)
    : RangeControl(min, max, step, value, std::move(name)) {}

void NumberBox::set_suffix(std::string suffix) {
  _suffix = std::move(suffix);
  _queue_layout();
}

// Multiplies the step by ten until it is whole: 0.05, 0.5, 5 takes two rounds, so two decimals. A
// step that does not get whole, such as a third, stops at six.
std::string NumberBox::_format(double v) const {
  char buf[48];
  int decimals = 0;
  // As many decimals as the step needs (0.05 shows two).
  for (double s = _step; decimals < 6 && s > 0 && std::fabs(s - std::round(s)) > 1e-9; s *= 10)
    ++decimals;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string NumberBox::display_text() const {
  if (_editing) return _buffer;
  return _format(_value) + _suffix;
}

// Measured from the two limits rather than the current value, so stepping does not resize the box.
Vec2 NumberBox::_content_minimum_size() const {
  TextStyle s;
  s.size = theme().font_size;
  s.bold = true;
  const float w =
      std::max(_measure(_format(_max) + _suffix, s).x, _measure(_format(_min) + _suffix, s).x);
  return {w + 2 * 44.0f + 16.0f, theme().control_height};
}

// The whole buffer must parse: "12.5" is taken, while "1-2", "-" or an empty buffer leaves the
// value alone.
void NumberBox::_commit() {
  if (!_editing) return;
  // Cleared before set_value, since display_text returns the raw buffer while it is set and a
  // value_changed listener may read it.
  _editing = false;
  double v = 0.0;
  const char* b = _buffer.data();
  auto [ptr, ec] = std::from_chars(b, b + _buffer.size(), v);
  if (ec == std::errc() && ptr == b + _buffer.size() && ptr != b) set_value(v);
  _buffer.clear();
}

bool NumberBox::_gui_input(const InputEvent& e) {
  const Rect& r = rect();
  if (e.type == InputEventType::mouse_down || e.type == InputEventType::touch_down) {
    if (e.type == InputEventType::mouse_down && e.mouse_button != MouseButton::left) return false;
    if (e.position.x < r.x + 44) {
      _commit();
      step_by(-1);
    } else if (e.position.x >= r.right() - 44) {
      _commit();
      step_by(1);
    }
    return true;
  }
  if (e.type == InputEventType::mouse_up || e.type == InputEventType::touch_up) return true;
  if (e.type == InputEventType::mouse_wheel && has_focus()) {
    _commit();
    step_by(e.wheel.y > 0 ? 1 : -1);
    return true;
  }
  if (e.type == InputEventType::text_input) {
    bool used = false;
    for (char c : e.text) {
      const bool ok = (c >= '0' && c <= '9') || c == '.' || (c == '-' && _min < 0.0);
      if (!ok) continue;
      // The first accepted character starts an empty buffer, so typing replaces the old number
      // instead of adding to it.
      if (!_editing) {
        _editing = true;
        _buffer.clear();
      }
      if (_buffer.size() < 16) _buffer += c;
      used = true;
    }
    return used || !e.text.empty();
  }
  if (_editing) {
    if (is_key(e, Key::backspace)) {
      if (!_buffer.empty()) _buffer.pop_back();
      return true;
    }
    if (is_key(e, Key::enter)) {
      _commit();
      return true;
    }
    if (is_key(e, Key::escape)) {
      _editing = false;
      _buffer.clear();
      return true;
    }
  }
  if (const int s = horizontal_step(e)) {
    _commit();
    step_by(s);
    return true;
  }
  if (is_key(e, Key::page_up) || is_key(e, Key::page_down)) {
    _commit();
    step_by(is_key(e, Key::page_up) ? 10 : -10);
    return true;
  }
  if (is_key(e, Key::home) || is_key(e, Key::end)) {
    // Without the commit the edit would stay open and its buffer would hide the new value.
    _commit();
    set_value(is_key(e, Key::home) ? _min : _max);
    return true;
  }
  return false;
}

void NumberBox::_on_focus_changed(bool focused) {
  if (!focused) _commit();
}

void NumberBox::_draw(Canvas& canvas) {
  const Theme& t = theme();
  const Rect& r = rect();
  const float alpha = is_disabled() ? 0.5f : 1.0f;
  PanelStyle field = t.field_style;
  if (has_focus()) field.border = t.orange;
  draw_panel(canvas, r, field);
  TextStyle s;
  s.size = t.font_size;
  s.bold = true;
  s.color = t.ink.with_alpha(alpha);
  const float lh = _line_height(s);
  auto end_button = [&](float x, const char* glyph, bool enabled) {
    // A width of 36 with 4 either side fills the 44 that _gui_input tests for a press.
    const Rect b{x + 4, r.y + 4, 36, r.h - 8};
    canvas.fill_rounded_rect(b, 8, (enabled ? t.orange : t.muted).with_alpha(alpha));
    TextStyle g = s;
    g.size = t.font_size + 4;
    const Vec2 m = _measure(glyph, g);
    canvas.draw_text(glyph, {b.x + (b.w - m.x) * 0.5f, b.y + (b.h - m.y) * 0.5f}, g);
  };
  end_button(r.x, "\xE2\x88\x92", _value > _min);
  end_button(r.right() - 44, "+", _value < _max);
  const std::string shown = display_text();
  const float w = _measure(shown, s).x;
  const float x = r.x + (r.w - w) * 0.5f;
  canvas.draw_text(shown, {x, r.y + (r.h - lh) * 0.5f}, s);
  if (_editing) canvas.fill_rect(Rect{x + w + 1, r.y + (r.h - lh) * 0.5f, 2, lh}, t.ink);
}

void NumberBox::_draw_over(Canvas& canvas) {
  if (draws_focus()) draw_focus_outline(canvas, rect(), 10.0f, theme().button);
}

}  // namespace fernhop
