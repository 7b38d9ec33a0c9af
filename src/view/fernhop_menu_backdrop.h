// The slowly scrolling woodland behind every menu: the race scenery at ground
// level, moving 52 px per second, or a still picture under reduced motion.
#pragma once

#include "core/value.h"
#include "ui/control.h"
#include "view/fernhop_scenery.h"

namespace fernhop {

class FernhopMenuBackdrop : public Control {
 public:
  static constexpr double SCROLL_SPEED = 52.0;  // design px per second

  FernhopMenuBackdrop();

  // Menus always show the meadow, whatever scene is asked for.
  void set_scene(const Value& value);
  void set_preferences(bool less_motion);

  bool less_motion() const { return _less_motion; }
  double clock() const { return _clock; }
  double distance() const { return SCROLL_SPEED * _clock; }
  const char* scene() const { return "meadow"; }

  void _process(double delta_seconds) override;
  void _draw(Canvas& canvas) override;

 private:
  FernhopScenery _scenery;
  double _clock = 0.0;
  bool _less_motion = false;
};

}  // namespace fernhop
