// Turns SDL events into the game's InputEvents, with pointer positions mapped
// into canvas space, and keeps the game controllers open while they are
// plugged in (they may come and go while the game runs).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/input_event.h"
#include "platform/view_mapping.h"

union SDL_Event;
typedef struct _SDL_GameController SDL_GameController;

namespace fernhop {

class SdlInputTranslator {
 public:
  SdlInputTranslator() = default;
  ~SdlInputTranslator();
  SdlInputTranslator(const SdlInputTranslator&) = delete;
  SdlInputTranslator& operator=(const SdlInputTranslator&) = delete;

  // How window positions reach the canvas: window points are scaled to output
  // pixels (they differ on high-density displays), then mapped to the canvas.
  void set_mapping(const ViewMapping& mapping, Vec2 window_points);
  Vec2 window_to_canvas(Vec2 window_point) const;

  // The translated event, or nothing for events the game does not read.
  // Controller arrivals open the controller, removals close it.
  std::optional<InputEvent> translate(const SDL_Event& event);

  int controller_count() const { return static_cast<int>(_controllers.size()); }
  // Opens every controller already plugged in (their arrival events may have
  // been consumed before the window existed).
  void open_present_controllers();

 private:
  bool _open_controller(int device_index, std::int32_t& instance_id);

  ViewMapping _mapping;
  Vec2 _window_points{1280, 720};
  std::map<std::int32_t, SDL_GameController*> _controllers;  // by instance id
};

}  // namespace fernhop
