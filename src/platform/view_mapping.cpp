/*
 * Places a design-sized drawing on an output by a scale and an offset, either as a ViewMapping or
 * as a Transform into a target rectangle. The fit variants take the smaller of the two axis ratios
 * and split the spare space evenly; the stretch variants scale each axis by itself. The last
 * function undoes a transform.
 */
#include "platform/view_mapping.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

namespace {

// NaN fails the comparison and infinity fails isfinite, so both give the fallback.
float positive_or(float v, float fallback) { return v > 0.0f && std::isfinite(v) ? v : fallback; }

}  // namespace

ViewMapping ViewMapping::compute(Vec2 design, Vec2 output, ScaleMode mode) {
  ViewMapping m;
  // The output is cleaned first because a bad design size falls back on it.
  output = {positive_or(output.x, 1.0f), positive_or(output.y, 1.0f)};
  design = {positive_or(design.x, output.x), positive_or(design.y, output.y)};
  m.output_size = output;
  switch (mode) {
    case ScaleMode::window:
      m.logical_size = output;
      m.scale = {1.0f, 1.0f};
      m.offset = {0.0f, 0.0f};
      break;
    case ScaleMode::stretch:
      m.logical_size = design;
      m.scale = {output.x / design.x, output.y / design.y};
      m.offset = {0.0f, 0.0f};
      break;
    case ScaleMode::fit: {
      m.logical_size = design;
      // A 1280x720 design on 1920x1200 has ratios 1.5 and 1.667; 1.5 wins, leaving bars of 60
      // pixels above and below.
      float s = std::min(output.x / design.x, output.y / design.y);
      m.scale = {s, s};
      // Whole-pixel bars keep the picture's edges crisp.
      m.offset = {std::floor((output.x - design.x * s) * 0.5f),
                  std::floor((output.y - design.y * s) * 0.5f)};
      break;
    }
  }
  return m;
}

Transform fit_transform(Vec2 design, const Rect& target) {
  // An empty design would divide by zero, so it is only moved to the target's corner.
  if (design.x <= 0.0f || design.y <= 0.0f) return Transform::translation(target.x, target.y);
  float s = std::min(target.w / design.x, target.h / design.y);
  float ox = target.x + (target.w - design.x * s) * 0.5f;
  float oy = target.y + (target.h - design.y * s) * 0.5f;
  return {s, 0, 0, s, ox, oy};
}

Transform stretch_transform(Vec2 design, const Rect& target) {
  if (design.x <= 0.0f || design.y <= 0.0f) return Transform::translation(target.x, target.y);
  return {target.w / design.x, 0, 0, target.h / design.y, target.x, target.y};
}

Transform inverse(const Transform& t) {
  float det = t.a * t.d - t.b * t.c;
  if (std::fabs(det) < 1e-12f || !std::isfinite(det)) return Transform{};
  float inv = 1.0f / det;
  Transform r;
  r.a = t.d * inv;
  r.b = -t.b * inv;
  r.c = -t.c * inv;
  r.d = t.a * inv;
  r.tx = -(r.a * t.tx + r.c * t.ty);
  r.ty = -(r.b * t.tx + r.d * t.ty);
  return r;
}

}  // namespace fernhop
