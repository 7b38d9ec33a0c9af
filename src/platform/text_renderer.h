// Text for the SDL canvas: the game font (Quicksand) with DejaVu Sans for any
// character it lacks, outlines, measuring, and a cache of rendered lines so a
// steady frame rasterises nothing. Lines are rendered white; the canvas tints
// them with vertex colours, so colour changes never miss the cache. Lines
// share a few large page textures, so a screen full of labels draws in a
// handful of batches instead of one per label.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace fernhop {

// Where the faces come from; the first file that opens wins for each role.
struct FontFiles {
  std::vector<std::string> regular;
  std::vector<std::string> bold;
  std::vector<std::string> fallback_regular;
  std::vector<std::string> fallback_bold;
  static FontFiles system_default();
};

class TextRenderer {
 public:
  struct Slot {
    SDL_Texture* texture = nullptr;  // a page, or a texture of its own
    int x = 0, y = 0, w = 0, h = 0;  // where the picture sits in it
    int texture_w = 0, texture_h = 0;
  };
  struct Line {
    Slot fill;
    Slot outline;   // no texture when drawn without outline
    int width = 0;  // fill size in pixels
    int height = 0;
    int outline_px = 0;
    std::uint64_t last_frame = 0;
  };

  // Larger text is rasterised at this size and scaled up.
  static constexpr int MAX_PIXEL_SIZE = 512;

  TextRenderer(SDL_Renderer* renderer, FontFiles files);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // False when not even a fallback face could be opened.
  bool available();
  // The rendered line (cached), or null for empty text or when no font opens.
  const Line* line(std::string_view text, int px, bool bold, int outline_px);
  // Size of one line in pixels at `px`, without rendering it.
  int line_width(std::string_view text, int px, bool bold);
  int line_height(int px, bool bold);  // glyph box height
  int line_skip(int px, bool bold);    // distance between baselines

  // Called before a page is reused: pending drawing that samples it must be
  // sent first.
  void set_before_reuse(std::function<void()> hook) { _before_reuse = std::move(hook); }

  void next_frame();
  void clear();
  // Frees every texture and stops making new ones (the renderer is going).
  void detach() {
    clear();
    _renderer = nullptr;
  }
  std::size_t entries() const { return _lines.size(); }
  std::uint64_t renders() const { return _renders; }
  std::uint64_t page_reuses() const { return _page_reuses; }

 private:
  struct FontKey {
    int face;  // 0 regular, 1 bold, 2 fallback regular, 3 fallback bold
    int px;
    int outline;
    bool operator<(const FontKey& o) const {
      if (face != o.face) return face < o.face;
      if (px != o.px) return px < o.px;
      return outline < o.outline;
    }
  };
  struct Run {
    std::string text;
    bool fallback;
  };
  struct Shelf {
    int y, h, x;
  };
  struct Page {
    SDL_Texture* texture = nullptr;
    std::vector<Shelf> shelves;
    int next_y = 0;
    std::uint64_t last_used = 0;
  };
  TTF_Font* _font(int face, int px, int outline);
  TTF_Font* _primary(bool bold, int px, int outline);
  TTF_Font* _fallback(bool bold, int px, int outline);
  std::vector<Run> _runs(std::string_view text, bool bold, int px);
  SDL_Surface* _render(std::string_view text, int px, bool bold, int outline);
  Slot _upload(SDL_Surface* surface);
  bool _place(int page, int w, int h, int& x, int& y);
  void _reuse_page(int page);
  void _free_slot(const Slot& slot);
  void _evict(std::size_t keep);
  int _page_of(const Slot& slot) const;

  SDL_Renderer* _renderer;
  FontFiles _files;
  std::map<FontKey, TTF_Font*> _fonts;
  std::map<int, bool> _face_missing;
  std::unordered_map<std::string, Line> _lines;
  std::string _key;  // line(): the cache key being looked up
  std::vector<Page> _pages;
  std::function<void()> _before_reuse;
  int _protected_page = -1;
  std::uint64_t _frame = 0;
  std::uint64_t _renders = 0;
  std::uint64_t _page_reuses = 0;
  bool _ttf_ready = false;
};

}  // namespace fernhop
