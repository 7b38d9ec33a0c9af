// Registry of the shot tool's named views.
//
// A view draws one or more pictures headlessly and saves each as a PNG. Add a
// view from any .cpp file in this folder:
//
//   FERNHOP_SHOT_VIEW(scenery, "the scenery at five climbs") {
//     Canvas& canvas = shot.canvas(1280, 720);
//     ... draw ...
//     return shot.save(canvas, "scenery_climb_0");
//   }
//
// Inside the body, `shot` is the ShotContext: it hands out headless canvases
// of any size and writes "<out dir>/<name>.png".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace fernhop::shot {

class ShotContext {
 public:
  virtual ~ShotContext() = default;
  // A headless canvas of the given logical size (reused for equal sizes). The
  // caller starts each picture with begin_frame.
  virtual Canvas& canvas(int width, int height) = 0;
  // Finishes the canvas's frame and writes it as "<out dir>/<name>.png";
  // false (with a message on stderr) when the file cannot be written.
  virtual bool save(Canvas& canvas, const std::string& name) = 0;
  // The files written so far, in order.
  virtual const std::vector<std::string>& written() const = 0;
};

using ShotViewFunction = std::function<bool(ShotContext& shot)>;

struct ShotView {
  std::string name;
  std::string description;
  ShotViewFunction draw;
};

// Registers a view; false when the name is taken (the first one stays).
bool register_view(std::string name, std::string description, ShotViewFunction draw);
// Every registered view, sorted by name.
std::vector<ShotView> registered_views();
// The view with that name, or null.
const ShotView* find_view(const std::string& name);

struct ShotRegistration {
  ShotRegistration(const char* name, const char* description, ShotViewFunction draw) {
    register_view(name, description, std::move(draw));
  }
};

}  // namespace fernhop::shot

#define FERNHOP_SHOT_VIEW(id, description)                                       \
  static bool fernhop_shot_view_##id(::fernhop::shot::ShotContext& shot);        \
  static const ::fernhop::shot::ShotRegistration fernhop_shot_registration_##id{ \
      #id, description, &fernhop_shot_view_##id};                                \
  static bool fernhop_shot_view_##id(::fernhop::shot::ShotContext& shot)
