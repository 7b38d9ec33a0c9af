// How a logical drawing space lands on a real output (window or image), and
// the way back for pointer positions. Pure arithmetic: no SDL here, so the
// race view, the title screen and the tests can all use it directly.
#pragma once

#include "platform/canvas.h"

namespace fernhop {

enum class ScaleMode {
  fit,      // keep the aspect ratio, centre, bars on the spare sides
  stretch,  // fill the output, x and y scaled independently
  window,   // the logical space is the output itself (one unit per pixel)
};

struct ViewMapping {
  Vec2 logical_size{1280.0f, 720.0f};  // the space callers draw in
  Vec2 scale{1.0f, 1.0f};              // output pixels per logical unit
  Vec2 offset{0.0f, 0.0f};             // output pixel of logical (0, 0)
  Vec2 output_size{1280.0f, 720.0f};

  // Computes the mapping of `design` onto an output of `output` pixels.
  // In `window` mode the logical size becomes the output size.
  static ViewMapping compute(Vec2 design, Vec2 output, ScaleMode mode);

  // The area of the output covered by the logical space, in output pixels.
  Rect view_rect() const {
    return {offset.x, offset.y, logical_size.x * scale.x, logical_size.y * scale.y};
  }
  Vec2 to_output(Vec2 logical) const {
    return {offset.x + logical.x * scale.x, offset.y + logical.y * scale.y};
  }
  Vec2 to_logical(Vec2 output) const {
    return {(output.x - offset.x) / scale.x, (output.y - offset.y) / scale.y};
  }
  Transform transform() const { return {scale.x, 0, 0, scale.y, offset.x, offset.y}; }
  bool covers(Vec2 output) const { return view_rect().contains(output); }
};

// The transform that draws a `design`-sized picture fitted and centred
// (aspect kept) or stretched into `target`, for screens that lay out a fixed
// design inside a larger or differently shaped area.
Transform fit_transform(Vec2 design, const Rect& target);
Transform stretch_transform(Vec2 design, const Rect& target);

// The inverse of an affine transform; identity when it cannot be inverted.
Transform inverse(const Transform& t);

}  // namespace fernhop
