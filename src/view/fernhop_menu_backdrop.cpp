#include "view/fernhop_menu_backdrop.h"

#include <cmath>

namespace fernhop {

FernhopMenuBackdrop::FernhopMenuBackdrop() : Control("menu_backdrop") {
  set_anchors_preset(AnchorPreset::full_rect);
  set_mouse_filter(MouseFilter::ignore);
  set_focus_mode(FocusMode::none);
}

void FernhopMenuBackdrop::set_scene(const Value& /*value*/) {
  // Every menu shares the meadow; the argument is accepted and ignored.
}

void FernhopMenuBackdrop::set_preferences(bool less_motion) {
  _less_motion = less_motion;
  // A still backdrop is the picture at time 0, not a frozen mid-scroll frame.
  if (_less_motion) _clock = 0.0;
}

void FernhopMenuBackdrop::_process(double delta_seconds) {
  if (_less_motion || !std::isfinite(delta_seconds) || delta_seconds <= 0.0) return;
  _clock += delta_seconds;
}

void FernhopMenuBackdrop::_draw(Canvas& canvas) {
  const Rect& r = rect();
  if (r.w <= 0.0f || r.h <= 0.0f) return;
  const Vec2 size{r.w, r.h};
  canvas.push_clip(r);
  canvas.push_transform(Transform::translation(r.x, r.y));
  _scenery.draw_into(canvas, "meadow", size, _clock, distance(), _less_motion, 0.0);
  _scenery.draw_ground(canvas, size, distance());
  _scenery.draw_foreground(canvas, "meadow", size, _clock, distance(), _less_motion);
  canvas.pop_transform();
  canvas.pop_clip();
}

}  // namespace fernhop
