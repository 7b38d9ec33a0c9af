/*
 * Converts colours to and from hex text and builds the affine transforms used for drawing. Larger
 * transforms are chained from simple ones with then(), where the order of the calls decides the
 * result.
 */
#include "platform/canvas.h"

#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "platform/image.h"

namespace fernhop {

// "#ff8000" gives 255, 8 * 16 + 0 = 128 and 0; with no fourth pair, alpha stays 255, which is
// opaque. One bad digit anywhere discards the whole text for the fallback.
Color Color::from_hex(std::string_view hex, Color fallback) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 8) return fallback;
  int bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit_value(hex[i]);
    int lo = hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return fallback;
    bytes[i / 2] = hi * 16 + lo;
  }
  return Color::rgb(bytes[0], bytes[1], bytes[2], bytes[3] / 255.0f);
}

Color Color::from_hex(std::string_view hex) { return from_hex(hex, Color{1, 1, 1, 1}); }

std::string Color::to_hex() const {
  // Exactly room for '#', six digits and the terminating null.
  char out[8];
  const Rgba8 p = Rgba8::from(*this);
  std::snprintf(out, sizeof out, "#%02x%02x%02x", p.r, p.g, p.b);
  return out;
}

// Positive angles turn +x towards +y: a quarter turn takes (1, 0) to (0, 1).
Transform Transform::rotation(float radians) {
  float c = std::cos(radians);
  float s = std::sin(radians);
  return {c, s, -s, c, 0.0f, 0.0f};
}

// The pivot is moved to the origin first, where scaling and rotation leave it in place, so it ends
// up exactly at `position`.
Transform Transform::about_pivot(Vec2 position, Vec2 pivot, float radians, Vec2 scale) {
  return translation(-pivot.x, -pivot.y)
      .then(scaling(scale.x, scale.y))
      .then(rotation(radians))
      .then(translation(position.x, position.y));
}

// This is the matrix product next * this. Moving by 10 and then scaling by 2 gives tx = 20; the
// opposite order gives 10.
Transform Transform::then(const Transform& n) const {
  return {n.a * a + n.c * b, n.b * a + n.d * b,          n.a * c + n.c * d,
          n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

}  // namespace fernhop
