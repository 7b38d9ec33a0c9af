/*
 * Draws shapes, textures and text by turning them into triangles in output pixels and sending them
 * to an SDL renderer in batches. Points pass through the current transform, which builds on the
 * mapping from design size to output, while clips are intersected as whole-pixel rectangles.
 * Triangles queue up as long as the texture stays the same, and flush must run before anything
 * they depend on changes, such as the clip or a text texture. A frame runs from begin_frame to
 * end_frame, which discards leftover pushes. Textures hold on to the canvas's life token, which
 * tells them whether the renderer still owns their SDL texture.
 */
#include "platform/sdl_canvas.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/sdl_texture.h"
#include "platform/text_renderer.h"

namespace fernhop {

namespace {

constexpr float PI = 3.14159265358979f;
// Checked before a shape is added, not during it, so a shape started at or below the limit is
// still queued whole and the batch may run past it.
constexpr std::size_t BATCH_VERTEX_LIMIT = 16384;

std::uint8_t to_byte(float v) {
  // Written as a negation so NaN becomes 0 instead of reaching the integer cast, where it would be
  // undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// Twice the signed area of triangle o, a, b. The sign gives the turning direction: (0,0), (1,0),
// (0,1) gives 1, and swapping the last two gives -1.
float cross(Vec2 o, Vec2 a, Vec2 b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool point_in_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
  float d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  // Only mixed signs put the point outside, so the test works for either winding and counts points
  // on an edge as inside.
  bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Triangles of a simple polygon (convex or not) by ear clipping, as indices
// into `pts`. Convex input comes out as a fan.
std::vector<int> triangulate(const std::vector<Vec2>& pts) {
  std::vector<int> out;
  int n = static_cast<int>(pts.size());
  if (n < 3) return out;
  // The shoelace sum is twice the signed area. Its sign becomes `orient`, which lets the corner
  // tests below treat both windings alike; a zero sum, as from points on one line, yields no
  // triangles.
  float area = 0.0f;
  for (int i = 0; i < n; ++i) {
    const Vec2& a = pts[i];
    const Vec2& b = pts[(i + 1) % n];
    area += a.x * b.y - b.x * a.y;
  }
  if (area == 0.0f) return out;
  float orient = area > 0 ? 1.0f : -1.0f;
  bool convex = true;
  for (int i = 0; i < n && convex; ++i) {
    // A straight corner gives 0 and still passes as convex.
    if (cross(pts[i], pts[(i + 1) % n], pts[(i + 2) % n]) * orient < 0) convex = false;
  }
  if (convex) {
    // A square gives {0, 1, 2} and {0, 2, 3}.
    for (int i = 1; i + 1 < n; ++i) out.insert(out.end(), {0, i, i + 1});
    return out;
  }
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  int guard = 0;
  while (v.size() > 3 && guard < n * n) {
    // Each pass removes exactly one index from `v`, by clipping or by the fallback, so the loop
    // ends after n - 3 passes, well within the guard.
    ++guard;
    bool clipped = false;
    int m = static_cast<int>(v.size());
    for (int i = 0; i < m; ++i) {
      int ia = v[(i + m - 1) % m], ib = v[i], ic = v[(i + 1) % m];
      if (cross(pts[ia], pts[ib], pts[ic]) * orient <= 0) continue;  // reflex or flat
      bool blocked = false;
      for (int k = 0; k < m && !blocked; ++k) {
        int ik = v[k];
        // The ear's own corners lie on its edge and would count as inside, so they are skipped by
        // index.
        if (ik == ia || ik == ib || ik == ic) continue;
        blocked = point_in_triangle(pts[ik], pts[ia], pts[ib], pts[ic]);
      }
      if (blocked) continue;
      out.insert(out.end(), {ia, ib, ic});
      v.erase(v.begin() + i);
      clipped = true;
      break;
    }
    if (!clipped) {
      // Self-touching input: drop the flattest corner and carry on.
      v.erase(v.begin());
    }
  }
  // The last three corners need no test. With every ear clipped, n points give n - 2 triangles.
  if (v.size() == 3) out.insert(out.end(), {v[0], v[1], v[2]});
  return out;
}

Vec2 normalized(Vec2 v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y);
  // A zero or NaN length gives the zero vector, which the line code tests for to spot a missing
  // direction.
  return len > 0 ? Vec2{v.x / len, v.y / len} : Vec2{0, 0};
}

}  // namespace

SdlTexture::~SdlTexture() {
  // When the canvas went first, SDL freed this texture with its renderer.
  if (!_owner.expired() && _texture) SDL_DestroyTexture(_texture);
}

// `_alive` is a token rather than data: textures made here refer to it, its address identifies the
// canvas they belong to, and its end tells them the renderer is gone.
SdlCanvas::SdlCanvas(SDL_Renderer* renderer, Vec2 design_size, ScaleMode mode)
    : _renderer(renderer), _design(design_size), _mode(mode), _alive(std::make_shared<int>(0)) {
  IMG_Init(IMG_INIT_PNG);
  _text = std::make_unique<TextRenderer>(renderer, FontFiles::system_default());
  // Queued quads sample the text renderer's textures, so they must be drawn before space in one is
  // reused, or earlier text would show later pixels.
  _text->set_before_reuse([this] { flush(); });
  if (_renderer) SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
  refresh_output_size();
}

SdlCanvas::~SdlCanvas() { release_resources(); }

void SdlCanvas::release_resources() {
  // Makes a second call do nothing, such as the destructor's after an explicit release.
  if (!_renderer) return;
  flush();
  _text->detach();
  // Comes before the token is replaced, so textures held only by the cache still see a living
  // owner and destroy their SDL texture. The whole method has to run while the renderer exists.
  _texture_cache.clear();
  // Textures still held elsewhere now know SDL frees them with the renderer.
  _alive = std::make_shared<int>(0);
  _renderer = nullptr;
}

void SdlCanvas::_warn_once(const std::string& message) {
  // The full message is the key, so each missing file gets its own warning but a repeated draw
  // does not.
  if (!_warned.insert(message).second) return;
  std::fprintf(stderr, "canvas | %s\n", message.c_str());
  warned.emit(message);
}

const CanvasStats& SdlCanvas::stats() const {
  // The text counters live in the text renderer and are copied in here, so a kept reference shows
  // old text numbers until stats is called again.
  _stats.text_renders = _text->renders();
  _stats.text_cache_entries = _text->entries();
  _stats.text_page_reuses = _text->page_reuses();
  return _stats;
}

void SdlCanvas::clear_text_cache() {
  // Queued quads may still point at text textures that are about to be cleared.
  flush();
  _text->clear();
}

// ---- Mapping ---------------------------------------------------------------

void SdlCanvas::refresh_output_size() {
  int w = 0, h = 0;
  if (_renderer) SDL_GetRendererOutputSize(_renderer, &w, &h);
  set_output_size({static_cast<float>(w), static_cast<float>(h)});
}

void SdlCanvas::set_output_size(Vec2 pixels) {
  // Queued vertices were mapped with the old transform and belong under the old clip.
  flush();
  _mapping = ViewMapping::compute(_design, pixels, _mode);
  _rebuild_base();
}

void SdlCanvas::set_design_size(Vec2 design) {
  _design = design;
  set_output_size(_mapping.output_size);
}

void SdlCanvas::set_scale_mode(ScaleMode mode) {
  _mode = mode;
  set_output_size(_mapping.output_size);
}

// Restarts both stacks from the view, dropping any pushes still open; later pops for those pushes
// are ignored.
void SdlCanvas::_rebuild_base() {
  _base = _mapping.transform();
  _transforms.clear();
  _current = _base;
  Rect v = _mapping.view_rect();
  // Edges are rounded rather than the width, then cut to the output. A view from 12.5 to 87.5
  // becomes 13 to 88, 75 pixels wide.
  int x0 = std::max(0, static_cast<int>(std::lround(v.x)));
  int y0 = std::max(0, static_cast<int>(std::lround(v.y)));
  int x1 =
      std::min(static_cast<int>(_mapping.output_size.x), static_cast<int>(std::lround(v.right())));
  int y1 =
      std::min(static_cast<int>(_mapping.output_size.y), static_cast<int>(std::lround(v.bottom())));
  _clips.clear();
  _clips.push_back({x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0), x1 <= x0 || y1 <= y0});
  _apply_clip();
}

float SdlCanvas::_output_scale() const {
  // The determinant is the area scale, so its root is an average length scale that rotation and
  // mirroring leave alone. Scaling by 2 across and 8 down gives 4.
  float det = std::fabs(_current.a * _current.d - _current.b * _current.c);
  return std::sqrt(det);
}

// ---- Frame -----------------------------------------------------------------

void SdlCanvas::begin_frame(Color clear) {
  flush();
  _rebuild_base();
  if (!_renderer) return;
  SDL_RenderSetClipRect(_renderer, nullptr);
  Rect v = _mapping.view_rect();
  // Half a pixel of slack keeps rounding slivers in the mapping from counting as letterbox bars.
  bool bars = v.x > 0.5f || v.y > 0.5f || v.right() < _mapping.output_size.x - 0.5f ||
              v.bottom() < _mapping.output_size.y - 0.5f;
  // With bars, the whole output first takes the letterbox colour and the view is then painted over
  // it; without them one clear is enough.
  Color first = bars ? _letterbox : clear;
  SDL_SetRenderDrawColor(_renderer, to_byte(first.r), to_byte(first.g), to_byte(first.b),
                         to_byte(first.a));
  SDL_RenderClear(_renderer);
  if (bars) {
    const ClipState& c = _clips.front();
    SDL_Rect r{c.x, c.y, c.w, c.h};
    // Blending is off for this fill so that a translucent clear colour replaces the letterbox
    // colour instead of mixing with it. It has to come back on for the shapes that follow.
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(_renderer, to_byte(clear.r), to_byte(clear.g), to_byte(clear.b),
                           to_byte(clear.a));
    SDL_RenderFillRect(_renderer, &r);
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
  }
  _apply_clip();
}

// Sends what is queued and tidies up, but does not present the renderer; that stays with the
// caller. The flush comes first, so the last batch is drawn under the clip it was queued for.
void SdlCanvas::end_frame() {
  flush();
  ++_stats.frames;
  _text->next_frame();
  _transforms.clear();
  _current = _base;
  if (_clips.size() > 1) _clips.resize(1);
  _apply_clip();
}

// ---- Transforms and clips --------------------------------------------------

void SdlCanvas::push_transform(const Transform& t) {
  _transforms.push_back(_current);
  // The new transform acts first, in local units. Under a scale of 2, pushing a shift of 10 takes
  // point 5 to 15 and then to 30.
  _current = t.then(_current);
}

void SdlCanvas::pop_transform() {
  if (_transforms.empty()) return;  // unbalanced pop: keep the base mapping
  _current = _transforms.back();
  _transforms.pop_back();
}

void SdlCanvas::push_clip(const Rect& r) {
  // SDL clips only to upright rectangles, so under a rotation the clip becomes the bounding box of
  // the four mapped corners, larger than the rectangle itself.
  Vec2 corners[4] = {_current.apply({r.x, r.y}), _current.apply({r.right(), r.y}),
                     _current.apply({r.x, r.bottom()}), _current.apply({r.right(), r.bottom()})};
  float minx = corners[0].x, maxx = corners[0].x, miny = corners[0].y, maxy = corners[0].y;
  for (const Vec2& p : corners) {
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  const ClipState& top = _clips.back();
  bool finite =
      std::isfinite(minx) && std::isfinite(maxx) && std::isfinite(miny) && std::isfinite(maxy);
  if (!finite) minx = maxx = miny = maxy = 0.0f;  // a broken clip shows nothing
  // Keeps the values well inside the range of int for the casts below.
  minx = std::clamp(minx, -1.0e6f, 1.0e6f);
  maxx = std::clamp(maxx, -1.0e6f, 1.0e6f);
  miny = std::clamp(miny, -1.0e6f, 1.0e6f);
  maxy = std::clamp(maxy, -1.0e6f, 1.0e6f);
  // Intersecting with the clip below means a nested clip can only shrink. Inside a parent from 0
  // to 100, a clip from 80 to 150 becomes 80 to 100.
  int x0 = std::max(top.x, static_cast<int>(std::lround(minx)));
  int y0 = std::max(top.y, static_cast<int>(std::lround(miny)));
  int x1 = std::min(top.x + top.w, static_cast<int>(std::lround(maxx)));
  int y1 = std::min(top.y + top.h, static_cast<int>(std::lround(maxy)));
  bool empty = top.empty || r.w <= 0 || r.h <= 0 || x1 <= x0 || y1 <= y0;
  // What is queued belongs to the old clip, so it goes out before the stack changes. `top` refers
  // into the stack and must not be read after the push_back.
  flush();
  _clips.push_back({x0, y0, empty ? 0 : x1 - x0, empty ? 0 : y1 - y0, empty});
  _apply_clip();
}

void SdlCanvas::pop_clip() {
  if (_clips.size() <= 1) return;  // the view's own clip stays
  flush();
  _clips.pop_back();
  _apply_clip();
}

void SdlCanvas::_apply_clip() {
  if (!_renderer || _clips.empty()) return;
  const ClipState& c = _clips.back();
  // SDL keeps its previous clip rectangle in this case, so the drawing methods and flush have to
  // test for an empty clip themselves.
  if (c.empty) return;  // nothing is drawn while the clip is empty
  SDL_Rect r{c.x, c.y, c.w, c.h};
  SDL_RenderSetClipRect(_renderer, &r);
}

// ---- Geometry batching -----------------------------------------------------

void SdlCanvas::_use_texture(SDL_Texture* texture) {
  // May empty the vertex list, so callers must call this before they take `base` from its size;
  // otherwise their indices would point past the new batch.
  if (texture != _batch_texture || _vertices.size() > BATCH_VERTEX_LIMIT) flush();
  _batch_texture = texture;
}

void SdlCanvas::_push_vertex(Vec2 p, Color c, float u, float v) {
  // Far-off coordinates are pulled in (the rasteriser works in fixed point);
  // non-finite ones are kept so _push_triangle can drop their triangles.
  auto tame = [](float f) { return std::isfinite(f) ? std::clamp(f, -1.0e6f, 1.0e6f) : f; };
  _vertices.push_back(
      {tame(p.x), tame(p.y), to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a), u, v});
}

void SdlCanvas::_push_triangle(int base, int i0, int i1, int i2) {
  // One bad corner drops only its own triangle. Its vertices stay queued without an index, and the
  // rest of the shape is still drawn.
  for (int i : {i0, i1, i2}) {
    const Vertex& v = _vertices[base + i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.u) || !std::isfinite(v.v))
      return;  // a NaN from the caller must never reach the rasteriser
  }
  _indices.push_back(base + i0);
  _indices.push_back(base + i1);
  _indices.push_back(base + i2);
  ++_stats.triangles;
}

void SdlCanvas::flush() {
  if (_vertices.empty()) return;
  if (_renderer && !_indices.empty() && !_clipped_out()) {
    static_assert(sizeof(SDL_Color) == 4, "vertex colour layout");
    const Vertex* v = _vertices.data();
    // SDL reads positions, colours and texture coordinates from the same array, stepping one
    // Vertex at a time. That needs x and y, then r to a, then u and v to sit next to each other in
    // the struct.
    SDL_RenderGeometryRaw(_renderer, _batch_texture, &v->x, sizeof(Vertex),
                          reinterpret_cast<const SDL_Color*>(&v->r), sizeof(Vertex), &v->u,
                          sizeof(Vertex), static_cast<int>(_vertices.size()), _indices.data(),
                          static_cast<int>(_indices.size()), sizeof(int));
    ++_stats.batches;
  }
  _vertices.clear();
  _indices.clear();
  // The texture may be let go only now that the draw call using it has been made.
  _batch_keep.reset();
}

// Takes corners in output pixels, in order around the quad, and splits it along the diagonal from
// 0 to 2. A null `uv` gives zeros, which do not matter without a texture.
void SdlCanvas::_quad_output(const Vec2 p[4], const Color col[4], SDL_Texture* tex,
                             const float uv[8]) {
  if (_clipped_out()) return;
  _use_texture(tex);
  int base = static_cast<int>(_vertices.size());
  for (int i = 0; i < 4; ++i) {
    _push_vertex(p[i], col[i], uv ? uv[i * 2] : 0.0f, uv ? uv[i * 2 + 1] : 0.0f);
  }
  _push_triangle(base, 0, 1, 2);
  _push_triangle(base, 0, 2, 3);
}

int SdlCanvas::_segments_for(float radius_local) const {
  float r = radius_local * _output_scale();
  // Aims for one segment per three output pixels of circumference. A radius of 50 pixels gives
  // 105, one of 4 gives 9 and is raised to 12, and the cap of 160 is reached at about 76.
  int n = static_cast<int>(std::ceil(2.0f * PI * r / 3.0f));
  return std::clamp(n, 12, 160);
}

// ---- Shapes ----------------------------------------------------------------

void SdlCanvas::fill_rect(const Rect& r, Color c) {
  if (r.w <= 0 || r.h <= 0 || c.a <= 0) return;
  Vec2 p[4] = {_current.apply({r.x, r.y}), _current.apply({r.right(), r.y}),
               _current.apply({r.right(), r.bottom()}), _current.apply({r.x, r.bottom()})};
  Color col[4] = {c, c, c, c};
  _quad_output(p, col, nullptr, nullptr);
}

void SdlCanvas::fill_gradient_rect(const Rect& r, Color top, Color bottom) {
  // Alpha is not tested here, since one end of the gradient may be transparent while the other
  // shows.
  if (r.w <= 0 || r.h <= 0) return;
  Vec2 p[4] = {_current.apply({r.x, r.y}), _current.apply({r.right(), r.y}),
               _current.apply({r.right(), r.bottom()}), _current.apply({r.x, r.bottom()})};
  Color col[4] = {top, top, bottom, bottom};
  _quad_output(p, col, nullptr, nullptr);
}

void SdlCanvas::stroke_rect(const Rect& r, float width, Color c) {
  if (r.w <= 0 || r.h <= 0 || width <= 0) return;
  // The stroke lies inside the rectangle, so an outline never grows a control.
  float w = std::min({width, r.w * 0.5f, r.h * 0.5f});
  fill_rect({r.x, r.y, r.w, w}, c);
  fill_rect({r.x, r.bottom() - w, r.w, w}, c);
  // The side strips fit between the top and bottom ones, so a translucent colour is not blended
  // twice in the corners. A 10 x 10 outline of width 2 has 10 x 2 strips above and below and 2 x 6
  // strips at the sides.
  fill_rect({r.x, r.y + w, w, r.h - 2 * w}, c);
  fill_rect({r.right() - w, r.y + w, w, r.h - 2 * w}, c);
}

void SdlCanvas::fill_rounded_rect(const Rect& r, float radius, Color c) {
  if (r.w <= 0 || r.h <= 0) return;
  // Half the shorter side is the most the corners can take before they overlap, so a huge radius
  // gives a pill shape.
  radius = std::min({radius, r.w * 0.5f, r.h * 0.5f});
  if (radius <= 0.5f) {
    fill_rect(r, c);
    return;
  }
  if (_clipped_out() || c.a <= 0) return;
  int per_corner = std::max(3, _segments_for(radius) / 4);
  std::vector<Vec2> pts;
  pts.reserve(per_corner * 4 + 4);
  // Listed clockwise on screen from the top right, to match the start angle of -90 degrees that
  // moves on by 90 per corner.
  const Vec2 centres[4] = {{r.right() - radius, r.y + radius},
                           {r.right() - radius, r.bottom() - radius},
                           {r.x + radius, r.bottom() - radius},
                           {r.x + radius, r.y + radius}};
  for (int k = 0; k < 4; ++k) {
    float start = -PI * 0.5f + k * PI * 0.5f;
    // Both ends of each arc are included; joining one arc's last point to the next arc's first
    // makes the straight side.
    for (int i = 0; i <= per_corner; ++i) {
      float t = start + (PI * 0.5f) * i / per_corner;
      pts.push_back({centres[k].x + std::cos(t) * radius, centres[k].y + std::sin(t) * radius});
    }
  }
  _use_texture(nullptr);
  int base = static_cast<int>(_vertices.size());
  _push_vertex(_current.apply({r.x + r.w * 0.5f, r.y + r.h * 0.5f}), c);
  for (const Vec2& p : pts) _push_vertex(_current.apply(p), c);
  int n = static_cast<int>(pts.size());
  // The outline is convex, so a fan from the centre covers it, and the modulo joins the last point
  // back to the first.
  for (int i = 0; i < n; ++i) _push_triangle(base, 0, 1 + i, 1 + (i + 1) % n);
}

void SdlCanvas::_fill_ellipse_local(Vec2 center, Vec2 radii, Color c) {
  if (radii.x <= 0 || radii.y <= 0 || c.a <= 0 || _clipped_out()) return;
  // The longer radius sets the count, which keeps the flatter stretches smooth too.
  int n = _segments_for(std::max(radii.x, radii.y));
  _use_texture(nullptr);
  int base = static_cast<int>(_vertices.size());
  _push_vertex(_current.apply(center), c);
  for (int i = 0; i < n; ++i) {
    float t = 2.0f * PI * i / n;
    _push_vertex(
        _current.apply({center.x + std::cos(t) * radii.x, center.y + std::sin(t) * radii.y}), c);
  }
  for (int i = 0; i < n; ++i) _push_triangle(base, 0, 1 + i, 1 + (i + 1) % n);
}

void SdlCanvas::fill_circle(Vec2 center, float radius, Color c) {
  _fill_ellipse_local(center, {radius, radius}, c);
}

void SdlCanvas::fill_ellipse(Vec2 center, Vec2 radii, Color c) {
  _fill_ellipse_local(center, radii, c);
}

void SdlCanvas::stroke_circle(Vec2 center, float radius, float width, Color c) {
  if (radius <= 0 || width <= 0 || c.a <= 0 || _clipped_out()) return;
  float outer = radius + width * 0.5f;
  float inner = std::max(0.0f, radius - width * 0.5f);
  // A stroke that reaches the centre is a plain disc: radius 3 with width 8 has an outer radius of
  // 7 and no hole.
  if (inner <= 0.0f) {
    fill_circle(center, outer, c);
    return;
  }
  int n = _segments_for(outer);
  _use_texture(nullptr);
  int base = static_cast<int>(_vertices.size());
  for (int i = 0; i < n; ++i) {
    float t = 2.0f * PI * i / n;
    Vec2 d{std::cos(t), std::sin(t)};
    // Outer points take even offsets and inner points odd ones; the index arithmetic below depends
    // on this pairing.
    _push_vertex(_current.apply(center + d * outer), c);
    _push_vertex(_current.apply(center + d * inner), c);
  }
  for (int i = 0; i < n; ++i) {
    int j = (i + 1) % n;
    _push_triangle(base, 2 * i, 2 * j, 2 * j + 1);
    _push_triangle(base, 2 * i, 2 * j + 1, 2 * i + 1);
  }
}

void SdlCanvas::draw_line(Vec2 from, Vec2 to, float width, Color c) {
  if (width <= 0 || c.a <= 0) return;
  Vec2 d = normalized(to - from);
  if (d.x == 0 && d.y == 0) return;
  // A perpendicular of half the width. From (0,0) to (10,0) at width 4 it is (0,2), so the line
  // covers y from -2 to 2 and ends square at its endpoints.
  Vec2 n{-d.y * width * 0.5f, d.x * width * 0.5f};
  Vec2 p[4] = {_current.apply(from + n), _current.apply(to + n), _current.apply(to - n),
               _current.apply(from - n)};
  Color col[4] = {c, c, c, c};
  _quad_output(p, col, nullptr, nullptr);
}

void SdlCanvas::draw_polyline(const std::vector<Vec2>& points, float width, Color c) {
  if (width <= 0 || c.a <= 0 || _clipped_out()) return;
  std::vector<Vec2> pts;
  pts.reserve(points.size());
  for (const Vec2& p : points) {
    // Repeated points in a row have no direction between them and would leave the joint without a
    // normal.
    if (pts.empty() || pts.back() != p) pts.push_back(p);
  }
  if (pts.size() < 2) return;
  float hw = width * 0.5f;
  _use_texture(nullptr);
  int base = static_cast<int>(_vertices.size());
  int n = static_cast<int>(pts.size());
  for (int i = 0; i < n; ++i) {
    Vec2 dir_in = i > 0 ? normalized(pts[i] - pts[i - 1]) : normalized(pts[1] - pts[0]);
    Vec2 dir_out = i + 1 < n ? normalized(pts[i + 1] - pts[i]) : dir_in;
    Vec2 n_in{-dir_in.y, dir_in.x};
    Vec2 n_out{-dir_out.y, dir_out.x};
    // The offset follows the bisector of the two normals and is stretched so both edges keep their
    // distance. At a right angle with width 4, `dot` is about 0.71 and the offset is 2 / 0.71,
    // about 2.83.
    Vec2 miter = normalized(n_in + n_out);
    if (miter.x == 0 && miter.y == 0) miter = n_out;  // a full turn back
    float dot = miter.x * n_out.x + miter.y * n_out.y;
    // Sharp corners would spike far out; cap the miter at twice the width.
    float len = dot > 0.25f ? hw / dot : hw * 4.0f;
    Vec2 off = miter * len;
    _push_vertex(_current.apply(pts[i] + off), c);
    _push_vertex(_current.apply(pts[i] - off), c);
  }
  for (int i = 0; i + 1 < n; ++i) {
    int a = 2 * i, b = 2 * i + 1, cc = 2 * i + 2, d = 2 * i + 3;
    // Neighbouring segments share the two vertices at their joint, so a bend has neither a gap nor
    // a doubled wedge.
    _push_triangle(base, a, cc, d);
    _push_triangle(base, a, d, b);
  }
}

void SdlCanvas::fill_polygon(const std::vector<Vec2>& points, const std::vector<Color>& colors) {
  if (points.size() < 3 || _clipped_out()) return;
  std::vector<int> tris = triangulate(points);
  if (tris.empty()) return;
  Color single = colors.empty() ? Color{} : colors.front();
  // Too few colours for the points means the first one fills the whole shape, and an empty list
  // uses the default Color.
  bool per_vertex = colors.size() >= points.size();
  _use_texture(nullptr);
  int base = static_cast<int>(_vertices.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Vertices are queued in input order, so the indices from triangulate need only `base` added.
    _push_vertex(_current.apply(points[i]), per_vertex ? colors[i] : single);
  }
  for (std::size_t i = 0; i + 2 < tris.size(); i += 3) {
    _push_triangle(base, tris[i], tris[i + 1], tris[i + 2]);
  }
}

// ---- Textures --------------------------------------------------------------

SDL_Texture* SdlCanvas::_sdl_texture_of(const TextureRef& texture) {
  if (!texture) return nullptr;
  auto* t = dynamic_cast<SdlTexture*>(texture.get());
  // Ownership is checked against the current token, so textures made before release_resources are
  // refused as well as those of another canvas.
  if (!t || !t->owned_by(_alive.get())) {
    _warn_once("a texture from another canvas was drawn and skipped");
    return nullptr;
  }
  return t->sdl_texture();
}

void SdlCanvas::_textured_quad(SDL_Texture* tex, int tw, int th, const Rect& source,
                               const Rect& dest, const Transform& m, Color tint) {
  if (!tex || tw <= 0 || th <= 0 || dest.w == 0 || dest.h == 0 || tint.a <= 0) return;
  // An empty source rectangle stands for the whole texture.
  Rect s = source.w > 0 && source.h > 0
               ? source
               : Rect{0, 0, static_cast<float>(tw), static_cast<float>(th)};
  float u0 = s.x / tw, v0 = s.y / th, u1 = s.right() / tw, v1 = s.bottom() / th;
  Rect d = dest;
  if (m.b == 0.0f && m.c == 0.0f && m.a != 0.0f && m.d != 0.0f && d.w > 0 && d.h > 0) {
    // Axis-aligned (possibly mirrored): keep only the part that lands on the
    // output, with texture coordinates to match; nothing off the picture is
    // worth rasterising.
    const Vec2 out = _mapping.output_size;
    auto trim = [](float lo, float hi, float scale, float offset, float size, float& t0, float& t1,
                   float& start, float& length) {
      // Maps the output's two edges back into local units. A mirrored scale swaps them, hence the
      // min and max below.
      const float a = (0.0f - offset) / scale, b = (size - offset) / scale;
      // One output pixel of slack: the rasteriser leaves out the last column
      // and row of a quad that ends exactly on the edge.
      const float margin = 1.0f / std::fabs(scale);
      const float keep_lo = std::max(lo, std::min(a, b) - margin);
      const float keep_hi = std::min(hi, std::max(a, b) + margin);
      if (keep_hi <= keep_lo) return false;
      // For a quad from 0 to 100 at scale 1, shifted by -40 on a 50-pixel output, the edges map to
      // 40 and 90. With the margin, 39 to 91 is kept and a 0 to 1 texture range becomes 0.39 to
      // 0.91.
      const float f0 = (keep_lo - lo) / (hi - lo), f1 = (keep_hi - lo) / (hi - lo);
      const float span = t1 - t0;
      // `t1` is written first because both results are measured from the old `t0`.
      t1 = t0 + span * f1;
      t0 = t0 + span * f0;
      start = keep_lo;
      length = keep_hi - keep_lo;
      return true;
    };
    if (out.x > 0 && out.y > 0) {
      // The bounds are passed by value, so writing the trimmed start and length back into `d` does
      // not disturb them.
      if (!trim(d.x, d.right(), m.a, m.tx, out.x, u0, u1, d.x, d.w)) return;
      if (!trim(d.y, d.bottom(), m.d, m.ty, out.y, v0, v1, d.y, d.h)) return;
    }
  }
  Vec2 p[4] = {m.apply({d.x, d.y}), m.apply({d.right(), d.y}), m.apply({d.right(), d.bottom()}),
               m.apply({d.x, d.bottom()})};
  Color col[4] = {tint, tint, tint, tint};
  float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
  if (m.a * m.d - m.b * m.c < 0.0f) {
    // A mirrored quad goes out as a fan around its centre: SDL 2.26's
    // software renderer turns a two-triangle rectangle into a flipped scaled
    // blit, and that blit crashes for some mirrored sources.
    _mirrored_quad_output(p, tint, tex, uv);
    return;
  }
  _quad_output(p, col, tex, uv);
}

void SdlCanvas::_mirrored_quad_output(const Vec2 p[4], Color tint, SDL_Texture* tex,
                                      const float uv[8]) {
  if (_clipped_out()) return;
  _use_texture(tex);
  const int base = static_cast<int>(_vertices.size());
  for (int i = 0; i < 4; ++i) _push_vertex(p[i], tint, uv[i * 2], uv[i * 2 + 1]);
  // The quad is a parallelogram, so its centre maps to the mean texture point.
  const Vec2 centre = (p[0] + p[2]) * 0.5f;
  _push_vertex(centre, tint, (uv[0] + uv[4]) * 0.5f, (uv[1] + uv[5]) * 0.5f);
  for (int i = 0; i < 4; ++i) _push_triangle(base, i, (i + 1) % 4, 4);
}

void SdlCanvas::draw_texture(const TextureRef& texture, const Rect& source, const Rect& dest,
                             Color tint) {
  SDL_Texture* tex = _sdl_texture_of(texture);
  if (!tex) return;
  _textured_quad(tex, texture->width(), texture->height(), source, dest, _current, tint);
  // Set after the quad is queued, because queuing may flush the previous batch and that clears
  // this reference. One is enough, since a batch has a single texture.
  _batch_keep = texture;  // the batch may outlive the caller's reference
}

void SdlCanvas::draw_texture_transformed(const TextureRef& texture, const Rect& source,
                                         const Rect& local_dest, const Transform& t, Color tint) {
  SDL_Texture* tex = _sdl_texture_of(texture);
  if (!tex) return;
  _textured_quad(tex, texture->width(), texture->height(), source, local_dest, t.then(_current),
                 tint);
  _batch_keep = texture;
}

TextureRef SdlCanvas::load_texture(const std::string& path) {
  // The key is the path as given, before any folder is searched, and the cache keeps each loaded
  // texture alive until release_resources.
  auto it = _texture_cache.find(path);
  if (it != _texture_cache.end()) return it->second;
  SDL_Surface* surface = IMG_Load(path.c_str());
  // The path is tried as it stands first, then under each asset folder in order, so the earliest
  // folder holding the file wins.
  if (!surface && !path.empty() && path.front() != '/') {
    for (const std::string& folder : _asset_folders) {
      surface = IMG_Load((folder + "/" + path).c_str());
      if (surface) break;
    }
  }
  TextureRef result;
  if (!surface) {
    _warn_once("could not load texture " + path + ": " + SDL_GetError());
  } else {
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(surface);
    SDL_Texture* tex = argb && _renderer ? SDL_CreateTextureFromSurface(_renderer, argb) : nullptr;
    if (tex) {
      SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
      result = std::make_shared<SdlTexture>(tex, argb->w, argb->h, _alive);
      ++_stats.textures_loaded;
    } else {
      _warn_once("could not upload texture " + path + ": " + SDL_GetError());
    }
    if (argb) SDL_FreeSurface(argb);
  }
  // A failure is remembered too, so a missing file costs one attempt.
  _texture_cache[path] = result;
  return result;
}

TextureRef SdlCanvas::create_texture(int width, int height, const std::vector<std::uint8_t>& rgba) {
  // The upper limits also keep the row length, width * 4, within an int.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      rgba.size() < static_cast<std::size_t>(width) * height * 4) {
    _warn_once("create_texture: pixel data does not match " + std::to_string(width) + " x " +
               std::to_string(height));
    return nullptr;
  }
  if (!_renderer) return nullptr;
  // ARGB8888 is the software renderer's native format: no conversion per draw.
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
  SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, rgba.data(), width * 4,
                    SDL_PIXELFORMAT_ARGB8888, argb.data(), width * 4);
  SDL_Texture* tex = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, width, height);
  if (!tex) {
    _warn_once(std::string("create_texture failed: ") + SDL_GetError());
    return nullptr;
  }
  SDL_UpdateTexture(tex, nullptr, argb.data(), width * 4);
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
  return std::make_shared<SdlTexture>(tex, width, height, _alive);
}

// ---- Text ------------------------------------------------------------------

namespace {

// Calls `fn` with each line of `text` (a "\r" before a break is dropped), in
// place: text is drawn every frame, so no list of lines is built.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    // The parts are views into `text`, valid only as long as it is. "a\n" gives "a" and an empty
    // line, so there is one more line than there are breaks.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

void SdlCanvas::draw_text(std::string_view text, Vec2 position, const TextStyle& style) {
  if (text.empty() || !(style.size > 0) || !std::isfinite(style.size) || _clipped_out()) return;
  if (!_text->available()) {
    _warn_once("no font could be opened; text is not drawn");
    return;
  }
  // Rasterise at the size the text covers on the output, so scaled views stay sharp.
  float out_scale = _output_scale();
  if (!std::isfinite(out_scale)) return;
  out_scale = std::clamp(out_scale, 1e-3f, 64.0f);
  const int max_px = TextRenderer::MAX_PIXEL_SIZE;
  int px = std::clamp(static_cast<int>(std::lround(std::min(style.size * out_scale, 4096.0f))), 1,
                      max_px);
  int outline_px =
      style.outline > 0 && std::isfinite(style.outline)
          ? std::max(1, static_cast<int>(std::lround(std::min(style.outline * out_scale, 256.0f))))
          : 0;
  float k = style.size / px;  // local units per rendered pixel
  float skip = _text->line_skip(px, style.bold) * k;
  float y = position.y;
  for_each_line(text, [&](std::string_view line_text) {
    const TextRenderer::Line* line = _text->line(line_text, px, style.bold, outline_px);
    if (line) {
      float w = line->width * k;
      float x = position.x;
      // Each line is aligned by itself, so `position.x` is the left edge, centre or right edge of
      // all of them.
      if (style.align == TextAlign::center) x -= w * 0.5f;
      if (style.align == TextAlign::right) x -= w;
      // The outline goes first so the fill covers its middle, and it is moved up and left by its
      // thickness because its picture extends that far beyond the glyphs.
      if (line->outline.texture && style.outline_color.a > 0) {
        const TextRenderer::Slot& o = line->outline;
        float off = line->outline_px * k;
        _use_texture(o.texture);
        _textured_quad(o.texture, o.texture_w, o.texture_h,
                       {float(o.x), float(o.y), float(o.w), float(o.h)},
                       {x - off, y - off, o.w * k, o.h * k}, _current, style.outline_color);
      }
      const TextRenderer::Slot& f = line->fill;
      _use_texture(f.texture);
      _textured_quad(f.texture, f.texture_w, f.texture_h,
                     {float(f.x), float(f.y), float(f.w), float(f.h)}, {x, y, w, line->height * k},
                     _current, style.color);
    }
    // Moves on even when there was no line to draw, so blank lines keep their height.
    y += skip;
  });
}

Vec2 SdlCanvas::measure_text(std::string_view text, const TextStyle& style) {
  if (text.empty() || !(style.size > 0) || !std::isfinite(style.size)) return {0, 0};
  std::size_t lines = 0;
  if (!_text->available()) {
    // No font at all: a rough box keeps layouts sane.
    float widest = 0;
    for_each_line(text, [&](std::string_view l) {
      ++lines;
      widest = std::max(widest, static_cast<float>(l.size()));
    });
    return {widest * style.size * 0.55f, style.size * 1.25f * lines};
  }
  // Measures at the style's own size and ignores the current transform, so a layout does not shift
  // when the view is scaled.
  int px = std::clamp(static_cast<int>(std::lround(std::min(style.size, 4096.0f))), 1,
                      TextRenderer::MAX_PIXEL_SIZE);
  float k = style.size / px;
  int widest = 0;
  for_each_line(text, [&](std::string_view l) {
    ++lines;
    widest = std::max(widest, _text->line_width(l, px, style.bold));
  });
  // Every line but the last counts its skip and the last its full height: three lines with skip 24
  // and height 22 give 70. At least one line is visited, so the subtraction cannot wrap.
  float height =
      (lines - 1) * _text->line_skip(px, style.bold) + _text->line_height(px, style.bold);
  return {widest * k, height * k};
}

Image SdlCanvas::read_pixels() {
  // Queued triangles have not reached the renderer yet and would be absent from the picture.
  flush();
  Image image;
  int w = static_cast<int>(_mapping.output_size.x);
  int h = static_cast<int>(_mapping.output_size.y);
  if (!_renderer || w <= 0 || h <= 0) return image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  // The null rectangle reads the whole viewport while the buffer is sized from the mapping, so the
  // output size set on the canvas has to match the renderer's real one.
  if (SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_RGBA32, image.rgba.data(), w * 4) !=
      0) {
    _warn_once(std::string("reading pixels failed: ") + SDL_GetError());
    return Image{};
  }
  return image;
}

}  // namespace fernhop
