/*
 * Implements ShotContext on headless canvases, held in a map under the size each was asked for,
 * and writes finished frames as PNG files into one folder. A view asks for a canvas, draws on it
 * and saves it. The save step looks the canvas up by address in that same map, so it accepts only
 * canvases this context handed out.
 */
#include "shot_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/headless_canvas.h"

namespace fernhop::shot {

namespace {

class HeadlessShotContext final : public ShotContext {
 public:
  explicit HeadlessShotContext(std::string out_dir) : _out_dir(std::move(out_dir)) {}

  Canvas& canvas(int width, int height) override {
    // The key keeps the size as asked, while the canvas is at least 1 x 1: a request for 0 x 5
    // makes a 1 x 5 canvas filed under (0, 5).
    auto key = std::make_pair(width, height);
    auto it = _canvases.find(key);
    if (it == _canvases.end()) {
      std::unique_ptr<HeadlessCanvas> made =
          HeadlessCanvas::create(std::max(1, width), std::max(1, height));
      if (!made) {
        std::fprintf(stderr, "fernhop-shot: cannot make a %d x %d canvas\n", width, height);
        // The caller gets a reference, which has no null to signal failure.
        std::abort();
      }
      it = _canvases.emplace(key, std::move(made)).first;
    }
    return *it->second;
  }

  bool save(Canvas& canvas, const std::string& name) override {
    canvas.end_frame();
    const std::string path = (std::filesystem::path(_out_dir) / (name + ".png")).string();
    for (auto& [size, headless] : _canvases) {
      if (headless.get() == &canvas) {
        if (!headless->save_png(path)) {
          std::fprintf(stderr, "fernhop-shot: cannot write '%s'\n", path.c_str());
          return false;
        }
        _written.push_back(path);
        return true;
      }
    }
    std::fprintf(stderr, "fernhop-shot: '%s' was not drawn on a shot canvas\n", name.c_str());
    return false;
  }

  const std::vector<std::string>& written() const override { return _written; }

 private:
  std::string _out_dir;
  std::map<std::pair<int, int>, std::unique_ptr<HeadlessCanvas>> _canvases;
  std::vector<std::string> _written;
};

}  // namespace

std::unique_ptr<ShotContext> make_headless_context(const std::string& out_dir) {
  // Probe once so a broken video driver is reported up front, not per view.
  if (!HeadlessCanvas::create(8, 8)) return nullptr;
  return std::make_unique<HeadlessShotContext>(out_dir);
}

}  // namespace fernhop::shot
