// The one drawing interface every screen, the race view and the art use.
//
// Coordinates are in the canvas's logical space (normally the 1280 x 720
// design space); the backend maps that space onto its pixels. Two backends
// share all drawing code: the on-screen renderer and a headless software
// renderer that draws into memory and can save PNG files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop {

struct Color {
  float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;

  static constexpr Color rgb(int r8, int g8, int b8, float alpha = 1.0f) {
    return Color{r8 / 255.0f, g8 / 255.0f, b8 / 255.0f, alpha};
  }
  // "#rrggbb" or "#rrggbbaa" (leading '#' optional); the fallback for bad text.
  static Color from_hex(std::string_view hex, Color fallback);
  static Color from_hex(std::string_view hex);  // opaque white for bad text
  constexpr Color with_alpha(float alpha) const { return Color{r, g, b, alpha}; }
  constexpr Color multiplied(Color o) const { return Color{r * o.r, g * o.g, b * o.b, a * o.a}; }
  std::string to_hex() const;  // "#rrggbb" (alpha dropped)
  bool operator==(const Color&) const = default;
};

struct Vec2 {
  float x = 0.0f, y = 0.0f;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  constexpr float right() const { return x + w; }
  constexpr float bottom() const { return y + h; }
  constexpr bool contains(Vec2 p) const {
    return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h;
  }
  constexpr bool intersects(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool operator==(const Rect&) const = default;
};

// A 2D affine transform: [a c tx; b d ty].
struct Transform {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;

  static Transform translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Transform scaling(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform rotation(float radians);
  // Rotation (radians) and scale about a pivot point, then moved to `position`.
  static Transform about_pivot(Vec2 position, Vec2 pivot, float radians, Vec2 scale);
  Transform then(const Transform& next) const;  // apply this, then `next`
  Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
};

// A texture owned by the canvas's backend. Cheap to copy (shared handle).
class Texture {
 public:
  virtual ~Texture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};
using TextureRef = std::shared_ptr<Texture>;

// A region of a texture (pixel coordinates inside it).
struct AtlasRegion {
  TextureRef texture;
  Rect source;  // in texture pixels
  bool valid() const { return texture != nullptr && source.w > 0 && source.h > 0; }
};

enum class TextAlign { left, center, right };

struct TextStyle {
  float size = 24.0f;  // pixel height in canvas space
  Color color{1, 1, 1, 1};
  float outline = 0.0f;  // outline width in canvas pixels; 0 for none
  Color outline_color{0, 0, 0, 1};
  bool bold = false;
  TextAlign align = TextAlign::left;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // Logical size of the drawing space.
  virtual Vec2 size() const = 0;

  // Frame lifecycle: begin clears to `clear`, end finishes the frame (presents
  // on screen; nothing for the headless backend).
  virtual void begin_frame(Color clear) = 0;
  virtual void end_frame() = 0;

  // The current transform applies to every call below until it is popped.
  virtual void push_transform(const Transform& t) = 0;
  virtual void pop_transform() = 0;
  // Clip rectangles nest (intersected) and are given in the current space.
  virtual void push_clip(const Rect& r) = 0;
  virtual void pop_clip() = 0;

  virtual void fill_rect(const Rect& r, Color c) = 0;
  virtual void fill_rounded_rect(const Rect& r, float radius, Color c) = 0;
  virtual void stroke_rect(const Rect& r, float width, Color c) = 0;
  virtual void fill_circle(Vec2 center, float radius, Color c) = 0;
  virtual void fill_ellipse(Vec2 center, Vec2 radii, Color c) = 0;
  virtual void stroke_circle(Vec2 center, float radius, float width, Color c) = 0;
  virtual void draw_line(Vec2 from, Vec2 to, float width, Color c) = 0;
  virtual void draw_polyline(const std::vector<Vec2>& points, float width, Color c) = 0;
  // Convex or simple polygon, filled; one colour per vertex (or one for all).
  virtual void fill_polygon(const std::vector<Vec2>& points, const std::vector<Color>& colors) = 0;
  // Vertical gradient from `top` to `bottom` colour.
  virtual void fill_gradient_rect(const Rect& r, Color top, Color bottom) = 0;

  // Textures. `tint` multiplies the texel colour; its alpha is the opacity.
  virtual void draw_texture(const TextureRef& texture, const Rect& source, const Rect& dest,
                            Color tint = Color{}) = 0;
  void draw_region(const AtlasRegion& region, const Rect& dest, Color tint = Color{}) {
    if (region.valid()) draw_texture(region.texture, region.source, dest, tint);
  }
  // Textured quad under an arbitrary transform (rotation and scale about a pivot).
  virtual void draw_texture_transformed(const TextureRef& texture, const Rect& source,
                                        const Rect& local_dest, const Transform& t,
                                        Color tint = Color{}) = 0;

  // Text, drawn with the game's font. `position` is the top-left (or top
  // centre / top right, by alignment) of the first line.
  virtual void draw_text(std::string_view text, Vec2 position, const TextStyle& style) = 0;
  virtual Vec2 measure_text(std::string_view text, const TextStyle& style) = 0;

  // Textures are loaded once per path and cached. Returns null (and logs once)
  // when the file cannot be read.
  virtual TextureRef load_texture(const std::string& path) = 0;
  // A texture made from RGBA8 pixels (row-major, width*height*4 bytes).
  virtual TextureRef create_texture(int width, int height,
                                    const std::vector<std::uint8_t>& rgba) = 0;
};

}  // namespace fernhop
