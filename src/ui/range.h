// Value controls: a slider and a number box. Both keep a value between a
// minimum and a maximum, snapped to a step counted from the minimum.
#pragma once

#include "ui/control.h"

namespace fernhop {

class RangeControl : public Control {
 public:
  RangeControl(double min, double max, double step, double value, std::string name);
  double min_value() const { return _min; }
  double max_value() const { return _max; }
  double step() const { return _step; }
  double value() const { return _value; }
  void set_range(double min, double max, double step);
  // Clamps and snaps; `value_changed` fires when the result differs.
  void set_value(double v);
  void set_value_no_signal(double v);
  // Moves by whole steps (negative for down).
  void step_by(int steps);
  double snapped(double v) const;

  Event<double> value_changed;

 protected:
  double _min, _max, _step, _value;
};

// A horizontal slider. Left/Right keys and the D-pad move it a step; Home and
// End jump to the ends; a drag follows the pointer.
class Slider : public RangeControl {
 public:
  explicit Slider(double min = 0.0, double max = 1.0, double step = 0.05, double value = 0.0,
                  std::string name = {});
  bool is_dragging() const { return _dragging; }
  bool _takes_touch_drags() const override { return true; }

  Event<> drag_started;
  Event<bool> drag_ended;  // true when the drag changed the value

  std::string shown_text() const override;
  bool _gui_input(const InputEvent& e) override;
  void _on_press_cancelled() override;
  void _draw(Canvas& canvas) override;
  void _draw_over(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override { return {140.0f, 34.0f}; }

 private:
  void _set_from_x(float x);
  Rect _track() const;
  bool _dragging = false;
  double _drag_start_value = 0.0;
};

// A number with "−" and "+" ends. Left/Right keys, the D-pad and the ends
// step it; digits typed while focused replace it, committed with Enter or
// when focus leaves (Escape puts the old value back).
class NumberBox : public RangeControl {
 public:
  explicit NumberBox(double min = 0.0, double max = 100.0, double step = 1.0, double value = 0.0,
                     std::string name = {});
  void set_suffix(std::string suffix);
  bool is_editing() const { return _editing; }
  std::string display_text() const;

  std::string shown_text() const override { return display_text(); }
  bool _gui_input(const InputEvent& e) override;
  void _on_focus_changed(bool focused) override;
  bool _wants_text_input() const override { return !is_disabled(); }
  void _draw(Canvas& canvas) override;
  void _draw_over(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override;

 private:
  std::string _format(double v) const;
  void _commit();
  std::string _suffix;
  bool _editing = false;
  std::string _buffer;
};

}  // namespace fernhop
