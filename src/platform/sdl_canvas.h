// The canvas over an SDL renderer: all drawing code that the on-screen window
// and the headless software backend share. Shapes, lines and textured quads
// are triangles sent through the renderer's geometry path, batched until the
// texture or clip changes; tint and opacity ride in the vertex colours.
// A clip rectangle under a rotation clips to its axis-aligned bounds on the
// output; stroke_rect draws inside its rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/event.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/view_mapping.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace fernhop {

class TextRenderer;

// Figures for benchmarks and for tests that check caching.
struct CanvasStats {
  std::uint64_t frames = 0;
  std::uint64_t batches = 0;  // geometry submissions to the renderer
  std::uint64_t triangles = 0;
  std::uint64_t text_renders = 0;     // strings rasterised (cache misses)
  std::uint64_t textures_loaded = 0;  // files decoded
  std::size_t text_cache_entries = 0;
  std::uint64_t text_page_reuses = 0;  // shared text pages cleared for new lines
};

class SdlCanvas : public Canvas {
 public:
  // `renderer` stays owned by the caller and must outlive this canvas.
  SdlCanvas(SDL_Renderer* renderer, Vec2 design_size, ScaleMode mode);
  ~SdlCanvas() override;
  SdlCanvas(const SdlCanvas&) = delete;
  SdlCanvas& operator=(const SdlCanvas&) = delete;

  // ---- Mapping of the logical space onto the output ----
  void set_design_size(Vec2 design);
  Vec2 design_size() const { return _design; }
  void set_scale_mode(ScaleMode mode);
  ScaleMode scale_mode() const { return _mode; }
  // Re-reads the renderer's output size (the window calls this on resize).
  void refresh_output_size();
  const ViewMapping& mapping() const { return _mapping; }
  // Output pixel to logical canvas coordinates, and back.
  Vec2 output_to_canvas(Vec2 pixel) const { return _mapping.to_logical(pixel); }
  Vec2 canvas_to_output(Vec2 point) const { return _mapping.to_output(point); }
  // Colour of the bars around a fitted picture.
  void set_letterbox_color(Color c) { _letterbox = c; }

  // ---- Reading back ----
  // The output as it stands (pending drawing is flushed first).
  virtual Image read_pixels();

  // ---- Diagnostics ----
  // Warnings worth a line in the log (missing files, foreign textures); each
  // distinct message is raised once. Also written to standard error.
  Event<const std::string&> warned;
  const CanvasStats& stats() const;
  // Texture loads resolve relative paths against these folders in order,
  // after trying the path as given.
  void add_asset_folder(const std::string& folder) { _asset_folders.push_back(folder); }
  // Drops every cached text texture (they are rebuilt on demand).
  void clear_text_cache();

  // ---- Canvas ----
  Vec2 size() const override { return _mapping.logical_size; }
  void begin_frame(Color clear) override;
  void end_frame() override;
  void push_transform(const Transform& t) override;
  void pop_transform() override;
  void push_clip(const Rect& r) override;
  void pop_clip() override;
  void fill_rect(const Rect& r, Color c) override;
  void fill_rounded_rect(const Rect& r, float radius, Color c) override;
  void stroke_rect(const Rect& r, float width, Color c) override;
  void fill_circle(Vec2 center, float radius, Color c) override;
  void fill_ellipse(Vec2 center, Vec2 radii, Color c) override;
  void stroke_circle(Vec2 center, float radius, float width, Color c) override;
  void draw_line(Vec2 from, Vec2 to, float width, Color c) override;
  void draw_polyline(const std::vector<Vec2>& points, float width, Color c) override;
  void fill_polygon(const std::vector<Vec2>& points, const std::vector<Color>& colors) override;
  void fill_gradient_rect(const Rect& r, Color top, Color bottom) override;
  void draw_texture(const TextureRef& texture, const Rect& source, const Rect& dest,
                    Color tint = Color{}) override;
  void draw_texture_transformed(const TextureRef& texture, const Rect& source,
                                const Rect& local_dest, const Transform& t,
                                Color tint = Color{}) override;
  void draw_text(std::string_view text, Vec2 position, const TextStyle& style) override;
  Vec2 measure_text(std::string_view text, const TextStyle& style) override;
  TextureRef load_texture(const std::string& path) override;
  TextureRef create_texture(int width, int height, const std::vector<std::uint8_t>& rgba) override;

  // The current transform from local drawing space to output pixels.
  const Transform& current_transform() const { return _current; }

 protected:
  SDL_Renderer* renderer() const { return _renderer; }
  // Sends pending triangles to the renderer.
  void flush();
  // Frees cached textures and text; backends call it before they destroy
  // the renderer (the destructor calls it too). Drawing afterwards is a no-op.
  void release_resources();
  // Called by backends after they change the output size.
  void set_output_size(Vec2 pixels);

 private:
  friend class TextRenderer;
  struct Vertex {
    float x, y;
    std::uint8_t r, g, b, a;
    float u, v;
  };
  struct ClipState {
    int x, y, w, h;  // output pixels
    bool empty;
  };

  void _warn_once(const std::string& message);
  void _apply_clip();
  void _rebuild_base();
  SDL_Texture* _sdl_texture_of(const TextureRef& texture);
  // Starts a batch for `texture` (null for flat colour), flushing on change.
  void _use_texture(SDL_Texture* texture);
  void _push_vertex(Vec2 output, Color c, float u = 0.0f, float v = 0.0f);
  void _push_triangle(int base, int i0, int i1, int i2);
  // Fan of an ellipse of the given radii in local space.
  void _fill_ellipse_local(Vec2 center, Vec2 radii, Color c);
  void _quad_output(const Vec2 p[4], const Color col[4], SDL_Texture* tex, const float uv[8]);
  void _mirrored_quad_output(const Vec2 p[4], Color tint, SDL_Texture* tex, const float uv[8]);
  void _textured_quad(SDL_Texture* tex, int tw, int th, const Rect& source, const Rect& dest,
                      const Transform& local_to_output, Color tint);
  int _segments_for(float radius_local) const;
  float _output_scale() const;  // how many output pixels one local unit spans
  bool _clipped_out() const { return !_clips.empty() && _clips.back().empty; }

  SDL_Renderer* _renderer;
  Vec2 _design;
  ScaleMode _mode;
  ViewMapping _mapping;
  Color _letterbox{0, 0, 0, 1};
  Transform _base;
  Transform _current;
  std::vector<Transform> _transforms;
  std::vector<ClipState> _clips;

  std::vector<Vertex> _vertices;
  std::vector<int> _indices;
  SDL_Texture* _batch_texture = nullptr;
  TextureRef _batch_keep;  // keeps a caller's texture alive until the batch is sent

  std::shared_ptr<int> _alive;  // textures check it before freeing themselves
  std::unordered_map<std::string, TextureRef> _texture_cache;
  std::unordered_set<std::string> _warned;
  std::vector<std::string> _asset_folders;
  std::unique_ptr<TextRenderer> _text;
  mutable CanvasStats _stats;
};

}  // namespace fernhop
