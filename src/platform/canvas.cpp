#include "platform/canvas.h"

#include <cmath>
#include <cstdio>

namespace fernhop {

namespace {

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

int to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also catches NaN
  if (v >= 1.0f) return 255;
  return static_cast<int>(std::lround(v * 255.0f));
}

}  // namespace

Color Color::from_hex(std::string_view hex, Color fallback) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 8) return fallback;
  int bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]);
    int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return fallback;
    bytes[i / 2] = hi * 16 + lo;
  }
  return Color::rgb(bytes[0], bytes[1], bytes[2], bytes[3] / 255.0f);
}

Color Color::from_hex(std::string_view hex) { return from_hex(hex, Color{1, 1, 1, 1}); }

std::string Color::to_hex() const {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", to_byte(r), to_byte(g), to_byte(b));
  return out;
}

Transform Transform::rotation(float radians) {
  float c = std::cos(radians);
  float s = std::sin(radians);
  return {c, s, -s, c, 0.0f, 0.0f};
}

Transform Transform::about_pivot(Vec2 position, Vec2 pivot, float radians, Vec2 scale) {
  return translation(-pivot.x, -pivot.y)
      .then(scaling(scale.x, scale.y))
      .then(rotation(radians))
      .then(translation(position.x, position.y));
}

Transform Transform::then(const Transform& n) const {
  return {n.a * a + n.c * b, n.b * a + n.d * b,          n.a * c + n.c * d,
          n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

}  // namespace fernhop
