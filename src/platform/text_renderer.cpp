/*
 * Turns lines of text into textures and caches them, so a line drawn again costs only a lookup. On
 * a miss, line() splits the text into runs by font, renders and merges them into one surface, and
 * uploads it to a shared page or a texture of its own. Each request stamps the line and its pages
 * with the frame counter, and both eviction and page reuse pick the oldest stamps. next_frame()
 * must run once per frame to advance the counter and trim the cache; clear() drops the textures
 * but keeps fonts open.
 */
#include "platform/text_renderer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>

namespace fernhop {

namespace {

constexpr std::size_t SOFT_CACHE_LIMIT = 512;   // above this, drop lines unused for a while
constexpr std::size_t HARD_CACHE_LIMIT = 4096;  // never hold more than this
constexpr std::uint64_t IDLE_FRAMES = 120;
constexpr std::size_t FONT_LIMIT = 64;  // open faces across sizes
constexpr int MAX_PX = TextRenderer::MAX_PIXEL_SIZE;
constexpr int PAGE_SIZE = 1024;
// At 1024 by 1024 pixels of 4 bytes, a page takes 4 MiB, so all four come to 16 MiB.
constexpr int MAX_PAGES = 4;
constexpr int PAGE_PAD = 1;  // transparent gap so linear filtering never bleeds

// Decodes one UTF-8 sequence; malformed bytes read as U+FFFD, one byte each.
std::uint32_t next_codepoint(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // The leading bits give the length. For C3 A9, C3 >> 5 is 6, so len is 2; the payload starts as
  // 3 and becomes (3 << 6) | 0x29 = 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// Copies the coverage of a white glyph surface onto `dst`, keeping the larger
// alpha where runs overlap (plain blending would darken the white edges).
void merge_coverage(SDL_Surface* src, SDL_Surface* dst, int ox, int oy) {
  SDL_LockSurface(src);
  SDL_LockSurface(dst);
  for (int y = 0; y < src->h; ++y) {
    int dy = y + oy;
    if (dy < 0 || dy >= dst->h) continue;
    const auto* srow =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(src->pixels) + y * src->pitch);
    auto* drow = reinterpret_cast<Uint32*>(static_cast<Uint8*>(dst->pixels) + dy * dst->pitch);
    for (int x = 0; x < src->w; ++x) {
      int dx = x + ox;
      if (dx < 0 || dx >= dst->w) continue;
      // Alpha is read from the top byte, so both surfaces must be ARGB8888; _render() converts
      // glyph surfaces to that first.
      Uint32 a = srow[x] >> 24;
      Uint32 have = drow[dx] >> 24;
      if (a > have) drow[dx] = (a << 24) | 0x00FFFFFFu;
    }
  }
  SDL_UnlockSurface(dst);
  SDL_UnlockSurface(src);
}

}  // namespace

// Each list is in order of preference: _font() takes the first file that opens, so a missing file
// falls through to the next.
FontFiles FontFiles::system_default() {
  const std::string q = "/usr/share/fonts/truetype/quicksand/";
  const std::string d = "/usr/share/fonts/truetype/dejavu/";
  FontFiles f;
  f.regular = {q + "Quicksand-Medium.ttf", q + "Quicksand-Regular.ttf"};
  f.bold = {q + "Quicksand-Bold.ttf", q + "Quicksand-Medium.ttf"};
  f.fallback_regular = {d + "DejaVuSans.ttf"};
  f.fallback_bold = {d + "DejaVuSans-Bold.ttf", d + "DejaVuSans.ttf"};
  return f;
}

TextRenderer::TextRenderer(SDL_Renderer* renderer, FontFiles files)
    : _renderer(renderer), _files(std::move(files)) {
  _ttf_ready = TTF_Init() == 0;
}

// Lines and pages go first, and fonts must be closed before TTF_Quit() shuts the library down.
TextRenderer::~TextRenderer() {
  clear();
  for (auto& [key, font] : _fonts) TTF_CloseFont(font);
  _fonts.clear();
  if (_ttf_ready) TTF_Quit();
}

// Face 0 is regular, 1 bold, 2 fallback regular and 3 fallback bold, matching the order of paths
// below. The renderer keeps ownership of the font, and a later call may close it when the font
// cache is full, so the pointer must not be stored.
TTF_Font* TextRenderer::_font(int face, int px, int outline) {
  if (!_ttf_ready) return nullptr;
  px = std::clamp(px, 1, MAX_PX);
  FontKey key{face, px, outline};
  auto it = _fonts.find(key);
  if (it != _fonts.end()) return it->second;
  if (_face_missing[face]) return nullptr;
  if (_fonts.size() >= FONT_LIMIT) {
    // A window dragged through many sizes; start over rather than grow.
    for (auto& [k, f] : _fonts) TTF_CloseFont(f);
    _fonts.clear();
  }
  const std::vector<std::string>* paths[] = {&_files.regular, &_files.bold,
                                             &_files.fallback_regular, &_files.fallback_bold};
  TTF_Font* font = nullptr;
  for (const std::string& path : *paths[face]) {
    font = TTF_OpenFont(path.c_str(), px);
    if (font) break;
  }
  if (!font) {
    // Remembered for the face at every size, so missing files are not tried again at each request.
    _face_missing[face] = true;
    return nullptr;
  }
  // The outline is a setting on the font object, which is why it is part of the key: sharing one
  // object would change plain text too.
  if (outline > 0) TTF_SetFontOutline(font, outline);
  _fonts[key] = font;
  return font;
}

TTF_Font* TextRenderer::_primary(bool bold, int px, int outline) {
  TTF_Font* f = _font(bold ? 1 : 0, px, outline);
  return f ? f : _fallback(bold, px, outline);
}

TTF_Font* TextRenderer::_fallback(bool bold, int px, int outline) {
  TTF_Font* f = _font(bold ? 3 : 2, px, outline);
  if (!f && bold) f = _font(2, px, outline);
  return f;
}

bool TextRenderer::available() { return _primary(false, 16, 0) != nullptr; }

// Groups consecutive characters that use the same font. The fallback is chosen only when it has a
// glyph the primary lacks; if neither has it, the character stays with the primary. Without a font
// the result is empty.
std::vector<TextRenderer::Run> TextRenderer::_runs(std::string_view text, bool bold, int px) {
  std::vector<Run> runs;
  TTF_Font* primary = _primary(bold, px, 0);
  TTF_Font* fallback = _fallback(bold, px, 0);
  if (!primary) return runs;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint32_t cp = next_codepoint(text, i);
    bool use_fallback = fallback && fallback != primary && !TTF_GlyphIsProvided32(primary, cp) &&
                        TTF_GlyphIsProvided32(fallback, cp);
    if (runs.empty() || runs.back().fallback != use_fallback) runs.push_back({"", use_fallback});
    runs.back().text.append(text.substr(start, i - start));
  }
  return runs;
}

int TextRenderer::line_width(std::string_view text, int px, bool bold) {
  int total = 0;
  for (const Run& run : _runs(text, bold, px)) {
    TTF_Font* font = run.fallback ? _fallback(bold, px, 0) : _primary(bold, px, 0);
    int w = 0, h = 0;
    if (font && TTF_SizeUTF8(font, run.text.c_str(), &w, &h) == 0) total += w;
  }
  return total;
}

int TextRenderer::line_height(int px, bool bold) {
  TTF_Font* f = _primary(bold, px, 0);
  return f ? TTF_FontHeight(f) : 0;
}

int TextRenderer::line_skip(int px, bool bold) {
  TTF_Font* f = _primary(bold, px, 0);
  return f ? TTF_FontLineSkip(f) : 0;
}

SDL_Surface* TextRenderer::_render(std::string_view text, int px, bool bold, int outline) {
  std::vector<Run> runs = _runs(text, bold, px);
  if (runs.empty()) return nullptr;
  struct Piece {
    SDL_Surface* surface;
    int x, y;
  };
  std::vector<Piece> pieces;
  int max_ascent = 0;
  for (const Run& run : runs) {
    TTF_Font* plain = run.fallback ? _fallback(bold, px, 0) : _primary(bold, px, 0);
    if (plain) max_ascent = std::max(max_ascent, TTF_FontAscent(plain));
  }
  int x = 0, width = 0, height = 0;
  const SDL_Color white{255, 255, 255, 255};
  for (const Run& run : runs) {
    TTF_Font* plain = run.fallback ? _fallback(bold, px, 0) : _primary(bold, px, 0);
    // Glyphs come from the outlined font but are advanced by the plain one, so the runs of an
    // outline start at the same x as those of the fill.
    TTF_Font* font = run.fallback ? _fallback(bold, px, outline) : _primary(bold, px, outline);
    if (!plain || !font) continue;
    int advance = 0, h = 0;
    TTF_SizeUTF8(plain, run.text.c_str(), &advance, &h);
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, run.text.c_str(), white);
    if (s && s->format->format != SDL_PIXELFORMAT_ARGB8888) {
      SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      s = converted;
    }
    if (s) {
      // Puts the runs on one baseline: with ascents 20 and 24, the first is placed 4 pixels lower.
      int y = max_ascent - TTF_FontAscent(plain);
      pieces.push_back({s, x, y});
      width = std::max(width, x + s->w);
      height = std::max(height, y + s->h);
    }
    x += advance;
  }
  SDL_Surface* out = nullptr;
  if (width > 0 && height > 0) {
    out = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (out) {
      SDL_FillRect(out, nullptr, 0);
      for (const Piece& p : pieces) merge_coverage(p.surface, out, p.x, p.y);
    }
  }
  for (const Piece& p : pieces) SDL_FreeSurface(p.surface);
  return out;
}

int TextRenderer::_page_of(const Slot& slot) const {
  for (std::size_t i = 0; i < _pages.size(); ++i)
    if (_pages[i].texture == slot.texture) return static_cast<int>(i);
  return -1;
}

bool TextRenderer::_place(int index, int w, int h, int& x, int& y) {
  Page& page = _pages[index];
  int need_w = w + PAGE_PAD, need_h = h + PAGE_PAD;
  // Shelves a little taller than the line are fine; much taller ones waste space.
  for (Shelf& shelf : page.shelves) {
    if (shelf.h >= need_h && shelf.h <= need_h + need_h / 3 + 2 && shelf.x + need_w <= PAGE_SIZE) {
      x = shelf.x;
      y = shelf.y;
      shelf.x += need_w;
      return true;
    }
  }
  if (page.next_y + need_h > PAGE_SIZE || need_w > PAGE_SIZE) return false;
  page.shelves.push_back({page.next_y, need_h, need_w});
  x = 0;
  y = page.next_y;
  page.next_y += need_h;
  return true;
}

// Empties a page for new lines. The callback runs before anything is erased, so drawing still
// pending from the page can be finished with its old pixels. A line with either slot on the page
// is dropped whole, so Line pointers handed out earlier may be invalid afterwards.
void TextRenderer::_reuse_page(int index) {
  ++_page_reuses;
  if (_before_reuse) _before_reuse();
  for (auto it = _lines.begin(); it != _lines.end();) {
    bool on_page = _page_of(it->second.fill) == index || _page_of(it->second.outline) == index;
    if (on_page) {
      _free_slot(it->second.fill);
      _free_slot(it->second.outline);
      it = _lines.erase(it);
    } else {
      ++it;
    }
  }
  Page& page = _pages[index];
  page.shelves.clear();
  page.next_y = 0;
  // Clear the page so the padding between new lines is transparent again.
  std::vector<Uint32> zeros(static_cast<std::size_t>(PAGE_SIZE) * PAGE_SIZE, 0);
  SDL_UpdateTexture(page.texture, nullptr, zeros.data(), PAGE_SIZE * 4);
}

void TextRenderer::_free_slot(const Slot& slot) {
  // Page textures live until clear(); a line's own texture goes with it.
  if (slot.texture && _page_of(slot) < 0) SDL_DestroyTexture(slot.texture);
}

TextRenderer::Slot TextRenderer::_upload(SDL_Surface* surface) {
  Slot slot;
  if (!surface || !_renderer) return slot;
  int w = surface->w, h = surface->h;
  // Shared pages take surfaces up to 511 by 127 pixels. Existing pages are tried first, then a new
  // page, then a reused one.
  if (w + PAGE_PAD <= PAGE_SIZE / 2 && h + PAGE_PAD <= PAGE_SIZE / 8) {
    int page = -1, x = 0, y = 0;
    for (std::size_t i = 0; i < _pages.size() && page < 0; ++i)
      if (_place(static_cast<int>(i), w, h, x, y)) page = static_cast<int>(i);
    if (page < 0 && static_cast<int>(_pages.size()) < MAX_PAGES) {
      SDL_Texture* t = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STATIC, PAGE_SIZE, PAGE_SIZE);
      if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
        std::vector<Uint32> zeros(static_cast<std::size_t>(PAGE_SIZE) * PAGE_SIZE, 0);
        SDL_UpdateTexture(t, nullptr, zeros.data(), PAGE_SIZE * 4);
        _pages.push_back({t, {}, 0, _frame});
        if (_place(static_cast<int>(_pages.size()) - 1, w, h, x, y))
          page = static_cast<int>(_pages.size()) - 1;
      }
    }
    if (page < 0 && !_pages.empty()) {
      // Every page is full: reuse the one drawn from longest ago.
      int oldest = -1;
      for (std::size_t i = 0; i < _pages.size(); ++i) {
        if (static_cast<int>(i) == _protected_page) continue;
        if (oldest < 0 || _pages[i].last_used < _pages[oldest].last_used)
          oldest = static_cast<int>(i);
      }
      if (oldest >= 0) {
        _reuse_page(oldest);
        if (_place(oldest, w, h, x, y)) page = oldest;
      }
    }
    if (page >= 0) {
      SDL_Rect r{x, y, w, h};
      SDL_UpdateTexture(_pages[page].texture, &r, surface->pixels, surface->pitch);
      _pages[page].last_used = _frame;
      return {_pages[page].texture, x, y, w, h, PAGE_SIZE, PAGE_SIZE};
    }
  }
  // Too big for a page (or no page could be made): a texture of its own.
  SDL_Texture* t = SDL_CreateTextureFromSurface(_renderer, surface);
  if (!t) return slot;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  return {t, 0, 0, w, h, w, h};
}

// Returns the cached line or renders it; null for empty text or when the fill cannot be rendered
// or uploaded, and such failures are not cached. The pointer belongs to the cache and may go stale
// at a later line() call that reuses a page, at next_frame() or at clear().
const TextRenderer::Line* TextRenderer::line(std::string_view text, int px, bool bold,
                                             int outline_px) {
  if (text.empty()) return nullptr;
  px = std::clamp(px, 1, MAX_PX);
  outline_px = std::clamp(outline_px, 0, px);
  // The key is built in a buffer kept across calls: a steady frame looks up
  // every line it draws and should allocate nothing doing so.
  std::string& key = _key;
  // Size 16, bold, outline 2 and text "Go" give "16b2|Go". The bar separates the outline from text
  // that starts with a digit.
  key.assign(std::to_string(px));
  key += bold ? 'b' : 'r';
  key += std::to_string(outline_px);
  key += '|';
  key.append(text);
  auto it = _lines.find(key);
  if (it != _lines.end()) {
    it->second.last_frame = _frame;
    for (const Slot* s : {&it->second.fill, &it->second.outline}) {
      int page = _page_of(*s);
      if (page >= 0) _pages[page].last_used = _frame;
    }
    return &it->second;
  }
  SDL_Surface* fill = _render(text, px, bold, 0);
  SDL_Surface* outline = outline_px > 0 ? _render(text, px, bold, outline_px) : nullptr;
  if (!fill) {
    if (outline) SDL_FreeSurface(outline);
    return nullptr;
  }
  Line line;
  line.width = fill->w;
  line.height = fill->h;
  line.last_frame = _frame;
  line.outline_px = outline_px;
  // If placing the fill has to reuse a page, it must not wipe the page the
  // outline has just gone to.
  if (outline) {
    line.outline = _upload(outline);
    SDL_FreeSurface(outline);
  }
  // Stays -1 when there is no outline or it has a texture of its own.
  _protected_page = _page_of(line.outline);
  line.fill = _upload(fill);
  _protected_page = -1;
  SDL_FreeSurface(fill);
  ++_renders;
  // The outline may own a texture, which must be freed here because the line never enters the
  // cache.
  if (!line.fill.texture) {
    _free_slot(line.outline);
    return nullptr;
  }
  // Eviction waits for next_frame(): the canvas may still hold this frame's
  // lines in an unflushed batch.
  return &(_lines[key] = line);
}

// Sorts by last frame, then key, and drops from the front. With 5000 lines and keep at 2048, the
// 2952 least recently used go.
void TextRenderer::_evict(std::size_t keep) {
  std::vector<std::pair<std::uint64_t, std::string>> order;
  order.reserve(_lines.size());
  for (auto& [key, line] : _lines) order.emplace_back(line.last_frame, key);
  std::sort(order.begin(), order.end());
  std::size_t drop = _lines.size() > keep ? _lines.size() - keep : 0;
  for (std::size_t i = 0; i < drop; ++i) {
    auto it = _lines.find(order[i].second);
    _free_slot(it->second.fill);
    _free_slot(it->second.outline);
    _lines.erase(it);
  }
}

void TextRenderer::next_frame() {
  ++_frame;
  if (_lines.size() > HARD_CACHE_LIMIT) _evict(HARD_CACHE_LIMIT / 2);
  if (_lines.size() <= SOFT_CACHE_LIMIT) return;
  for (auto it = _lines.begin(); it != _lines.end();) {
    // With 120 idle frames, a line last used in frame 10 goes in frame 131.
    if (it->second.last_frame + IDLE_FRAMES < _frame) {
      _free_slot(it->second.fill);
      _free_slot(it->second.outline);
      it = _lines.erase(it);
    } else {
      ++it;
    }
  }
}

void TextRenderer::clear() {
  // Slots are freed while _pages is still filled: _free_slot() needs it to tell a shared page from
  // a line's own texture, and would otherwise destroy page textures here and again below.
  for (auto& [key, line] : _lines) {
    _free_slot(line.fill);
    _free_slot(line.outline);
  }
  _lines.clear();
  for (Page& page : _pages)
    if (page.texture && _renderer) SDL_DestroyTexture(page.texture);
  _pages.clear();
}

}  // namespace fernhop
